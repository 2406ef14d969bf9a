// Pivra run through its seam on simulated devices with scripted keys, and
// the real program without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "haptic/transports/tklComSimul.h"
#include "support/FloatStatus.h"
#include "support/ScriptedConsole.h"
#include "support/ToolSupport.h"
#include "tools/Pivra/Pivra.h"

namespace {

using tkltest::ScriptedConsole;
using tkltest::SimDevice;

std::string Banner() { return std::string("Quorvex - Pivra Gravity ") + tklGetSDKVersionStr() + "\n"; }

// An initialised device whose initialisation is marked as verified: any new
// initialisation would preset its encoders and clear the mark.
void InitialisedAndVerified(TKL &device) {
  tkltest::PlaceAt(device, {0.01, 0.01, 0.01, 0, 0, 0, 0, 0});
  ASSERT_EQ(device.SetPersistent(1, 1), 0) << tklErrorGetLast();
}

class PivraTest : public ::testing::Test {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

// Each re-centring key brings its part of a displaced device back to the
// centre and leaves the rest where it was; regulation is off again after.
TEST_F(PivraTest, EachKeyRecentresItsPartOnly) {
  struct Case {
    int key;
    bool position, rotation, gripper;  // the parts brought back
  };
  const Case cases[] = {
      {'p', true, false, false},
      {'r', false, true, false},
      {'g', false, false, true},
      {'c', true, true, true},
  };
  const double displaced[8] = {0.02, -0.015, 0.01, 0.2, -0.15, 0.25, 0.008, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<char>(c.key));
    SimDevice sim(104, 0.0);
    sim.robotic = true;
    ScriptedConsole console;
    double after[8] = {};
    bool running = true;
    console
        .At(1, 0,
            [&] { tkltest::Push(*sim.device, displaced); })
        .At(2, c.key)
        .At(4, 'q', [&] {
          running = tkrIsRunning(-1);
          ASSERT_EQ(sim.device->GetOpPos(after), 0);
        });
    ASSERT_EQ(tools::RunPivra(sim.Opener(), console), 0) << console.Output();
    EXPECT_FALSE(running);
    for (int i = 0; i < 7; ++i) {
      const bool back = i < 3 ? c.position : i < 6 ? c.rotation : c.gripper;
      const double tolerance = i < 3 || i == 6 ? 0.002 : 0.02;
      EXPECT_NEAR(after[i], back ? 0.0 : displaced[i], tolerance) << "pose entry " << i;
    }
    EXPECT_FALSE(sim.Open());
  }
}

// The device is initialised only when it is not: an initialised one keeps
// the mark of its verified initialisation, whose encoders no preset touched.
// Either way it starts at the centre.
TEST_F(PivraTest, OnlyAnUninitialisedDeviceIsInitialised) {
  for (const bool initialised : {true, false}) {
    SCOPED_TRACE(initialised);
    SimDevice sim(104, 0.0);
    sim.robotic = true;
    if (initialised) sim.prepare = InitialisedAndVerified;
    ScriptedConsole console;
    uint16_t persistent = 0;
    double pose[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    console.At(1, 'q', [&] {
      EXPECT_TRUE(tkrIsInitialized(-1));
      EXPECT_EQ(sim.device->GetPersistent(&persistent), 0);
      ASSERT_EQ(sim.device->GetOpPos(pose), 0);
    });
    ASSERT_EQ(tools::RunPivra(sim.Opener(), console), 0) << console.Output();
    EXPECT_EQ(persistent & 1, initialised ? 1 : 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose[i], 0.0, 0.002) << i;
  }
}

// The banner, the detected line, the key lines and the end, exactly; 'q'
// ends the program with the device closed.
TEST_F(PivraTest, QuitEndsWithDone) {
  SimDevice sim(33, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  console.At(2, 'q');
  ASSERT_EQ(tools::RunPivra(sim.Opener(), console), 0) << console.Output();
  const std::string out = console.Output();
  EXPECT_EQ(out.rfind(Banner(), 0), 0u) << out;
  std::string expected = "\n\nvanta.3 haptic device detected\n\n"
                         "press 'q' to quit\n"
                         "      'c' to re-center end-effector (all axis)\n"
                         "      'p' to re-center position only\n"
                         "      'r' to re-center rotation only\n"
                         "      'g' to close gripper only\n\n";
  const auto lines = console.Starting("p (");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto &l : lines) {
    tkltest::ParseFloatStatus(l.text);
    expected += l.text;
  }
  expected += tkltest::FloatEnding();
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
  EXPECT_FALSE(sim.Open());
}

// Every start-up failure after the open closes the device before the 2 s
// wait: an unsupported device, a failed initialisation, a regulation that
// does not start.
TEST_F(PivraTest, EveryFailedStartClosesTheDeviceBeforeTheWait) {
  struct Case {
    int type;
    bool initialised;  // skips the initialisation
    bool unplugged;    // the device stops answering once open
    bool noWatchdog;   // the controller refuses the watchdog the regulation sets
    const char *ending;
  };
  const Case cases[] = {
      {81, false, false, false, "\n\nunsupported device\nexiting...\n"},
      {104, false, true, false, "error: auto-initialization failed ("},
      {104, true, false, true, "error: regulation thread failed to start ("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ending);
    SimDevice sim(c.type, 0.0);
    sim.robotic = true;
    sim.prepare = [&](TKL &t) {
      if (c.initialised) tkltest::PlaceAt(t, {0, 0, 0, 0, 0, 0, 0, 0});
      if (c.unplugged) tkltest::Unplug(t);
      if (c.noWatchdog) {
        auto *fake = new FakeCom(&t);
        tkltest::SwapInFakeCom(t, c.type, fake);
        fake->FailOn(FakeCom::Op::SetWatchdog);
      }
    };
    ScriptedConsole console;
    bool openWhileWaiting = true;
    console.OnSleep([&] { openWhileWaiting = sim.Open(); });
    EXPECT_EQ(tools::RunPivra(sim.Opener(), console), -1);
    const std::string out = console.Output();
    const std::string ending = c.ending;
    if (ending.back() == '\n') {
      ASSERT_GE(out.size(), ending.size());
      EXPECT_EQ(out.substr(out.size() - ending.size()), ending) << out;
    } else {
      EXPECT_EQ(console.Texts().back().text.rfind(ending, 0), 0u) << out;
    }
    EXPECT_EQ(console.Sleeps(), std::vector<double>{2.0});
    EXPECT_FALSE(openWhileWaiting);
    EXPECT_FALSE(sim.Open());
  }
}

// A device that stops answering while the status loop runs ends the loop
// after its error line; the program cleans up and exits with 0.
TEST_F(PivraTest, ADeviceThatStopsAnsweringEndsTheLoop) {
  SimDevice sim(104, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  console.At(2, 0, [&] { tkltest::Unplug(*sim.device); });
  EXPECT_EQ(tools::RunPivra(sim.Opener(), console), 0);
  const std::string out = console.Output();
  EXPECT_EQ(console.Starting("error: cannot set force (").size(), 1u) << out;
  EXPECT_EQ(out.substr(out.size() - tkltest::FloatEnding().size()), tkltest::FloatEnding());
  EXPECT_FALSE(sim.Open());
}

// Asking for the end during a re-centring move stops the move through the
// regulation's stop, and the program ends as on 'q' at once, the device
// closed where the stopped move left it.
TEST_F(PivraTest, AskingForTheEndStopsARecentringMove) {
  SimDevice sim(104, 0.0);
  sim.robotic = true;
  sim.prepare = InitialisedAndVerified;
  ScriptedConsole console;
  const double displaced[8] = {0.03, -0.02, 0.02, 0, 0, 0, 0, 0};
  double stoppedAt[8] = {};
  console
      .At(1, 0,
          [&] {
            tkltest::Push(*sim.device, displaced);
            // the device now answers every millisecond: the move back takes
            // seconds
            auto *com = dynamic_cast<tklComSimul *>(tklAccess::Impl(sim.device)->Com);
            ASSERT_NE(com, nullptr);
            com->SetComDelay(0.001);
          })
      .At(2, 'c')
      .At(3, 0, [&] { ASSERT_EQ(sim.device->GetOpPos(stoppedAt), 0); })
      // interrupts: the start of the regulation, the move to the centre,
      // then the re-centring
      .EndDuring(3, 0.3);
  ASSERT_EQ(tools::RunPivra(sim.Opener(), console), 0) << console.Output();

  ASSERT_GT(console.EndAskedAt(), 0.0) << "the re-centring had ended already";
  const auto ending = console.Starting("cleaning up...");
  ASSERT_EQ(ending.size(), 1u) << console.Output();
  EXPECT_LT(ending[0].time - console.EndAskedAt(), 0.5);
  EXPECT_GT(std::hypot(stoppedAt[0], stoppedAt[1], stoppedAt[2]), 0.005) << "the move went on to the centre";
  const std::string out = console.Output();
  EXPECT_EQ(out.substr(out.size() - tkltest::FloatEnding().size()), tkltest::FloatEnding());
  EXPECT_FALSE(sim.Open());
}

}  // namespace
