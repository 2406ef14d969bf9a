// A complete automatic initialisation followed by its check, through the C
// interface, on a simulated device of each family the robotic layer
// supports, at several simulated time steps: wall time, device time, the
// regulation rate reached and the heap allocations per regulation cycle
// (counted by replacing operator new in this program). A step at which the
// procedures fail reports ok = 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "qxosa.h"
#include "tkr.h"

#include "support/CountingNew.h"

namespace {

// One family per supported kind of mechanism: base only, passive wrist,
// gripper, active wrist, redundant encoders, passive locks, motorised lock.
const int kTypes[] = {33, 34, 35, 102, 110, 108, 115};
const double kSteps[] = {0.00025, 0.0019, 0.002};

void BM_CalvexAndCheck(benchmark::State &state) {
  const int type = kTypes[state.range(0)];
  const double step = kSteps[state.range(1)];
  double wall = 0, device = 0, cycles = 0;
  long allocs = 0;
  int ok = 1;
  for (auto _ : state) {
    void *rv = nullptr;
    const int id = tkrTestOpen(type, &rv, nullptr, 0.0, step);
    if (id < 0) {
      state.SkipWithError("simulated device did not open");
      return;
    }
    auto *r = static_cast<TKR *>(rv);
    const signed char ID = static_cast<signed char>(id);
    const double t0 = qxoGetTimeMonotonic();
    const long a0 = allocations.load();
    int result = tkrCalvex(ID);
    r->ResetFreq();
    if (result == 0) result = tkrCheckInit(ID);
    const double checkRate = tkrGetCtrlFreq(ID);
    const double t1 = qxoGetTimeMonotonic();
    const double d = r->GetDeviceTime();
    wall += t1 - t0;
    device += d;
    allocs += allocations.load() - a0;
    // every regulation cycle advances the simulated clock by one step
    cycles += d / step;
    if (result != 0) ok = 0;
    state.counters["check_rate_kHz"] = checkRate;
    tkrClose(ID);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_s"] = wall / n;
  state.counters["device_s"] = device / n;
  state.counters["rate_kHz"] = cycles / wall / 1000.0;
  state.counters["allocs_per_cycle"] = cycles > 0 ? static_cast<double>(allocs) / cycles : 0.0;
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.counters["ok"] = ok;
  state.SetLabel("type " + std::to_string(type) + ", step " + std::to_string(step));
}

void Args(benchmark::internal::Benchmark *b) {
  for (int t = 0; t < static_cast<int>(sizeof kTypes / sizeof kTypes[0]); ++t)
    for (int s = 0; s < static_cast<int>(sizeof kSteps / sizeof kSteps[0]); ++s) b->Args({t, s});
}

BENCHMARK(BM_CalvexAndCheck)->Apply(Args)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
