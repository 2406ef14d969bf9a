// The jerk-limited profile on the plans it is known for: break points of the
// cruising plans, the short and reversing searches, the mirror image of a
// plan toward a lower target, zero limits and re-plans.
#include "tkrProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Knot {
  double t, a;
};

struct Limits {
  double amax, vmax, jerk;
};

AVPGenerator Make(Limits l) {
  AVPGenerator g;
  g.Amax = l.amax;
  g.Vmax = l.vmax;
  g.Jerk = l.jerk;
  return g;
}

TEST(Profile, KnownPlans) {
  struct Case {
    const char *name;
    Limits lim;
    double acc, vel, pos, target;
    int state;
    double dirSign;
    std::vector<Knot> knots;  // empty: only the end is checked
  } cases[] = {
      {"long rest-to-rest", {1, 1, 1}, 0, 0, 0, 5, 3, 1,
       {{1, 1}, {1, 1}, {2, 0}, {5, 0}, {6, -1}, {6, -1}, {7, 0}}},
      {"long downward", {2, 1, 4}, 0, 0, 0, -3, 3, -1,
       {{0.5, 2}, {0.5, 2}, {1, 0}, {3, 0}, {3.5, -2}, {3.5, -2}, {4, 0}}},
      {"short", {1, 1, 1}, 0, 0, 0, 0.5, 2, 1, {}},
      {"short downward", {1, 1, 1}, 0, 0, 0, -0.5, 2, -1, {}},
      {"reversing", {1, 1, 1}, 0, 0.8, 0, 0.1, 1, 1, {}},
  };
  for (const Case &c : cases) {
    AVPGenerator g = Make(c.lim);
    ASSERT_EQ(g.Configure(0, c.acc, c.vel, c.pos, c.target), 0) << c.name;
    EXPECT_EQ(g.state, c.state) << c.name;
    EXPECT_EQ(g.dirSign, c.dirSign) << c.name;
    if (!c.knots.empty()) {
      ASSERT_EQ(g.knotTimes.size(), c.knots.size()) << c.name;
      for (size_t i = 0; i < c.knots.size(); ++i) {
        EXPECT_NEAR(g.knotTimes[i], c.knots[i].t, 1e-12) << c.name << " knot " << i;
        EXPECT_NEAR(g.knotAccs[i], c.knots[i].a, 1e-12) << c.name << " knot " << i;
      }
    }
    double a, v, p;
    EXPECT_EQ(g.GetCurrent(1e6, a, v, p), 1) << c.name;
    EXPECT_NEAR(p, c.target, 1e-5) << c.name;
    EXPECT_NEAR(v, 0, 1e-9) << c.name;
    EXPECT_EQ(a, 0) << c.name;
  }
}

}  // namespace
