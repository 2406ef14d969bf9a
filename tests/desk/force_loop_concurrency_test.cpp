// The force loop's start and stop from two threads at once, the test
// buffer changing hands while the loop records into it, and a test read
// while its device goes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ForceLoop.h"
#include "desk/FadingDevice.h"
#include "support/ThreadStates.h"
#include "tkl.h"

namespace {

TEST(ForceLoopConcurrency, AThousandStartsAndStopsNeverLeaveTwoLoops) {
  TKL d;
  ASSERT_EQ(d.Simulate(33), 0);
  ForceLoop loop;
  // Two threads, as the GUI thread and the initialisation thread both stop
  // and start the loop, each at least 500 times and on until the other has
  // done so a few times: however late a loaded machine starts one, their
  // starts and stops meet.
  std::atomic<int> rounds[2] = {};
  auto churn = [&](int self) {
    const tkltest::Deadline deadline;
    for (int i = 0; (i < 500 || rounds[1 - self].load() < 10) && !deadline.Passed(); ++i) {
      loop.Stop();
      loop.Start(&d);
      ++rounds[self];
    }
  };
  std::thread other(churn, 1);
  churn(0);
  other.join();
  EXPECT_GE(rounds[0].load(), 500);
  EXPECT_GE(rounds[1].load(), 500);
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
  // At least 300 rounds, and on until the loop has made a few passes
  // meanwhile, however late a loaded machine runs it.
  const uint64_t passes = loop.Passes();
  const tkltest::Deadline deadline;
  int i = 0;
  for (; (i < 300 || loop.Passes() < passes + 20) && !deadline.Passed(); ++i) {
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
  EXPECT_GE(loop.Passes(), passes + 20) << "the loop hardly ran during " << i << " rounds";
  loop.Stop();
  EXPECT_LE(ends.load(), i);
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
