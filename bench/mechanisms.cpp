// Cost of the mechanism math alone, per call: the base at the type-108
// defaults, and the wrist and gripper steps of one force command.
#include <benchmark/benchmark.h>

#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklPincher.h"
#include "haptic/mechanisms/tklPyrix.h"

namespace {

// Times single conversions of three mechanism objects, each configured before its timed loop and
// fed the same inputs on every pass. The base benchmarks each build their own fixture, which turns
// one joint pose into matching encoder counts and position, so both directions work on the same
// pose. The wrist and gripper benchmarks take fixed counts and loads instead.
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
    // Passing the array above makes its address visible outside; the clobber then makes the
    // compiler treat it as read, so the stores cannot be dropped.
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
// Both runs convert the same position and differ only in the last argument, so the gap between
// them is the cost of the limit check.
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

// The wrist's share of a force command: orientation for the gripper, then
// gravity, Jacobian and the two saturation stages.
void BM_WristTrqToMot(benchmark::State &state) {
  // A quarter turn about y; 6.1e-17 is what cos(pi/2) gives in double precision.
  const double m1[3][3] = {{6.123233995736766e-17, 0, -1}, {0, 1, 0}, {1, 0, 6.123233995736766e-17}};
  tklGyrato w(1.5707963267948966, m1, true);
  w.SetConfig(108, 0x8000);
  w.GripperMass = 0.047;
  // Offsets of mixed sign and size around the value given to SetConfig, so the three axes get
  // different inputs.
  const int32_t enc[3] = {0x8000 + 300, 0x8000 - 700, 0x8000 + 1100};
  const double t[3] = {0.01, -0.02, 0.005}, cg[3] = {0.02, 0.0, -0.01};
  uint16_t mot[3];
  for (auto _ : state) {
    w.TrqToMot(t, enc, mot, cg, 9.81);
    benchmark::DoNotOptimize(mot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WristTrqToMot);

void BM_GripperFrcToMot(benchmark::State &state) {
  tklPincher p(true);
  p.SetConfig(108, 0x8000);
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  uint16_t mot;
  for (auto _ : state) {
    // 33000 is 232 counts above the 0x8000 (32768) given to SetConfig.
    p.FrcToMot(1.0, 33000, mot, R, 9.81);
    benchmark::DoNotOptimize(mot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GripperFrcToMot);

}  // namespace

BENCHMARK_MAIN();
