// A complete automatic initialisation followed by its check, through the C
// interface, on a simulated device of each family the robotic layer
// supports, at several simulated time steps: wall time, device time, the
// regulation rate reached and the heap allocations (counted by replacing
// operator new in this program). The procedures run on the benchmark's
// thread and may allocate there; every allocation on another thread is the
// regulation thread's, whose cycles must allocate nothing. A step at which
// the procedures fail reports ok = 0 and the error.
//
// The regulation thread of a simulated device never waits for a controller
// and runs at real-time priority when the process may have it: pinned to
// one core, it then starves the thread that runs the procedures. Pinned to
// one core, run it without that right:
//   setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice taskset -c K bench_tkr_init
#include <benchmark/benchmark.h>

#include <string>

#include "qxosa.h"
#include "tkr.h"

#include "support/CountingNew.h"

namespace {

// One family per supported kind of mechanism: base only, passive wrist,
// gripper, active wrist, redundant encoders, passive locks, motorised lock.
const int kTypes[] = {33, 34, 35, 102, 110, 108, 115};
// The default step, and steps up to the 2 ms at which a simulated cycle is
// as long as the slowest one regulation accepts (500 Hz): rounding of the
// simulated clock makes some cycles of the 2 ms step count as slow.
const double kSteps[] = {0.00025, 0.0019, 0.00199, 0.002};

void BM_CalvexAndCheck(benchmark::State &state) {
  const int type = kTypes[state.range(0)];
  const double step = kSteps[state.range(1)];
  // [0] the initialisation, [1] its check
  double wall[2] = {}, device[2] = {}, rate[2] = {};
  long allocs = 0, regulation = 0;
  int ok = 1;
  std::string failure;
  for (auto _ : state) {
    void *rv = nullptr;
    const int id = tkrTestOpen(type, &rv, nullptr, 0.0, step);
    if (id < 0) {
      state.SkipWithError("simulated device did not open");
      return;
    }
    auto *r = static_cast<TKR *>(rv);
    const signed char ID = static_cast<signed char>(id);
    const long a0 = allocations.load();
    const long e0 = allocations.load() - threadAllocations;
    int result = 0;
    for (int phase = 0; phase < 2 && result == 0; ++phase) {
      r->ResetFreq();
      const double t0 = qxoGetTimeMonotonic(), d0 = r->GetDeviceTime();
      result = phase == 0 ? tkrCalvex(ID) : tkrCheckInit(ID);
      rate[phase] += tkrGetCtrlFreq(ID);
      wall[phase] += qxoGetTimeMonotonic() - t0;
      device[phase] += r->GetDeviceTime() - d0;
    }
    allocs += allocations.load() - a0;
    regulation += allocations.load() - threadAllocations - e0;
    if (result != 0) {
      ok = 0;
      failure = tklErrorGetLastStr();
    }
    tkrClose(ID);
  }
  const double n = static_cast<double>(state.iterations());
  const char *names[2] = {"calvex_", "check_"};
  for (int phase = 0; phase < 2; ++phase) {
    const std::string p = names[phase];
    state.counters[p + "wall_s"] = wall[phase] / n;
    state.counters[p + "device_s"] = device[phase] / n;
    // the regulation rate the thread itself measured over the phase
    state.counters[p + "kHz"] = rate[phase] / n;
  }
  // every regulated cycle advances the simulated clock by one step (the
  // regulation's own rate above also counts the cycles that found no new
  // time stamp)
  const double cycles = (device[0] + device[1]) / step;
  state.counters["cycles"] = cycles / n;
  state.counters["regulated_kHz"] = wall[0] + wall[1] > 0 ? cycles / (wall[0] + wall[1]) / 1000.0 : 0.0;
  state.counters["procedure_allocs"] = static_cast<double>(allocs - regulation) / n;
  state.counters["regulation_allocs"] = static_cast<double>(regulation) / n;
  state.counters["ok"] = ok;
  state.SetLabel("type " + std::to_string(type) + ", step " + std::to_string(step) +
                 (ok ? "" : ": " + failure));
}

void Args(benchmark::internal::Benchmark *b) {
  for (int t = 0; t < static_cast<int>(sizeof kTypes / sizeof kTypes[0]); ++t)
    for (int s = 0; s < static_cast<int>(sizeof kSteps / sizeof kSteps[0]); ++s) b->Args({t, s});
}

BENCHMARK(BM_CalvexAndCheck)->Apply(Args)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
