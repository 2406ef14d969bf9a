// Seeded sweeps of the jerk-limited profile over thousands of starts (at
// rest, moving either way, beyond a lowered limit, and re-planned in the
// middle of a motion), each plan checked for its limits, its continuity and
// its rest on the target; where the generator's first plan (built here step
// by step) keeps every limit the plan must be that one, elsewhere the
// replacement must be no more than 10% longer than a plain reference search
// finds possible.
#include "tkrProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "robotic/numerics/profile_reference.h"

namespace {

struct Scale {
  const char *name;
  double A, V, J, span;
};

const Scale kScales[] = {
    {"unit", 1, 1, 1, 4},           {"stiff", 2, 1, 4, 3},          {"encoder", 20000, 20000, 20000, 2e5},
    {"metres", 0.5, 0.2, 5, 0.5},   {"radians", 30, 30, 30, 10},    {"soft jerk", 1, 1, 0.05, 60},
    {"long hold", 0.2, 2, 2, 60},  // long phases at the acceleration limit
};

struct StartState {
  double t, a, v, p;
};

bool VelocityBeyond(const Scale &s, double a, double v) {
  double bound = s.V * (1 + 1e-9);
  return std::fabs(v) > bound || std::fabs(v + a * std::fabs(a) / (2 * s.J)) > bound;
}

// Where a start whose velocity is, or is bound to be, beyond the limit comes
// back within it for good, braking as hard as the limits allow: at full jerk
// toward the deepest deceleration from which the velocity can still settle
// without passing the opposite limit (the smaller of Amax and sqrt(4 J
// Vmax)), held until the velocity is back at the limit, and braking back
// again when it was bound to pass the opposite one. Stepped finely, not
// solved: the time from the start and the state there.
struct Reentry {
  double dt, a, v, p;
};

Reentry BrakeBack(const Scale &s, double a, double v) {
  const double deepest = std::min(s.A, std::sqrt(4 * s.J * s.V));
  double p = 0, t = 0;
  for (int pass = 0; pass < 3 && VelocityBeyond(s, a, v); ++pass) {
    double sign = (v > s.V || v + a * std::fabs(a) / (2 * s.J) > s.V) ? 1 : -1;
    a *= sign;
    v *= sign;
    p *= sign;
    auto advance = [&](double &a1, double &v1, double &p1, double d) {
      double j = a1 > -deepest ? -s.J : s.J;
      double toLimit = std::fabs(a1 + deepest) / s.J;
      double d1 = std::min(d, toLimit);
      p1 += v1 * d1 + a1 * d1 * d1 / 2 + j * d1 * d1 * d1 / 6;
      v1 += a1 * d1 + j * d1 * d1 / 2;
      a1 += j * d1;
      if (d1 == toLimit) a1 = -deepest;
      double d2 = d - d1;
      p1 += v1 * d2 + a1 * d2 * d2 / 2;
      v1 += a1 * d2;
    };
    const double step = (deepest / s.J) / 64;
    bool crossed = false;
    for (int i = 0; i < 1000000 && !crossed; ++i) {
      double a1 = a, v1 = v, p1 = p;
      advance(a1, v1, p1, step);
      if (v1 <= s.V && a1 < 0) {
        double lo = 0, hi = step;
        for (int k = 0; k < 200; ++k) {
          double m = (lo + hi) / 2;
          double a2 = a, v2 = v, p2 = p;
          advance(a2, v2, p2, m);
          (v2 <= s.V && a2 < 0 ? hi : lo) = m;
        }
        advance(a, v, p, hi);
        v = s.V;
        t += hi;
        crossed = true;
      } else {
        a = a1;
        v = v1;
        p = p1;
        t += step;
      }
    }
    if (!crossed) return {-1, 0, 0, 0};
    a *= sign;
    v *= sign;
    p *= sign;
  }
  return {t, a, v, p};
}

// Checks one plan from the given start; returns its duration.
double CheckPlan(const AVPGenerator &g, const Scale &s, const StartState &st, double target, const std::string &what) {
  const double A = s.A * (1 + 1e-8), V = s.V * (1 + 1e-8), J = s.J;
  const std::vector<double> &T = g.knotTimes, &K = g.knotAccs;
  EXPECT_FALSE(T.empty()) << what;
  if (T.empty()) return 0;

  // Jerk and continuity of the acceleration, segment by segment.
  double tp = g.startTime, ap = g.startAcc;
  for (size_t k = 0; k < T.size(); ++k) {
    EXPECT_GE(T[k], tp) << what << " knot " << k;
    EXPECT_LE(std::fabs(K[k] - ap), J * (T[k] - tp) * (1 + 1e-8) + 1e-12 * s.A) << what << " jerk, knot " << k;
    tp = T[k];
    ap = K[k];
  }
  const double duration = T.back() - st.t;

  // Acceleration: within the limit, or brought back at full jerk.
  if (std::fabs(st.a) > s.A * (1 + 1e-9)) {
    double d = (std::fabs(st.a) - s.A) / s.J;
    double a, v, p;
    g.GetCurrent(st.t + d / 2, a, v, p);
    EXPECT_NEAR(std::fabs(a), std::fabs(st.a) - s.J * d / 2, 1e-9 * s.A) << what << " acceleration comes back";
  }
  for (size_t k = 0; k < K.size(); ++k)
    EXPECT_LE(std::fabs(K[k]), std::max(A, std::fabs(st.a) - s.J * (T[k] - st.t) * (1 - 1e-9))) << what << " knot " << k;

  // Velocity: sampled at every break point and where the acceleration
  // crosses zero, the only places it can be extreme.
  double inside = st.t;  // from here on the velocity is within its limit
  if (VelocityBeyond(s, st.a, st.v)) {
    Reentry r = BrakeBack(s, st.a, st.v);
    EXPECT_GE(r.dt, 0) << what;
    inside = st.t + r.dt * (1 + 1e-9) + 1e-12;
    double a, v, p;
    g.GetCurrent(st.t + r.dt, a, v, p);
    EXPECT_NEAR(v, r.v, 1e-7 * s.V) << what << " velocity comes back as fast as it can";
    EXPECT_NEAR(a, r.a, 1e-6 * s.A) << what;
  }
  std::vector<double> probes = {st.t};
  tp = g.startTime;
  ap = g.startAcc;
  for (size_t k = 0; k < T.size(); ++k) {
    probes.push_back(T[k]);
    if (T[k] > tp && ((ap < 0 && K[k] > 0) || (ap > 0 && K[k] < 0)))
      probes.push_back(tp + (T[k] - tp) * ap / (ap - K[k]));
    tp = T[k];
    ap = K[k];
  }
  for (double t : probes) {
    if (t < inside) continue;
    double a, v, p;
    g.GetCurrent(t, a, v, p);
    EXPECT_LE(std::fabs(v), V) << what << " at t=" << t;
  }

  // Velocity and acceleration are the derivatives of what the plan answers
  // (finite differences at random times): no jump anywhere.
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> U(0, 1);
  const double h = 1e-4 * (duration + s.A / s.J);
  for (int i = 0; i < 8; ++i) {
    double t = st.t + U(rng) * duration;
    double a0, v0, p0, a1, v1, p1, a2, v2, p2;
    g.GetCurrent(t - h, a1, v1, p1);
    g.GetCurrent(t, a0, v0, p0);
    g.GetCurrent(t + h, a2, v2, p2);
    EXPECT_NEAR((p2 - p1) / (2 * h), v0, 1e-6 * s.V + J * h * h) << what << " at t=" << t;
    EXPECT_NEAR((v2 - v1) / (2 * h), a0, 1e-6 * s.A + 2 * J * h) << what << " at t=" << t;
  }

  // At rest on the target once the plan ends.
  double a, v, p;
  EXPECT_EQ(g.GetCurrent(T.back(), a, v, p), 1) << what;
  EXPECT_EQ(a, 0) << what;
  EXPECT_LE(std::fabs(v), 1e-9 * s.V) << what;
  EXPECT_LE(std::fabs(p - target), 1e-5) << what;
  EXPECT_EQ(g.GetCurrent(T.back() + 1e3, a, v, p), 1) << what;
  EXPECT_LE(std::fabs(p - target), 1e-5) << what;
  return duration;
}

// The duration against the reference: never faster than the shortest motion
// (that would break a limit) and, for a plan that replaces the generator's
// first plan, never more than 10% longer. Plans are compared to within the
// time a move of the end tolerance (1e-5) takes: a plan may end anywhere
// within it.
void CheckDuration(const Scale &s, const StartState &st, double target, double duration, bool replacement,
                   const std::string &what) {
  const double slack = 4 * std::cbrt(1e-5 / s.J);
  if (std::fabs(st.a) > s.A * (1 + 1e-9)) return;  // the reference starts within the acceleration limit
  double before = 0, a = st.a, v = st.v, p = st.p;
  if (VelocityBeyond(s, st.a, st.v)) {
    Reentry r = BrakeBack(s, st.a, st.v);
    before = r.dt;
    a = r.a;
    v = r.v;
    p = st.p + r.p;
  }
  double best = before + profile_ref::MinTime({s.A, s.V, s.J}, a, v, target - p);
  ASSERT_TRUE(std::isfinite(best)) << what;
  if (replacement) { EXPECT_LE(duration, 1.1 * best + slack) << what << " reference " << best; }
  EXPECT_GE(duration, best * (1 - 1e-4) - slack) << what << " reference " << best;
}

// How many first plans kept every limit (and were answered), and how many
// plans replaced the first plan.
struct Tally {
  int kept = 0, replaced = 0;
};

// The generator's plan is its first plan, break point for break point,
// wherever that plan keeps every limit; elsewhere it is a replacement.
// Counts the plan in the tally; returns whether it replaced the first plan.
bool CheckFirstPlan(const AVPGenerator &g, const Scale &s, const StartState &st, double target, Tally &tally,
                    const std::string &what) {
  const double sign = st.p > target ? -1 : 1;
  const profile_ref::Lim L{s.A, s.V, s.J};
  profile_ref::FirstPlan f =
      profile_ref::BuildFirstPlan(L, st.t, sign * st.a, sign * st.v, sign * st.p, sign * target);
  const bool keeps = profile_ref::Keeps(L, st.t, sign * st.a, sign * st.v, sign * st.p, sign * target, f.t, f.a, f.n);
  bool same = static_cast<int>(g.knotTimes.size()) == f.n && g.state == f.state;
  const double span = f.n > 0 ? std::fabs(f.t[f.n - 1] - st.t) : 0;
  for (int k = 0; same && k < f.n; ++k) {
    same = std::fabs(g.knotTimes[k] - f.t[k]) <= 1e-9 * std::max(std::fabs(f.t[k]), span) &&
           std::fabs(g.knotAccs[k] - f.a[k]) <= 1e-9 * std::max(std::fabs(f.a[k]), s.A);
  }
  if (keeps) ++tally.kept;
  if (!same) ++tally.replaced;
  if (keeps) {
    EXPECT_TRUE(same) << what << ": the first plan keeps every limit, and is not the plan answered";
    EXPECT_EQ(g.dirSign, sign) << what;
  }
  return !same;
}

// One plan from a start: its limits, continuity and end, whether it is the
// first plan, and its duration.
void CheckAll(const AVPGenerator &g, const Scale &s, const StartState &st, double target, Tally &tally,
              const std::string &what) {
  double duration = CheckPlan(g, s, st, target, what);
  if (::testing::Test::HasFailure()) return;
  bool replaced = CheckFirstPlan(g, s, st, target, tally, what);
  if (::testing::Test::HasFailure()) return;
  CheckDuration(s, st, target, duration, replaced, what);
}

enum Kind { kRest, kMoving, kBeyond };

StartState RandomStart(std::mt19937_64 &rng, const Scale &s, Kind kind) {
  std::uniform_real_distribution<double> U(-1, 1);
  StartState st{U(rng) * 10, 0, 0, U(rng) * s.span};
  if (kind == kMoving) {
    // Any state from which the velocity can stay within its limit.
    do {
      st.a = U(rng) * s.A;
      st.v = U(rng) * s.V;
    } while (VelocityBeyond(s, st.a, st.v));
  } else if (kind == kBeyond) {
    st.a = U(rng) * 1.5 * s.A;
    st.v = U(rng) * 1.6 * s.V;
    if (std::fabs(st.v) < s.V && std::fabs(st.a) <= s.A) st.v = (st.v < 0 ? -1 : 1) * s.V * (1.05 + 0.5 * std::fabs(U(rng)));
  }
  return st;
}

double RandomTarget(std::mt19937_64 &rng, const Scale &s, const StartState &st) {
  std::uniform_real_distribution<double> U(-1, 1);
  switch (rng() % 8) {
    case 0:
      return st.p;  // already there
    case 1:
      return st.p + U(rng) * 1e-3 * s.V * s.V / s.A;  // a tiny step
    default:
      return U(rng) * s.span;
  }
}

Tally Sweep(Kind kind, int perScale, uint64_t seed, bool replan) {
  Tally tally;
  std::mt19937_64 rng(seed);
  for (const Scale &s : kScales) {
    for (int i = 0; i < perScale; ++i) {
      StartState st = RandomStart(rng, s, kind);
      double target = RandomTarget(rng, s, st);
      AVPGenerator g;
      g.Amax = s.A;
      g.Vmax = s.V;
      g.Jerk = s.J;
      std::string what = std::string(s.name) + " #" + std::to_string(i) + " a=" + std::to_string(st.a) +
                         " v=" + std::to_string(st.v) + " p=" + std::to_string(st.p) + " target=" +
                         std::to_string(target);
      EXPECT_EQ(g.Configure(st.t, st.a, st.v, st.p, target), 0) << what;
      CheckAll(g, s, st, target, tally, what);
      if (::testing::Test::HasFailure()) return tally;
      if (!replan) continue;
      // Re-plan at a random time of the motion toward a new target: the
      // state goes on exactly, and the new plan holds everything again.
      std::uniform_real_distribution<double> U(0, 1);
      for (int r = 0; r < 2; ++r) {
        double t = st.t + U(rng) * (g.knotTimes.back() - st.t) * 1.05;
        StartState at{t, 0, 0, 0};
        g.GetCurrent(t, at.a, at.v, at.p);
        double next = RandomTarget(rng, s, at);
        std::string w = what + " re-planned at " + std::to_string(t) + " to " + std::to_string(next);
        EXPECT_EQ(g.Configure(t, next), 0) << w;
        double a, v, p;
        g.GetCurrent(t, a, v, p);
        EXPECT_NEAR(a, at.a, 1e-9 * s.A) << w;
        EXPECT_NEAR(v, at.v, 1e-9 * s.V) << w;
        EXPECT_NEAR(p, at.p, 1e-9 * (s.span + 1)) << w;
        at = {t, a, v, p};
        CheckAll(g, s, at, next, tally, w);
        if (::testing::Test::HasFailure()) return tally;
        st = at;
      }
    }
  }
  return tally;
}

// From rest the first plan keeps its limits nearly everywhere; moving starts
// and re-plans need replacements too; a start beyond a limit always does.
TEST(ProfileSweep, FromRest) {
  Tally t = Sweep(kRest, 200, 11, false);
  EXPECT_GT(t.kept, 0);
}

TEST(ProfileSweep, MovingStartsEitherWay) {
  Tally t = Sweep(kMoving, 400, 12, false);
  EXPECT_GT(t.kept, 0);
  EXPECT_GT(t.replaced, 0);
}

TEST(ProfileSweep, StartsBeyondLoweredLimits) {
  Tally t = Sweep(kBeyond, 250, 13, false);
  EXPECT_EQ(t.kept, 0);
  EXPECT_GT(t.replaced, 0);
}

TEST(ProfileSweep, ReplansInTheMiddleOfMotions) {
  Tally t = Sweep(kMoving, 150, 14, true);
  EXPECT_GT(t.kept, 0);
  EXPECT_GT(t.replaced, 0);
}

}  // namespace
