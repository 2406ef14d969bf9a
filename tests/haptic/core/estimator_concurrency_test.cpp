#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "haptic/core/tklEstimatorWindow.h"
#include "haptic/core/tklTimeGuard.h"
#include "support/ThreadStates.h"

namespace {

// One thread feeds a ramp while another reads: every read is a consistent,
// finite snapshot. The feeder begins once the reader has read, and the
// reader goes on until the feeder is done.
TEST(EstimatorConcurrency, FeedWhileReading) {
  EstimatorWindow e;
  e.Init(3, 0.005, 0.0);
  std::atomic<bool> done{false};
  tkltest::Passes reads;
  bool fed = false;
  std::thread feeder([&] {
    fed = reads.Started();
    double t = 0.0;
    for (int k = 0; fed && k < 20000; ++k) {
      t += 0.00025;
      const double x[3] = {2.0 * t, 2.0 * t, 2.0 * t};
      e.Update(t, x);
      if (k == 10000) e.SetVelWindow(0.002);
    }
    done = true;
  });
  const tkltest::Deadline bound;
  bool finite = true;
  while (!done && !bound.Passed() && finite) {
    double v[3], d[3];
    e.GetVal(v);
    e.GetValDot(d);
    for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(v[i]) && std::isfinite(d[i]);
    reads.Count();
  }
  const bool ended = done;
  feeder.join();
  ASSERT_TRUE(finite);
  ASSERT_TRUE(fed) << "the reader made no read for a minute";
  ASSERT_TRUE(ended) << "the feeder did not end within a minute";
  double d[3];
  e.GetValDot(d);
  EXPECT_NEAR(2.0, d[0], 1e-6);
}

// A monitoring thread reads the guard while the exchange thread queries,
// restarts and re-enables it. The exchanges begin once the monitor has read,
// and it goes on until they are done.
TEST(TimeGuardConcurrency, ReadWhileExchanging) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.001);
  std::atomic<bool> done{false};
  tkltest::Passes reads;
  bool exchanged = false;
  std::thread exchanger([&] {
    exchanged = reads.Started();
    for (int k = 0; exchanged && k < 20000; ++k) {
      const double now = tklMonotonicNow();
      if (g.QueryTimer(k % 4, now)) g.ResetTimer(k % 4, now);
      if (k % 5000 == 0) g.EnableTimeGuard(0.001 + k * 1e-8);
    }
    done = true;
  });
  const tkltest::Deadline bound;
  bool period = true, finite = true;
  while (!done && !bound.Passed() && period && finite) {
    const double p = g.GetTimeGuard();
    period = p == 0.0 || p >= 0.001;
    finite = std::isfinite(g.GetTimer(0, tklMonotonicNow()));
    reads.Count();
  }
  const bool ended = done;
  exchanger.join();
  ASSERT_TRUE(period);
  ASSERT_TRUE(finite);
  ASSERT_TRUE(exchanged) << "the monitor made no read for a minute";
  ASSERT_TRUE(ended) << "the exchanges did not end within a minute";
}

}  // namespace
