// The three-arm base model: parameters, kinematics, Jacobian, torques,
// saturation and the redundant-encoder check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklPyrix.h"

namespace {

const double kPi = 3.14159265358979323846;
// NaN makes every ordered comparison false, so a limit written as "fail if x is above the maximum"
// would let it through. The tests below need it refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Every device type built on the three-arm base.
const int kTypes[] = {33,  34,  35,  36,  37,  60,  63,  101, 102, 103, 104, 105, 108, 109,
                      110, 111, 112, 113, 114, 115, 116, 117, 118, 121, 122, 207, 208};

// Uses EXPECT_EQ because the ASSERT macros return without a value and cannot be used in a function
// that returns a pointer.
std::unique_ptr<tklPyrix> Make(int type, uint16_t zero = 0x8000) {
  auto b = std::make_unique<tklPyrix>(nullptr);
  EXPECT_EQ(b->SetConfig(type, zero), 0);
  return b;
}

// The code stays set until something changes it, so tests that depend on it call tklSetError(0)
// before the step they examine.
int LastError() { return *tklErrnoLocation(); }

// Joint angles spread over the working range of every type.
std::vector<std::array<double, 3>> JointGrid() {
  // Six values on three joints give 216 triples. Some of them may not close for a given type, so
  // callers skip those where the forward model fails.
  std::vector<std::array<double, 3>> out;
  const double v[] = {-0.5, -0.2, 0.1, 0.4, 0.7, 1.0};
  for (double a : v)
    for (double b : v)
      for (double c : v) out.push_back({a, b, c});
  return out;
}

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// ---------------------------------------------------------------- parameters

TEST(PyrixParams, DefaultSpotChecks) {
  // Left unconfigured on purpose: the defaults follow from the id, type and zero value passed in,
  // not from the object's state.
  tklPyrix b(nullptr);
  // This default scales with the zero value for type 101: 0.4 * 2048 = 819.2 and 0.4 * 32768 =
  // 13107.2.
  EXPECT_DOUBLE_EQ(b.GetDefaultParam(127, 101, 2048), 819.2);
  EXPECT_DOUBLE_EQ(b.GetDefaultParam(127, 101, 0x8000), 13107.2);
  EXPECT_EQ(b.GetDefaultParam(120, 60, 2048), 4095);
  // Type 60 answers 32768 even though 2048 is passed in, so here the zero argument does not decide
  // the result.
  EXPECT_EQ(b.GetDefaultParam(121, 60, 2048), 32768);
  EXPECT_EQ(b.GetDefaultParam(120, 108, 2048), 2047);
  EXPECT_EQ(b.GetDefaultParam(121, 108, 0x8000), 0x8000);
  EXPECT_EQ(b.GetDefaultParam(127, 33, 2048), 2048);
  EXPECT_EQ(b.GetDefaultParam(127, 60, 2048), 170);
  EXPECT_EQ(b.GetDefaultParam(125, 103, 2048), 4000);
  EXPECT_EQ(b.GetDefaultParam(125, 104, 2048), 40000);
  EXPECT_EQ(b.GetDefaultParam(142, 36, 2048), 0.41);
  EXPECT_EQ(b.GetDefaultParam(142, 37, 2048), 0.52);
  EXPECT_EQ(b.GetDefaultParam(153, 33, 2048), 2100);
  EXPECT_EQ(b.GetDefaultParam(159, 35, 2048), 47);
  EXPECT_EQ(b.GetDefaultParam(160, 114, 2048), -120);
  // Types 104 and 105 differ in the sign of this angle.
  EXPECT_DOUBLE_EQ(b.GetDefaultParam(176, 104, 2048), -kPi / 4);
  EXPECT_DOUBLE_EQ(b.GetDefaultParam(176, 105, 2048), kPi / 4);
  EXPECT_EQ(b.GetDefaultParam(178, 60, 2048), 0.2530727415391778);
  EXPECT_EQ(b.GetDefaultParam(146, 33, 2048), 0.8403760348352696);
  EXPECT_EQ(b.GetDefaultParam(131, 60, 2048), 0.575776);
  EXPECT_EQ(b.GetDefaultParam(181, 110, 2048), 100);
  // Types without defaults and ids outside the block.
  EXPECT_EQ(b.GetDefaultParam(124, 81, 2048), 0.0);
  EXPECT_EQ(b.GetDefaultParam(124, 0, 2048), 0.0);
  // The block runs from 120 to 183, so 119 and 184 are the nearest ids outside it.
  EXPECT_EQ(b.GetDefaultParam(119, 108, 2048), 0.0);
  EXPECT_EQ(b.GetDefaultParam(184, 108, 2048), 0.0);
}

TEST(PyrixParams, SetConfigStoresEveryDefault) {
  for (int type : kTypes) {
    for (uint16_t zero : {uint16_t(0x8000), uint16_t(2048)}) {
      auto b = Make(type, zero);
      for (int id = 120; id <= 183; ++id) {
        // These ids are left out of the comparison with the defaults. ProtocolAnswers shows for
        // 163 that it refuses SetParam and reads 0.
        if (id >= 162 && id <= 167) continue;
        const double d = b->GetDefaultParam(id, type, zero);
        // The expected value depends on how the field is stored: five ids are integers and lose
        // their fraction, 180 is a flag that reads 1 for a positive default and 0 otherwise, and
        // the rest come back unchanged.
        EXPECT_EQ(b->GetParam(id), (id == 120 || id == 121 || id == 122 || id == 181 || id == 182) ? std::trunc(d) : (id == 180 ? (d > 0 ? 1.0 : 0.0) : d))
            << "type " << type << " id " << id;
      }
      EXPECT_EQ(b->InitPit, type >= 33 && type <= 37) << type;
      EXPECT_EQ(b->Redundant, type == 101 || type == 110) << type;
      EXPECT_EQ(b->SystemType, type);
    }
  }
}

TEST(PyrixParams, ProtocolAnswers) {
  auto b = Make(108);
  // 183 - 120 + 1 = 64, which includes ids that can be read but not set, such as 163.
  EXPECT_EQ(b->GetParamCount(), 64);
  EXPECT_TRUE(b->HasParam(120));
  EXPECT_TRUE(b->HasParam(163));
  EXPECT_TRUE(b->HasParam(183));
  EXPECT_FALSE(b->HasParam(119));
  EXPECT_FALSE(b->HasParam(184));
  EXPECT_EQ(b->GetParamName(120), "TKL_EEPROM_PYRIX_MOTORVALMAX");
  EXPECT_EQ(b->GetParamName(163), "TKL_EEPROM_PYRIX_ENCMAX0");
  EXPECT_EQ(b->GetParamName(183), "TKL_EEPROM_PYRIX_REDUNDANTRES");
  EXPECT_EQ(b->GetParamName(400), "undefined");
  // Compares addresses: an unknown id must yield the shared constant itself, not an equal copy.
  EXPECT_EQ(&b->GetParamName(400), &tklParamNameUndefined);
  for (int id = 120; id <= 183; ++id) EXPECT_EQ(b->GetParamName(id).rfind("TKL_EEPROM_PYRIX_", 0), 0u) << id;
  EXPECT_EQ(b->GetParam(400), 0.0);

  tklSetError(0);
  // An id can belong to the block and still be refused: 163 is known to HasParam but cannot be
  // set, while 119 is unknown. Both answer -1.
  EXPECT_EQ(b->SetParam(163, 5.0), -1);
  EXPECT_EQ(b->GetParam(163), 0.0);
  EXPECT_EQ(b->SetParam(119, 5.0), -1);
  EXPECT_EQ(LastError(), 0) << "a refused SetParam sets no error";

  // The bounds take 20 % of the present value.
  EXPECT_EQ(b->SetParam(153, 1000), 0);
  // The centre is the default of 6000, but the width comes from the stored value: 20 % of 1000 is
  // 200, so the bounds are 5800 and 6200.
  EXPECT_DOUBLE_EQ(b->GetLowerParam(153, 108, 0x8000), 6000 - 200);
  EXPECT_DOUBLE_EQ(b->GetUpperParam(153, 108, 0x8000), 6000 + 200);
  EXPECT_EQ(b->GetLowerParam(148, 108, 0x8000), 0.8);
  EXPECT_EQ(b->GetUpperParam(148, 108, 0x8000), 1.2);
  // The width follows the zero value passed in: 3200 for 32768 and 200 for 2048, the same ratio of
  // 16.
  EXPECT_EQ(b->GetLowerParam(151, 108, 0x8000), -3200);
  EXPECT_EQ(b->GetUpperParam(151, 108, 2048), 200);
  // Both bounds equal 0.105, so this parameter has no tolerance.
  EXPECT_EQ(b->GetLowerParam(136, 108, 0x8000), 0.105);
  EXPECT_EQ(b->GetUpperParam(136, 108, 0x8000), 0.105);

  // Stored fields: 141 negated into BaseAngleY, integers truncated.
  EXPECT_EQ(b->SetParam(141, 0.3), 0);
  EXPECT_EQ(b->BaseAngleY, -0.3);
  EXPECT_EQ(b->GetParam(141), 0.3);
  // Truncation goes towards zero, so -1.7 becomes -1; rounding down would give -2.
  EXPECT_EQ(b->SetParam(122, -1.7), 0);
  EXPECT_EQ(b->GetParam(122), -1);
  // Converting a double that does not fit the integer type is undefined in C++, so the setter has
  // to clamp first.
  EXPECT_EQ(b->SetParam(120, 1e30), 0);
  EXPECT_EQ(b->GetParam(120), 65535) << "saturates instead of converting out of range";
  // Any fraction above zero must switch the flag on; a plain integer conversion would turn 0.5
  // into 0.
  EXPECT_EQ(b->SetParam(180, 0.5), 0);
  EXPECT_EQ(b->GetParam(180), 1.0);
}

TEST(PyrixParams, AllParamsRoundTrip) {
  for (int type : {60, 101, 114}) {
    auto a = Make(type);
    // Three slots of offset, 64 values and three spare slots.
    double v[70];
    EXPECT_EQ(a->GetAllParams(v, 3), 64);
    // Never configured, so the array alone has to restore each value that GetParam reports,
    // including those of ids that SetParam refuses.
    tklPyrix b(nullptr);
    EXPECT_EQ(b.SetAllParams(v, 3), 64);
    for (int id = 120; id <= 183; ++id) EXPECT_EQ(b.GetParam(id), a->GetParam(id)) << type << " " << id;
  }
}

// ---------------------------------------------------------------- kinematics

TEST(PyrixKinematics, WorkedValuesType108) {
  auto b = Make(108);
  const double q0[3] = {0, 0, 0}, q5[3] = {0.5, 0.5, 0.5};
  double p[3];
  ASSERT_EQ(b->JointToPos(q0, p), 0);
  // With c = 0.18 / 2 + 0.14 = 0.23, the device x of -0.0849 corresponds to a mechanism z of
  // 0.0849 - 0.23 = -0.1451. Equal joint angles keep the point on the x axis, hence the zeros for
  // y and z.
  EXPECT_NEAR(p[0], -0.0849, 5e-5);
  EXPECT_NEAR(p[1], 0.0, 1e-12);
  EXPECT_NEAR(p[2], 0.0, 1e-12);
  // Mechanism z = -(device x) - c.
  EXPECT_NEAR(-p[0] - (0.18 / 2 + 0.14), -0.1451, 5e-5);
  double q[3];
  ASSERT_EQ(b->PosToJoint(p, q), 0);
  // The inverse result is good to one encoder count, so the tolerance is the angle of one count.
  // RadPerCount may be negative, hence the absolute value.
  for (double x : q) EXPECT_NEAR(x, 0.0, std::fabs(b->RadPerCount));

  ASSERT_EQ(b->JointToPos(q5, p), 0);
  EXPECT_NEAR(p[0], -0.0212, 5e-5);
  EXPECT_NEAR(p[1], 0.0, 1e-12);
  EXPECT_NEAR(p[2], 0.0, 1e-12);
  ASSERT_EQ(b->PosToJoint(p, q), 0);
  for (double x : q) EXPECT_NEAR(x, 0.5, std::fabs(b->RadPerCount));
}

TEST(PyrixKinematics, EncoderRoundTripIsExact) {
  for (int type : kTypes) {
    auto b = Make(type);
    for (int32_t e : {-200000, -12345, -1, 0, 1, 7777, 250000}) {
      // Mixes signs and magnitudes over the axes. An exact return requires JointToEnc to round to
      // nearest: a product that lands at 7776.9999 would lose a count if it were truncated.
      const int32_t enc[3] = {e, -e, e / 3};
      double q[3];
      int32_t back[3];
      ASSERT_EQ(b->EncToJoint(enc, q), 0);
      ASSERT_EQ(b->JointToEnc(q, back), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], enc[i]) << type;
    }
  }
}

// Forward then inverse kinematics over a grid of joint angles, every type.
TEST(PyrixKinematics, ForwardInverseRoundTrip) {
  for (int type : kTypes) {
    auto b = Make(type);
    int solved = 0;
    for (const auto &qa : JointGrid()) {
      double p[3];
      // A triple whose arms do not meet has no position to invert, so it is skipped and not
      // counted.
      if (b->JointToPos(qa.data(), p) != 0) continue;
      ++solved;
      int32_t want[3], got[3];
      ASSERT_EQ(b->JointToEnc(qa.data(), want), 0);
      // The limit check is off, so this judges the solver alone and not the working range of each
      // type.
      ASSERT_EQ(b->PosToEnc(p, got, false), 0) << type;
      // One count of slack, because a tiny difference in the angle can tip the rounding to the
      // neighbouring count.
      for (int i = 0; i < 3; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1) << "type " << type << " axis " << i;
      // And back to the position within the quantisation of one count.
      double q[3], p2[3];
      ASSERT_EQ(b->PosToJoint(p, q), 0);
      ASSERT_EQ(b->JointToPos(q, p2), 0);
      double d[3] = {p2[0] - p[0], p2[1] - p[1], p2[2] - p[2]};
      EXPECT_LT(Norm(d), 1e-3) << type;
    }
    // Without this floor the test would pass if the forward model refused the whole grid; more
    // than 150 of the 216 triples must be solved.
    EXPECT_GT(solved, 150) << "grid mostly outside the workspace of type " << type;
  }
}

TEST(PyrixKinematics, JacobianMatchesFiniteDifferences) {
  const double h = 1e-6;
  for (int type : kTypes) {
    auto b = Make(type);
    for (const auto &qa : JointGrid()) {
      double J[3][3];
      if (b->JointToJacobian(qa.data(), J, nullptr) != 0) continue;
      // The largest entry sets the tolerance, since the error of a finite difference grows with
      // the size of the derivatives. For a scale of 0.2 the bound is 1e-6 + 2e-6 = 3e-6.
      double scale = 0;
      for (auto &row : J)
        for (double x : row) scale = std::max(scale, std::fabs(x));
      // Moving joint i by h to both sides gives column i of the matrix; the central difference
      // cancels the error term that is linear in h.
      for (int i = 0; i < 3; ++i) {
        double qp[3] = {qa[0], qa[1], qa[2]}, qm[3] = {qa[0], qa[1], qa[2]};
        qp[i] += h;
        qm[i] -= h;
        double pp[3], pm[3];
        ASSERT_EQ(b->JointToPos(qp, pp), 0);
        ASSERT_EQ(b->JointToPos(qm, pm), 0);
        for (int r = 0; r < 3; ++r)
          EXPECT_NEAR(J[r][i], (pp[r] - pm[r]) / (2 * h), 1e-6 + 1e-5 * scale) << type << " " << r << "," << i;
      }
      // The block filled by the gravity model gives the same matrix.
      double cache[tklPyrix::JacobianCacheSize], trq[3], Jc[3][3];
      // Has to run before the next call, because it fills the cache that JointToJacobian then
      // reads.
      ASSERT_EQ(b->JointTrqGravity(qa.data(), trq, 9.81, cache), 0);
      // The angles may be null here, since the cache already holds what the matrix needs.
      ASSERT_EQ(b->JointToJacobian(nullptr, Jc, cache), 0);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(Jc[r][c], J[r][c]);
    }
  }
}

TEST(PyrixKinematics, MountingAnglesRotateThePosition) {
  auto flat = Make(108);
  auto tilted = Make(108);
  tilted->BaseAngleZ = 0.3;
  tilted->BaseAngleY = -0.2;
  tilted->BaseAngleX = 0.1;
  // The angles were written straight to the fields, not through SetParam, so UpdateConfig must run
  // before the kinematics can use them.
  tilted->UpdateConfig();
  const double q[3] = {0.2, 0.4, 0.1};
  double p0[3], p1[3];
  ASSERT_EQ(flat->JointToPos(q, p0), 0);
  ASSERT_EQ(tilted->JointToPos(q, p1), 0);
  EXPECT_NEAR(Norm(p0), Norm(p1), 1e-12) << "a rotation keeps the distance to the origin";
  // BaseRot stays orthonormal and the inverse kinematics follows it.
  int32_t want[3], got[3];
  tilted->JointToEnc(q, want);
  // Inverts the tilted position on the tilted model, so the mounting rotation has to be undone
  // before the arms are solved.
  ASSERT_EQ(tilted->PosToEnc(p1, got, false), 0);
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1);
}

TEST(PyrixKinematics, JacobianOfUnsolvableModelFails) {
  auto b = Make(108);
  ASSERT_EQ(b->SetParam(137, 0.01), 0);  // lower arms too short to meet
  const double q[3] = {0.2, 0.2, 0.2};
  double J[3][3];
  // Filled with fives so that the zeros below prove the matrix was cleared. This differs from
  // JointToPos, which leaves its output alone on failure.
  for (auto &row : J) row[0] = row[1] = row[2] = 5.0;
  tklSetError(0);
  EXPECT_EQ(b->JointToJacobian(q, J, nullptr), -1);
  EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR);
  for (auto &row : J)
    for (double x : row) EXPECT_EQ(x, 0.0);
  double p[3] = {1, 2, 3};
  EXPECT_EQ(b->JointToPos(q, p), -1);
  EXPECT_EQ(p[0], 1.0) << "outputs unwritten on failure";
  // The force conversion then commands zero joint torque.
  const double f[3] = {1, 2, 3};
  double trq[3];
  // Reports failure but still writes zeros, so a caller that ignores the result does not send
  // stale torques on.
  EXPECT_EQ(b->FrcToJointTrq(f, q, trq, nullptr), -1);
  for (double x : trq) EXPECT_EQ(x, 0.0);
}

// Limits of the inverse kinematics: range, elbow minimum by type, the 6°
// margin, and points the arms cannot reach.
TEST(PyrixKinematics, LimitTable) {
  struct Case {
    const char *what;
    int type;
    std::array<double, 3> q;
    // Expected success of PosToEnc without and with the limit check. In the table 1.58 rad is
    // 90.5° and -1.0 rad is -57.3°, each just outside its bound for type 108.
    bool okUnchecked, okChecked;
  } cases[] = {
      {"inside the range", 108, {0.2, 0.3, 0.4}, true, true},
      {"joint above ANGLEEXT (90°)", 108, {1.58, 0.5, 0.5}, true, false},
      {"joint below ANGLERET (-56°)", 108, {-1.0, 0.2, 0.2}, true, false},
      {"type 60 has no range test", 60, {-1.0, 0.2, 0.2}, true, true},
  };
  for (const Case &c : cases) {
    auto b = Make(c.type);
    double p[3];
    ASSERT_EQ(b->JointToPos(c.q.data(), p), 0) << c.what;
    int32_t enc[3] = {9, 9, 9};
    EXPECT_EQ(b->PosToEnc(p, enc, false) == 0, c.okUnchecked) << c.what;
    // The unchecked call above has overwritten the marker, so it is set again before the checked
    // call.
    enc[0] = 9;
    tklSetError(0);
    const int r = b->PosToEnc(p, enc, true);
    EXPECT_EQ(r == 0, c.okChecked) << c.what;
    if (r != 0) {
      EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR) << c.what;
      EXPECT_EQ(enc[0], 9) << "enc written on failure: " << c.what;
    }
  }
}

// Measures the elbow angle of arm 0 from the forward model, to place
// configurations exactly on either side of the elbow limits.
double ElbowAngle(const tklPyrix &b, const double q[3]) {
  double p[3];
  EXPECT_EQ(b.JointToPos(q, p), 0);
  double P[3];
  // Undoes the mounting rotation; the next line shifts the origin along z, so that P is expressed
  // relative to the motor plane.
  for (int r = 0; r < 3; ++r) P[r] = b.BaseRotT[r][0] * p[0] + b.BaseRotT[r][1] * p[1] + b.BaseRotT[r][2] * p[2];
  P[2] -= b.WORKSPACEXSIZE / 2 + b.ORIGINDISTANCE;
  // Length of P along the horizontal direction of arm 0. The vector (ex, ey) is what remains
  // across that direction, out of the plane in which the upper arm swings.
  const double t = P[0] * b.CosTheta[0] + P[1] * b.SinTheta[0];
  const double ex = t * b.CosTheta[0] - P[0], ey = t * b.SinTheta[0] - P[1];
  // Squared length of the lower arm as seen in the plane of the upper arm: the part across the
  // plane is removed by Pythagoras.
  const double w2 = b.LENGTHB * b.LENGTHB - (ex * ex + ey * ey);
  const double d = t - b.RADIUSRAC;
  // Squared distance in that plane from the motor axis, which sits at radius RADIUSRAC, to the end
  // of the lower arm.
  const double F2 = d * d + P[2] * P[2];
  const double LA = b.LENGTHA;
  // Law of cosines in the triangle of upper arm, projected lower arm and F, with the elbow angle
  // opposite F. If F2 equals LA * LA + w2, the cosine is 0 and the elbow is at 90°.
  return std::acos((LA * LA + w2 - F2) / (2 * LA * std::sqrt(w2)));
}

TEST(PyrixKinematics, ElbowMinimumDependsOnType) {
  // 32° for the long-arm types, 37° for all others; a configuration whose
  // elbow lies between the two passes only on the former.
  const double kElbow32 = 0.5585053606381855, kElbow37 = 0.6457718232379019;
  // One type from each side of the rule: 108 has the 32° minimum and must pass, 104 has 37° and
  // must fail.
  for (int type : {108, 104}) {
    auto b = Make(type);
    // Lower arm 0 until its elbow angle is between 32° and 37°.
    double q[3] = {0.0, 0.3, 0.3};
    bool found = false;
    for (double a = -0.9; a < 1.5; a += 0.001) {
      q[0] = a;
      double p[3];
      if (b->JointToPos(q, p) != 0) continue;
      const double beta = ElbowAngle(*b, q);
      // Keeps 0.01 rad away from both limits, accepting about 0.5685 to 0.6358, so rounding cannot
      // move the elbow across either one.
      if (beta > kElbow32 + 0.01 && beta < kElbow37 - 0.01) {
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found) << type;
    double p[3];
    ASSERT_EQ(b->JointToPos(q, p), 0);
    int32_t enc[3];
    // Widen the joint range so that only the elbow decides.
    b->ANGLERET = -180;
    b->ANGLEEXT = 180;
    // 0.1047 rad is 6°. If the margin were violated too, a refusal would say nothing about the
    // elbow minimum.
    ASSERT_GE(ElbowAngle(*b, q) - q[0], 0.10471975511965977) << "the 6° margin must not decide here";
    EXPECT_EQ(b->PosToEnc(p, enc, true) == 0, type == 108) << type;
  }
}

TEST(PyrixKinematics, Type60KeepsTheSixDegreeMargin) {
  auto b = Make(60);
  // Search a configuration of arm 0 where β - q falls below 6°.
  double q[3] = {0.0, 0.2, 0.2};
  bool found = false;
  for (double a = 1.5; a < 3.0; a += 0.001) {
    q[0] = a;
    double p[3];
    if (b->JointToPos(q, p) != 0) continue;
    // Goes 0.005 rad past the margin, so the refusal below does not hinge on rounding.
    if (ElbowAngle(*b, q) - a < 0.10471975511965977 - 0.005) {
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found);
  double p[3];
  ASSERT_EQ(b->JointToPos(q, p), 0);
  int32_t enc[3];
  // The position can be solved, so the failure on the next line comes from the limit check and not
  // from the geometry.
  EXPECT_EQ(b->PosToEnc(p, enc, false), 0);
  EXPECT_EQ(b->PosToEnc(p, enc, true), -1);
  EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR);
}

TEST(PyrixKinematics, JointRangeBoundsAreInclusive) {
  auto b = Make(108);
  const double q[3] = {0.1, 0.2, 0.3};
  double p[3];
  ASSERT_EQ(b->JointToPos(q, p), 0);
  // Recover the exact joint angles the inverse kinematics computes.
  double qi[3];
  ASSERT_EQ(b->PosToJoint(p, qi), 0);
  int32_t enc[3];
  // Move the upper bound onto the largest angle, then just below it.
  const double qmax = std::max({q[0], q[1], q[2]});
  // Bounds are in degrees and angles in radians. The largest angle is 0.3 rad, about 17.19°; the
  // 1e-9 absorbs rounding in the conversion, whereas 1e-3 below it must be refused.
  b->ANGLEEXT = (qmax + 1e-9) * 180 / kPi;
  EXPECT_EQ(b->PosToEnc(p, enc, true), 0);
  b->ANGLEEXT = (qmax - 1e-3) * 180 / kPi;
  EXPECT_EQ(b->PosToEnc(p, enc, true), -1);
  const double qmin = std::min({q[0], q[1], q[2]});
  // Puts the upper bound back out of the way, so that the lower bound alone decides the last two
  // checks.
  b->ANGLEEXT = 90;
  b->ANGLERET = (qmin - 1e-9) * 180 / kPi;
  EXPECT_EQ(b->PosToEnc(p, enc, true), 0);
  b->ANGLERET = (qmin + 1e-3) * 180 / kPi;
  EXPECT_EQ(b->PosToEnc(p, enc, true), -1);
}

TEST(PyrixKinematics, UnreachableAndHostilePositionsFail) {
  auto b = Make(108);
  // Offset between device and mechanism coordinates, 0.23. In the mirror case x = -0.375 gives a
  // mechanism z of 0.375 - 0.23 = +0.145, the rest height of -0.145 reflected in the motor plane.
  const double c = 0.18 / 2 + 0.14;
  struct Case {
    const char *what;
    std::array<double, 3> p;
  } cases[] = {
      {"far beyond reach", {0.0, 1.0, 0.0}},
      {"beyond reach below", {-1.0, 0.0, 0.0}},
      {"above the motor plane (mirror image)", {-(0.145 + c), 0.0, 0.0}},
      {"NaN", {kNaN, 0.0, 0.0}},
      {"infinite", {0.0, kInf, 0.0}},
      {"1e30", {1e30, 0.0, 0.0}},
  };
  for (const Case &k : cases) {
    // These positions must fail in the solver itself, so the result may not depend on whether
    // limits are checked.
    for (bool check : {false, true}) {
      int32_t enc[3] = {4, 5, 6};
      tklSetError(0);
      EXPECT_EQ(b->PosToEnc(k.p.data(), enc, check), -1) << k.what;
      EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR) << k.what;
      EXPECT_EQ(enc[0], 4) << k.what;
    }
  }
  // The mirror image of a reachable point is reachable and answers the
  // joint angles of that point, not of the mirror.
  const double q[3] = {0.3, 0.3, 0.3};
  double p[3], q2[3];
  ASSERT_EQ(b->JointToPos(q, p), 0);
  ASSERT_EQ(b->PosToJoint(p, q2), 0);
  EXPECT_NEAR(q2[0], 0.3, 1e-4);

  // 1e30 is finite, so a test for NaN and infinity alone would miss it, yet as an angle it gives a
  // count far beyond int32_t.
  for (double bad : {kNaN, kInf, 1e30}) {
    const double qb[3] = {bad, 0.0, 0.0};
    double out[3] = {7, 7, 7};
    EXPECT_EQ(b->JointToPos(qb, out), -1) << bad;
    EXPECT_EQ(out[0], 7);
    int32_t enc[3] = {1, 1, 1};
    EXPECT_EQ(b->JointToEnc(qb, enc), -1) << bad;
    EXPECT_EQ(enc[0], 1);
  }
}

TEST(PyrixKinematics, ZeroEncoderScaleFails) {
  // Zeroing any one of these parameters leaves no usable angle per count. SetParam still accepts
  // the zero, and the failure appears when a conversion is attempted.
  for (int id : {124, 125, 122}) {
    auto b = Make(108);
    ASSERT_EQ(b->SetParam(id, 0.0), 0);
    const int32_t enc[3] = {100, 200, 300};
    double q[3] = {1, 1, 1}, p[3];
    tklSetError(0);
    EXPECT_EQ(b->EncToJoint(enc, q), -1) << id;
    EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(b->EncToPos(enc, p), -1);
    int32_t out[3];
    EXPECT_EQ(b->JointToEnc(q, out), -1);
    // This point lies between the positions for joint angles 0 and 0.5 worked out above (-0.0849
    // and -0.0212), so it is within reach and the failure is due to the encoder scale.
    const double pos[3] = {-0.05, 0, 0};
    EXPECT_EQ(b->PosToEnc(pos, out, false), -1);
  }
}

TEST(PyrixKinematics, NullArraysFail) {
  auto b = Make(108);
  double q[3] = {}, p[3];
  int32_t enc[3] = {};
  tklSetError(0);
  EXPECT_EQ(b->EncToJoint(nullptr, q), -1);
  EXPECT_EQ(LastError(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(b->JointToPos(q, nullptr), -1);
  EXPECT_EQ(b->PosToEnc(nullptr, enc, true), -1);
  // The null matrix is the error here; a null last argument is the normal way to call without a
  // cache.
  EXPECT_EQ(b->JointToJacobian(q, nullptr, nullptr), -1);
  EXPECT_EQ(b->FrcToMot(nullptr, enc, nullptr, 9.81), -1);
  EXPECT_EQ(b->GetRedundantErr(nullptr), -1);
  (void)p;
}

}  // namespace
