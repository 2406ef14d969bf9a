// Cost of the jerk-limited profile: Configure over a fixed random set of
// 1,000 starts (at rest and moving, both directions, some beyond a lowered
// limit), with the median and the worst start reported, and GetCurrent as
// the regulation thread calls it; heap allocations are counted by replacing
// operator new in this program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "tkrProfile.h"

#include "support/CountingNew.h"

namespace {

struct Start {
  double amax, vmax, jerk;
  double acc, vel, pos, target;
};

// 1,000 starts, the same on every run.
const std::vector<Start> &Starts() {
  static const std::vector<Start> starts = [] {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> U(-1, 1);
    const double limits[][3] = {{1, 1, 1}, {2, 1, 4}, {20000, 20000, 20000}, {0.5, 0.2, 5}, {30, 30, 30}};
    std::vector<Start> out;
    for (int i = 0; i < 1000; ++i) {
      const double *l = limits[i % 5];
      Start s{l[0], l[1], l[2], 0, 0, U(rng) * 4 * l[1] * l[1] / l[0], U(rng) * 4 * l[1] * l[1] / l[0]};
      switch (i % 4) {
        case 0:  // at rest
          break;
        case 3:  // beyond a lowered limit
          s.acc = U(rng) * 1.3 * l[0];
          s.vel = U(rng) * 1.5 * l[1];
          break;
        default:  // moving within the limits
          s.acc = U(rng) * l[0];
          s.vel = U(rng) * l[1] * 0.7;
          break;
      }
      out.push_back(s);
    }
    return out;
  }();
  return starts;
}

void Report(benchmark::State &state, long before) {
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

// Every start in turn; the mean per Configure is the reported time.
void BM_ConfigureAll(benchmark::State &state) {
  const std::vector<Start> &starts = Starts();
  AVPGenerator g;
  size_t i = 0;
  long before = allocations.load();
  for (auto _ : state) {
    const Start &s = starts[i];
    g.Amax = s.amax;
    g.Vmax = s.vmax;
    g.Jerk = s.jerk;
    benchmark::DoNotOptimize(g.Configure(0.0, s.acc, s.vel, s.pos, s.target));
    i = i + 1 == starts.size() ? 0 : i + 1;
  }
  Report(state, before);
}
BENCHMARK(BM_ConfigureAll);

// Each start timed alone (best of repeated runs, which removes the
// interruptions of the machine): the median and the worst start.
void BM_ConfigurePerStart(benchmark::State &state) {
  const std::vector<Start> &starts = Starts();
  std::vector<double> best(starts.size(), 1e9);
  AVPGenerator g;
  long before = allocations.load();
  long calls = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < starts.size(); ++i) {
      const Start &s = starts[i];
      g.Amax = s.amax;
      g.Vmax = s.vmax;
      g.Jerk = s.jerk;
      for (int r = 0; r < 5; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(g.Configure(0.0, s.acc, s.vel, s.pos, s.target));
        auto t1 = std::chrono::steady_clock::now();
        best[i] = std::min(best[i], std::chrono::duration<double, std::nano>(t1 - t0).count());
        ++calls;
      }
    }
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(calls));
  std::sort(best.begin(), best.end());
  state.counters["median_ns"] = best[best.size() / 2];
  state.counters["worst_ns"] = best.back();
}
BENCHMARK(BM_ConfigurePerStart)->Iterations(20);

// GetCurrent at successive cycle times of a 4 kHz loop through a long move.
void BM_GetCurrent(benchmark::State &state) {
  AVPGenerator g;
  g.Configure(0.0, 0.0, 0.0, 0.0, 5.0);
  double t = 0.0, a, v, p;
  long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.GetCurrent(t, a, v, p));
    benchmark::DoNotOptimize(p);
    t += 0.00025;
    if (t > 7.5) t = 0.0;
  }
  Report(state, before);
}
BENCHMARK(BM_GetCurrent);

}  // namespace

BENCHMARK_MAIN();
