// The force loop's passes allocate nothing while a performance test
// records, up to and including the pass whose read finds the device gone:
// counted by replacing operator new in this program (its own executable,
// so that no other test shares the hook; left out under the sanitizers,
// whose runtimes own the allocator).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ForceLoop.h"
#include "desk/FadingDevice.h"
#include "tkl.h"

#include "support/CountingNew.h"

namespace {

TEST(ForceLoopAllocations, CounterSeesAnAllocation) {
#ifdef TKL_ALLOCATIONS_UNCOUNTED
  GTEST_SKIP() << "the sanitizers own the allocator";
#endif
  EXPECT_EQ(CountOneAllocation(), 1);
}

TEST(ForceLoopAllocations, RecordingPassesAndTheLossAllocateNothing) {
#ifdef TKL_ALLOCATIONS_UNCOUNTED
  GTEST_SKIP() << "the sanitizers own the allocator";
#endif
  const int answers = 20000;
  tkltest::FadingCom *com = nullptr;
  std::unique_ptr<TKL> d(tkltest::FadingDevice(104, answers, &com));
  ASSERT_NE(com, nullptr);
  ForceLoop loop;
  int ended = 0;
  loop.SetTestEndHandler([&] { ++ended; });
  loop.inputs.forceGroup = true;  // the sliders' forces go out every pass
  loop.inputs.force[0] = 500;
  loop.PrepareTest(600);
  ASSERT_TRUE(loop.Start(d.get()));
  // The first passes (which may set up what the device keeps) before the
  // count.
  while (loop.Passes() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  allocations = 0;
  counting = true;
  loop.BeginTest(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (loop.TestRunning() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t passes = loop.Passes();
  while (loop.Passes() < passes + 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  counting = false;
  loop.Stop();

  EXPECT_EQ(allocations.load(), 0);
  EXPECT_TRUE(loop.TestLost());
  EXPECT_EQ(loop.TestCount(), answers);
  EXPECT_EQ(ended, 1);
}

}  // namespace
