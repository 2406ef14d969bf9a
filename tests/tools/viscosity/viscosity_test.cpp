// viscosity run through its seam on simulated devices with scripted keys,
// and the real program without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/DevServer.h"
#include "support/ScriptedConsole.h"
#include "support/ToolSupport.h"
#include "tools/viscosity/viscosity.h"

namespace {

using tkltest::ScriptedConsole;
using tkltest::SimDevice;

// Moves a simulated device by `step` (x, y, z, the wrist angles and the
// gripper opening) over `seconds` of device time: from then on it reads a
// steady velocity of step / seconds.
void Move(TKL &device, const double (&from)[8], const double (&step)[8], double seconds) {
  double to[8];
  for (int i = 0; i < 8; ++i) to[i] = from[i] + step[i];
  ASSERT_GE(device.SimulateSetPos(to, device.GetDeviceTime() + seconds), 0) << tklErrorGetLast();
}

class ViscosityTest : public ::testing::Test {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

// The status line shows the wrist and gripper velocities only on devices
// that have them, and reads exactly as the format gives for its numbers.
TEST_F(ViscosityTest, TheStatusLineShowsTheMechanismsTheDeviceHas) {
  struct Case {
    int type;
    bool wrist, gripper;
  };
  for (const Case c : {Case{33, false, false}, Case{34, true, false}, Case{104, true, true}}) {
    SimDevice sim(c.type);
    ScriptedConsole console;
    console.At(2, 'q');
    EXPECT_EQ(tools::RunViscosity(sim.Opener(), console), 0) << c.type;
    const auto lines = console.Starting("v (");
    ASSERT_EQ(lines.size(), 2u) << c.type;
    const std::string &line = lines.back().text;
    double v[3], w[3], vg;
    int n = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "v (%lf %lf %lf) m/s  %n", &v[0], &v[1], &v[2], &n), 3) << line;
    char again[200];
    int used = std::snprintf(again, sizeof again, "v (%+0.03f %+0.03f %+0.03f) m/s  ", v[0], v[1], v[2]);
    std::string rest = line.substr(static_cast<size_t>(n));
    if (c.wrist) {
      ASSERT_EQ(std::sscanf(rest.c_str(), "|  w (%lf %lf %lf) rad/s  %n", &w[0], &w[1], &w[2], &n), 3) << line;
      used += std::snprintf(again + used, sizeof again - used, "|  w (%+02.01f %+02.01f %+02.01f) rad/s  ", w[0],
                            w[1], w[2]);
      rest = rest.substr(static_cast<size_t>(n));
    }
    if (c.gripper) {
      ASSERT_EQ(std::sscanf(rest.c_str(), "|  vg (%lf) m/s  %n", &vg, &n), 1) << line;
      used += std::snprintf(again + used, sizeof again - used, "|  vg (%+0.03f) m/s  ", vg);
    }
    std::snprintf(again + used, sizeof again - used, "\r");
    EXPECT_EQ(line, again) << c.type;
    EXPECT_EQ(line.find("|  w") != std::string::npos, c.wrist) << line;
    EXPECT_EQ(line.find("|  vg") != std::string::npos, c.gripper) << line;
  }
}

// On a base-only device the field damps the base and commands no torque and
// no gripper force; viscosity needs no expert mode and leaves it off.
TEST_F(ViscosityTest, OnABaseOnlyDeviceTheBaseIsStillDamped) {
  SimDevice sim(33);
  const double from[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  sim.prepare = [&](TKL &t) { tkltest::PlaceAt(t, from); };
  ScriptedConsole console;
  double v[3] = {}, applied[8] = {};
  console.At(2, 0, [&] { Move(*sim.device, from, {0.01, -0.02, 0.01, 0, 0, 0, 0, 0}, 0.5); })
      .At(4, 'q', [&] {
        ASSERT_EQ(tklGetLinearVelocity(&v[0], &v[1], &v[2]), 0);
        ASSERT_EQ(sim.device->SimulateGetFrc(applied), 0);
        EXPECT_EQ(tklGetEncoder(0), -1);
        EXPECT_EQ(tklErrorGetLast(), TKL_EXPERT_MODE_DISABLED);
      });
  EXPECT_EQ(tools::RunViscosity(sim.Opener(), console), 0);
  ASSERT_GT(std::fabs(v[1]), 0.01) << "the device must move for the check";
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(applied[i], -20.0 * v[i], 0.05) << i;
  for (int i = 3; i < 7; ++i) EXPECT_EQ(applied[i], 0.0) << i;
  EXPECT_FALSE(sim.Open());
}

// On a seven-axis device the wrist and the gripper are damped as well.
TEST_F(ViscosityTest, OnASevenAxisDeviceTheWristAndGripperAreDamped) {
  SimDevice sim(104);
  const double from[8] = {0, 0, 0, 0, 0, 0, 0.01, 0};
  sim.prepare = [&](TKL &t) { tkltest::PlaceAt(t, from); };
  ScriptedConsole console;
  double w[3] = {}, vg = 0, applied[8] = {};
  console.At(2, 0, [&] { Move(*sim.device, from, {0, 0, 0, 0.05, -0.05, 0.05, 0.005, 0}, 0.5); })
      .At(4, 'q', [&] {
        ASSERT_EQ(tklGetAngularVelocityRad(&w[0], &w[1], &w[2]), 0);
        ASSERT_EQ(tklGetGripperLinearVelocity(&vg), 0);
        ASSERT_EQ(sim.device->SimulateGetFrc(applied), 0);
      });
  EXPECT_EQ(tools::RunViscosity(sim.Opener(), console), 0);
  ASSERT_GT(std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]), 0.05);
  ASSERT_GT(std::fabs(vg), 0.001);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(applied[3 + i], -0.03 * w[i], 0.002) << i;
  EXPECT_NEAR(applied[6], -20.0 * vg, 0.05);
}

// Banner, 'q' and the end, and the rate limit of the status lines: the n-th
// line arrives more than (n - 1) · 0.1 s after the loop started.
TEST_F(ViscosityTest, QuitEndsWithDoneAndLinesAreRateLimited) {
  SimDevice sim(33, 0.0);
  ScriptedConsole console;
  console.At(4, 'q');
  EXPECT_EQ(tools::RunViscosity(sim.Opener(), console), 0);
  const std::string out = console.Output();
  const std::string head = std::string("Quorvex - Viscosity Example ") + tklGetSDKVersionStr() + "\n";
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  EXPECT_NE(out.find("\n\nvanta.3 device detected\n\npress 'q' to quit\n\nv ("), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 7), "\ndone.\n");
  const auto before = console.Starting("press 'q'");
  const auto lines = console.Starting("v (");
  ASSERT_EQ(lines.size(), 4u);
  for (size_t n = 1; n < lines.size(); ++n)
    EXPECT_GT(lines[n].time - before[0].time, 0.1 * static_cast<double>(n)) << n;
  EXPECT_FALSE(sim.Open());
}

// A device that stops answering ends the loop with the error line; the
// program still ends normally.
TEST_F(ViscosityTest, ADeviceThatStopsAnsweringEndsTheLoop) {
  SimDevice sim(33);
  ScriptedConsole console;
  console.At(2, 0, [&] { tkltest::Unplug(*sim.device); });
  EXPECT_EQ(tools::RunViscosity(sim.Opener(), console), 0);
  EXPECT_EQ(console.Starting("error: cannot set force (").size(), 1u) << console.Output();
  EXPECT_EQ(console.Output().substr(console.Output().size() - 7), "\ndone.\n");
}

// The same on a device behind the loopback device server when the server
// goes away.
TEST_F(ViscosityTest, ADeviceWhoseServerStopsEndsTheLoop) {
  tkltest::DevServer server(28596, {{33, 7}});
  if (!server.Start()) GTEST_SKIP() << "loopback port 28596 is taken";
  ScriptedConsole console;
  console.At(2, 0, [&] { server.Stop(); });
  const auto open = [] {
    tklEnableSimulator(true);
    return tklOpen();
  };
  EXPECT_EQ(tools::RunViscosity(open, console), 0);
  tklEnableSimulator(false);
  EXPECT_EQ(console.Starting("vanta.3 device detected").size(), 1u) << console.Output();
  EXPECT_EQ(console.Starting("error: cannot set force (").size(), 1u) << console.Output();
  EXPECT_EQ(console.Output().substr(console.Output().size() - 7), "\ndone.\n");
}

TEST(ViscosityProgram, WithoutADeviceItPrintsTheOpenErrorWaitsAndExits255) {
  tkltest::ExpectNoDeviceExit(PROGRAM, "Quorvex - Viscosity Example");
}

}  // namespace
