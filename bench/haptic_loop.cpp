// Cost of one haptic cycle through the C interface on simulated devices with
// the default time guard, beside the bare mechanism math of the same cycle,
// and the heap allocations per cycle (counted by replacing operator new in
// this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "haptic/core/tklITKL.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "tkl.h"
#include "tklc.h"

#include "support/CountingNew.h"

namespace {

constexpr int kBaseOnly = 33;   // base alone
constexpr int kSevenAxis = 104;  // base, active wrist, gripper

// Opens a simulated device for the length of one benchmark and closes it on every return path. A
// negative id means the open failed: callers test it before using t, and the destructor then skips
// the close.
struct Device {
  signed char id = -1;
  TKL *t = nullptr;
  explicit Device(int type) {
    void *h = nullptr;
    id = static_cast<signed char>(tklTestOpen(type, &h));
    t = static_cast<TKL *>(h);
  }
  ~Device() {
    if (id >= 0) tklClose(id);
  }
};

// The caller reads its starting count after opening the device, so the set-up stays out of the
// average. The total covers the whole program, not just the calling thread.
void Report(benchmark::State &state, long before) {
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_BaseOnlyLoop(benchmark::State &state) {
  Device d(kBaseOnly);
  if (d.id < 0) return state.SkipWithError("cannot open a simulated device");
  double x, y, z;
  long before = allocations.load();
  for (auto _ : state) {
    tklGetPosition(&x, &y, &z, d.id);
    // A spring towards the origin: x = 0.02 commands -2 along x. The command depends on the
    // position just read, so neither half of the cycle can be dropped.
    tklSetForce(-100 * x, -100 * y, -100 * z, d.id);
    benchmark::ClobberMemory();
  }
  Report(state, before);
}
BENCHMARK(BM_BaseOnlyLoop);

void BM_SevenAxisLoop(benchmark::State &state) {
  Device d(kSevenAxis);
  if (d.id < 0) return state.SkipWithError("cannot open a simulated device");
  double x, y, z, R[3][3], g;
  long before = allocations.load();
  for (auto _ : state) {
    tklGetPositionAndOrientationFrame(&x, &y, &z, R, d.id);
    tklGetGripperAngleRad(&g, d.id);
    // Torques and gripper force are built from the frame and angle just read, so every value read
    // feeds the command.
    tklSetForceAndTorqueAndGripperForce(-100 * x, -100 * y, -100 * z, 0.01 * R[0][1], 0.01 * R[1][2],
                                        0.01 * R[2][0], -g, d.id);
    benchmark::ClobberMemory();
  }
  Report(state, before);
}
BENCHMARK(BM_SevenAxisLoop);

// The same cycles as bare mechanism calls: encoders to position (and
// orientation and gripper angle), force to motor commands.
void BM_BaseOnlyMath(benchmark::State &state) {
  Device d(kBaseOnly);
  if (d.id < 0) return state.SkipWithError("cannot open a simulated device");
  // The mechanism belongs to the open device, so d must outlive this pointer. The loop exchanges
  // nothing with the device: it repeats the math on fixed encoder counts, the same work each time.
  tklTranslator *base = tklAccess::Impl(d.t)->Base;
  int32_t enc[3] = {1000, -2000, 1500};
  double p[3];
  uint16_t mot[3];
  for (auto _ : state) {
    base->EncToPos(enc, p);
    const double f[3] = {-100 * p[0], -100 * p[1], -100 * p[2]};
    base->FrcToMot(f, enc, mot, 9.81);
    benchmark::DoNotOptimize(mot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaseOnlyMath);

void BM_SevenAxisMath(benchmark::State &state) {
  Device d(kSevenAxis);
  if (d.id < 0) return state.SkipWithError("cannot open a simulated device");
  TKL::ITKL &impl = *tklAccess::Impl(d.t);
  // Slots 0 to 2 feed the base, 3 to 5 the wrist and 6 the gripper; slot 7 is not used. The motor
  // commands follow the same layout, hence the offsets of 3 and the index 6 below.
  int32_t enc[8] = {1000, -2000, 1500, 100, 200, 300, 400, 0};
  double p[3], R[3][3], q6, cg[3];
  uint16_t mot[8];
  for (auto _ : state) {
    impl.Base->EncToPos(enc, p);
    impl.Wrist->EncToMatrix(enc + 3, R);
    impl.Gripper->EncToJoint(enc[6], q6);
    const double f[3] = {-100 * p[0], -100 * p[1], -100 * p[2]};
    const double t[3] = {0.01 * R[0][1], 0.01 * R[1][2], 0.01 * R[2][0]};
    impl.Base->FrcToMot(f, enc, mot, 9.81);
    // The order matters here: the wrist torque takes the gripper's cg, so it must be filled first,
    // and the gripper force takes the R computed by the wrist above.
    impl.Gripper->EncToCG(enc[6], cg);
    impl.Wrist->TrqToMot(t, enc + 3, mot + 3, cg, 9.81);
    impl.Gripper->FrcToMot(-q6, enc[6], mot[6], R, 9.81);
    benchmark::DoNotOptimize(mot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SevenAxisMath);

}  // namespace

BENCHMARK_MAIN();
