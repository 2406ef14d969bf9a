// Cost of one velocity-estimator update as the device object feeds it: a
// 0.1 s window over samples arriving at 4 kHz.
#include <benchmark/benchmark.h>

#include <cmath>

#include "haptic/core/tklEstimatorFOAW.h"
#include "haptic/core/tklEstimatorWindow.h"

namespace {

void BM_WindowUpdateEncoders(benchmark::State &state) {
  EstimatorWindow e;
  e.Init(8, 0.1, 0.0);
  int enc[8] = {};
  double t = 0.0, rate[8];
  for (auto _ : state) {
    t += 0.00025;
    for (int i = 0; i < 8; ++i) enc[i] = static_cast<int>(10000.0 * std::sin(t + i));
    e.Update(t, enc);
    e.GetValDot(rate);
    benchmark::DoNotOptimize(rate);
  }
}
BENCHMARK(BM_WindowUpdateEncoders);

void BM_WindowUpdateJoints(benchmark::State &state) {
  EstimatorWindow e;
  e.Init(3, 0.1, static_cast<double>(state.range(0)) * 1e-3);
  double q[3], t = 0.0;
  for (auto _ : state) {
    t += 0.00025;
    q[0] = std::sin(t);
    q[1] = std::cos(t);
    q[2] = t;
    e.Update(t, q);
  }
  benchmark::DoNotOptimize(q);
}
BENCHMARK(BM_WindowUpdateJoints)->Arg(0)->Arg(100);

// The adaptive estimator searches its whole ring on smooth data: shown for
// comparison, not used by the device object.
void BM_FOAWUpdate(benchmark::State &state) {
  EstimatorFOAW e;
  e.Init(1, 0.01, 1e-3, 1e-3, 0);
  double x, t = 0.0;
  for (auto _ : state) {
    t += 0.00025;
    x = std::sin(t);
    e.Update(t, &x);
  }
  benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_FOAWUpdate);

}  // namespace

BENCHMARK_MAIN();
