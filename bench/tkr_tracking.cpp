// Cost of one regulation cycle of a robotic device on a simulated
// seven-axis controller (simulated transport included) while a caller
// feeds a new target every tick: Cartesian tracking with filtering on
// (seven profiles re-planned), encoder tracking with filtering on, and a
// 50-point curve constraint followed by the device. The time per cycle is
// the wall time over the cycles the regulation thread ran; allocations are
// counted over both threads (operator new is replaced in this program).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "foundation/qxoHold.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "tkr.h"

#include "support/CountingNew.h"

namespace {

constexpr int kSevenAxis = 104;

// A running robotic device over a simulated seven-axis controller, preset
// at the middle of every channel's range.
struct Robot {
  std::unique_ptr<TKL> dev{new TKL};
  std::unique_ptr<TKR> r;
  bool ok = false;
  Robot() {
    if (dev->Simulate(kSevenAxis, -1) < 0) return;
    int32_t enc[8];
    for (int i = 0; i < 8; ++i)
      enc[i] = static_cast<int32_t>((static_cast<int64_t>(dev->GetParam(42 + i)) +
                                     static_cast<int64_t>(dev->GetParam(50 + i))) / 2);
    if (dev->Preset(enc, 0xFF) < 0) return;
    r.reset(new TKR(dev.get()));
    r->SetThreadPriority(-1);
    ok = r->Open() == 0 && r->Start(true) == 0;
  }
  ~Robot() {
    if (r) r->Stop();
    r.reset();
  }
  uint64_t Ticks() {
    TKR::ITKR &s = tkrAccess::Impl(*r);
    qxoHold hold(s.tickLock);
    return s.tickCount;
  }
};

// Runs the loop body once per iteration; reports µs per regulation cycle
// and allocations per cycle over the timed part.
template <typename Body>
void Measure(benchmark::State &state, Robot &robot, Body body) {
  for (int i = 0; i < 50; ++i) body(i);  // plans, caches and first touches
  const uint64_t ticks0 = robot.Ticks();
  const long allocs0 = allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  int i = 0;
  for (auto _ : state) body(i++);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cycles = static_cast<double>(robot.Ticks() - ticks0);
  const double allocs = static_cast<double>(allocations.load() - allocs0);
  state.counters["us_per_cycle"] = cycles > 0 ? 1e6 * seconds / cycles : 0.0;
  state.counters["allocs_per_cycle"] = cycles > 0 ? allocs / cycles : 0.0;
  state.counters["cycles"] = cycles;
}

void BM_CartesianTrackingFiltered(benchmark::State &state) {
  Robot robot;
  if (!robot.ok) return state.SkipWithError("cannot start a simulated robotic device");
  double centre[8];
  robot.r->GetPoseRegulated(centre);
  robot.r->EnableFilter(true);
  double target[8];
  Measure(state, robot, [&](int i) {
    // Every coordinate changes every tick: seven profiles re-planned.
    const double s = std::sin(0.01 * i);
    for (int k = 0; k < 8; ++k) target[k] = centre[k];
    for (int k = 0; k < 3; ++k) target[k] += 0.005 * s * (k + 1) / 3.0;
    for (int k = 3; k < 6; ++k) target[k] += 0.05 * s;
    target[6] += 0.001 * s;
    robot.r->Track(target);
  });
}
BENCHMARK(BM_CartesianTrackingFiltered)->UseRealTime()->Iterations(4000);

void BM_EncoderTrackingFiltered(benchmark::State &state) {
  Robot robot;
  if (!robot.ok) return state.SkipWithError("cannot start a simulated robotic device");
  int32_t centre[8];
  robot.r->GetEncodersRegulated(centre);
  robot.r->EnableFilter(true);
  int32_t target[8];
  Measure(state, robot, [&](int i) {
    for (int k = 0; k < 8; ++k) target[k] = centre[k] + static_cast<int32_t>(200 * std::sin(0.01 * i + k));
    robot.r->Track(target);
  });
}
BENCHMARK(BM_EncoderTrackingFiltered)->UseRealTime()->Iterations(4000);

void BM_CurveConstraint50(benchmark::State &state) {
  Robot robot;
  if (!robot.ok) return state.SkipWithError("cannot start a simulated robotic device");
  double p[8];
  robot.r->GetPose(p);
  std::vector<std::array<double, 3>> points;
  for (int j = 0; j < 50; ++j) {
    const double a = 2.0 * M_PI * j / 50.0;
    points.push_back({p[0] + 0.01 * std::cos(a) - 0.01, p[1] + 0.01 * std::sin(a), p[2]});
  }
  if (robot.r->ConstrainCurve(points, 0.5) < 0)
    return state.SkipWithError("cannot install the curve constraint");
  double pose[8];
  robot.r->GetPose(pose);
  Measure(state, robot, [&](int i) {
    // The device is pushed along the curve: the projection follows it.
    const double a = 0.002 * i;
    pose[0] = p[0] + 0.0102 * std::cos(a) - 0.01;
    pose[1] = p[1] + 0.0102 * std::sin(a);
    robot.dev->SimulateSetPos(pose);
    robot.r->WaitForTick();
  });
}
BENCHMARK(BM_CurveConstraint50)->UseRealTime()->Iterations(4000);

// The longest a regulation cycle can wait on the Cartesian filters' locks:
// one caller re-planning all seven Cartesian profiles from a moving state,
// then the cycle's evaluation of them.
void BM_ReplanSevenProfiles(benchmark::State &state) {
  TranslationFilter translation;
  RotationFilter rotation;
  GripperFilter gripper;
  const double zero[3] = {0, 0, 0};
  translation.Reset(zero);
  rotation.Reset(zero);
  gripper.Reset(0.0);
  double t = 0.0, out[3];
  int i = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    const double s = std::sin(0.01 * i++);
    const double p[3] = {0.01 * s, -0.01 * s, 0.005 * s}, r[3] = {0.1 * s, 0.2 * s, -0.1 * s};
    translation.Feed(t, p);
    rotation.Feed(t, r);
    gripper.Feed(t, 0.002 * s);
    t += 0.00025;
    translation.Evaluate(t, out);
    rotation.Evaluate(t, out);
    gripper.Evaluate(t, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs_per_replan"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplanSevenProfiles);

}  // namespace

BENCHMARK_MAIN();
