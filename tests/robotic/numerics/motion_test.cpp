// Cartesian move generators and the tracking filters, driven by time
// alone: where a move is at each instant, when it ends, what a refused plan
// leaves behind, and that filtered targets respect the limits however the
// targets jump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "robotic/numerics/tkrMotion.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The time of a profile's last break point.
double EndOf(const AVPGenerator &p) { return p.knotTimes.empty() ? 0.0 : p.knotTimes.back(); }

struct LineCase {
  double from[3], to[3];
  double amax, vmax, jerk;
};

TEST(MoveGenerators, TranslationWalksTheStraightLineAndEndsOnItsLastBreakPoint) {
  const LineCase cases[] = {
      {{0, 0, 0}, {0.1, 0, 0}, 1, 1, 1},
      {{0.01, -0.02, 0.03}, {-0.04, 0.05, -0.01}, 2, 0.5, 20},
      {{0, 0, 0}, {0, 0, -1e-6}, 1, 1, 1},
  };
  for (const LineCase &c : cases) {
    TranslationGenerator g;
    g.profile.Amax = c.amax;
    g.profile.Vmax = c.vmax;
    g.profile.Jerk = c.jerk;
    const double t0 = 12.5;
    ASSERT_EQ(g.Plan(t0, c.from, c.to), 0);
    const double end = EndOf(g.profile);
    ASSERT_GT(end, t0);
    double length = 0.0;
    for (int k = 0; k < 3; ++k) length += (c.to[k] - c.from[k]) * (c.to[k] - c.from[k]);
    EXPECT_DOUBLE_EQ(g.pathLength, std::sqrt(length));
    // On the line between the ends at every instant, never past the goal.
    const int n = 200;
    for (int i = 0; i <= n; ++i) {
      const double t = t0 + (end - t0) * i / n;
      double out[3] = {kNaN, kNaN, kNaN};
      bool done = true;
      ASSERT_EQ(g.Evaluate(t, out, &done), 0);
      EXPECT_EQ(done, i == n) << "done only at the last break point, i=" << i;
      double f = -1.0;
      for (int k = 0; k < 3; ++k) {
        const double span = c.to[k] - c.from[k];
        if (span == 0.0) {
          EXPECT_EQ(out[k], c.from[k]);
          continue;
        }
        const double fk = (out[k] - c.from[k]) / span;
        EXPECT_GE(fk, -1e-12);
        EXPECT_LE(fk, 1.0 + 1e-12);
        if (f >= 0.0) {
          EXPECT_NEAR(fk, f, 1e-9) << "off the line";
        }
        f = fk;
      }
    }
    double out[3];
    bool done = false;
    g.Evaluate(end + 1.0, out, &done);
    EXPECT_TRUE(done);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(out[k], c.to[k]) << "a finished move is on its goal";
  }
}

TEST(MoveGenerators, RotationAndGripperFollowTheirSpans) {
  RotationGenerator r;
  const double a[3] = {0.1, 0.2, 0.3}, b[3] = {-0.5, 0.2, 1.0};
  ASSERT_EQ(r.Plan(1.0, a, b), 0);
  double out[3];
  bool done = false;
  r.Evaluate(EndOf(r.profile), out, &done);
  EXPECT_TRUE(done);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], b[k], 1e-12);

  GripperGenerator g;
  ASSERT_EQ(g.Plan(1.0, 0.02, -0.01), 0);
  EXPECT_DOUBLE_EQ(g.pathLength, -0.03) << "the gripper's length is its signed span";
  double grip = kNaN;
  g.Evaluate(1.0 + (EndOf(g.profile) - 1.0) / 2, &grip, &done);
  EXPECT_FALSE(done);
  EXPECT_LT(grip, 0.02);
  EXPECT_GT(grip, -0.01);
  g.Evaluate(EndOf(g.profile), &grip, &done);
  EXPECT_TRUE(done);
  EXPECT_NEAR(grip, -0.01, 1e-12);
}

TEST(MoveGenerators, ARefusedPlanLeavesTheRunningMoveAsItWas) {
  TranslationGenerator g;
  const double o[3] = {0, 0, 0}, goal[3] = {0.1, 0, 0}, other[3] = {0, 0.2, 0};
  ASSERT_EQ(g.Plan(0.0, o, goal), 0);
  const double end = EndOf(g.profile);
  struct Bad {
    const char *what;
    double amax, vmax, jerk;
    double goal[3];
  } bad[] = {
      {"zero acceleration", 0, 1, 1, {0, 0, 0.1}},
      {"zero velocity", 1, 0, 1, {0, 0, 0.1}},
      {"zero jerk", 1, 1, 0, {0, 0, 0.1}},
      {"goal not a number", 1, 1, 1, {kNaN, 0, 0}},
  };
  for (const Bad &b : bad) {
    TranslationGenerator copy = g;
    copy.profile.Amax = b.amax;
    copy.profile.Vmax = b.vmax;
    copy.profile.Jerk = b.jerk;
    EXPECT_EQ(copy.Plan(0.5, other, b.goal), -1) << b.what;
    EXPECT_EQ(copy.moveStart, 0.0) << b.what;
    EXPECT_EQ(copy.pathLength, 0.1) << b.what;
    EXPECT_EQ(copy.span[0], 0.1) << b.what;
    EXPECT_EQ(copy.origin[1], 0.0) << b.what;
    EXPECT_EQ(EndOf(copy.profile), end) << b.what;
  }
  GripperGenerator grip;
  grip.profile.Vmax = 0;
  EXPECT_EQ(grip.Plan(0.0, 0.0, 0.01), -1);
  EXPECT_EQ(grip.pathLength, 0.0);
}

TEST(MoveGenerators, AMoveOfLengthZeroNeedsNoPlanAndEndsAtOnce) {
  TranslationGenerator g;
  g.profile.Amax = 0;  // could not be planned, and need not be
  const double p[3] = {0.01, 0.02, 0.03};
  ASSERT_EQ(g.Plan(3.0, p, p), 0);
  double out[3] = {7, 8, 9};
  bool done = false;
  EXPECT_EQ(g.Evaluate(3.0, out, &done), 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(out[0], 7) << "a zero-length move leaves its coordinates alone";
}

// ------------------------------------------------------------ filters

// Samples a filter output every dt and checks the finite-difference
// velocity, acceleration and jerk against the limits.
struct LimitCheck {
  double vmax, amax, jerk, dt;
  std::vector<double> p;
  void Check(const char *what) const {
    const double tol = 1e-6;
    for (size_t i = 1; i < p.size(); ++i) {
      const double v = (p[i] - p[i - 1]) / dt;
      ASSERT_LE(std::fabs(v), vmax * (1 + tol) + tol) << what << " velocity at " << i;
    }
    for (size_t i = 2; i < p.size(); ++i) {
      const double a = (p[i] - 2 * p[i - 1] + p[i - 2]) / (dt * dt);
      ASSERT_LE(std::fabs(a), amax * (1 + tol) + jerk * dt + tol) << what << " acceleration at " << i;
    }
    for (size_t i = 3; i < p.size(); ++i) {
      const double j = (p[i] - 3 * p[i - 1] + 3 * p[i - 2] - p[i - 3]) / (dt * dt * dt);
      ASSERT_LE(std::fabs(j), jerk * (1 + 1e-3) + 1e-3) << what << " jerk at " << i;
    }
  }
};

TEST(TrackingFilters, TargetsThatJumpAreFollowedWithinTheLimits) {
  TranslationFilter f;
  f.SetLimit(0, 2.0);
  f.SetLimit(1, 0.5);
  f.SetLimit(2, 40.0);
  const double start[3] = {0, 0, 0};
  f.Reset(start);
  LimitCheck x{0.5, 2.0, 40.0, 0.001, {}}, y = x;
  // Steps, a reversal while moving, and a target repeated every cycle.
  const double targets[][3] = {{0.1, -0.05, 0}, {0.1, -0.05, 0}, {-0.08, 0.02, 0}, {0.03, 0.03, 0}};
  double t = 0.0;
  for (const auto &target : targets) {
    for (int i = 0; i < 400; ++i, t += x.dt) {
      f.Feed(t, target);
      double out[3] = {kNaN, kNaN, kNaN};
      f.Evaluate(t, out);
      x.p.push_back(out[0]);
      y.p.push_back(out[1]);
    }
  }
  ASSERT_EQ(f.filterState, 2);
  x.Check("x");
  y.Check("y");
  t += 2.0;
  double out[3];
  f.Evaluate(t, out);
  EXPECT_NEAR(out[0], 0.03, 1e-5);
  EXPECT_NEAR(out[1], 0.03, 1e-5);
}

TEST(TrackingFilters, StatesAndTheSameTargetTwice) {
  RotationFilter f;
  double out[3] = {kNaN, kNaN, kNaN};
  const double start[3] = {0.1, 0.2, 0.3}, a[3] = {0.4, 0.2, 0.3}, b[3] = {0.4, 0.2, -0.3};
  f.Reset(start);
  EXPECT_EQ(f.filterState, 1);
  f.Evaluate(5.0, out);
  EXPECT_EQ(out[0], 0.1) << "state 1 answers the stored target";

  f.Feed(5.0, a);  // from rest at the stored target
  EXPECT_EQ(f.filterState, 2);
  f.Evaluate(5.0, out);
  EXPECT_NEAR(out[0], 0.1, 1e-12);
  const double startTime0 = f.profiles[0].startTime;
  const double end0 = EndOf(f.profiles[0]);

  f.Feed(5.01, a);  // same target: nothing is re-planned
  EXPECT_EQ(f.profiles[0].startTime, startTime0);
  EXPECT_EQ(EndOf(f.profiles[0]), end0);

  f.Feed(5.02, b);  // only the coordinate that changed is re-planned
  EXPECT_EQ(f.profiles[0].startTime, startTime0);
  EXPECT_EQ(f.profiles[2].startTime, 5.02);

  const double hostile[3] = {kNaN, 0.2, -0.3};
  f.Feed(5.03, hostile);  // the coordinate that is not a number is ignored
  EXPECT_EQ(f.lastTarget[0], 0.4);
  f.Evaluate(100.0, out);
  EXPECT_NEAR(out[0], 0.4, 1e-5);
  EXPECT_NEAR(out[2], -0.3, 1e-5);

  // An empty filter stores the first target.
  GripperFilter g;
  g.Feed(1.0, 0.02);
  EXPECT_EQ(g.filterState, 1);
  double grip = kNaN;
  g.Evaluate(1.0, &grip);
  EXPECT_EQ(grip, 0.02);
}

TEST(TrackingFilters, EncoderFilterDrivesOnlyItsAxesAndTruncatesToCounts) {
  EncoderFilter f;
  f.SetMask(0x05);
  f.SetLimit(0, 20000);
  f.SetLimit(1, 20000);
  f.SetLimit(2, 20000);
  EXPECT_EQ(f.GetLimit(1), 20000);
  EXPECT_EQ(f.profiles[1].Vmax, 1) << "an axis outside the mask keeps its limits";
  const double start[8] = {100, 200, -300, 400, 0, 0, 0, 0};
  const double target[8] = {1100, 9999, -1300, 9999, 0, 0, 0, 0};
  f.Reset(start);
  f.Feed(0.0, target);
  LimitCheck c{20000, 20000, 20000, 0.001, {}};
  int32_t enc[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  for (double t = 0.0; t < 3.0; t += c.dt) {
    f.Evaluate(t, enc);
    c.p.push_back(enc[0]);
    EXPECT_EQ(enc[1], -1) << "an axis outside the mask is left alone";
    EXPECT_LE(enc[0], 1100);
    EXPECT_GE(enc[2], -1300);
  }
  // Truncation costs at most one count per sample of the velocity bound.
  for (size_t i = 1; i < c.p.size(); ++i)
    EXPECT_LE(std::fabs(c.p[i] - c.p[i - 1]), 20000 * c.dt + 1) << i;
  EXPECT_NEAR(enc[0], 1100, 1);
  EXPECT_NEAR(enc[2], -1300, 1);
}

// Counts moved by a preset in the middle of a filtered motion: the filter
// goes on with the same motion in the new counts, and the moved target fed
// again re-plans nothing. A filter not yet planned moves its stored target.
TEST(TrackingFilters, EncoderFilterShiftedByAPresetGoesOnInTheNewCounts) {
  auto make = [](EncoderFilter &f) {
    f.SetMask(0x05);
    for (int which = 0; which < 3; ++which) f.SetLimit(which, 20000);
  };
  EncoderFilter plain, moved;
  make(plain);
  make(moved);
  const double start[8] = {100, 0, -300}, target[8] = {1100, 0, -1300};
  const int64_t offset[8] = {1000, 77, -500};  // axis 1 is not filtered
  for (EncoderFilter *f : {&plain, &moved}) {
    f->Reset(start);
    f->Feed(0.0, target);
  }
  moved.Shift(0.05, offset);
  const double shifted[8] = {2100, 0, -1800};
  for (double t = 0.05; t < 3.0; t += 0.001) {
    if (t < 0.06) moved.Feed(t, shifted);
    int32_t a[8] = {}, b[8] = {};
    plain.Evaluate(t, a);
    moved.Evaluate(t, b);
    ASSERT_NEAR(b[0], a[0] + 1000, 1) << t;
    ASSERT_EQ(b[1], 0) << t;
    ASSERT_NEAR(b[2], a[2] - 500, 1) << t;
  }

  EncoderFilter waiting;
  make(waiting);
  waiting.Reset(start);
  waiting.Shift(1.0, offset);
  int32_t enc[8] = {};
  waiting.Evaluate(1.0, enc);
  EXPECT_EQ(enc[0], 1100);
  EXPECT_EQ(enc[1], 0);
  EXPECT_EQ(enc[2], -800);
}

}  // namespace

namespace {

TEST(TrackingFilters, AFilterThatCannotPlanHoldsItsTargetAndTriesAgain) {
  TranslationFilter f;
  const double start[3] = {0.01, 0.02, 0.03}, target[3] = {0.02, 0.02, 0.03};
  f.Reset(start);
  f.SetLimit(1, 0.0);
  f.Feed(1.0, target);
  EXPECT_EQ(f.filterState, 1) << "nothing planned: the stored target stands";
  double out[3];
  f.Evaluate(2.0, out);
  EXPECT_EQ(out[0], 0.01);
  f.SetLimit(1, 1.0);
  f.Feed(2.0, target);  // the same target, planned now
  EXPECT_EQ(f.filterState, 2);
  f.Evaluate(2.0, out);
  EXPECT_NEAR(out[0], 0.01, 1e-12) << "from rest at the stored target";
  f.Evaluate(10.0, out);
  EXPECT_NEAR(out[0], 0.02, 1e-5);
}

}  // namespace
