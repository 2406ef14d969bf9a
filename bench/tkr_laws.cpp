// Cost of the robotic layer's per-cycle laws: one encoder PID step over
// eight axes, each constraint's error and force projection on a continuous
// path (1 mm between calls), the 50-point curve's projection after a jump
// from one end to the other, and the joystick force; with the heap
// allocations per call (counted by replacing operator new in this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "tkrConstraint.h"
#include "tkrControllerPID.h"
#include "tkrJoystick.h"

#include "support/CountingNew.h"

namespace {

// Call it after the timed loop: the growth of the shared allocation count since `before` is
// divided by the iterations run, so 0 means that no call allocated. `before` has to be read after
// the setup, or the setup's allocations are spread over the calls.
void Report(benchmark::State &state, long before) {
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

// The target is planned once, ahead of the count, so the loop charges computeGoto alone.
void BM_ComputeGoto8(benchmark::State &state) {
  quorvex::controllerPID pid;
  int32_t enc[8] = {100, -200, 300, 400, 500, 600, 700, 800};
  pid.initGoto(0.0, enc, true);
  int32_t target[8] = {150, -150, 250, 350, 550, 650, 750, 850};
  pid.updateGoto(target, nullptr);
  uint16_t motor[8];
  double t = 0.0;
  int k = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    t += 0.00025;
    // Bits 0-2 of k pick the axis and bit 3 the direction: calls 0-7 take one count off each axis
    // in turn, calls 8-15 put it back. The encoders change on every call, yet are at their start
    // again after 16.
    enc[k & 7] += (k & 8) ? 1 : -1;
    ++k;
    pid.computeGoto(t, enc, motor);
    benchmark::DoNotOptimize(motor);
  }
  Report(state, before);
}
BENCHMARK(BM_ComputeGoto8);

// Unlike BM_ComputeGoto8, the encoders stay still and the target of axis 0 moves by one count per
// call, so the time includes an updateGoto before each computeGoto.
void BM_UpdateAndComputeGoto8(benchmark::State &state) {
  quorvex::controllerPID pid;
  int32_t enc[8] = {100, -200, 300, 400, 500, 600, 700, 800};
  pid.initGoto(0.0, enc, true);
  int32_t target[8] = {150, -150, 250, 350, 550, 650, 750, 850};
  uint16_t motor[8];
  double t = 0.0;
  const long before = allocations.load();
  for (auto _ : state) {
    t += 0.00025;
    target[0] += 1;
    pid.updateGoto(target, nullptr);
    pid.computeGoto(t, enc, motor);
    benchmark::DoNotOptimize(motor);
  }
  Report(state, before);
}
BENCHMARK(BM_UpdateAndComputeGoto8);

// The point count is repeated in BM_ConstraintOnPath, as the 5 given to ConstraintPolyline and in
// the 3.999 that scales u; change all of them together.
const double kPoly[][3] = {{0, 0, 0}, {0.05, 0, 0}, {0.05, 0.04, 0.01}, {0.0, 0.06, 0.03}, {-0.03, 0.02, 0.05}};

// A 50-point space curve about 0.2 m long.
struct Curve50 {
  double pts[50][3];
  Curve50() {
    for (int i = 0; i < 50; ++i) {
      pts[i][0] = 0.004 * i;
      pts[i][1] = 0.02 * std::sin(i * 0.3);
      pts[i][2] = 0.01 * std::cos(i * 0.2);
    }
  }
};

// A closed path with 1 mm between points: a circle of radius 0.05 m in a
// tilted plane, offset from the origin.
std::vector<double> CirclePath() {
  std::vector<double> path;
  // 314.16 is cut to 314 points. The angle stops one step short of the full turn, so wrapping from
  // the last point to the first is an ordinary step, not a repeated point.
  const int n = static_cast<int>(2 * M_PI * 0.05 / 0.001);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    path.push_back(0.01 + 0.05 * std::cos(a));
    // 0.8 and 0.6 are the parts of a unit vector (0.64 + 0.36 = 1), so the tilt keeps the radius
    // at 0.05.
    path.push_back(0.005 + 0.05 * std::sin(a) * 0.8);
    path.push_back(-0.01 + 0.05 * std::sin(a) * 0.6);
  }
  return path;
}

// Back and forth along a polyline or spline at about 1 mm per point, with a
// small wobble off it.
std::vector<double> AlongPath(const std::function<void(double, double *)> &at, double length) {
  // `at` maps u in 0..1 to a point. `length` must be at least 0.001, or n is 0 and u becomes 0/0.
  std::vector<double> path;
  const int n = static_cast<int>(length / 0.001);
  for (int i = 0; i <= 2 * n; ++i) {
    // u climbs to 1 at i = n and returns to 0 at i = 2n: with n = 200, i = 300 gives 100/200 =
    // 0.5. Ending where it began keeps the wrap in RunPath from jumping along the path.
    const double u = (i <= n ? i : 2 * n - i) / static_cast<double>(n);
    double p[3];
    at(u, p);
    path.push_back(p[0] + 0.002 * std::sin(i * 0.05));
    path.push_back(p[1] + 0.001);
    path.push_back(p[2] - 0.001 * std::cos(i * 0.03));
  }
  return path;
}

// `path` holds x, y, z triples and must not be empty. It is replayed from the start when it runs
// out, so any iteration count works.
void RunPath(benchmark::State &state, Constraint &c, const std::vector<double> &path) {
  const size_t n = path.size() / 3;
  size_t k = 0;
  double err[3], frame[3][3], out[3];
  const double f[3] = {1.0, -2.0, 0.5};
  const long before = allocations.load();
  for (auto _ : state) {
    const double *p = &path[3 * k];
    c.GetError(p, err, frame);
    c.ProjectForce(p, f, out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
    if (++k == n) k = 0;
  }
  Report(state, before);
}

void BM_ConstraintOnPath(benchmark::State &state) {
  const double c[3] = {0.01, 0.005, -0.01};
  const double n[3] = {0.3, -0.2, 1.0};
  const double t[3] = {0.3, -0.5, 0.2};
  const double b[3] = {0.05, 0.03, -0.02};
  static const Curve50 curve;
  std::unique_ptr<Constraint> k;
  std::vector<double> path = CirclePath();
  switch (state.range(0)) {
    case 0: k.reset(new ConstraintPoint(c)); state.SetLabel("point"); break;
    case 1: k.reset(new ConstraintPlane(0.01, n)); state.SetLabel("plane"); break;
    case 2: k.reset(new ConstraintSphere(c, 0.03)); state.SetLabel("ball"); break;
    case 3: k.reset(new ConstraintSphereSurface(c, 0.03)); state.SetLabel("sphere surface"); break;
    case 4: k.reset(new ConstraintLine(c, t)); state.SetLabel("line"); break;
    case 5: k.reset(new ConstraintSegment(c, b)); state.SetLabel("segment"); break;
    case 6: k.reset(new ConstraintCircle(0.0, n, c, 0.04)); state.SetLabel("circle"); break;
    case 7: {
      k.reset(new ConstraintPolyline(kPoly, 5));
      state.SetLabel("polyline (5 points)");
      path = AlongPath(
          [](double u, double *p) {
            // Five points make four segments. Scaling by 3.999 rather than 4 keeps i at 3 or less,
            // so that at u = 1 kPoly[i + 1] is still the last point.
            const double s = u * 3.999;
            const int i = static_cast<int>(s);
            for (int j = 0; j < 3; ++j) p[j] = kPoly[i][j] + (s - i) * (kPoly[i + 1][j] - kPoly[i][j]);
          },
          0.2);
      break;
    }
    default: {
      // The derived pointer is kept because `spline` is reached through it, while k owns the
      // object. The lambda uses the spline only during AlongPath, while k is alive.
      auto *curveConstraint = new ConstraintCurve(curve.pts, 50, 0.5);
      k.reset(curveConstraint);
      state.SetLabel("curve (50 points)");
      auto *spline = curveConstraint->spline;
      path = AlongPath(
          [spline](double u, double *p) {
            // Same guard as for the polyline: 50 points give segments 0 to 48, and u = 1 lands in
            // segment 48 at 0.999.
            const double s = u * 48.999;
            spline->Compute(static_cast<int>(s), s - static_cast<int>(s), p, nullptr);
          },
          0.25);
      break;
    }
  }
  RunPath(state, *k, path);
}
BENCHMARK(BM_ConstraintOnPath)->DenseRange(0, 8);

// Each call jumps from near one end of the 50-point curve to near the
// other: the projection crosses every segment in one call.
void BM_CurveJump(benchmark::State &state) {
  static const Curve50 curve;
  ConstraintCurve k(curve.pts, 50, 0.5);
  const double ends[2][3] = {{0.0, 0.012, 0.011}, {0.197, -0.01, -0.002}};
  double err[3], frame[3][3], out[3];
  const double f[3] = {1.0, -2.0, 0.5};
  int e = 0;
  // Starts the constraint at the far end, so that the first counted call, at ends[0], is already a
  // full jump.
  k.GetError(ends[1], err, frame);
  const long before = allocations.load();
  for (auto _ : state) {
    k.GetError(ends[e], err, frame);
    k.ProjectForce(ends[e], f, out);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out);
    e ^= 1;
  }
  Report(state, before);
}
BENCHMARK(BM_CurveJump);

// The first argument picks the joystick class, the second is the value given to SetParam;
// Joystick3 runs with both 0 and 1 for comparison.
void BM_JoystickForce(benchmark::State &state) {
  const double c[3] = {0.01, 0.0, 0.02};
  const double dir[3] = {1, 1, 0};
  std::unique_ptr<JoystickBase> j;
  if (state.range(0) == 1)
    j.reset(new Joystick1(dir, c));
  else if (state.range(0) == 2)
    j.reset(new Joystick2(c));
  else
    j.reset(new Joystick3(c));
  j->SetParam(144, state.range(1), 0);
  double pos[3] = {0.02, 0.01, 0.0}, vel[3] = {0.1, -0.1, 0.0}, out[3];
  const long before = allocations.load();
  for (auto _ : state) {
    // The drift gives each call a new input and is never reset: after a million calls x has gone
    // from 0.02 to 1.02.
    pos[0] += 1e-6;
    j->ComputeForce(pos, vel, out);
    benchmark::DoNotOptimize(out);
  }
  Report(state, before);
}
BENCHMARK(BM_JoystickForce)->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({3, 1});

}  // namespace

BENCHMARK_MAIN();
