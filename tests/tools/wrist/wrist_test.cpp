// wrist run through its seam on simulated devices with scripted keys, and
// the real program without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/ScriptedConsole.h"
#include "support/ToolSupport.h"
#include "tools/wrist/wrist.h"

namespace {

using tkltest::ScriptedConsole;
using tkltest::SimDevice;

constexpr double kPi = 3.14159265358979323846;
constexpr double kStiffness[3] = {4.0, 3.0, 1.0};  // Nm/rad

// A status line taken apart; it must be exactly what the format gives for
// its own numbers.
struct Status {
  double deg[3] = {};  // wrist joint angles
  double nmm[3] = {};  // commanded wrist joint torques
  double rate = 0.0;
};

Status ParseStatus(const std::string &line) {
  Status s;
  EXPECT_EQ(std::sscanf(line.c_str(), "j (%lf %lf %lf) deg  |  r (%lf %lf %lf) Nmm  |  freq %lf kHz", &s.deg[0],
                        &s.deg[1], &s.deg[2], &s.nmm[0], &s.nmm[1], &s.nmm[2], &s.rate),
            7)
      << line;
  char again[200];
  std::snprintf(again, sizeof again,
                "j (%+0.03f %+0.03f %+0.03f) deg  |  r (%+04.0f %+04.0f %+04.0f) Nmm  |  freq %0.02f kHz   \r",
                s.deg[0], s.deg[1], s.deg[2], s.nmm[0], s.nmm[1], s.nmm[2], s.rate);
  EXPECT_EQ(line, again);
  return s;
}

Status LastStatus(const ScriptedConsole &console) {
  const auto lines = console.Starting("j (");
  EXPECT_FALSE(lines.empty());
  return lines.empty() ? Status{} : ParseStatus(lines.back().text);
}

// Turns the wrist of a simulated device to orientation (a, b, g), keeping
// the position. The turn is stamped long after the present device time, so
// that it reads as a slow turn whose velocity (and damping) is negligible.
void TurnWrist(TKL &device, double a, double b, double g) {
  double pose[8] = {0.0, 0.0, 0.0, a, b, g, 0.0, 0.0};
  ASSERT_GE(device.SimulateSetPos(pose, device.GetDeviceTime() + 100.0), 0) << tklErrorGetLast();
}

class WristTest : public ::testing::Test {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

// 'a' gives all three locks the opposite of joint 0's state, whatever the
// other two were, and when it locks them it holds each joint at the angle it
// had then. The locks are read back from the torques once the wrist is
// turned away: a locked joint pulls back with its stiffness, a free one is
// left alone.
TEST_F(WristTest, AllLocksTakeTheOppositeOfJointZero) {
  struct Case {
    bool before[3];
    bool after;
  };
  const Case cases[] = {
      {{false, false, false}, true}, {{true, false, false}, false}, {{false, true, false}, true},
      {{false, true, true}, true},   {{true, false, true}, false},  {{true, true, true}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "locks " << c.before[0] << c.before[1] << c.before[2]);
    SimDevice sim(104);
    sim.prepare = [](TKL &t) { tkltest::PlaceAt(t, {0, 0, 0, 0, 0, 0, 0, 0}); };
    ScriptedConsole console;
    Status atToggle, turned;
    for (int k = 0; k < 3; ++k)
      if (c.before[k]) console.At(2 + k, '0' + k);
    console.At(5, 0, [&] { TurnWrist(*sim.device, 0.1, -0.1, 0.1); });
    console.At(6, 'a', [&] { atToggle = LastStatus(console); });
    console.At(7, 0, [&] { TurnWrist(*sim.device, 0.25, -0.2, 0.3); });
    console.At(8, 'q', [&] { turned = LastStatus(console); });

    EXPECT_EQ(tools::RunWrist(sim.Opener(), console), 0);
    for (int k = 0; k < 3; ++k) {
      const double moved = (turned.deg[k] - atToggle.deg[k]) * kPi / 180.0;
      ASSERT_GT(std::fabs(moved), 0.02) << "joint " << k << " must turn for the check";
      const double expected = c.after ? -kStiffness[k] * moved * 1000.0 : 0.0;
      EXPECT_NEAR(turned.nmm[k], expected, 3.0) << "joint " << k;
    }
    EXPECT_FALSE(sim.Open());
  }
}

// A single joint's key switches that joint alone, holding it where it was
// when the key came; pressed again it lets the joint go.
TEST_F(WristTest, AJointKeySwitchesThatJointAlone) {
  SimDevice sim(104);
  sim.prepare = [](TKL &t) { tkltest::PlaceAt(t, {0, 0, 0, 0, 0, 0, 0, 0}); };
  ScriptedConsole console;
  Status locked, moved, released;
  console.At(2, '1', [&] { locked = LastStatus(console); })
      .At(3, 0, [&] { TurnWrist(*sim.device, 0.2, 0.2, 0.2); })
      .At(6, '1', [&] { moved = LastStatus(console); })
      .At(8, 'q', [&] { released = LastStatus(console); });
  EXPECT_EQ(tools::RunWrist(sim.Opener(), console), 0);
  const double turn = (moved.deg[1] - locked.deg[1]) * kPi / 180.0;
  ASSERT_GT(std::fabs(turn), 0.02);
  EXPECT_EQ(moved.nmm[0], 0.0);
  EXPECT_NEAR(moved.nmm[1], -3.0 * turn * 1000.0, 3.0);
  EXPECT_EQ(moved.nmm[2], 0.0);
  for (double t : released.nmm) EXPECT_EQ(t, 0.0);
}

// Only an actuated wrist can be locked: on a device whose wrist is passive
// or missing the program closes the device, says so, waits 2 s and fails.
TEST_F(WristTest, ADeviceWithoutAnActiveWristIsRefused) {
  for (int type : {34, 33}) {
    SimDevice sim(type);
    ScriptedConsole console;
    bool openWhileWaiting = true;
    console.OnSleep([&] { openWhileWaiting = sim.Open(); });
    EXPECT_EQ(tools::RunWrist(sim.Opener(), console), -1) << type;
    const std::string out = console.Output();
    const std::string error = "device detected\n\nerror: device does not have an active wrist\n";
    ASSERT_GE(out.size(), error.size());
    EXPECT_EQ(out.substr(out.size() - error.size()), error) << out;
    EXPECT_EQ(console.Sleeps(), std::vector<double>{2.0});
    EXPECT_FALSE(openWhileWaiting) << type;
    EXPECT_EQ(console.Polls(), 0);
  }
}

// The banner and the key lines, and 'q' ending the program with "\ndone.\n".
TEST_F(WristTest, QuitEndsWithDone) {
  SimDevice sim(104);
  ScriptedConsole console;
  console.At(1, 'q');
  EXPECT_EQ(tools::RunWrist(sim.Opener(), console), 0);
  const std::string out = console.Output();
  const std::string head = std::string("Quorvex - Active Wrist Locking Example ") + tklGetSDKVersionStr() + "\n";
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  EXPECT_NE(out.find("\n\nkresta.7 device detected\n\n"
                     "press 'q' to quit\n"
                     "      '0' to toggle virtual lock on wrist joint 0\n"
                     "      '1' to toggle virtual lock on wrist joint 1\n"
                     "      '2' to toggle virtual lock on wrist joint 2\n"
                     "      'a' to toggle virtual lock on all wrist joints\n\n"
                     "j ("),
            std::string::npos)
      << out;
  EXPECT_EQ(out.substr(out.size() - 7), "\ndone.\n");
  EXPECT_FALSE(sim.Open());
}

// A device that stops answering ends the loop with the error line; the
// program still ends normally.
TEST_F(WristTest, ADeviceThatStopsAnsweringEndsTheLoop) {
  SimDevice sim(104);
  ScriptedConsole console;
  console.At(2, 0, [&] { tkltest::Unplug(*sim.device); });
  EXPECT_EQ(tools::RunWrist(sim.Opener(), console), 0);
  EXPECT_EQ(console.Starting("error: cannot set force (").size(), 1u) << console.Output();
  EXPECT_EQ(console.Starting("j (").size(), 2u);
  EXPECT_EQ(console.Output().substr(console.Output().size() - 7), "\ndone.\n");
  EXPECT_FALSE(sim.Open());
}

TEST(WristProgram, WithoutADeviceItPrintsTheOpenErrorWaitsAndExits255) {
  tkltest::ExpectNoDeviceExit(PROGRAM, "Quorvex - Active Wrist Locking Example");
}

}  // namespace
