// One-joint wrist: the edge cases of its conversions, round trips, the
// clamp on the unrounded value and the operations it lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklWristSKV.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// GoogleTest builds a new fixture for each test, so gains, base angles and motor limits changed in
// one test do not reach the next. 0x8000 is 32768, the count that stands for angle 0 and for zero
// torque in the expectations below.
struct SkvWrist : ::testing::Test {
  tklWristSKV w{0, nullptr, true};
  void SetUp() override { w.SetConfig(115, 0x8000); }
};

TEST_F(SkvWrist, EdgeConversions) {
  // Radians per encoder count, about 1.616e-4. Joint 0 at 32868 counts is 100 above zero and gives
  // about 0.01616 rad; the odd counts 5 and 99999 on the other two axes must come out as exactly
  // 0.
  const double k = 2 * kPi / (4000 * 9.72);
  const int32_t enc[3] = {32768 + 100, 5, 99999};
  double q[3];
  ASSERT_EQ(w.EncToJoint(enc, q), 0);
  EXPECT_NEAR(q[0], 100 * k, 1e-15);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[2], 0.0);

  const double q1[3] = {0.1, 5, 5};
  int32_t e[3];
  ASSERT_EQ(w.JointToEnc(q1, e), 0);
  // 0.1 / k is about 618.79, which rounds to 619, so the expected count is 33387. Truncation would
  // give 33386. The unused axes return the zero count whatever angle they are given.
  EXPECT_EQ(e[0], 32768 + static_cast<int32_t>(std::round(0.1 / k)));
  EXPECT_EQ(e[1], 32768);
  EXPECT_EQ(e[2], 32768);

  // The single joint turns about z, so it pairs with the third rotation component: 3 moves from
  // rot[2] to out[0], and 0.5 moves from q2[0] back to out[2].
  const double rot[3] = {1, 2, 3}, q2[3] = {0.5, 9, 9};
  double out[3];
  w.RotToJoint(rot, out);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1] + out[2], 0.0);
  w.JointToRot(q2, out);
  EXPECT_EQ(out[0] + out[1], 0.0);
  EXPECT_EQ(out[2], 0.5);
  w.TrqToJointTrq(rot, q2, out);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1] + out[2], 0.0);

  const double qa[3] = {kPi / 2, 0, 0};
  double R[3][3], J[3][3];
  w.JointToMatrix(qa, R);
  // A quarter turn about z. The cosine of the nearest double to pi/2 is about 6e-17 rather than 0,
  // hence the tolerance.
  const double expect[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(R[r][c], expect[r][c], 1e-15);
  w.JointToJacobian(qa, J);
  EXPECT_EQ(J[2][0], 1.0);
  EXPECT_EQ(J[0][0], 0.0);
  EXPECT_EQ(J[0][1] + J[1][1] + J[2][2], 0.0);

  // Lower and upper bound of 387 coincide, so the type fixes the value: -60.3 for 115, -110.3 for
  // 116. The default of 380 is simply the third argument handed back.
  EXPECT_DOUBLE_EQ(w.GetLowerParam(387, 115, 0x8000), -60.3);
  EXPECT_DOUBLE_EQ(w.GetUpperParam(387, 115, 0x8000), -60.3);
  EXPECT_DOUBLE_EQ(w.GetUpperParam(387, 116, 0x8000), -110.3);
  EXPECT_DOUBLE_EQ(w.GetDefaultParam(380, 115, 2048), 2048);
  EXPECT_EQ(w.GetParamName(386), "TKL_EEPROM_WRISTSKV_LOCKSTEP");
  EXPECT_EQ(w.GetParamName(388), "undefined");
  EXPECT_EQ(w.SetParam(500, 1), 0);
}

TEST_F(SkvWrist, MountedMatrixFollowsTheBaseAngles) {
  w.BaseAngleX = 0.3;
  w.BaseAngleY = -0.7;
  w.BaseAngleZ = 1.1;
  // The angles are assigned as plain fields, so UpdateConfig() runs after them and before the
  // matrix and Jacobian are requested.
  w.UpdateConfig();
  const double q[3] = {0.4, 0, 0};
  double R[3][3], J[3][3];
  w.JointToMatrix(q, R);
  w.JointToJacobian(q, J);
  // R·Rᵀ = I, and the joint axis is the mount's z axis (third column of R).
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(J[r][0], R[r][2], 1e-15);
    for (int c = 0; c < 3; ++c) {
      double d = 0;
      for (int k = 0; k < 3; ++k) d += R[r][k] * R[c][k];
      EXPECT_NEAR(d, r == c ? 1 : 0, 1e-12);
    }
  }
}

TEST_F(SkvWrist, RoundTripsAndTheUnroundedClamp) {
  // Runs from -7232 to 72768 counts, past both ends of the 16-bit range, so the encoder path must
  // neither wrap nor clamp.
  for (int32_t e = 32768 - 40000; e <= 32768 + 40000; e += 7) {
    const int32_t enc[3] = {e, 0, 0};
    double q[3];
    int32_t back[3];
    w.EncToJoint(enc, q);
    ASSERT_EQ(w.JointToEnc(q, back), 0);
    ASSERT_EQ(back[0], e);
  }
  const uint16_t lim[3] = {1000, 0, 0};
  w.SetMaxMot(lim);
  const double q[3] = {0, 0, 0};
  double lo[3], hi[3];
  w.GetJointTrqExtrema(q, lo, hi);
  // With the limit at 1000 counts, the upper extreme divided by 1000 is the torque of one count,
  // which lets the rows be written in counts.
  const double perCount = hi[0] / 1000;
  struct Row {
    double counts;
    uint16_t mot;
    int result;
  } rows[] = {{1000, 33768, 0}, {1000.3, 33768, 2}, {-1000.3, 31768, 2}, {12.5, 32781, 0}, {-12.5, 32755, 0}};
  // 1000.3 would round to 1000, within the limit, yet must report 2 because the limit is compared
  // before rounding. Halves round away from zero: 12.5 gives 32768 + 13 and -12.5 gives 32768 -
  // 13. The torque of 7 on the unused axes neither moves their command nor changes the result.
  for (const Row &r : rows) {
    const double trq[3] = {r.counts * perCount, 7, 7};
    uint16_t mot[3];
    EXPECT_EQ(w.JointTrqToMot(trq, q, mot), r.result) << r.counts;
    EXPECT_EQ(mot[0], r.mot) << r.counts;
    EXPECT_EQ(mot[1], 0x8000);
    EXPECT_EQ(mot[2], 0x8000);
    double back[3];
    w.MotToJointTrq(mot, q, back);
    if (r.result == 0) {
      // Rounding to a whole count can lose up to half a count, which the 12.5 rows reach exactly;
      // clamped rows are left out because they lose more.
      EXPECT_LE(std::fabs(back[0] - trq[0]), 0.5 * perCount + 1e-15);
    }
  }
  // Hostile torques: never outside zero ± L, NaN gives the zero command.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double t : {nan, HUGE_VAL, -HUGE_VAL, 1e300, -1e300}) {
    const double trq[3] = {t, 0, 0};
    uint16_t mot[3];
    EXPECT_EQ(w.JointTrqToMot(trq, q, mot), 2);
    // Never the opposite direction; a finite overload is the full command.
    EXPECT_TRUE(std::isnan(t) ? mot[0] == 0x8000 : t > 0 ? mot[0] >= 0x8000 : mot[0] <= 0x8000) << t;
    // The exact limit, 32768 ± 1000, is required of ±1e300. For an infinity the previous check
    // already accepts the zero command or one in its own direction.
    EXPECT_TRUE(std::isinf(t) || std::isnan(t) || mot[0] == (t > 0 ? 33768 : 31768)) << t;
  }
}

TEST_F(SkvWrist, ExtremaOrderedWhateverTheGainSign) {
  w.SetParam(382, -1);  // a negative amplifier gain reverses the converter
  const double q[3] = {0, 0, 0};
  double lo[3], hi[3];
  // Reversing the converter swaps which motor extreme yields the larger torque, so the two results
  // have to be ordered by value and not by motor command.
  w.GetJointTrqExtrema(q, lo, hi);
  EXPECT_LT(lo[0], hi[0]);
}

TEST_F(SkvWrist, ZeroGainFailsEveryEncoderConversionAndInertiaIsMissing) {
  ASSERT_EQ(w.SetParam(375, 0), 0);
  const int32_t enc[3] = {32768, 32768, 32768};
  const double t[3] = {0, 0, 0.1}, cg[3] = {0, 0, 0};
  double out[3], R[3][3];
  // Filled with 1 so that the failed TrqToMot() below can be seen to leave the caller's first
  // command untouched.
  uint16_t mot[3] = {1, 1, 1};
  tklSetError(0);
  EXPECT_EQ(w.EncToJoint(enc, out), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_GEOMETRY_ERROR);
  EXPECT_EQ(w.EncToRot(enc, out), -1);
  EXPECT_EQ(w.EncToMatrix(enc, R), -1);
  EXPECT_EQ(w.MotToTrq(mot, enc, out, cg, 9.81), -1);
  EXPECT_EQ(w.TrqToMot(t, enc, mot, cg, 9.81), -1);
  EXPECT_EQ(mot[0], 1);
  // Cleared again, since the geometry error left by the conversions would otherwise still be there
  // when the inertia call's own code is checked.
  tklSetError(0);
  double m[3][3] = {}, o[3][3];
  EXPECT_EQ(w.JointInertiaRR(t, m, o), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(w.JointInertiaPre(t, o, o, o), -1);
  EXPECT_EQ(w.InertiaRR(t, m, o, o), -1);
}

TEST_F(SkvWrist, CompoundTorqueConversions) {
  const int32_t enc[3] = {32768 + 500, 0, 0};
  // Only the z torque can be carried by the joint: 0.5 and 0.7 are dropped and return as 0, while
  // 0.02 returns to within the rounding of the motor command.
  const double t[3] = {0.5, 0.7, 0.02}, cg[3] = {0, 0, 0};
  uint16_t mot[3];
  ASSERT_EQ(w.TrqToMot(t, enc, mot, cg, 9.81), 0);
  double back[3];
  ASSERT_EQ(w.MotToTrq(mot, enc, back, cg, 9.81), 0);
  EXPECT_EQ(back[0], 0.0);
  EXPECT_EQ(back[1], 0.0);
  EXPECT_NEAR(back[2], 0.02, 1e-4);
}

}  // namespace
