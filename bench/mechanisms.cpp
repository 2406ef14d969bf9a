// Cost of the base model's math alone, per call, at the type-108 defaults.
#include <benchmark/benchmark.h>

#include "haptic/mechanisms/tklPyrix.h"

namespace {

struct Base {
  tklPyrix b{nullptr};
  int32_t enc[3];
  double q[3] = {0.2, 0.4, 0.3};
  double p[3];
  Base() {
    b.SetConfig(108, 0x8000);
    b.JointToEnc(q, enc);
    b.JointToPos(q, p);
  }
};

void BM_EncToPos(benchmark::State &state) {
  Base s;
  double p[3];
  for (auto _ : state) {
    s.b.EncToPos(s.enc, p);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncToPos);

void BM_PosToEnc(benchmark::State &state) {
  Base s;
  int32_t enc[3];
  for (auto _ : state) {
    s.b.PosToEnc(s.p, enc, state.range(0) != 0);
    benchmark::DoNotOptimize(enc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PosToEnc)->Arg(0)->Arg(1)->ArgName("checkLimits");

void BM_Jacobian(benchmark::State &state) {
  Base s;
  double J[3][3];
  for (auto _ : state) {
    s.b.JointToJacobian(s.q, J, nullptr);
    benchmark::DoNotOptimize(J);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Jacobian);

void BM_FrcToMot(benchmark::State &state) {
  Base s;
  const double f[3] = {1.0, -2.0, 0.5};
  uint16_t mot[3];
  for (auto _ : state) {
    s.b.FrcToMot(f, s.enc, mot, 9.81);
    benchmark::DoNotOptimize(mot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrcToMot);

void BM_EncToJoint(benchmark::State &state) {
  Base s;
  double q[3];
  for (auto _ : state) {
    s.b.EncToJoint(s.enc, q);
    benchmark::DoNotOptimize(q);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncToJoint);

}  // namespace

BENCHMARK_MAIN();
