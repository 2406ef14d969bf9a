// Moves, parking and tracking on a regulated simulated device: where the
// regulated set point is at each device time, when a move ends, what a
// refused move leaves, and that filtered tracking keeps to the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/numerics/tkrMotion.h"
#include "tests/robotic/support.h"
#include "tkrJoystick.h"
#include "tkrModel.h"

namespace {

struct Sample {
  double t;
  double pose[8];
  int32_t enc[8];
};

class Moves : public SimRobot {
 protected:
  void Run(int type) {
    Make(type);
    ASSERT_EQ(r_->Start(true), 0);
    Ticks(5);
  }
  // Device time and the regulated set point of one cycle, read together.
  Sample Now() {
    Sample s{};
    qxoHold state(S().stateLock);
    s.t = S().published.deviceTime;
    for (int k = 0; k < 8; ++k) s.pose[k] = S().published.regPose[k];
    for (int i = 0; i < 8; ++i) s.enc[i] = S().published.encTargets[i];
    return s;
  }
  double MoveEnd() {
    qxoHold state(S().stateLock);
    double end = 0.0;
    for (const AVPGenerator *p : {&S().translationGenerator->profile, &S().rotationGenerator->profile,
                                  &S().gripperGenerator->profile})
      if (!p->knotTimes.empty()) end = std::fmax(end, p->knotTimes.back());
    return end;
  }
  uint8_t PoseMask() { return r_->GetPoseMask(); }
};

// A Cartesian move: the set point at each device time is the generator's
// point of the straight line, the move ends on the profile's last break
// point, and the device then holds the goal (clamped to the box).
TEST_F(Moves, CartesianMoveFollowsItsProfileAndEndsOnTheGoal) {
  struct Case {
    const char *what;
    double offset[8];
    bool beyondBox;  // one coordinate's goal is far past the box
  } cases[] = {
      {"position only", {0.01, -0.005, 0.008, 0, 0, 0, 0, 0}, false},
      {"every coordinate", {-0.01, 0.004, 0.002, 0.1, -0.1, 0.2, 0.003, 0}, false},
      {"beyond the box", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"to where it is", {0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case &c : cases) {
    Run(104);
    const uint8_t mask = PoseMask();
    Sample start = Now();
    double goal[8];
    for (int k = 0; k < 8; ++k) goal[k] = start.pose[k] + (((mask >> k) & 1) ? c.offset[k] : 0.0);
    Model *model = S().model.get();
    if (c.beyondBox) {
      // Past the box on the first coordinate whose box edge the mechanism
      // reaches from here.
      bool found = false;
      for (int k = 0; k < 3 && !found; ++k)
        for (double sign : {1.0, -1.0}) {
          double edge[8];
          for (int j = 0; j < 8; ++j) edge[j] = start.pose[j];
          edge[k] = sign > 0 ? model->poseMax[k] : model->poseMin[k];
          int32_t enc[8];
          if (model->CartesianToEncoder(edge, enc) < 0) continue;
          goal[k] = edge[k] + sign * 5.0;
          found = true;
          break;
        }
      ASSERT_TRUE(found) << "no box edge reachable";
    }
    double want[8];
    for (int k = 0; k < 8; ++k)
      want[k] = ((mask >> k) & 1) ? std::fmin(model->poseMax[k], std::fmax(model->poseMin[k], goal[k]))
                                  : start.pose[k];
    ASSERT_EQ(r_->MoveTo(goal, false), 0) << c.what << " error " << tklErrorGetLast();
    const double end = MoveEnd();
    ASSERT_TRUE(Until([&] { return !r_->IsMoving(); })) << c.what;
    const Sample last = Now();
    EXPECT_GE(last.t, end - 1e-9) << c.what;
    for (int k = 0; k < 7; ++k) {
      if (!((mask >> k) & 1)) continue;
      // Holding, the set point is the pose of whole encoder counts.
      EXPECT_NEAR(last.pose[k], want[k], 2e-5) << c.what << " coordinate " << k;
    }
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD) << c.what;
    r_->Stop();
  }
}

TEST_F(Moves, AMoveEndsWithinOneStepOfItsLastBreakPoint) {
  Run(104);
  Sample start = Now();
  double goal[8];
  for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
  goal[0] += 0.01;
  // Watch the cycles from inside: one more cycle per tick waited.
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  const double end = MoveEnd();
  double lastMoving = -1.0, firstDone = -1.0;
  ASSERT_TRUE(Until([&] {
    qxoHold state(S().stateLock);  // the thread publishes time and flag under it
    const double t = S().published.deviceTime;
    if (S().flags.moving) lastMoving = t;
    else if (firstDone < 0) firstDone = t;
    return firstDone >= 0;
  }));
  // The time published with a cycle may be one step past the time it
  // evaluated the move at.
  EXPECT_LT(lastMoving, end + r_->GetSimulatedTimeStep() + 1e-9);
  EXPECT_GE(firstDone, end - 1e-9);
}

// A move of many device-seconds: without waiting, the call returns while
// the device moves; a move left for tracking no longer counts as moving.
TEST_F(Moves, ANonWaitingMoveReturnsWhileMovingAndAMoveLeftEnds) {
  Run(104);
  ASSERT_EQ(r_->SetParam(51, 0.00002, -1), 0);  // 500 s of device time for 1 cm
  Sample start = Now();
  double goal[8];
  for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
  goal[0] += 0.01;
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  EXPECT_TRUE(r_->IsMoving());
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_CART_MOVE);
  double here[8];
  ASSERT_EQ(r_->GetPoseRegulated(here), 0);
  ASSERT_GE(r_->Track(here), 0);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_CART_TRACK);
  EXPECT_FALSE(r_->IsMoving()) << "a move left for tracking is over";

  int32_t enc[8];
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  ASSERT_EQ(r_->SetParam(41, 0.05, -1), 0);  // 2000 s of device time for 100 counts
  enc[0] += 100;
  ASSERT_EQ(r_->MoveTo(enc, false), 0);
  EXPECT_TRUE(r_->IsMoving());
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_ENC_MOVE);
  ASSERT_EQ(r_->Hold(), 0);
  EXPECT_FALSE(r_->IsMoving());
}

// A waiting move that regulation leaves before its end (another thread
// puts the device idle, the controller's forces go off) did not arrive:
// it fails with error 19 instead of reporting success.
TEST_F(Moves, AWaitingMoveLeftBeforeItsEndFails) {
  for (bool forcesOff : {false, true}) {
    SCOPED_TRACE(forcesOff ? "forces off" : "idle");
    Run(104);
    ASSERT_EQ(r_->SetParam(51, 0.00002, -1), 0);  // 500 s of device time for 1 cm
    ASSERT_EQ(r_->SetParam(41, 0.05, -1), 0);     // 2000 s for 100 counts
    for (bool cartesian : {true, false}) {
      double pose[8];
      int32_t enc[8];
      ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
      ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
      pose[0] += 0.01;
      enc[0] += 100;
      int result = 0, error = 0;
      std::thread mover([&] {
        result = cartesian ? r_->MoveTo(pose, true) : r_->MoveTo(enc, true);
        error = tklErrorGetLast();
      });
      ASSERT_TRUE(Until([&] { return r_->IsMoving(); }));
      if (forcesOff)
        ASSERT_EQ(dev_->SetFrcEnabled(false), 0);
      else
        ASSERT_EQ(r_->Idle(), 0);
      mover.join();
      EXPECT_EQ(result, -1) << cartesian;
      EXPECT_EQ(error, TKL_NOT_ENABLED) << cartesian;
      EXPECT_TRUE(r_->IsRunning());
      ASSERT_EQ(r_->Hold(), 0);  // forces back on, holding
    }
    r_->Stop();
  }
}

TEST_F(Moves, AWaitingMoveReturnsOnceItEnded) {
  Run(104);
  Sample start = Now();
  double goal[8];
  for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
  goal[2] -= 0.01;
  ASSERT_EQ(r_->MoveTo(goal, true), 0);
  EXPECT_FALSE(r_->IsMoving());
  EXPECT_GE(Now().t, MoveEnd() - 1e-9);
  EXPECT_NEAR(Now().pose[2], goal[2], 2e-5);
}

// A profile that cannot be planned refuses the move with error 14 before
// anything changes: mode, moving, the track target and every generator.
TEST_F(Moves, UnplannableMovesAreRefusedAndChangeNothing) {
  struct Case {
    const char *what;
    int param;  // limit set to 0
    int coordinate;  // moved by the goal
  } cases[] = {
      {"translation acceleration", 50, 0}, {"translation velocity", 51, 1},
      {"translation jerk", 52, 2},         {"rotation velocity", 61, 3},
      {"gripper acceleration", 70, 6},
  };
  for (const Case &c : cases) {
    Run(104);
    if (!((PoseMask() >> c.coordinate) & 1)) continue;
    ASSERT_EQ(r_->SetParam(c.param, 0.0, -1), 0) << c.what;
    Sample start = Now();
    double goal[8];
    for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
    goal[c.coordinate] += 0.005;
    const TranslationGenerator t0 = *S().translationGenerator;
    const RotationGenerator r0 = *S().rotationGenerator;
    const GripperGenerator g0 = *S().gripperGenerator;
    double target0[8];
    for (int k = 0; k < 8; ++k) target0[k] = S().commands.cartTrackTarget[k];
    const int mode = S().flags.mode;

    // The park, joystick and constraint approaches move the position alone.
    for (int attempt = 0; attempt < (c.coordinate < 3 ? 4 : 1); ++attempt) {
      tklSetError(0);
      const int result = attempt == 0   ? r_->MoveTo(goal, true)
                         : attempt == 1 ? r_->Park(true)
                         : attempt == 2 ? r_->Joystick3D(goal)
                                        : r_->ConstrainPoint(goal);
      EXPECT_EQ(result, -1) << c.what << " attempt " << attempt;
      EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << c.what << " attempt " << attempt;
    }
    EXPECT_EQ(S().flags.mode.load(), mode) << c.what;
    EXPECT_FALSE(r_->IsMoving()) << c.what;
    EXPECT_EQ(S().joystick, nullptr) << c.what;
    EXPECT_EQ(S().constraint, nullptr) << c.what;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(S().commands.cartTrackTarget[k], target0[k]) << c.what;
    EXPECT_EQ(S().translationGenerator->pathLength, t0.pathLength) << c.what;
    EXPECT_EQ(S().translationGenerator->moveStart, t0.moveStart) << c.what;
    EXPECT_EQ(S().translationGenerator->profile.knotTimes, t0.profile.knotTimes) << c.what;
    EXPECT_EQ(S().rotationGenerator->origin[0], r0.origin[0]) << c.what;
    EXPECT_EQ(S().gripperGenerator->span, g0.span) << c.what;
    r_->Stop();
  }
}

TEST_F(Moves, ALimitSetToZeroDuringAMoveEndsIt) {
  Run(104);
  const int params[] = {50, 51, 52};
  for (int param : params) {
    Sample start = Now();
    double goal[8];
    for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
    goal[2] += 0.01;
    // Slow (500 s of device time): still moving below, however late the
    // test thread runs.
    ASSERT_EQ(r_->SetParam(51, 0.00002, -1), 0);
    ASSERT_EQ(r_->SetParam(50, 1, -1), 0);
    ASSERT_EQ(r_->SetParam(52, 1, -1), 0);
    ASSERT_EQ(r_->MoveTo(goal, false), 0);
    Ticks(3);
    ASSERT_TRUE(r_->IsMoving()) << param;
    ASSERT_EQ(r_->SetParam(param, 0.0, -1), 0);
    EXPECT_TRUE(Until([&] { return !r_->IsMoving(); })) << param << ": the move never ends";
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD) << param;
  }
}

TEST_F(Moves, AnEncoderMoveEndsWhenALimitIsSetToZero) {
  Run(104);
  const uint8_t reg = r_->GetRegMask();
  for (int param : {40, 41, 42}) {
    ASSERT_EQ(r_->SetParam(40, 20000, -1), 0);
    // The simulated device runs as fast as it can, so the move must last
    // far more ticks (400 s of device time) than a descheduled test thread
    // can miss before the limit is cleared below.
    ASSERT_EQ(r_->SetParam(41, 0.05, -1), 0);
    ASSERT_EQ(r_->SetParam(42, 200000, -1), 0);
    int32_t goal[8];
    ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
    for (int i = 0; i < 8; ++i)
      if ((reg >> i) & 1) goal[i] += (i % 2 ? 20 : -20);
    ASSERT_EQ(r_->MoveTo(goal, false), 0) << param;
    Ticks(3);
    ASSERT_TRUE(r_->IsMoving()) << param;
    ASSERT_EQ(r_->SetParam(param, 0.0, -1), 0);
    EXPECT_TRUE(Until([&] { return !r_->IsMoving(); })) << param << ": the move never ends";
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD) << param;

    // Standing still needs no plan, whatever the limits: a waiting move
    // to where the device stands ends at once.
    int32_t here[8];
    ASSERT_EQ(r_->GetEncodersRegulated(here), 0);
    EXPECT_EQ(r_->MoveTo(here, true), 0) << param;
    EXPECT_FALSE(r_->IsMoving()) << param;
    int32_t after[8];
    ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
    for (int i = 0; i < 8; ++i) {
      if ((reg >> i) & 1) {
        EXPECT_EQ(after[i], here[i]) << param << " axis " << i;
      }
    }
  }
}

TEST_F(Moves, ParkReachesTheParkPose) {
  Run(104);
  double park[8];
  ASSERT_EQ(r_->GetParkPose(park), 0);
  ASSERT_EQ(r_->Park(true), 0);
  const Sample s = Now();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.pose[k], park[k], 2e-5) << k;
}

TEST_F(Moves, CommandsAreRefusedWhileAProcedureOwnsTheDevice) {
  Run(104);
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  int32_t enc[8];
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  S().flags.inUse = true;
  EXPECT_EQ(r_->MoveTo(pose, false, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_IN_USE);
  EXPECT_EQ(r_->Track(pose, false), -1);
  EXPECT_EQ(r_->Track(enc, false), -1);
  EXPECT_EQ(r_->Park(false), -1);
  EXPECT_EQ(r_->Joystick3D(pose), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_IN_USE);
  EXPECT_EQ(r_->MoveTo(pose, true, true), 0) << "a procedure's own move goes through";
  S().flags.inUse = false;
  r_->Stop();
  EXPECT_EQ(r_->MoveTo(pose, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_EQ(r_->EnableFilter(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
}

// ------------------------------------------------------------ tracking

TEST_F(Moves, TrackingTheSameTargetTwiceReplansNothing) {
  Run(104);
  ASSERT_EQ(r_->EnableFilter(true), 0);
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  pose[0] += 0.01;
  ASSERT_GE(r_->Track(pose), 0);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_CART_TRACK);
  ASSERT_GE(r_->Track(pose), 0);  // the first plan
  const double start0 = S().translationFilter->profiles[0].startTime;
  const std::vector<double> knots = S().translationFilter->profiles[0].knotTimes;
  ASSERT_GE(r_->Track(pose), 0);
  EXPECT_EQ(S().translationFilter->profiles[0].startTime, start0);
  EXPECT_EQ(S().translationFilter->profiles[0].knotTimes, knots);
}

// The regulated set points of a filtered step, sampled at whatever cycles
// the test thread sees: divided differences of the first, second and third
// order over samples are the velocity, half the acceleration and a sixth of
// the jerk somewhere between them, so they stay within Vmax, Amax / 2 and
// Jerk / 6 when the set points keep to the limits.
TEST_F(Moves, AFilteredCartesianStepKeepsToTheFilterLimits) {
  Run(104);
  // A slow step (10 s of device time), so that the caller's samples see
  // it even when the machine is busy.
  const double amax = 0.5, vmax = 0.001, jerk = 10;
  ASSERT_EQ(r_->SetParam(90, amax, -1), 0);
  ASSERT_EQ(r_->SetParam(91, vmax, -1), 0);
  ASSERT_EQ(r_->SetParam(92, jerk, -1), 0);
  ASSERT_EQ(r_->EnableFilter(true), 0);
  double target[8];
  ASSERT_EQ(r_->GetPoseRegulated(target), 0);
  const Sample start = Now();
  target[0] += 0.01;
  target[1] -= 0.01;
  std::vector<Sample> samples;
  samples.push_back(start);
  ASSERT_TRUE(Until([&] {
    EXPECT_GE(r_->Track(target), 0);
    const Sample s = Now();
    if (s.t > samples.back().t) samples.push_back(s);
    return std::fabs(s.pose[0] - target[0]) < 1e-9 && std::fabs(s.pose[1] - target[1]) < 1e-9;
  }));
  ASSERT_GT(samples.size(), 3u);
  const double bound[4] = {0.0, vmax, amax / 2, jerk / 6};
  for (int k = 0; k < 2; ++k) {
    for (size_t i = 3; i < samples.size(); ++i) {
      // Divided differences over samples i-3 .. i, order 1 to 3.
      double d[4];
      for (int j = 0; j < 4; ++j) d[j] = samples[i - 3 + j].pose[k];
      for (int order = 1; order <= 3; ++order) {
        for (int j = 3; j >= order; --j) {
          d[j] = (d[j] - d[j - 1]) / (samples[i - 3 + j].t - samples[i - 3 + j - order].t);
          ASSERT_LE(std::fabs(d[j]), bound[order] * (1 + 1e-6) + 1e-6)
              << "coordinate " << k << " sample " << i - 3 + j << " order " << order;
        }
      }
    }
  }
}

TEST_F(Moves, AFilteredEncoderTrackKeepsToItsVelocityWithinACount) {
  Run(104);
  const double vmax = 4000;
  ASSERT_EQ(r_->SetParam(80, 20000, -1), 0);
  ASSERT_EQ(r_->SetParam(81, vmax, -1), 0);
  ASSERT_EQ(r_->SetParam(82, 200000, -1), 0);
  ASSERT_EQ(r_->EnableFilter(true), 0);
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  const uint8_t reg = r_->GetRegMask();
  int32_t want[8];
  for (int i = 0; i < 8; ++i) {
    if ((reg >> i) & 1) target[i] += (i % 2 ? 300 : -250);
    want[i] = std::min(r_->GetEncMax(i), std::max(r_->GetEncMin(i), target[i]));
  }
  std::vector<Sample> samples{Now()};
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(r_->Track(target), 0);
    const Sample s = Now();
    if (s.t > samples.back().t) samples.push_back(s);
    for (int i = 0; i < 8; ++i)
      if (((reg >> i) & 1) && std::abs(s.enc[i] - want[i]) > 1) return false;
    return true;
  }));
  for (size_t n = 1; n < samples.size(); ++n)
    for (int i = 0; i < 8; ++i) {
      if (!((reg >> i) & 1)) continue;
      const double dt = samples[n].t - samples[n - 1].t;
      EXPECT_LE(std::abs(samples[n].enc[i] - samples[n - 1].enc[i]), vmax * dt * (1 + 1e-9) + 1)
          << "axis " << i << " sample " << n;
    }
}

// A preset while a filtered encoder track stands on its target: the filter
// goes on in the new counts, so the preset axis keeps its place instead of
// running back to where its old counts were.
TEST_F(Moves, AFilteredEncoderTrackFollowsAPreset) {
  Run(104);
  ASSERT_EQ(r_->SetParam(80, 20000, -1), 0);
  ASSERT_EQ(r_->SetParam(81, 4000, -1), 0);
  ASSERT_EQ(r_->SetParam(82, 200000, -1), 0);
  ASSERT_EQ(r_->EnableFilter(true), 0);
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  const uint8_t reg = r_->GetRegMask();
  int axis = 0;
  while (axis < 8 && !((reg >> axis) & 1)) ++axis;
  ASSERT_LT(axis, 8);
  target[axis] += 200;
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(r_->Track(target), 0);
    return std::abs(Now().enc[axis] - target[axis]) <= 1;  // truncated to counts
  }));

  int32_t measured[8], preset[8] = {};
  ASSERT_EQ(r_->GetEncoders(measured), 0);
  const int32_t offset = 1000;
  preset[axis] = measured[axis] + offset;
  ASSERT_EQ(r_->Preset(preset, static_cast<uint8_t>(1u << axis)), 0);
  ASSERT_EQ(S().flags.mode.load(), TKR_MODE_ENC_TRACK);
  // The measured count moves by a few counts between its reading and the
  // preset's cycle: the place is known to within that.
  const int32_t place = target[axis] + offset;
  for (int n = 0; n < 200; ++n) {
    ASSERT_NEAR(Now().enc[axis], place, 20) << "tick " << n;
    r_->WaitForTick();
  }
  ASSERT_TRUE(r_->IsRunning()) << r_->GetStopReason();
}

// Filtering switched back on while tracking starts from where the set
// point is, in Cartesian and in encoder tracking: the filters' plans from
// before filtering went off are stale and must not pull the set point back.
TEST_F(Moves, FilteringSwitchedOnAgainStartsFromThePresentSetPoint) {
  Run(104);
  // Quick filters: the steps below take a fraction of a device-second.
  for (int id : {90, 91, 92}) ASSERT_EQ(r_->SetParam(id, 10, -1), 0);
  ASSERT_EQ(r_->SetParam(80, 20000, -1), 0);
  ASSERT_EQ(r_->SetParam(81, 20000, -1), 0);
  ASSERT_EQ(r_->SetParam(82, 200000, -1), 0);
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  ASSERT_EQ(r_->EnableFilter(true), 0);
  pose[0] += 0.004;
  ASSERT_TRUE(Until([&] {
    EXPECT_GE(r_->Track(pose), 0);
    return std::fabs(Now().pose[0] - pose[0]) < 1e-5;  // the plan's tolerance
  }));
  ASSERT_EQ(r_->EnableFilter(false), 0);
  pose[0] -= 0.008;  // unfiltered: the set point goes there at once
  ASSERT_GE(r_->Track(pose), 0);
  ASSERT_TRUE(Until([&] { return std::fabs(Now().pose[0] - pose[0]) < 1e-9; }));
  ASSERT_EQ(r_->EnableFilter(true), 0);
  for (int n = 0; n < 50; ++n) {
    ASSERT_GE(r_->Track(pose), 0);
    // Within the plan's tolerance: the stale plan lies 8 mm away.
    ASSERT_NEAR(Now().pose[0], pose[0], 2e-5) << "tick " << n;
  }

  int32_t enc[8];
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  enc[1] += 300;
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(r_->Track(enc), 0);
    return std::abs(Now().enc[1] - enc[1]) <= 1;
  }));
  ASSERT_EQ(r_->EnableFilter(false), 0);
  enc[1] -= 600;
  ASSERT_EQ(r_->Track(enc), 0);
  ASSERT_TRUE(Until([&] { return Now().enc[1] == enc[1]; }));
  ASSERT_EQ(r_->EnableFilter(true), 0);
  for (int n = 0; n < 50; ++n) {
    ASSERT_EQ(r_->Track(enc), 0);
    ASSERT_LE(std::abs(Now().enc[1] - enc[1]), 1) << "tick " << n;
  }
}

TEST_F(Moves, UnfilteredTargetsReachTheRegulationClampedToTheBox) {
  Run(104);
  double target[8];
  ASSERT_EQ(r_->GetPoseRegulated(target), 0);
  target[0] += 0.002;
  target[2] = 9.0;  // beyond the box
  ASSERT_GE(r_->Track(target), 0);
  Ticks(3);
  const Sample s = Now();
  EXPECT_NEAR(s.pose[0], target[0], 1e-6);
  EXPECT_NEAR(s.pose[2], r_->GetPoseMax(2), 1e-6);
}

TEST_F(Moves, CoordinatesThatAreNotNumbersKeepTheirPresentValues) {
  Run(104);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Sample start = Now();
  double goal[8];
  for (int k = 0; k < 8; ++k) goal[k] = start.pose[k];
  goal[0] = nan;
  goal[1] += 0.003;
  ASSERT_EQ(r_->MoveTo(goal, true), 0);
  Sample s = Now();
  EXPECT_NEAR(s.pose[0], start.pose[0], 2e-5);
  EXPECT_NEAR(s.pose[1], goal[1], 2e-5);
  for (bool filtered : {false, true}) {
    ASSERT_EQ(r_->EnableFilter(filtered), 0);
    double target[8];
    for (int k = 0; k < 8; ++k) target[k] = s.pose[k];
    target[2] = nan;
    ASSERT_GE(r_->Track(target), 0);
    Ticks(5);
    const Sample t = Now();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.pose[k], s.pose[k], 2e-5) << filtered << " " << k;
  }
}

TEST_F(Moves, EncoderTargetsAreClampedToTheEncoderLimits) {
  Run(104);
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  const uint8_t reg = r_->GetRegMask();
  int first = -1;
  for (int i = 0; i < 8 && first < 0; ++i)
    if ((reg >> i) & 1) first = i;
  ASSERT_GE(first, 0);
  target[first] = INT32_MAX;
  ASSERT_EQ(r_->Track(target), 0);
  Ticks(3);
  EXPECT_EQ(Now().enc[first], r_->GetEncMax(first));
}

TEST_F(Moves, TrackingGivesUpWhenRegulationKeepsLeavingTheMode) {
  Run(104);
  ASSERT_EQ(dev_->SetFrcEnabled(false), 0);
  ASSERT_TRUE(Until([&] { return S().flags.mode == TKR_MODE_FORCE; }));
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  int32_t enc[8];
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  tklSetError(0);
  EXPECT_EQ(r_->Track(pose), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_EQ(r_->Track(enc), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_TRUE(r_->IsRunning());
}

}  // namespace
