// Precision clock (real and fixed-step time) and the kit's thread.
#include <gtest/gtest.h>

#include <atomic>

#include "scene/Clock.h"

namespace {

// The clock is tested in simulated and in real time, then the thread wrapper. The fixed step is
// set by a static call, not on one clock, so FixedStep puts 0 back in its destructor, even when a
// fatal assertion leaves the test early, and the real-time test does not inherit it.
struct FixedStep {
  explicit FixedStep(double dt) { cClock::setFixedStep(dt); }
  ~FixedStep() { cClock::setFixedStep(0); }
};

TEST(KitClock, FixedStepGivesRepeatableTimes) {
  FixedStep step(0.001);
  cClock c;
  EXPECT_DOUBLE_EQ(c.getCurrentTimeSeconds(), 0);  // not running
  c.reset(0);
  c.start();
  double a = c.getCurrentTimeSeconds();
  double b = c.getCurrentTimeSeconds();
  EXPECT_NEAR(b - a, 0.001, 1e-12);
  double held = c.stop();
  EXPECT_DOUBLE_EQ(c.getCurrentTimeSeconds(), held);  // stopped: holds
  c.reset(5);
  EXPECT_DOUBLE_EQ(c.getCurrentTimeSeconds(), 5);
  c.start(true);  // from zero
  // Had the 5 from reset been kept, this would read about 5.002.
  EXPECT_NEAR(c.getCurrentTimeSeconds(), 0.002, 1e-12);
}

TEST(KitClock, RealTimeRunsForwardAndResetRestarts) {
  cClock c;
  c.start(true);
  double a = c.getCurrentTimeSeconds();
  double b = c.getCurrentTimeSeconds();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
  c.reset(0);
  EXPECT_LT(c.getCurrentTimeSeconds(), 1.0);
  EXPECT_TRUE(c.on());
}

std::atomic<int> g_runs{0};
void bump() { g_runs.fetch_add(1); }

TEST(KitThread, RunsTheFunctionOnceAtEitherPriority) {
  g_runs = 0;
  {
    cThread t;
    ASSERT_TRUE(t.start(bump, CTHREAD_PRIORITY_HAPTICS));
    EXPECT_FALSE(t.start(bump, CTHREAD_PRIORITY_HAPTICS));  // one thread per object
    t.join();
  }
  int seen = 0;
  cThread u;
  ASSERT_TRUE(u.start([](void *p) { *static_cast<int *>(p) = 42; }, CTHREAD_PRIORITY_GRAPHICS, &seen));
  // The other thread writes a plain int; join() orders that write before the read below.
  u.join();
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(g_runs.load(), 1);
  cThread none;
  EXPECT_FALSE(none.start(static_cast<void (*)()>(nullptr), CTHREAD_PRIORITY_GRAPHICS));
}

}  // namespace
