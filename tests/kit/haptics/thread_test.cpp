// The kit's haptics thread: it runs whether or not real-time scheduling is
// granted, and when it is, at a level below the regulation thread's.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "scene/Clock.h"

namespace {
std::atomic<int> g_policy{-1};
std::atomic<int> g_priority{-1};
std::atomic<bool> g_ran{false};

void body(void *) {
  sched_param p{};
  int policy = 0;
  pthread_getschedparam(pthread_self(), &policy, &p);
  g_policy = policy;
  g_priority = p.sched_priority;
  g_ran = true;
}
}  // namespace

TEST(HapticsThread, RunsBelowTheRegulationLevelOrAtNormalPriority) {
  cThread t;
  ASSERT_TRUE(t.start(body, CTHREAD_PRIORITY_HAPTICS, nullptr));
  t.join();
  ASSERT_TRUE(g_ran.load());
  if (t.getRealTime()) {
    EXPECT_EQ(g_policy.load(), SCHED_FIFO);
    EXPECT_GT(g_priority.load(), 0);
    EXPECT_LT(g_priority.load(), sched_get_priority_max(SCHED_FIFO));
  } else {
    // Refused: the thread ran anyway, at the normal policy.
    EXPECT_EQ(g_policy.load(), SCHED_OTHER);
  }
}

// Tools and effects can run on a fixed time step instead of the clock.
TEST(HapticsThread, FixedStepClock) {
  cClock::setFixedStep(0.001);
  cClock c;
  c.start(true);
  double a = c.getCurrentTimeSeconds();
  double b = c.getCurrentTimeSeconds();
  cClock::setFixedStep(0);
  EXPECT_NEAR(b - a, 0.001, 1e-12);
}
