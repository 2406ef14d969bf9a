#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(QxoTimer, StartReturnsAfterTheFirstExpiry) {
  void *t = qxoTimerNew();
  ASSERT_NE(t, nullptr);
  auto t0 = Clock::now();
  qxoTimerStart(t, 0.05);
  EXPECT_GE(secondsSince(t0), 0.049);
  qxoTimerDelete(t);
}

TEST(QxoTimer, WaitPacesAtThePeriod) {
  void *t = qxoTimerNew();
  qxoTimerStart(t, 0.01);
  auto t0 = Clock::now();
  for (int i = 0; i < 5; i++) qxoTimerWait(t);
  // Five waits span at least four whole periods.
  EXPECT_GE(secondsSince(t0), 0.039);
  qxoTimerDelete(t);
}

TEST(QxoTimer, WaitOnAStoppedTimerReturnsAtOnce) {
  void *t = qxoTimerNew();
  auto t0 = Clock::now();
  qxoTimerWait(t);  // never started
  qxoTimerStart(t, 0.01);
  qxoTimerStop(t);
  qxoTimerWait(t);  // stopped
  qxoTimerStop(t);  // stopped: returns at once
  EXPECT_LT(secondsSince(t0), 2.0);
  qxoTimerDelete(t);
}

TEST(QxoTimer, StopReturnsWithinAPeriod) {
  // A long period leaves room for a loaded machine: only a stop that waits
  // for the next expiry (or longer) fails.
  void *t = qxoTimerNew();
  qxoTimerStart(t, 1.0);
  auto t0 = Clock::now();
  qxoTimerStop(t);
  EXPECT_LT(secondsSince(t0), 0.9);
  qxoTimerDelete(t);
}

TEST(QxoTimer, StopFromAnotherThreadEndsAStartStillWaiting) {
  // Periods that would otherwise keep Start waiting for an hour or for ever;
  // the infinite and huge ones must still arm the timer with defined values.
  void *t = qxoTimerNew();
  for (double period : {3600.0, HUGE_VAL, 1e300, 5e10}) {
    std::atomic<bool> started{false};
    // Stops until Start has returned, so a stop that comes before the start
    // cannot leave it waiting.
    std::thread stopper([&] {
      while (!started.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        qxoTimerStop(t);
      }
    });
    qxoTimerStart(t, period);
    started = true;
    stopper.join();
    qxoTimerWait(t);  // stopped: returns at once
  }
  qxoTimerDelete(t);
}

TEST(QxoTimer, TwoWaitersWakeAtTheSameExpiry) {
  // Each waiter records its wake-ups from the time both wait on the timer
  // (both have come back from a first wait), a few of them, however late a
  // loaded machine starts one. With every waiter woken at each expiry some
  // wake-ups of the two coincide; a timer that woke one waiter per expiry
  // would keep them a whole period apart.
  const double period = 0.4;
  const int waits = 3;
  void *t = qxoTimerNew();
  qxoTimerStart(t, period);
  std::atomic<int> in{0};
  std::vector<Clock::time_point> woke[2];
  auto waiter = [&](int i) {
    qxoTimerWait(t);
    in.fetch_add(1);
    const tkltest::Deadline deadline;
    int together = 0;
    while (together < waits && !deadline.Passed()) {
      const bool both = in.load() == 2;
      qxoTimerWait(t);
      if (!both) continue;
      woke[i].push_back(Clock::now());
      ++together;
    }
  };
  std::thread a(waiter, 0), b(waiter, 1);
  a.join();
  b.join();
  ASSERT_EQ(woke[0].size(), static_cast<size_t>(waits));
  ASSERT_EQ(woke[1].size(), static_cast<size_t>(waits));
  double closest = 1e9;
  for (auto &x : woke[0])
    for (auto &y : woke[1])
      closest = std::min(closest, std::abs(std::chrono::duration<double>(x - y).count()));
  EXPECT_LT(closest, period / 2);
  qxoTimerDelete(t);
}

TEST(QxoTimer, RestartTakesTheNewPeriod) {
  void *t = qxoTimerNew();
  qxoTimerStart(t, 1.0);
  auto t0 = Clock::now();
  qxoTimerStart(t, 0.01);
  qxoTimerWait(t);
  qxoTimerWait(t);
  // Three short periods, far below one of the old ones.
  EXPECT_LT(secondsSince(t0), 0.9);
  EXPECT_GE(secondsSince(t0), 0.029);
  qxoTimerDelete(t);
}

TEST(QxoTimer, NonPositivePeriodStillReturns) {
  void *t = qxoTimerNew();
  auto t0 = Clock::now();
  qxoTimerStart(t, 0.0);
  qxoTimerWait(t);
  qxoTimerStart(t, -1.0);
  qxoTimerWait(t);
  qxoTimerStart(t, std::nan(""));
  qxoTimerWait(t);
  EXPECT_LT(secondsSince(t0), 2.0);
  // A period far below a nanosecond still runs rather than disarming.
  qxoTimerStart(t, 1e-12);
  qxoTimerWait(t);
  qxoTimerDelete(t);
}

TEST(QxoTimer, NullAndDeletedHandlesAreIgnored) {
  qxoTimerStart(nullptr, 0.01);
  qxoTimerWait(nullptr);
  qxoTimerStop(nullptr);
  qxoTimerDelete(nullptr);
  void *t = qxoTimerNew();
  qxoTimerDelete(t);
  qxoTimerDelete(t);
}

TEST(QxoTimer, DeleteRunningTimerWithAWaiter) {
  void *t = qxoTimerNew();
  qxoTimerStart(t, 1.0);
  std::atomic<pid_t> id{0};
  std::thread w([&] {
    id = tkltest::ThreadId();
    qxoTimerWait(t);
  });
  // Deleted once the waiter sleeps in its wait.
  EXPECT_TRUE(tkltest::AwaitState([&] { return id.load() && tkltest::AsleepIn(id.load(), SYS_futex); }));
  auto t0 = Clock::now();
  qxoTimerDelete(t);
  w.join();
  // The waiter is released by the delete, not by the next expiry.
  EXPECT_LT(secondsSince(t0), 0.8);
}

}  // namespace
