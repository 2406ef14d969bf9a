// The force loop's start and stop from two threads at once, the test
// buffer changing hands while the loop records into it, and a test read
// while its device goes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ForceLoop.h"
#include "desk/FadingDevice.h"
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

// The GUI thread reads the samples (the count first, then the samples
// below it) while the loop records them and finds the device gone.
TEST(ForceLoopConcurrency, SamplesAreReadWhileTheDeviceGoes) {
  tkltest::FadingCom *com = nullptr;
  std::unique_ptr<TKL> d(tkltest::FadingDevice(33, 3000, &com));
  ForceLoop loop;
  std::atomic<int> ends{0};
  loop.SetTestEndHandler([&] { ends.fetch_add(1); });
  loop.PrepareTest(600);
  ASSERT_TRUE(loop.Start(d.get()));
  loop.BeginTest(0);
  double last = 0;
  while (loop.TestRunning()) {
    const int n = loop.TestCount();
    if (n > 0) last = loop.TestTimes()[n - 1];
    (void)loop.TestLost();
  }
  EXPECT_TRUE(loop.TestLost());
  EXPECT_EQ(loop.TestCount(), 3000);
  EXPECT_GE(loop.TestTimes()[2999], last);
  loop.Stop();
  EXPECT_EQ(ends.load(), 1);
}

}  // namespace
