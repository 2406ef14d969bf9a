// Plan walking, plan checking and the time-optimal planner of the
// jerk-limited profile. No allocation, no state.
//
// The planner: from (a, v), the motions that end at rest with at most three
// ramps of the acceleration form one family ordered by the distance they
// cover. Beyond the fastest stop, the family goes on (forward) by
//   - ramping up first to a peak P between a and 0 (only when a < 0 and the
//     velocity would still be positive after cutting the acceleration),
//   - then reaching a velocity vp with zero acceleration before braking, vp
//     from max(0, v + a|a|/2J) up to Vmax,
//   - then cruising at Vmax.
// Short of the fastest stop, the mirror image of the same family applies.
// The distance grows monotonically along each piece, so one bracketed
// search finds the plan.
#include "robotic/numerics/tkrProfileSolve.h"

#include <cmath>

namespace tkrprofile {

namespace {

constexpr double kRel = 1e-9;  // relative slack of the limit checks

double Root(double x) { return std::sqrt(x > 0.0 ? x : 0.0); }

// Phases of a plan: duration and the acceleration reached at the end.
struct Phases {
  static constexpr int kCapacity = 12;
  int n = 0;
  double d[kCapacity];
  double a[kCapacity];
  void Add(double duration, double acc) {
    if (duration > 0.0 && n < kCapacity) {
      d[n] = duration;
      a[n] = acc;
      ++n;
    }
  }
};

struct State {
  double a, v, p;
};

State Integrate(State s, const Phases &ph) {
  for (int i = 0; i < ph.n; ++i) {
    const double d = ph.d[i];
    const double j = (ph.a[i] - s.a) / d;
    s.p += s.v * d + s.a * d * d / 2.0 + j * d * d * d / 6.0;
    s.v += s.a * d + j * d * d / 2.0;
    s.a = ph.a[i];
  }
  return s;
}

// The fastest change from (a0, v0) to (0, v1): a ramp to a peak, a constant
// phase at the acceleration limit when the peak would pass it, a ramp back.
void VelChange(double a0, double v0, double v1, const Limits &lim, Phases &out) {
  const double A = lim.amax, J = lim.jerk;
  const double vr = v0 + a0 * std::fabs(a0) / (2.0 * J);
  const double s = v1 >= vr ? 1.0 : -1.0;
  const double a = s * a0, v = s * v0, w = s * v1;
  if (a > A) {
    const double hold = (w - (v + a * a / (2.0 * J))) / A;
    out.Add((a - A) / J, s * A);
    out.Add(hold, s * A);
    out.Add(A / J, 0.0);
    return;
  }
  const double peak = Root((w - v) * J + a * a / 2.0);
  if (peak <= A) {
    out.Add((peak - a) / J, s * peak);
    out.Add(peak / J, 0.0);
  } else {
    const double hold = (w - v - (2.0 * A * A - a * a) / (2.0 * J)) / A;
    out.Add((A - a) / J, s * A);
    out.Add(hold, s * A);
    out.Add(A / J, 0.0);
  }
}

// From (a0 < 0, v0) with the velocity still positive after cutting the
// acceleration: ramp up to P in [max(a0, -A), 0], then straight down to the
// braking peak and back to rest.
void Partial(double a0, double v0, double P, const Limits &lim, Phases &out) {
  const double A = lim.amax, J = lim.jerk;
  out.Add((P - a0) / J, P);
  const double v1 = v0 + (P * P - a0 * a0) / (2.0 * J);
  const double N = -Root((P * P + 2.0 * J * v1) / 2.0);
  if (N >= -A) {
    out.Add((P - N) / J, N);
    out.Add(-N / J, 0.0);
  } else {
    const double hold = (v1 + (P * P - 2.0 * A * A) / (2.0 * J)) / A;
    out.Add((P + A) / J, -A);
    out.Add(hold, -A);
    out.Add(A / J, 0.0);
  }
}

void ThroughVelocity(double a, double v, double vp, const Limits &lim, Phases &out) {
  VelChange(a, v, vp, lim, out);
  VelChange(0.0, vp, 0.0, lim, out);
}

double DistanceThrough(double a, double v, double vp, const Limits &lim) {
  Phases ph;
  ThroughVelocity(a, v, vp, lim, ph);
  return Integrate({a, v, 0.0}, ph).p;
}

double DistancePartial(double a, double v, double P, const Limits &lim) {
  Phases ph;
  Partial(a, v, P, lim, ph);
  return Integrate({a, v, 0.0}, ph).p;
}

// The x in [lo, hi] where the increasing f reaches goal (f(lo) <= goal <=
// f(hi)): regula falsi with the Illinois step, falling back to halving.
template <class F>
double Bracket(F f, double lo, double hi, double goal, double slack) {
  double flo = f(lo) - goal, fhi = f(hi) - goal;
  if (flo >= 0.0) return lo;
  if (fhi <= 0.0) return hi;
  int side = 0;
  for (int i = 0; i < 200; ++i) {
    double x = (i % 4 == 3) ? 0.5 * (lo + hi) : lo - flo * (hi - lo) / (fhi - flo);
    if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
    if (!(x > lo && x < hi)) return x;  // interval down to adjacent doubles
    const double fx = f(x) - goal;
    if (std::fabs(fx) <= slack) return x;
    if (fx < 0.0) {
      lo = x;
      flo = fx;
      if (side == -1) fhi /= 2.0;
      side = -1;
    } else {
      hi = x;
      fhi = fx;
      if (side == 1) flo /= 2.0;
      side = 1;
    }
  }
  return 0.5 * (lo + hi);
}

// The forward family from (a, v) over the distance D (D at least the
// fastest stop's); the phases go to out, the kind is returned.
int Forward(double a, double v, double D, const Limits &lim, Phases &out) {
  const double V = lim.vmax, J = lim.jerk;
  // Well inside the end tolerance, or as close as the distance's precision
  // allows.
  const double slack = std::fmax(1e-8, 1e-15 * std::fabs(D));
  const double dCruise = DistanceThrough(a, v, V, lim);
  if (D >= dCruise) {
    VelChange(a, v, V, lim, out);
    out.Add((D - dCruise) / V, 0.0);
    VelChange(0.0, V, 0.0, lim, out);
    return out.n > 0 && D > dCruise ? 3 : 2;
  }
  const double vr = v + a * std::fabs(a) / (2.0 * J);
  double lo = vr > 0.0 ? vr : 0.0;
  if (lo > V) lo = V;
  if (a < 0.0 && vr >= 0.0 && D < DistanceThrough(a, v, lo, lim)) {
    const double pLo = a > -lim.amax ? a : -lim.amax;
    const double P = Bracket([&](double x) { return DistancePartial(a, v, x, lim); }, pLo, 0.0, D, slack);
    Partial(a, v, P, lim, out);
    return 2;
  }
  const double vp = Bracket([&](double x) { return DistanceThrough(a, v, x, lim); }, lo, V, D, slack);
  ThroughVelocity(a, v, vp, lim, out);
  return 2;
}

void AddKnot(Plan &plan, double t, double a) {
  if (plan.n < Plan::kCapacity) {
    plan.t[plan.n] = t;
    plan.a[plan.n] = a;
    ++plan.n;
  }
}

// Brings a velocity that is, or is bound to become, beyond the limit back
// within it as fast as the limits allow: the acceleration ramps at full jerk
// to the deepest braking from which the velocity can still settle without
// passing the opposite limit (the acceleration limit, or sqrt(4 J Vmax) when
// that is smaller) and stays there until the velocity is back at the limit.
// Appends those break points, moves the start there and returns true; false
// (nothing done) when the velocity can stay within its limit.
bool Prefix(const Limits &lim, Start &s, Plan &plan) {
  const double V = lim.vmax, J = lim.jerk;
  const double A = std::fmin(lim.amax, std::sqrt(4.0 * J * V));
  const double bound = V * (1.0 + kRel);
  const double vr = s.v + s.a * std::fabs(s.a) / (2.0 * J);
  double sign = 0.0;
  if (s.v > bound || vr > bound)
    sign = 1.0;
  else if (s.v < -bound || vr < -bound)
    sign = -1.0;
  if (sign == 0.0) return false;
  // Work with the velocity above +V.
  double a = sign * s.a, v = sign * s.v, p = sign * s.p, t = s.t;
  const double j = a > -A ? -J : J;
  const double ramp = std::fabs(a + A) / J;
  double cross = -1.0;
  if (j < 0.0) {
    const double disc = a * a + 2.0 * J * (v - V);
    if (disc >= 0.0) cross = (a + std::sqrt(disc)) / J;
  } else {
    const double disc = a * a - 2.0 * J * (v - V);
    if (disc >= 0.0) cross = (-a - std::sqrt(disc)) / J;
  }
  if (cross >= 0.0 && cross <= ramp) {
    p += v * cross + a * cross * cross / 2.0 + j * cross * cross * cross / 6.0;
    a += j * cross;
    t += cross;
    AddKnot(plan, t, sign * a);
  } else {
    p += v * ramp + a * ramp * ramp / 2.0 + j * ramp * ramp * ramp / 6.0;
    v += a * ramp + j * ramp * ramp / 2.0;
    a = -A;
    t += ramp;
    AddKnot(plan, t, sign * a);
    const double hold = v > V ? (v - V) / A : 0.0;
    p += v * hold - A * hold * hold / 2.0;
    t += hold;
    if (hold > 0.0) AddKnot(plan, t, sign * a);
  }
  s.t = t;
  s.a = sign * a;
  s.v = sign * V;
  s.p = sign * p;
  return true;
}

}  // namespace

int Walk(double t0, double a0, double v0, double p0, const double *times, const double *accs, int n, double t,
         double &a, double &v, double &p) {
  double tp = t0;
  a = a0;
  v = v0;
  p = p0;
  for (int k = 0; k < n; ++k) {
    const double tk = times[k];
    if (t < tk) {
      if (tk < tp || t < tp) return 0;
      const double d = t - tp;
      const double j = tk > tp ? (accs[k] - a) / (tk - tp) : 1.0;
      p += v * d + a * d * d / 2.0 + j * d * d * d / 6.0;
      v += a * d + j * d * d / 2.0;
      a += j * d;
      return 0;
    }
    if (tp <= tk) {
      const double d = tk - tp;
      if (d > 0.0) {
        const double j = (accs[k] - a) / d;
        p += v * d + a * d * d / 2.0 + j * d * d * d / 6.0;
        v += a * d + j * d * d / 2.0;
      }
      a = accs[k];
      tp = tk;
    }
  }
  return 1;
}

bool Sound(const Limits &lim, const Start &s, double target, const double *times, const double *accs, int n,
           double tolerance) {
  const double A = lim.amax * (1.0 + kRel), V = lim.vmax * (1.0 + kRel), J = lim.jerk;
  if (n <= 0) return false;
  if (!(std::fabs(s.a) <= A && std::fabs(s.v) <= V)) return false;
  double tp = s.t, a = s.a, v = s.v, p = s.p;
  for (int k = 0; k < n; ++k) {
    const double tk = times[k], ak = accs[k];
    if (!std::isfinite(tk) || !std::isfinite(ak)) return false;
    const double d = tk - tp;
    if (d < 0.0) return false;
    if (std::fabs(ak) > A) return false;
    if (std::fabs(ak - a) > J * d * (1.0 + kRel) + 1e-12 * lim.amax) return false;
    if (d > 0.0) {
      const double j = (ak - a) / d;
      if ((a < 0.0 && ak > 0.0) || (a > 0.0 && ak < 0.0)) {
        // The velocity is extreme where the acceleration crosses zero.
        if (std::fabs(v - a * a / (2.0 * j)) > V) return false;
      }
      p += v * d + a * d * d / 2.0 + j * d * d * d / 6.0;
      v += a * d + j * d * d / 2.0;
      if (!(std::fabs(v) <= V)) return false;
    }
    a = ak;
    tp = tk;
  }
  return std::fabs(a) <= 1e-12 * lim.amax && std::fabs(v) <= 1e-9 * lim.vmax &&
         std::fabs(p - target) <= tolerance;
}

void SolveOptimal(const Limits &lim, const Start &start, double target, Plan &plan) {
  plan.n = 0;
  Start s = start;
  // Braking back within the velocity limit may, with a soft jerk, leave a
  // deceleration that passes the opposite limit: that is braked back in turn.
  for (int pass = 0; pass < 3 && Prefix(lim, s, plan); ++pass) {
  }
  double D = target - s.p;
  const double m = D < DistanceThrough(s.a, s.v, 0.0, lim) ? -1.0 : 1.0;
  Phases ph;
  int kind = Forward(m * s.a, m * s.v, m * D, lim, ph);
  if (m < 0.0 && kind == 2) kind = 1;
  double t = s.t;
  for (int i = 0; i < ph.n; ++i) {
    t += ph.d[i];
    AddKnot(plan, t, m * ph.a[i]);
  }
  if (plan.n == 0) AddKnot(plan, s.t, 0.0);
  plan.kind = kind;
}

}  // namespace tkrprofile
