// The initialisation tool's workers against closing, for the thread
// sanitizer: clicks, runs that end by themselves and runs held until the
// close stops them, over and over.
#include <gtest/gtest.h>

#include "OstrinCore.h"
#include "support/FakeRobot.h"
#include "support/ThreadStates.h"
#include "tkl.h"

namespace {

std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

TEST(OstrinWorkers, ClosingWhileRunsStartAndEnd) {
  SetRobotFactory(Fake);
  for (int cycle = 0; cycle < 100; ++cycle) {
    OstrinDevices rows;
    for (int type : {33, 104}) {
      auto d = std::make_unique<TKL>();
      ASSERT_EQ(d->Simulate(type), 0);
      rows.Add(std::move(d));
    }
    auto &held = static_cast<tkltest::FakeRobot &>(*rows.At(1).robot);
    held.holdCalvex = true;
    held.startForgetsStops = cycle % 2 == 0;
    ASSERT_TRUE(rows.Request(0));  // ends by itself
    ASSERT_TRUE(rows.Request(1));  // ends only when stopped
    if (cycle % 3 == 0) {
      ASSERT_TRUE(held.WaitUntilHeld(tkltest::kStuckAfter));
    }
    rows.Request(0);  // refused while busy, or a second run
    rows.Shutdown();
    EXPECT_FALSE(rows.At(0).busy.load());
    EXPECT_FALSE(rows.At(1).busy.load());
    if (cycle % 3 == 0) {
      EXPECT_TRUE(held.EndedByStop());
    }
    EXPECT_FALSE(rows.Request(1));
  }
  SetRobotFactory(nullptr);
}

}  // namespace
