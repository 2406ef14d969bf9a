// The desk's haptic scenes on simulated devices.
#include <gtest/gtest.h>

#include <cmath>

#include "Scenes.h"
#include "support/FakeRobot.h"
#include "tkl.h"

namespace {

struct Sim {
  TKL d;
  explicit Sim(int type) {
    EXPECT_EQ(d.Simulate(type), 0);
    d.SetGravity(false, 0);
    d.SetTimeGuard(0);
    // Initialised where it stands, so that it reports the counts it is given.
    int32_t enc[8];
    d.GetRawEnc(enc);
    EXPECT_EQ(d.Preset(enc, 0xFF), 0);
  }
  // Sets all eight coordinates, so each call also puts the wrist angles and the gripper back to
  // zero.
  void MoveTo(double x, double y, double z) {
    double pos[8] = {x, y, z, 0, 0, 0, 0, 0};
    d.SimulateSetPos(pos);
  }
};

// Covers the translational part f[0] to f[2] only; wrist torques and the gripper force f[6] are
// checked apart.
double Norm(const double *f) { return std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]); }

TEST(BaseScene, LatchWithholdsThePushUntilTheCursorHasLeftTheSphere) {
  Sim s(33);
  tkltest::FakeRobot robot(&s.d);
  // The latch is a global that outlives a test, so each test sets the state it starts from.
  renderbase::FrcUnsafe = true;  // as at program start
  double f[7];

  s.MoveTo(0, 0, 0);  // the workspace centre
  initBaseHaptics(&robot);
  renderBaseHaptics(&s.d, f);
  for (double v : f) EXPECT_EQ(v, 0.0);  // no force, and never NaN at r = 0
  EXPECT_TRUE(renderbase::FrcUnsafe);

  s.MoveTo(0.022, 0, 0);  // still inside: latched
  renderBaseHaptics(&s.d, f);
  EXPECT_EQ(Norm(f), 0.0);

  s.MoveTo(0.05, 0, 0);  // out: the latch clears
  renderBaseHaptics(&s.d, f);
  EXPECT_EQ(Norm(f), 0.0);
  EXPECT_FALSE(renderbase::FrcUnsafe);

  s.MoveTo(0.022, 0, 0);  // back in: 5000 N/m over 10 mm, outwards
  renderBaseHaptics(&s.d, f);
  // The expected force comes from the position the device reports, not the one commanded.
  // Nominally it is 5000 * (0.032 - 0.022) = 50 N, and the 1 N tolerance allows the two positions
  // to differ by 0.2 mm.
  double p[8];
  s.d.GetOpPos(p);
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  EXPECT_NEAR(Norm(f), 5000 * (0.032 - r), 1e-6);
  EXPECT_NEAR(Norm(f), 50, 1.0);
  EXPECT_GT(f[0], 0);
  for (int i = 3; i < 7; ++i) EXPECT_EQ(f[i], 0.0);
  {
    // The braces release the mutex before the next render call.
    std::lock_guard<std::mutex> hold(renderbase::Lock);
    EXPECT_NEAR(renderbase::Pos[0], p[0], 1e-12);
  }

  // Only NaN is ruled out here, since at r = 0 there is no outward direction to push in.
  s.MoveTo(0, 0, 0);  // the centre again, unlatched: still no NaN
  renderBaseHaptics(&s.d, f);
  for (double v : f) EXPECT_FALSE(std::isnan(v));
}

TEST(BaseScene, StartingInsideSetsTheLatchAgain) {
  Sim s(33);
  tkltest::FakeRobot robot(&s.d);
  renderbase::FrcUnsafe = false;
  s.MoveTo(0.01, 0, 0);
  initBaseHaptics(&robot);
  EXPECT_TRUE(renderbase::FrcUnsafe);
  EXPECT_TRUE(s.d.GetFrcEnabled(false));
}

// The profile is flat at 0.015 from z = 0 down to -0.02 and tapers linearly to nothing at 0.04 and
// -0.06, so halfway along either taper, at 0.02 or -0.04, it is 0.0075.
TEST(GripperScene, SpindleRadius) {
  struct Case {
    double z, r;
  } cases[] = {{0.05, 0}, {0.04, 0}, {0.02, 0.0075}, {0.0, 0.015}, {-0.01, 0.015},
               {-0.02, 0.015}, {-0.04, 0.0075}, {-0.06, 0}, {-0.07, 0}};
  for (const Case &c : cases) EXPECT_NEAR(rendergripper::SpindleRadius(c.z), c.r, 1e-12) << c.z;
}

TEST(GripperScene, LeftHandedDeviceFeelsTheOppositeSqueeze) {
  double squeeze[2];
  const int types[2] = {104, 105};
  for (int k = 0; k < 2; ++k) {
    Sim s(types[k]);
    s.MoveTo(0, 0, -0.01);  // the spindle's widest part, fingers closed on it
    rendergripper::FrcUnsafe = false;
    double f[7];
    renderGripperHaptics(&s.d, f);
    squeeze[k] = f[6];
    // The device stands on the spindle's axis (x = y = 0), so there is no sideways force.
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], 0.0);
  }
  EXPECT_GT(squeeze[0], 0);
  EXPECT_LT(squeeze[1], 0);
  EXPECT_NEAR(squeeze[0], -squeeze[1], 1e-6);
}

TEST(GripperScene, NoSqueezeAboveOrBelowTheSpindle) {
  Sim s(104);
  // One height beyond each tip of the spindle, which spans -0.06 to 0.04.
  for (double z : {0.05, -0.07}) {
    s.MoveTo(0, 0, z);
    rendergripper::FrcUnsafe = false;
    double f[7];
    renderGripperHaptics(&s.d, f);
    EXPECT_EQ(f[6], 0.0) << z;
  }
}

TEST(WristScene, SpringAndDamperHoldTheJoints) {
  Sim s(104);
  double f[7];
  s.MoveTo(0, 0, 0);
  renderWristHaptics(&s.d, f);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(f[i], 0.0, 1e-9) << i;

  double pos[8] = {0, 0, 0, 0.2, 0, 0, 0, 0};
  // The same pose one second apart gives zero velocity, so the damper adds nothing and the spring
  // alone remains: about -0.6 * 0.2 = -0.12.
  s.d.SimulateSetPos(pos, 10.0);
  s.d.SimulateSetPos(pos, 11.0);  // at rest there
  renderWristHaptics(&s.d, f);
  double p[8];
  s.d.GetOpPos(p);
  EXPECT_NEAR(f[3], -0.6 * p[3], 1e-3);
  EXPECT_LT(f[3], 0);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(f[6], 0.0);
}

TEST(WristScene, EntryMovesTheWristToItsStartPoseThenHoldsUnderGravity) {
  Sim s(114);
  tkltest::FakeRobot robot(&s.d);
  initWristHaptics(&robot);
  const auto target = robot.LastMoveTarget();
  ASSERT_EQ(target.size(), 8u);
  EXPECT_EQ(target[3], 0.0);
  EXPECT_EQ(target[4], 0.0);
  EXPECT_NEAR(target[5], -M_PI / 2, 1e-12);
  EXPECT_EQ(robot.Calls().back(), "Stop(keep)");

  Sim base(33);  // no active wrist: nothing moves
  tkltest::FakeRobot still(&base.d);
  initWristHaptics(&still);
  EXPECT_TRUE(still.Calls().empty());
}

TEST(WristScene, AMoveThatNeverEndsIsGivenUp) {
  Sim s(104);
  tkltest::FakeRobot robot(&s.d);
  // The fake's move never finishes, so only the time-out inside initWristHaptics can end the wait;
  // the robot must still be stopped as after a completed move.
  robot.movesForever = true;
  initWristHaptics(&robot);  // returns after the time-out
  EXPECT_EQ(robot.Calls().back(), "Stop(keep)");
}

}  // namespace
