// The force loop's start and stop from two threads at once, and the test
// buffer changing hands while the loop records into it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ForceLoop.h"
#include "tkl.h"

namespace {

TEST(ForceLoopConcurrency, AThousandStartsAndStopsNeverLeaveTwoLoops) {
  TKL d;
  ASSERT_EQ(d.Simulate(33), 0);
  ForceLoop loop;
  // Two threads, as the GUI thread and the initialisation thread both stop
  // and start the loop.
  auto churn = [&] {
    for (int i = 0; i < 500; ++i) {
      loop.Stop();
      loop.Start(&d);
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_TRUE(loop.Running());
  loop.Stop();
  EXPECT_EQ(ForceLoop::LiveLoops(), 0);
  EXPECT_EQ(ForceLoop::MostLiveLoops(), 1);
}

TEST(ForceLoopConcurrency, TestBufferChangesHandsWhileTheLoopRecords) {
  TKL d;
  ASSERT_EQ(d.Simulate(33), 0);
  ForceLoop loop;
  std::atomic<int> ends{0};
  loop.SetTestEndHandler([&] { ends.fetch_add(1); });
  ASSERT_TRUE(loop.Start(&d));
  for (int i = 0; i < 300; ++i) {
    loop.PrepareTest((i % 3) * 0.001);
    loop.BeginTest(d.GetDeviceTime());
    // The GUI thread reads the count first, then only the samples below it.
    const int n = loop.TestCount();
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += loop.TestTimes()[k];
    EXPECT_GE(sum, 0.0);
    loop.inputs.forceGroup = (i % 2) != 0;
    loop.inputs.force[0] = i;
  }
  loop.EndTest();
  loop.Stop();
  EXPECT_LE(ends.load(), 300);
}

}  // namespace
