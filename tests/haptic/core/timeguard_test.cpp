#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "haptic/core/tklTimeGuard.h"

namespace {

TEST(TimeGuard, StartsDisabledAndLetsEverythingThrough) {
  tklTimeGuard g;
  EXPECT_EQ(0.0, g.GetTimeGuard());
  const double now = tklMonotonicNow();
  const double before = g.GetTimer(0, now);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(g.QueryTimer(0, now));
  EXPECT_EQ(before, g.GetTimer(0, now));  // the timer did not move
  EXPECT_EQ(0.002, g.GetPeriod(0));
  EXPECT_EQ(0.01, g.GetPeriod(3));
}

// Each row: the guard's period, one timer restarted at 0, queried at `now`.
TEST(TimeGuard, BoundaryTable) {
  struct Case {
    double period;
    int timer;
    double now;
    bool through;
  } cases[] = {
      {0.005, 0, 0.005, false},   // exactly one period: must exceed it
      {0.005, 0, 0.0051, true},   {0.005, 0, 0.001, false},  {0.005, 2, 0.0051, true},
      {0.005, 1, 0.004, false},   {0.005, 3, 0.0051, false},  // buttons keep 10 ms
      {0.005, 3, 0.01, false},    {0.005, 3, 0.0101, true},   {0.05, 3, 0.0101, true},
      {-1.0, 0, 0.002, false},    {-1.0, 0, 0.0021, true},    // negative: 2 ms
  };
  for (const Case &c : cases) {
    tklTimeGuard g;
    ASSERT_EQ(0, g.EnableTimeGuard(c.period));
    g.ResetTimer(c.timer, 0.0);
    EXPECT_EQ(c.through, g.QueryTimer(c.timer, c.now)) << c.period << " timer " << c.timer << " at " << c.now;
    // A query that passes restarts the timer at `now`, one that fails does not.
    EXPECT_EQ(c.through ? 0.0 : c.now, g.GetTimer(c.timer, c.now));
  }
}

TEST(TimeGuard, EnableStartsEveryTimerExpired) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.005);
  const double now = tklMonotonicNow();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(g.QueryTimer(t, now)) << t;
  EXPECT_FALSE(g.QueryTimer(0, now + 0.001));
  EXPECT_TRUE(g.QueryTimer(0, now + 0.0051));
  EXPECT_EQ(0.005, g.GetTimeGuard());
}

// A period no clock can reach must not leave a guard that never lets a
// request through: every read would then be served from the cache for good.
TEST(TimeGuard, EndlessPeriodsStillStartExpired) {
  const double periods[] = {std::numeric_limits<double>::infinity(), 1e300, 1e15};
  for (double p : periods) {
    tklTimeGuard g;
    g.EnableTimeGuard(p);
    const double now = tklMonotonicNow();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(g.QueryTimer(t, now)) << p << " timer " << t;
    EXPECT_TRUE(std::isfinite(g.GetTimeGuard())) << p;
  }
}

TEST(TimeGuard, ZeroDisablesAndKeepsPeriods) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.004);
  g.ResetTimer(0, 0.0);
  EXPECT_EQ(0, g.EnableTimeGuard(0.0));
  EXPECT_EQ(0.0, g.GetTimeGuard());
  EXPECT_EQ(0.004, g.GetPeriod(0));
  EXPECT_TRUE(g.QueryTimer(0, 0.001));
  EXPECT_EQ(0.001, g.GetTimer(0, 0.001));  // untouched while disabled
  EXPECT_EQ(0, g.DisableTimeGuard());
}

TEST(TimeGuard, ResetTimerReturnsElapsedAndRestarts) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.002);
  g.ResetTimer(2, -0.5);
  EXPECT_EQ(0.5, g.ResetTimer(2, 0.0));
  EXPECT_FALSE(g.QueryTimer(2, 0.002));
  EXPECT_TRUE(g.QueryTimer(2, 0.0021));
}

TEST(TimeGuard, IndexesOutsideTheTimersAreHarmless) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.002);
  EXPECT_TRUE(g.QueryTimer(4, 1.0));
  EXPECT_TRUE(g.QueryTimer(-1, 1.0));
  EXPECT_EQ(0.0, g.ResetTimer(7, 1.0));
  EXPECT_EQ(0.0, g.GetTimer(-3, 1.0));
}

}  // namespace
