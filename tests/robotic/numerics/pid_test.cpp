// Encoder PID controller and the plain device model, as tables of inputs
// and the commands and states they give.
#include "tkrControllerPID.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "haptic/core/tklError.h"
#include "tklc.h"
#include "tkrModel.h"

namespace {

using quorvex::controllerPID;

// Drives the controller with made-up times and encoder counts and compares the motor commands, so
// no device is needed. A motion normally runs initGoto with the start time and counts, then
// updateGoto with the target, then computeGoto with the current time and counts. The command is
// the motor zero value minus the sum of PID output and gravity offset, so a positive error lowers
// it: error 100 with Kp 2 gives 2048 - 200 = 1848. The last test covers the plain model, whose
// conversions fail.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A model whose gravity conversion answers fixed commands, or fails.
struct GravityModel : Model {
  int result = 0;
  uint16_t command[8] = {2000, 2010, 2020, 2030, 2040, 2050, 2060, 2070};
  int32_t seen[8] = {};
  int GravityMotor(int32_t enc[8], uint16_t motor[8]) override {
    // Recorded before the failure branch, so a test can check the counts asked about even when the
    // conversion fails.
    for (int i = 0; i < 8; ++i) seen[i] = enc[i];
    if (result < 0) return tklFail(6);
    for (int i = 0; i < 8; ++i) motor[i] = command[i];
    return result;
  }
};

void Fill(int32_t *a, int32_t v) {
  for (int i = 0; i < 8; ++i) a[i] = v;
}

// One step on every axis from rest with target - counts = error, at dt
// after initGoto, derivative off.
struct Step {
  controllerPID pid;
  uint16_t motor[8];
  Step(double error, double dt) {
    int32_t zero[8] = {};
    pid.initGoto(0.0, zero, true);
    pid.setParam(13, 0.0, -1);
    int32_t goal[8];
    Fill(goal, static_cast<int32_t>(error));
    pid.updateGoto(goal, nullptr);
    for (auto &m : motor) m = 0xBEEF;
    pid.computeGoto(dt, zero, motor);
  }
};

TEST(ControllerPID, DefaultsAndIntegratorLimits) {
  controllerPID pid;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pid.MotorZeroVal[i], 2048);
    EXPECT_EQ(pid.MotorValMax[i], 2047);
    EXPECT_DOUBLE_EQ(pid.getParam(11, i), 4.0);
    EXPECT_DOUBLE_EQ(pid.getParam(12, i), 2.0);
    EXPECT_DOUBLE_EQ(pid.getParam(13, i), 0.05);
    EXPECT_DOUBLE_EQ(pid.getParam(14, i), 500.0);
    // MaxI / Ki = 500 / 2, the integrator value at which the integral term reaches MaxI.
    EXPECT_DOUBLE_EQ(pid.integratorLimit[i], 250.0);
  }
  EXPECT_EQ(pid.mask, 0xFF);
  EXPECT_DOUBLE_EQ(pid.getParam(15, 3), 0.015);
}

// The integrator grows by error times dt: 10 x 0.5 = 5, which Ki 10 turns into 50 on top of the
// proportional 10. In the clamped row 1000 x 1 is cut to 500 / 10 = 50. With ratio 0.5 the output
// stops at 2047 x 0.5 = 1023.5 and the command loses its fraction: 2048 - 1023.5 gives 1024, 2048
// + 1023.5 gives 3071.
TEST(ControllerPID, StepTable) {
  // (gains, ratio, error, dt) -> command of axis 0 and its integrator.
  struct Case {
    const char *what;
    double kp, ki, ratio, error, dt;
    int command;
    double integrator;
  } cases[] = {
      {"proportional only", 2, 0, 1, 100, 0.001, 2048 - 200, 0},
      {"negative error raises", 2, 0, 1, -100, 0.001, 2048 + 200, 0},
      {"integral accumulates", 1, 10, 1, 10, 0.5, 2048 - 10 - 50, 5},
      {"integrator clamped to MaxI/Ki", 0, 10, 1, 1000, 1.0, 2048 - 500, 50},
      {"ratio 0.5, large positive error", 4, 2, 0.5, 1e6, 0.001, 1024, 0},
      {"ratio 0.5, large negative error", 4, 2, 0.5, -1e6, 0.001, 3071, 0},
      // back-calculation: P 1900 leaves 147 for the integral term; Ki 100 x
      // the integrator at its limit 5 is too much, so it is cut to 1.47.
      {"back-calculation at hi", 19, 100, 1, 100, 0.2, 1, 1.47},
      {"back-calculation at lo", 19, 100, 1, -100, 0.2, 4095, -1.47},
      {"Ki zero leaves the integrator", 0, 0, 1, 1000, 1.0, 2048, 0},
      {"negative gains", -2, 0, 1, 100, 0.001, 2048 + 200, 0},
  };
  for (const Case &c : cases) {
    controllerPID pid;
    int32_t zero[8] = {};
    pid.initGoto(0.0, zero, true);
    pid.setParam(11, c.kp, -1);
    pid.setParam(12, c.ki, -1);
    pid.setParam(13, 0.0, -1);
    pid.setParam(2, c.ratio, -1);
    int32_t goal[8];
    Fill(goal, static_cast<int32_t>(c.error));
    pid.updateGoto(goal, nullptr);
    uint16_t motor[8] = {};
    EXPECT_EQ(pid.computeGoto(c.dt, zero, motor), 0);
    EXPECT_EQ(motor[0], c.command) << c.what;
    EXPECT_NEAR(pid.integrator[0], c.integrator, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(pid.lastTime, c.dt) << c.what;
  }
}

TEST(ControllerPID, SaturatingProportionalTermZeroesTheIntegrator) {
  controllerPID pid;
  int32_t zero[8] = {};
  pid.initGoto(0.0, zero, true);
  pid.setParam(13, 0.0, -1);
  int32_t goal[8];
  Fill(goal, 10);
  pid.updateGoto(goal, nullptr);
  uint16_t motor[8];
  pid.computeGoto(1.0, zero, motor);  // integrator 10, command 2048 - 40 - 20
  EXPECT_EQ(motor[0], 1988);
  EXPECT_DOUBLE_EQ(pid.integrator[0], 10.0);
  Fill(goal, 1000);  // P alone 4000 > 2047
  pid.updateGoto(goal, nullptr);
  pid.computeGoto(1.001, zero, motor);
  EXPECT_EQ(motor[0], 1);
  // The 10 gathered in the first step is dropped, not held, so no stored integral term keeps
  // pushing once the error shrinks.
  EXPECT_EQ(pid.integrator[0], 0.0);
}

TEST(ControllerPID, CommandNeverWrapsWithRatioAboveOne) {
  // Zero 32768 and half range 32767: a ratio of 2 asks for twice the range;
  // the command stops at the range's end instead of wrapping round.
  struct Case {
    double error;
    int command;
  } cases[] = {{1e6, 1}, {-1e6, 65535}, {0, 32768}};
  for (const Case &c : cases) {
    controllerPID pid;
    pid.setParam(0, 32768, -1);
    pid.setParam(1, 32767, -1);
    // 32767 x 2 = 65534 would put 32768 - 65534 below zero, which a uint16_t cannot hold. The
    // output is held to the half range instead, giving 32768 - 32767 = 1 and 32768 + 32767 =
    // 65535.
    pid.setParam(2, 2.0, -1);
    int32_t zero[8] = {};
    pid.initGoto(0.0, zero, true);
    int32_t goal[8];
    Fill(goal, static_cast<int32_t>(c.error));
    pid.updateGoto(goal, nullptr);
    uint16_t motor[8];
    pid.computeGoto(0.001, zero, motor);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(motor[i], c.command) << c.error;
  }
}

TEST(ControllerPID, ErrorBeyondThirtyTwoBitsKeepsItsSign) {
  // The plain model's encoder range spans almost 2^32 counts.
  controllerPID pid;
  int32_t enc[8];
  Fill(enc, -2147483647);
  pid.initGoto(0.0, enc, true);
  int32_t goal[8];
  // The error is 2147483647 + 2147483647 = 4294967294. Wrapped to 32 bits it would be -2 and drive
  // the axis the other way.
  Fill(goal, 2147483647);
  pid.updateGoto(goal, nullptr);
  uint16_t motor[8];
  pid.computeGoto(0.001, enc, motor);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(motor[i], 1) << i;  // full output towards the target
}

TEST(ControllerPID, NonFiniteGainsCommandZeroOutput) {
  for (double gain : {kNaN, kInf, -kInf}) {
    controllerPID pid;
    pid.setParam(11, gain, -1);
    int32_t zero[8] = {};
    pid.initGoto(0.0, zero, true);
    int32_t goal[8];
    // Zero times an infinite gain is NaN as well. Converting NaN to an integer is undefined in
    // C++, so it has to be caught before the command is formed.
    Fill(goal, 0);
    pid.updateGoto(goal, nullptr);
    uint16_t motor[8];
    pid.computeGoto(0.001, zero, motor);
    for (int i = 0; i < 8; ++i) EXPECT_LE(std::abs(motor[i] - 2048), 2047) << gain;
    EXPECT_EQ(motor[0], 2048) << gain;  // Kp x 0 is not a number
  }
}

TEST(ControllerPID, AxesOutsideTheMaskAreNotTouched) {
  controllerPID pid;
  int32_t zero[8] = {};
  pid.initGoto(0.0, zero, true);
  int32_t goal[8];
  Fill(goal, 10);
  pid.updateGoto(goal, nullptr);
  uint16_t motor[8];
  pid.computeGoto(1.0, zero, motor);
  ASSERT_DOUBLE_EQ(pid.integrator[5], 10.0);
  pid.setMask(0x1F);
  // 0xBEEF is 48879, beyond the 1 to 4095 that 2048 +/- 2047 can give, so an untouched axis cannot
  // be mistaken for a written one.
  for (auto &m : motor) m = 0xBEEF;
  pid.computeGoto(2.0, zero, motor);
  for (int i = 0; i < 5; ++i) EXPECT_NE(motor[i], 0xBEEF) << i;
  for (int i = 5; i < 8; ++i) {
    EXPECT_EQ(motor[i], 0xBEEF) << i;
    EXPECT_DOUBLE_EQ(pid.integrator[i], 10.0) << i;
  }
  EXPECT_DOUBLE_EQ(pid.integrator[0], 20.0);
}

TEST(ControllerPID, SetMaskZeroesOnlyEnteringAxes) {
  controllerPID pid;
  pid.setMask(0x07);
  for (int i = 0; i < 8; ++i) pid.integrator[i] = i + 1.0;
  // Only bit 3 is new. Axes 0 to 2 were already in and axes 4 to 7 stay out, so both groups keep
  // their values.
  pid.setMask(0x0F);
  const double want[8] = {1, 2, 3, 0, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pid.integrator[i], want[i]) << i;
}

// Ids 0 and 1 are kept as 16-bit whole numbers: 2048.9 loses its fraction, -1 reads back as 65535
// and 70000.7 as 4464, while NaN and 1e300 are refused. A refusal leaves the old value in place.
// Index -1 sets all axes, but -2 is refused just like 8. The window, id 15, refuses negative
// values and NaN.
TEST(ControllerPID, SetParamTable) {
  struct Case {
    int id;
    double value;
    int index;
    int result;
    int readIndex;
    double read;
  } cases[] = {
      {0, 2048.9, -1, 0, 7, 2048},   {1, -1.0, 2, 0, 2, 65535},  {1, 70000.7, 0, 0, 0, 70000 - 65536},
      {2, 0.5, 3, 0, 3, 0.5},        {3, 0.25, -1, 0, 6, 0.25},  {11, -7.5, 6, 0, 6, -7.5},
      {12, 1, 8, -1, 0, 2},          {12, 1, -2, -1, 0, 2},      {5, 1, 0, -1, 0, 0},
      {4, 1, 0, -1, 0, 0},           {16, 1, 0, -1, 0, 0},       {-1, 1, 0, -1, 0, 0},
      {15, 0.03, 0, 0, 7, 0.03},     {15, -0.01, 0, -1, 0, 0.015}, {15, kNaN, 0, -1, 0, 0.015},
      {0, kNaN, -1, -1, 0, 2048},    {1, 1e300, -1, -1, 0, 2047},
  };
  for (const Case &c : cases) {
    controllerPID pid;
    tklSetError(0);
    EXPECT_EQ(pid.setParam(c.id, c.value, c.index), c.result) << c.id << " " << c.value << " " << c.index;
    EXPECT_DOUBLE_EQ(pid.getParam(c.id, c.readIndex), c.read) << c.id << " " << c.value;
    // A refusal is reported by the return value alone; the library's last error stays clear.
    EXPECT_EQ(tklErrorGetLast(), 0) << c.id;
  }
}

TEST(ControllerPID, GetParamOutsideTheAxesReadsZero) {
  controllerPID pid;
  EXPECT_EQ(pid.getParam(11, 8), 0.0);
  EXPECT_EQ(pid.getParam(11, -1), 0.0);
  // The window is one value for the whole controller, so even index 99 reads it.
  EXPECT_DOUBLE_EQ(pid.getParam(15, 99), 0.015);
}

TEST(ControllerPID, LimitsFollowGainsOnlyForAxesInTheMask) {
  controllerPID pid;
  pid.setMask(0x01);
  pid.setParam(12, 4.0, -1);
  pid.setParam(14, -100.0, -1);
  // The limit is a magnitude: |-100 / 4| = 25.
  EXPECT_DOUBLE_EQ(pid.integratorLimit[0], 25.0);
  EXPECT_DOUBLE_EQ(pid.integratorLimit[1], 250.0);  // kept from the last recomputation
  pid.setMask(0x03);
  // Axis 1 already stores Ki 4 and MaxI -100, since setParam also writes axes outside the mask;
  // only its limit lagged behind.
  pid.updateInternalConstants(1);
  EXPECT_DOUBLE_EQ(pid.integratorLimit[1], 25.0);
  pid.setParam(12, 0.0, 0);
  // Dividing by a Ki of 0 would give infinity; the limit becomes 0 instead.
  EXPECT_EQ(pid.integratorLimit[0], 0.0);
}

TEST(ControllerPID, InitGotoRestoresTheDerivativeWindow) {
  controllerPID pid;
  ASSERT_EQ(pid.setParam(15, 0.03, 0), 0);
  EXPECT_DOUBLE_EQ(pid.getParam(15, 7), 0.03);
  int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) pid.integrator[i] = 3.0;
  // With false the integrators survive, but time, targets and window are still reset, so a window
  // chosen through id 15 has to be set again after initGoto.
  pid.initGoto(2.5, enc, false);
  EXPECT_DOUBLE_EQ(pid.getParam(15, 0), 0.015);
  EXPECT_DOUBLE_EQ(pid.lastTime, 2.5);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pid.target[i], enc[i]);
    EXPECT_EQ(pid.integrator[i], 3.0);
  }
  pid.initGoto(3.0, enc, true);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pid.integrator[i], 0.0);
}

TEST(ControllerPID, DerivativeActsOnTheErrorRate) {
  // The target runs away at 1000 counts/s: the derivative of the error is
  // 1000/s and, with Kd 0.1 alone, the command settles 100 below zero.
  controllerPID pid;
  pid.setParam(11, 0.0, -1);
  pid.setParam(12, 0.0, -1);
  pid.setParam(13, 0.1, -1);
  int32_t zero[8] = {};
  pid.initGoto(0.0, zero, true);
  uint16_t motor[8] = {};
  // 100 steps of 1 ms span several 0.015 s windows, which gives the derivative time to settle.
  for (int k = 1; k <= 100; ++k) {
    int32_t goal[8];
    Fill(goal, k);
    pid.updateGoto(goal, nullptr);
    pid.computeGoto(k * 0.001, zero, motor);
  }
  EXPECT_NEAR(motor[0], 2048 - 100, 1);
  EXPECT_NEAR(motor[7], 2048 - 100, 1);
}

TEST(ControllerPID, DerivativeIsZeroBeforeTheFirstInitGoto) {
  controllerPID pid;
  pid.setParam(11, 0.0, -1);
  pid.setParam(12, 0.0, -1);
  pid.setParam(13, 1.0, -1);
  int32_t zero[8] = {};
  uint16_t motor[8];
  // The error climbs 100 counts per ms, so with Kd 1 a live derivative of 100000 per second would
  // saturate the command at 1.
  for (int k = 1; k <= 20; ++k) {
    int32_t goal[8];
    Fill(goal, 100 * k);
    pid.updateGoto(goal, nullptr);
    pid.computeGoto(k * 0.001, zero, motor);
    EXPECT_EQ(motor[0], 2048) << k;
  }
}

TEST(ControllerPID, GravityOffsetFromTheModelAtTheTargets) {
  struct Case {
    int modelResult;
    bool withModel;
    bool compensated;
  } cases[] = {{0, true, true}, {3, true, true}, {-1, true, false}, {0, false, false}};
  for (const Case &c : cases) {
    controllerPID pid;
    GravityModel model;
    model.result = c.modelResult;
    int32_t zero[8] = {};
    pid.initGoto(0.0, zero, true);
    int32_t goal[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    EXPECT_EQ(pid.updateGoto(goal, c.withModel ? &model : nullptr), 0);
    if (c.withModel) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(model.seen[i], goal[i]);
    }
    uint16_t motor[8];
    pid.computeGoto(0.0, goal, motor);  // zero error: zero PID output
    for (int i = 0; i < 8; ++i) {
      // The offset has the sign of the PID output: 2048 - 2000 = 48 on axis 0, and 2048 - (0 + 48)
      // gives back the model's 2000. A positive model result counts as success; a failure leaves
      // the offset at 0 while updateGoto still returns 0.
      EXPECT_EQ(pid.gravityOffset[i], c.compensated ? 2048 - model.command[i] : 0) << i;
      EXPECT_EQ(motor[i], c.compensated ? model.command[i] : 2048) << i;
    }
  }
}

TEST(ControllerPID, GravityOffsetShiftsTheSaturationWindow) {
  // The PID output is bounded so that output + gravity stays within the
  // motor ratio's range around zero.
  controllerPID pid;
  GravityModel model;
  for (auto &c : model.command) c = 2548;  // offset -500
  // The sum may range over +/- 1023.5, so with -500 of gravity the PID part alone may go from
  // -523.5 to 1523.5. The commands therefore stop at 3071 and 1024, as they do without gravity.
  pid.setParam(2, 0.5, -1);
  int32_t zero[8] = {};
  pid.initGoto(0.0, zero, true);
  int32_t goal[8];
  Fill(goal, -1000000);
  pid.updateGoto(goal, &model);
  uint16_t motor[8];
  pid.computeGoto(0.001, zero, motor);
  EXPECT_EQ(motor[0], 3071);
  Fill(goal, 1000000);
  pid.updateGoto(goal, &model);
  pid.computeGoto(0.002, zero, motor);
  EXPECT_EQ(motor[0], 1024);
}

TEST(ControllerPID, ResetIntegratorZeroesTheMaskedAxes) {
  controllerPID pid;
  for (int i = 0; i < 8; ++i) pid.integrator[i] = 1.0;
  pid.resetIntegrator(0x81);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pid.integrator[i], (i == 0 || i == 7) ? 0.0 : 1.0) << i;
}

TEST(PlainModel, NeutralFieldsAndUnavailableConversions) {
  Model m;
  EXPECT_EQ(m.poseMask, 0x3F);
  EXPECT_EQ(m.encMask, 0xFF);
  EXPECT_EQ(m.motMask, 0xFF);
  EXPECT_EQ(m.presetMask, 0xFF);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(m.encMin[i], -2147483647);
    EXPECT_EQ(m.encMax[i], 2147483647);
    EXPECT_EQ(m.poseMin[i], 0.0);
    EXPECT_EQ(m.poseMax[i], 0.0);
  }
  double pose[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  double frame[3][3];
  tklSetError(0);
  EXPECT_EQ(m.GetParkPose(pose), -1);
  EXPECT_EQ(m.GetCenterPose(pose), -1);
  for (double v : pose) EXPECT_EQ(v, 0.0);
  // The pose getters fail without setting an error, unlike the conversions below.
  EXPECT_EQ(tklErrorGetLast(), 0);
  EXPECT_EQ(m.EncoderToCartesian(enc, pose, frame), -1);
  EXPECT_EQ(tklErrorGetLast(), 6);
  // Cleared before the next conversion, so that a 6 can only come from the call just made.
  tklSetError(0);
  EXPECT_EQ(m.CartesianToEncoder(pose, enc), -1);
  EXPECT_EQ(tklErrorGetLast(), 6);
  tklSetError(0);
  EXPECT_EQ(m.ForceToMotor(pose, enc, mot), -1);
  EXPECT_EQ(tklErrorGetLast(), 6);
  tklSetError(0);
  EXPECT_EQ(m.GravityMotor(enc, mot), -1);
  EXPECT_EQ(tklErrorGetLast(), 6);
}

}  // namespace
