// The jerk-limited profile on the plans it is known for (one table: break
// points of the cruising plans, the short and reversing searches, the mirror
// image of a plan toward a lower target, a zero jerk, the start state before
// the start), then limits, hostile inputs and re-plans.
#include "tkrProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// One break point: the time at which a segment ends and the acceleration reached there. Between
// two break points the acceleration runs in a straight line.
struct Knot {
  double t, a;
};

// In the order the case tables below fill them in: acceleration, velocity, jerk.
struct Limits {
  double amax, vmax, jerk;
};

// Writes the limits straight into the fields, so a jerk of 0 reaches Configure as it is and
// SetJerk has no part in it.
AVPGenerator Make(Limits l) {
  AVPGenerator g;
  g.Amax = l.amax;
  g.Vmax = l.vmax;
  g.Jerk = l.jerk;
  return g;
}

// The plans the generator is known for, and what it answers on them: the
// cruising plans' break points, the short and reversing searches, the
// mirror image toward a lower target, a zero jerk, and the start state
// before the plan starts. A probe with a NaN leaves that value unchecked.
TEST(Profile, KnownPlans) {
  const double kAny = std::numeric_limits<double>::quiet_NaN();
  struct Probe {
    double t;
    int status;
    double a, v, p;
  };
  // The five numbers before the result stand in the order of Configure's arguments. State 3 is a
  // cruising plan with 7 break points, 2 a search that goes straight to the target and 1 one that
  // has to turn back, both with 6. The first case in numbers: ramps up and down of 1 s each reach
  // velocity 1 over a distance of 1, braking takes the same, so the cruise lasts (5 - 1 - 1) / 1 =
  // 3 s, from 2 to 5. A break point listed twice is a constant phase of zero length.
  struct Case {
    const char *name;
    Limits lim;
    double time, acc, vel, pos, target;
    int result, state;
    double dirSign;
    std::vector<Knot> knots;  // empty: only their number and the end are checked
    size_t count;
    std::vector<Probe> probes;
  } cases[] = {
      {"long rest-to-rest", {1, 1, 1}, 0, 0, 0, 0, 5, 0, 3, 1,
       {{1, 1}, {1, 1}, {2, 0}, {5, 0}, {6, -1}, {6, -1}, {7, 0}}, 7,
       {{7, 1, 0, 0, 5}, {3.5, 0, 0, 1, 2.5}}},
      {"long downward", {2, 1, 4}, 0, 0, 0, 0, -3, 0, 3, -1,
       {{0.5, 2}, {0.5, 2}, {1, 0}, {3, 0}, {3.5, -2}, {3.5, -2}, {4, 0}}, 7,
       {{4, 1, 0, 0, -3}, {2, 0, 0, -1, -1.5}}},
      {"moving, cruising", {1, 1, 1}, 0, 0, 0.5, 0, 5, 0, 3, 1,
       {{0.7071067811865476, 0.7071067811865476},
        {0.7071067811865476, 0.7071067811865476},
        {1.4142135623730951, 0},
        {4.353553390593274, 0},
        {5.353553390593274, -1},
        {5.353553390593274, -1},
        {6.353553390593274, 0}},
       7, {}},
      {"short", {1, 1, 1}, 0, 0, 0, 0, 0.5, 0, 2, 1, {}, 6, {}},
      {"short downward", {1, 1, 1}, 0, 0, 0, 0, -0.5, 0, 2, -1, {}, 6, {}},
      {"reversing", {1, 1, 1}, 0, 0, 0.8, 0, 0.1, 0, 1, 1, {}, 6, {}},
      {"before the start", {1, 1, 1}, 10, 0.2, 0.3, 1, 4, 0, 3, 1, {}, 7, {{9, 0, 0.2, 0.3, 1}}},
      // Refused: nothing changes, not even the direction; the answer is
      // (0, 0, the start position) of the constructed generator.
      {"zero jerk", {1, 1, 0}, 0, 0, 0, 2, 1, -1, 1, 1, {}, 0, {{0.5, -1, 0, 0, 0}}},
  };
  for (const Case &c : cases) {
    AVPGenerator g = Make(c.lim);
    ASSERT_EQ(g.Configure(c.time, c.acc, c.vel, c.pos, c.target), c.result) << c.name;
    EXPECT_EQ(g.state, c.state) << c.name;
    EXPECT_EQ(g.dirSign, c.dirSign) << c.name;
    EXPECT_EQ(g.knotTimes.size(), c.count) << c.name;
    if (!c.knots.empty()) {
      // Has to stop the test on a mismatch: the loop below indexes both lists by the size of the
      // expected one.
      ASSERT_EQ(g.knotTimes.size(), c.knots.size()) << c.name;
      for (size_t i = 0; i < c.knots.size(); ++i) {
        // The tolerance is relative, so an expected 0 must be met exactly. This holds for the
        // accelerations at the cruise and at the end.
        EXPECT_NEAR(g.knotTimes[i], c.knots[i].t, 1e-9 * std::fabs(c.knots[i].t)) << c.name << " knot " << i;
        EXPECT_NEAR(g.knotAccs[i], c.knots[i].a, 1e-9 * std::fabs(c.knots[i].a)) << c.name << " knot " << i;
      }
    }
    for (const Probe &q : c.probes) {
      // Starting from NaN makes a value that GetCurrent leaves unwritten fail its comparison
      // below.
      double a = kAny, v = kAny, p = kAny;
      EXPECT_EQ(g.GetCurrent(q.t, a, v, p), q.status) << c.name << " at " << q.t;
      if (!std::isnan(q.a)) { EXPECT_NEAR(a, q.a, 1e-12) << c.name << " at " << q.t; }
      if (!std::isnan(q.v)) { EXPECT_NEAR(v, q.v, 1e-12) << c.name << " at " << q.t; }
      if (!std::isnan(q.p)) { EXPECT_NEAR(p, q.p, 1e-12) << c.name << " at " << q.t; }
    }
    // A refused case has no plan, so there is no end to look at.
    if (c.result != 0) continue;
    double a, v, p;
    // A time far beyond the end of these plans: status 1 means the motion is over. The position is
    // only held to 1e-5 because the searched plans stop within that distance of the target.
    EXPECT_EQ(g.GetCurrent(1e6, a, v, p), 1) << c.name;
    EXPECT_NEAR(p, c.target, 1e-5) << c.name;
    EXPECT_NEAR(v, 0, 1e-9) << c.name;
    EXPECT_EQ(a, 0) << c.name;
  }
}

}  // namespace

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Profile, ConstructedValues) {
  AVPGenerator g;
  EXPECT_EQ(g.state, 1);
  EXPECT_EQ(g.dirSign, 1);
  EXPECT_EQ(g.Amax, 1);
  EXPECT_EQ(g.Vmax, 1);
  EXPECT_EQ(g.Jerk, 1);
  EXPECT_EQ(g.startPos, 0);
  EXPECT_TRUE(g.knotTimes.empty());
  EXPECT_TRUE(g.knotAccs.empty());
  // Without a plan the caller's values stay.
  double a = 1, v = 2, p = 3;
  // This holds with usable limits only: in the zero jerk case above, also without a plan, the
  // outputs are overwritten.
  EXPECT_EQ(g.GetCurrent(0, a, v, p), -1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(p, 3);
}

TEST(Profile, StopPositionDecidesTheReversingPlan) {
  AVPGenerator g;
  ASSERT_EQ(g.Configure(0, 0, 0.8, 0, 0.1), 0);
  // Braking from 0.8 at jerk 1 peaks at sqrt(0.8) = 0.894 and takes twice 0.894 s at a mean
  // velocity of 0.4, which gives 0.7155. That lies past the target 0.1, so the plan must come
  // back.
  EXPECT_NEAR(g.stopPos, 0.7155, 1e-4);
  EXPECT_EQ(g.state, 1);
  // It goes back: the velocity turns negative before it ends at rest.
  double minV = 0;
  for (int i = 0; i <= 1000; ++i) {
    double a, v, p;
    g.GetCurrent(g.knotTimes.back() * i / 1000, a, v, p);
    minV = std::min(minV, v);
  }
  EXPECT_LT(minV, -0.1);
}

TEST(Profile, CruiseReachesTheVelocityLimit) {
  AVPGenerator g;
  ASSERT_EQ(g.Configure(0, 0, 0, 0, 5), 0);
  double a, v, p;
  // The cruise runs from 2 to 5, so 3.5 is its middle: 1 covered while speeding up, then 1.5 at
  // velocity 1.
  EXPECT_EQ(g.GetCurrent(3.5, a, v, p), 0);
  EXPECT_NEAR(v, 1, 1e-12);
  EXPECT_EQ(a, 0);
  EXPECT_NEAR(p, 2.5, 1e-12);
}

TEST(Profile, LowerTargetIsTheMirrorImage) {
  // Each target lies above its start, so that negating the inputs really turns the direction. The
  // later cases add starts that move away from the target or run past it.
  struct Case {
    double acc, vel, pos, target;
  } cases[] = {{0, 0, 0, 3}, {0, 0, 1, 1.4}, {0.3, -0.5, 0, 2}, {-0.2, 0.9, 0.5, 0.6}, {0.5, 0.2, 0, 0.05}};
  for (const Case &c : cases) {
    AVPGenerator up, down;
    ASSERT_EQ(up.Configure(0, c.acc, c.vel, c.pos, c.target), 0);
    ASSERT_EQ(down.Configure(0, -c.acc, -c.vel, -c.pos, -c.target), 0);
    EXPECT_EQ(up.dirSign, 1) << c.target;
    EXPECT_EQ(down.dirSign, -1) << c.target;
    // Starts before the plan does and goes on after its end, so the answers outside the motion are
    // mirrored too.
    for (double t = -0.5; t < 12; t += 0.37) {
      double a1, v1, p1, a2, v2, p2;
      int s1 = up.GetCurrent(t, a1, v1, p1);
      int s2 = down.GetCurrent(t, a2, v2, p2);
      EXPECT_EQ(s1, s2) << t;
      EXPECT_DOUBLE_EQ(a2, -a1) << t;
      EXPECT_DOUBLE_EQ(v2, -v1) << t;
      EXPECT_DOUBLE_EQ(p2, -p1) << t;
    }
  }
}

TEST(Profile, ZeroOrUnusableLimitRefusesAndKeepsThePlan) {
  struct Case {
    const char *name;
    double amax, vmax, jerk;
  } cases[] = {{"jerk 0", 1, 1, 0},       {"amax 0", 0, 1, 1},         {"vmax 0", 1, 0, 1},
               {"negative jerk", 1, 1, -1}, {"NaN amax", kNaN, 1, 1}, {"infinite vmax", 1, kInf, 1}};
  for (const Case &c : cases) {
    AVPGenerator g;
    ASSERT_EQ(g.Configure(0, 0, 0, 2, 1), 0);  // downward: dirSign -1
    std::vector<double> knots = g.knotTimes;
    g.Amax = c.amax;
    g.Vmax = c.vmax;
    g.Jerk = c.jerk;
    // This request goes upward from 0, while the plan in place goes downward from 2. A direction
    // or start position written before the refusal would therefore show in the checks below.
    EXPECT_EQ(g.Configure(0, 0, 0, 0, 5), -1) << c.name;
    EXPECT_EQ(g.dirSign, -1) << c.name << ": a refused plan changes nothing";
    EXPECT_EQ(g.knotTimes, knots) << c.name;
    double x = 1;
    EXPECT_EQ(g.Estimate(2, x, 1e-5), -1) << c.name;
    // 7 is no valid answer here, so the zeros below prove that GetCurrent writes its outputs even
    // while it returns -1.
    double a = 7, v = 7, p = 7;
    EXPECT_EQ(g.GetCurrent(0.5, a, v, p), -1) << c.name;
    EXPECT_EQ(a, 0) << c.name;
    EXPECT_EQ(v, 0) << c.name;
    EXPECT_EQ(p, 2) << c.name << ": the start position";
    // The form that takes its start from the running motion must refuse as well.
    EXPECT_EQ(g.Configure(0.5, 3), -1) << c.name;
  }
}

TEST(Profile, NonFiniteStateOrTargetIsRefused) {
  const double bad[] = {kNaN, kInf, -kInf};
  for (double x : bad) {
    for (int field = 0; field < 5; ++field) {
      // A valid move from 0 to 1 in Configure's argument order; with one entry replaced, that
      // entry is the only reason to refuse.
      double in[5] = {0, 0, 0, 0, 1};
      in[field] = x;
      AVPGenerator g;
      ASSERT_EQ(g.Configure(0, 0, 0, 3, 4), 0);
      std::vector<double> knots = g.knotTimes;
      EXPECT_EQ(g.Configure(in[0], in[1], in[2], in[3], in[4]), -1) << "field " << field << " = " << x;
      EXPECT_EQ(g.knotTimes, knots);
      EXPECT_EQ(g.Configure(0.5, x), -1) << x;
      double a, v, p;
      g.GetCurrent(100, a, v, p);
      // The plan from 3 to 4 is still the one answered, after both refused calls.
      EXPECT_NEAR(p, 4, 1e-5);
    }
  }
}

TEST(Profile, HugeValuesGiveAFinitePlanOrNone) {
  // The values strain the arithmetic in different ways. With limits of 1e300 the product of
  // velocity limit and jerk overflows, and with 1e-300 it underflows to 0. Near 1e15 neighbouring
  // doubles are 0.125 apart, far more than the end tolerance of 1e-5.
  struct Case {
    double amax, vmax, jerk, acc, vel, pos, target;
  } cases[] = {
      {1, 1, 1, 0, 0, -1e300, 1e300},       {1, 1, 1, 0, 0, 0, 1e200},        {1e300, 1e300, 1e300, 0, 0, 0, 1},
      {1e-300, 1e-300, 1e-300, 0, 0, 0, 1}, {1, 1, 1, 1e300, -1e300, 0, 1},   {1, 1e-12, 1e12, 0, 0, 0, 1},
      {1e-9, 1, 1, 0.5, 0.5, 0, 0},         {1, 1, 1e-15, 0.3, -0.2, 0, 1e3}, {1, 1, 1, 0, 0, 1e15, 1e15 + 1},
  };
  for (const Case &c : cases) {
    AVPGenerator g;
    // An ordinary plan comes first, so that a refusal has something to leave unchanged.
    ASSERT_EQ(g.Configure(0, 0, 0, 0, 1), 0);
    std::vector<double> knots = g.knotTimes;
    g.Amax = c.amax;
    g.Vmax = c.vmax;
    g.Jerk = c.jerk;
    int r = g.Configure(0, c.acc, c.vel, c.pos, c.target);
    // Refusing is a valid outcome here; what may not happen is a plan with infinite or NaN values.
    if (r != 0) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(g.knotTimes, knots) << "a refused plan changes nothing";
      continue;
    }
    for (size_t k = 0; k < g.knotTimes.size(); ++k) {
      EXPECT_TRUE(std::isfinite(g.knotTimes[k]) && std::isfinite(g.knotAccs[k])) << c.target;
      double a, v, p;
      g.GetCurrent(g.knotTimes[k], a, v, p);
      EXPECT_TRUE(std::isfinite(a) && std::isfinite(v) && std::isfinite(p)) << c.target;
    }
  }
}

TEST(Profile, SetJerk) {
  // A negative argument asks for the jerk amax^2 / vmax: 2^2 / 1 = 4 and 3^2 / 2 = 4.5. At 4,
  // ramps of 0.5 s up to 2 and back gain exactly the velocity limit of 1. A velocity limit of 0
  // gives 0 instead of a division by zero, and arguments from 0 up are stored as given.
  struct Case {
    double amax, vmax, j, want;
  } cases[] = {{2, 1, -1, 4}, {2, 0, -1, 0}, {2, 1, 0.5, 0.5}, {2, 1, 0, 0}, {3, 2, -5, 4.5}};
  for (const Case &c : cases) {
    AVPGenerator g;
    g.Amax = c.amax;
    g.Vmax = c.vmax;
    g.SetJerk(c.j);
    EXPECT_EQ(g.Jerk, c.want) << c.amax << " " << c.vmax << " " << c.j;
  }
}

TEST(Profile, BeforeTheStartAnswersTheStartState) {
  AVPGenerator g;
  ASSERT_EQ(g.Configure(10, 0.2, 0.3, 1, 4), 0);
  double a, v, p;
  EXPECT_EQ(g.GetCurrent(9, a, v, p), 0);
  // Compared exactly: the start state is handed back and not extrapolated backwards from time 10.
  EXPECT_EQ(a, 0.2);
  EXPECT_EQ(v, 0.3);
  EXPECT_EQ(p, 1);
}

TEST(Profile, ReplanContinuesFromTheExactState) {
  // The times fall into the phases of the plan from 0 to 5, whose break points are 1, 2, 5, 6 and
  // 7. The tight case is 3.6: at 3.5 the position is 2.5 and stopping from velocity 1 takes a
  // distance of 1, so the motion can stop at 3.5 and has 0.1 to spare.
  struct Case {
    const char *name;
    double t, newTarget;
  } cases[] = {
      {"while accelerating, further", 0.5, 8},  {"while cruising, further", 3.5, 6},
      {"while cruising, just ahead", 3.5, 3.6}, {"while cruising, behind", 3.5, 1},
      {"while braking, back", 6.2, 0},          {"after the end", 9, -2},
  };
  for (const Case &c : cases) {
    AVPGenerator g;
    ASSERT_EQ(g.Configure(0, 0, 0, 0, 5), 0);
    double a0, v0, p0;
    // Must be read before Configure, which replaces the plan this state comes from.
    g.GetCurrent(c.t, a0, v0, p0);
    ASSERT_EQ(g.Configure(c.t, c.newTarget), 0) << c.name;
    double a, v, p;
    g.GetCurrent(c.t, a, v, p);
    EXPECT_DOUBLE_EQ(a, a0) << c.name;
    EXPECT_DOUBLE_EQ(v, v0) << c.name;
    EXPECT_DOUBLE_EQ(p, p0) << c.name;
    // The new plan never breaks a limit and ends on the new target.
    for (int i = 0; i <= 2000; ++i) {
      // Samples 20 s from the re-plan on, which includes the moment where the old and the new plan
      // meet.
      g.GetCurrent(c.t + i * 0.01, a, v, p);
      ASSERT_TRUE(std::isfinite(a) && std::isfinite(v) && std::isfinite(p)) << c.name;
      EXPECT_LE(std::fabs(a), 1 + 1e-9) << c.name;
      EXPECT_LE(std::fabs(v), 1 + 1e-9) << c.name;
    }
    EXPECT_EQ(g.GetCurrent(1e4, a, v, p), 1) << c.name;
    EXPECT_NEAR(p, c.newTarget, 1e-5) << c.name;
  }
}

TEST(Profile, StartFasterThanTheLimitComesBack) {
  // The velocity limit lowered during a cruise at 1: now 0.5.
  AVPGenerator g;
  ASSERT_EQ(g.Configure(0, 0, 0, 0, 10), 0);
  g.Vmax = 0.5;
  // The start state comes from the running plan, so it has velocity 1, twice the new limit. Until
  // time 5 no plan within the jerk limit can be back inside, hence no velocity bound is checked
  // before then.
  ASSERT_EQ(g.Configure(4, 10), 0);
  double a, v, p;
  g.GetCurrent(4.5, a, v, p);
  EXPECT_NEAR(a, -0.5, 1e-12) << "braking at full jerk";
  // Back at 0.5 after 1 s of ramp (v = 1 - t^2/2 reaches 0.5 at t = 1).
  g.GetCurrent(5, a, v, p);
  EXPECT_NEAR(v, 0.5, 1e-9);
  // At 5 the acceleration is still -1, so the velocity goes on falling below 0.5 before it can
  // rise again. The absolute value also catches passing the limit on the other side.
  for (double t = 5; t < 40; t += 0.01) {
    g.GetCurrent(t, a, v, p);
    EXPECT_LE(std::fabs(v), 0.5 + 1e-9) << t;
  }
  g.GetCurrent(1e4, a, v, p);
  EXPECT_NEAR(p, 10, 1e-5);
}

TEST(Profile, EstimateModes) {
  AVPGenerator g;
  ASSERT_EQ(g.Configure(0, 0, 0, 0, 5), 0);
  // Mode 3 rebuilds the cruising plan; it already ends on the target.
  double x = 123;
  EXPECT_EQ(g.Estimate(3, x, 1e-5), 1);
  EXPECT_EQ(g.knotTimes.size(), 7u);
  // Another mode builds nothing and moves x down by every step.
  x = 1;
  // The return value counts the steps, here up to the cap of 21. They halve from 1/2 on, so x ends
  // at 1 - (1/2 + 1/4 + ... + 2^-21) = 2^-21.
  EXPECT_EQ(g.Estimate(7, x, 1e-5), 21);
  EXPECT_TRUE(g.knotTimes.empty());
  EXPECT_DOUBLE_EQ(x, std::ldexp(1.0, -21));
}

TEST(Profile, SegmentStop) {
  // The segment begins with its start time, acceleration, velocity and position, followed by the
  // end time and acceleration. In the second case the acceleration goes from 1 to -1 in 2 s, a
  // jerk of -1, so the velocity ends at 2 + 2 - 2 = 2. The third ends at 4 but starts at 5, and
  // answers its start state.
  struct Case {
    AVPSegment s;
    double t, a, v, p;
  } cases[] = {
      {{0, 0, 0, 0, 1, 1, 1}, 1, 1, 0.5, 1.0 / 6},
      {{2, 1, 2, 3, 4, -1, -1}, 4, -1, 2 + 2 - 2, 3 + 4 + 2 - 8.0 / 6},
      {{5, 0.5, 1, 2, 4, 9, 3}, 5, 0.5, 1, 2},  // ends before it starts
  };
  for (const Case &c : cases) {
    double t, a, v, p;
    EXPECT_EQ(c.s.GetStop(t, a, v, p), 0);
    EXPECT_DOUBLE_EQ(t, c.t);
    EXPECT_DOUBLE_EQ(a, c.a);
    EXPECT_DOUBLE_EQ(v, c.v);
    EXPECT_DOUBLE_EQ(p, c.p);
  }
}

TEST(Profile, CopiesAreIndependent) {
  AVPGenerator g;
  ASSERT_EQ(g.Configure(0, 0, 0, 0, 5), 0);
  AVPGenerator h(g);
  ASSERT_EQ(g.Configure(0, 0, 0, 0, -5), 0);
  double a, v, p;
  h.GetCurrent(100, a, v, p);
  // The copy still ends at 5 although its source now goes to -5. Cruising plans need no search,
  // which allows the tighter 1e-9.
  EXPECT_NEAR(p, 5, 1e-9);
  h = g;
  h.GetCurrent(100, a, v, p);
  EXPECT_NEAR(p, -5, 1e-9);
  // Copying a vector does not promise to carry over its spare capacity, so the assigned generator
  // is checked for having kept its reserve.
  EXPECT_GE(h.knotTimes.capacity(), static_cast<size_t>(AVPGenerator::kKnotCapacity));
}

}  // namespace
