// jacobian run through its seam on simulated devices with scripted keys,
// and the real program without a device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedConsole.h"
#include "support/ToolSupport.h"
#include "tools/jacobian/jacobian.h"

namespace {

using tkltest::ScriptedConsole;
using tkltest::SimDevice;

// A status line taken apart; it must be exactly what the format gives for
// its own numbers.
struct Status {
  bool limited = false;
  double q[3] = {};
  double rate = 0.0;
};

Status ParseStatus(const std::string &line) {
  Status s;
  char marker = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "[%c] q = (%lf, %lf, %lf) [Nm]  |  freq = %lf [kHz]", &marker,
                        &s.q[0], &s.q[1], &s.q[2], &s.rate),
            5)
      << line;
  EXPECT_TRUE(marker == '*' || marker == '-') << line;
  s.limited = marker == '*';
  char again[200];
  std::snprintf(again, sizeof again, "[%c] q = (%+0.03f, %+0.03f, %+0.03f) [Nm]  |  freq = %0.02f [kHz]       \r",
                marker, s.q[0], s.q[1], s.q[2], s.rate);
  EXPECT_EQ(line, again);
  return s;
}

// What the loop should command at the device's present position, from the
// same C functions: the gravity torques g and the spring part Jᵀ·f.
struct Expected {
  double g[3] = {};
  double spring[3] = {};
  double f[3] = {};
  bool symmetric = true;
};

Expected ExpectedTorques() {
  Expected e;
  double p[3], j[3], J[3][3];
  EXPECT_EQ(tklGetPosition(&p[0], &p[1], &p[2], -1), 0);
  EXPECT_EQ(tklGetPyrixJointAngles(&j[0], &j[1], &j[2], -1), 0);
  EXPECT_EQ(tklPyrixJointAnglesToJacobian(j[0], j[1], j[2], J, -1), 0);
  EXPECT_EQ(tklPyrixGravityJointTorques(j[0], j[1], j[2], &e.g[0], &e.g[1], &e.g[2], -1), 0);
  for (int r = 0; r < 3; ++r) e.f[r] = -60.0 * p[r];
  for (int i = 0; i < 3; ++i)
    for (int r = 0; r < 3; ++r) e.spring[i] += J[r][i] * e.f[r];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < r; ++c)
      if (std::fabs(J[r][c] - J[c][r]) > 0.01) e.symmetric = false;
  return e;
}

std::string LastStatus(const ScriptedConsole &console) {
  const auto lines = console.Starting("[");
  return lines.empty() ? std::string() : lines.back().text;
}

class JacobianTest : public ::testing::Test {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

// Released button: the loop commands the gravity torques alone. Held: it
// adds Jᵀ·f for the 60 N/m spring, and the simulated motors then push with
// f = -60·p. The type's Jacobian is not symmetric at that position, so J·f
// in place of Jᵀ·f would show.
TEST_F(JacobianTest, TheButtonSwitchesTheSpringRenderedThroughTheTransposedJacobian) {
  SimDevice sim(33);
  sim.prepare = [](TKL &t) { tkltest::PlaceAt(t, {0.02, 0.015, -0.02, 0, 0, 0, 0, 0}); };
  ScriptedConsole console;
  Expected released, held;
  Status beforePress, whileHeld, afterRelease;
  double applied[8] = {};
  console
      .At(3, 0,
          [&] {
            released = ExpectedTorques();
            beforePress = ParseStatus(LastStatus(console));
            sim.device->SimulateSetButton(0, true);
          })
      .At(6, 0,
          [&] {
            held = ExpectedTorques();
            whileHeld = ParseStatus(LastStatus(console));
            ASSERT_EQ(sim.device->SimulateGetFrc(applied), 0);
            sim.device->SimulateSetButton(0, false);
          })
      .At(9, 'q', [&] { afterRelease = ParseStatus(LastStatus(console)); });

  EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);

  EXPECT_FALSE(held.symmetric) << "the check needs a Jacobian that is not symmetric";
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(beforePress.q[i], released.g[i], 0.0011) << i;
    EXPECT_NEAR(whileHeld.q[i] - held.g[i], held.spring[i], 0.0011) << i;
    EXPECT_NEAR(afterRelease.q[i], released.g[i], 0.0011) << i;
    EXPECT_NEAR(applied[i], held.f[i], 0.05) << i;
  }
  EXPECT_GT(std::fabs(held.spring[0]) + std::fabs(held.spring[1]) + std::fabs(held.spring[2]), 0.02);
  EXPECT_FALSE(whileHeld.limited);
  EXPECT_FALSE(sim.Open());
}

// The banner and key lines come as the program's users know them, and 'q'
// ends it with "\ndone.\n" and exit code 0, the device closed.
TEST_F(JacobianTest, QuitEndsWithDoneAndClosesTheDevice) {
  SimDevice sim(33);
  ScriptedConsole console;
  console.At(2, 'q');
  EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);
  const std::string out = console.Output();
  const std::string head = std::string("Quorvex - Jacobian Usage Example ") + tklGetSDKVersionStr() + "\n";
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  EXPECT_NE(out.find("\n\nvanta.3 device detected\n\npress BUTTON to enable virtual spring\n"
                     "         'q' to quit\n\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(console.Starting("[").size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 7), "\ndone.\n");
  EXPECT_FALSE(sim.Open());
  EXPECT_TRUE(console.Sleeps().empty());
}

// A command that had to be limited is flagged with "[*] ", an unlimited one
// with "[-] ".
TEST_F(JacobianTest, TheMarkerShowsWhetherTheCommandWasLimited) {
  struct Case {
    double ratio;  // motor limit as a ratio of the motor range, <0: none
    bool limited;
  };
  for (const Case c : {Case{-1.0, false}, Case{0.001, true}}) {
    SimDevice sim(33);
    sim.prepare = [&](TKL &) {
      if (c.ratio >= 0) {
        ASSERT_EQ(tklSetMaxMotRatio(c.ratio), 0) << tklErrorGetLast();
      }
    };
    ScriptedConsole console;
    console.At(3, 'q');
    EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);
    const auto lines = console.Starting("[");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(ParseStatus(lines.back().text).limited, c.limited) << c.ratio;
  }
}

// A fake transport that also keeps the motor commands it was sent where
// the test can read them after the device (and the fake) is gone.
struct KeepingFake : FakeCom {
  explicit KeepingFake(TKL *owner, std::vector<std::array<uint16_t, 8>> *kept) : FakeCom(owner), kept(kept) {}
  int SetMot(const uint16_t *commands, uint8_t mask) override {
    const int r = FakeCom::SetMot(commands, mask);
    if (r >= 0 && Keeping) kept->push_back(Mot);
    return r;
  }
  std::vector<std::array<uint16_t, 8>> *kept;
  bool Keeping = false;
};

// A pass whose position or joint-angle read fails reports it, sends zero
// joint torques (not the torques of stale or missing terms), and the loop
// ends; the program still ends normally.
TEST_F(JacobianTest, AFailedReadSendsZeroTorquesAndEndsTheLoop) {
  struct Case {
    int skip;  // encoder reads that succeed before the failing one
    const char *error;
  };
  for (const Case c : {Case{0, "error: cannot read position ("},
                       Case{1, "error: cannot get joint angles ("}}) {
    SimDevice sim(33, 0.0);
    std::vector<std::array<uint16_t, 8>> sent;
    KeepingFake *fake = nullptr;
    std::array<uint16_t, 8> zero{};  // the command of zero joint torques here
    std::array<uint16_t, 8> gravity{};
    sim.prepare = [&](TKL &t) {
      ASSERT_EQ(tklSetTimeGuard(0), 0);
      fake = new KeepingFake(&t, &sent);
      tkltest::SwapInFakeCom(t, 33, fake);
      ASSERT_EQ(tklSetPyrixJointTorques(0, 0, 0), 0);
      zero = fake->Mot;
    };
    ScriptedConsole console;
    console.At(2, 0, [&] {
      gravity = fake->Mot;
      fake->Keeping = true;
      fake->FailOn(FakeCom::Op::GetEnc, TKL_COM_ERROR, c.skip, 1);
    });
    EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);
    EXPECT_EQ(console.Starting("[").size(), 2u) << c.error;
    EXPECT_EQ(console.Starting(c.error).size(), 1u) << console.Output();
    EXPECT_EQ(console.Output().substr(console.Output().size() - 7), "\ndone.\n");
    ASSERT_EQ(sent.size(), 1u) << c.error;
    EXPECT_NE(gravity, zero) << "the check needs gravity torques that are not zero";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[0][i], zero[i]) << c.error << " channel " << i;
  }
}

// A refused torque command more than 0.1 s after the last status line
// still gets one status line (after the position error of the status
// block); the loop then ends and the program ends normally.
TEST_F(JacobianTest, AFailureAfterTheStatusPeriodGetsOneMoreStatusLine) {
  SimDevice sim(33, 0.0);
  ScriptedConsole console;
  size_t before = 0;
  console.At(2, 0, [&] {
    before = console.Texts().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the status line is now due
    tkltest::Unplug(*sim.device);
  });
  EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);
  const auto &texts = console.Texts();
  ASSERT_GE(texts.size(), before + 4) << console.Output();
  size_t refused = texts.size();
  for (size_t k = before; k < texts.size(); ++k)
    if (texts[k].text.rfind("error: cannot set joint torques (", 0) == 0) refused = k;
  ASSERT_LT(refused, texts.size()) << console.Output();
  ASSERT_EQ(texts.size(), refused + 4) << console.Output();
  EXPECT_EQ(texts[refused + 1].text.rfind("error: cannot read position (", 0), 0u) << console.Output();
  ParseStatus(texts[refused + 2].text);
  EXPECT_EQ(texts[refused + 3].text, "\ndone.\n");
  EXPECT_EQ(console.Starting("[").size(), 3u);
  EXPECT_FALSE(sim.Open());
}

// Status lines come at most once per 0.1 s: however many there are, the n-th
// arrives more than (n - 1) · 0.1 s after the loop started.
TEST_F(JacobianTest, StatusLinesAreRateLimited) {
  SimDevice sim(33, 0.0);
  ScriptedConsole console;
  console.At(5, 'q');
  EXPECT_EQ(tools::RunJacobian(sim.Opener(), console), 0);
  const auto before = console.Starting("press BUTTON");
  const auto lines = console.Starting("[");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t n = 1; n < lines.size(); ++n)
    EXPECT_GT(lines[n].time - before[0].time, 0.1 * static_cast<double>(n)) << n;
}

// The real open, with no device here: the open error with the last error's
// text, one 2 s wait, exit code -1.
TEST_F(JacobianTest, AFailedOpenIsReportedAndFails) {
  ScriptedConsole console;
  EXPECT_EQ(tools::RunJacobian(tklOpen, console), -1);
  const std::string out = console.Output();
  const std::string error = "error: cannot open device (no device found)\n";
  EXPECT_EQ(out.substr(out.size() - error.size()), error) << out;
  EXPECT_EQ(console.Sleeps(), std::vector<double>{2.0});
}

TEST(JacobianProgram, WithoutADeviceItPrintsTheOpenErrorWaitsAndExits255) {
  tkltest::ExpectNoDeviceExit(PROGRAM, "Quorvex - Jacobian Usage Example");
}

}  // namespace
