#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "haptic/core/tklEstimatorWindow.h"
#include "haptic/core/tklTimeGuard.h"

namespace {

// One thread feeds a ramp while another reads: every read is a consistent,
// finite snapshot.
TEST(EstimatorConcurrency, FeedWhileReading) {
  EstimatorWindow e;
  e.Init(3, 0.005, 0.0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    double t = 0.0;
    for (int k = 0; k < 20000; ++k) {
      t += 0.00025;
      const double x[3] = {2.0 * t, 2.0 * t, 2.0 * t};
      e.Update(t, x);
      if (k == 10000) e.SetVelWindow(0.002);
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads < 100) {
    double v[3], d[3];
    e.GetVal(v);
    e.GetValDot(d);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(v[i]) && std::isfinite(d[i]));
    ++reads;
  }
  feeder.join();
  double d[3];
  e.GetValDot(d);
  EXPECT_NEAR(2.0, d[0], 1e-6);
}

// A monitoring thread reads the guard while the exchange thread queries,
// restarts and re-enables it.
TEST(TimeGuardConcurrency, ReadWhileExchanging) {
  tklTimeGuard g;
  g.EnableTimeGuard(0.001);
  std::atomic<bool> done{false};
  std::thread exchanger([&] {
    for (int k = 0; k < 20000; ++k) {
      const double now = tklMonotonicNow();
      if (g.QueryTimer(k % 4, now)) g.ResetTimer(k % 4, now);
      if (k % 5000 == 0) g.EnableTimeGuard(0.001 + k * 1e-8);
    }
    done = true;
  });
  while (!done) {
    const double p = g.GetTimeGuard();
    ASSERT_TRUE(p == 0.0 || p >= 0.001);
    ASSERT_TRUE(std::isfinite(g.GetTimer(0, tklMonotonicNow())));
  }
  exchanger.join();
}

}  // namespace
