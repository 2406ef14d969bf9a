// The session's initialisation thread ending while the window's thread
// polls, switches devices and moves the locks: the initialisation gives
// the device back to the loop under the device lock, or not at all, and
// never leaves two loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DeskSession.h"
#include "support/DeskDevices.h"
#include "support/FakeRobot.h"
#include "tkl.h"

namespace {

class Counted : public DeskSession::Listener {
 public:
  std::atomic<int> ended{0};
  void InitialisationEnded() override { ended.fetch_add(1); }
};

TEST(DeskSessionConcurrency, InitialisationsEndingWhileTheWindowSwitchesAndLocks) {
  Counted told;
  DeskSession session(&told);
  for (auto [type, initialised] : {std::pair{33, false}, std::pair{108, true}}) {
    TKL *d = tkltest::SimulatedDevice(type, initialised);
    session.Insert(d, std::make_unique<tkltest::FakeRobot>(d));
  }
  const int runs = 200;
  for (int i = 0; i < runs; ++i) {
    // The switch ends the last run: each start starts one.
    session.Select(0);
    session.StartInitialisation();
    // A few passes of the window's timer while the initialisation ends (or
    // has ended) on its own thread.
    for (int k = 0; k < i % 4; ++k) {
      session.Poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200 * k));
    }
    if (i % 3 == 0) {
      // The initialisation ends with the switch, at once.
      session.Select(1);
      EXPECT_FALSE(session.Initialising()) << i;
      session.SetLocks(i % 2 == 0);
      session.Poll();
    } else {
      // The other device goes and comes back while the initialisation
      // may still run.
      session.Remove(1);
      TKL *d = tkltest::SimulatedDevice(108, true);
      session.Insert(d, std::make_unique<tkltest::FakeRobot>(d));
    }
  }
  session.Select(1);
  EXPECT_TRUE(session.Loop().Running());
  session.Close();
  EXPECT_EQ(told.ended.load(), runs);
  EXPECT_FALSE(session.Loop().Running());
  EXPECT_EQ(ForceLoop::LiveLoops(), 0);
  EXPECT_EQ(ForceLoop::MostLiveLoops(), 1);
}

}  // namespace
