// Three-axis wrist: encoder and joint conversions, orientation and Jacobian,
// torques and saturation, gravity, inertia and the parameter protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklGyratoZRV.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The double nearest cos(π/2), kept instead of an exact 0. With it, M1 is a quarter turn about y
// whose first column (c90, 0, 1) sends the x axis to +z.
constexpr double c90 = 6.123233995736766e-17;
const double M1[3][3] = {{c90, 0, -1}, {0, 1, 0}, {1, 0, c90}};

// The cyclic indices give all three axes the right-handed sign without special cases. For axis 1,
// i = 2 and j = 0, so -s lands in R[2][0] and +s in R[0][2], as a turn about y needs.
void Rot(int axis, double a, double R[3][3]) {
  const double c = std::cos(a), s = std::sin(a);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) R[r][k] = r == k ? 1 : 0;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  R[i][i] = c;
  R[i][j] = -s;
  R[j][i] = s;
  R[j][j] = c;
}

// C is written while A and B are still being read, so it must not be the same array as either.
// Frames keeps its single-axis factor in a separate r for this reason.
void Mul(const double A[3][3], const double B[3][3], double C[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) C[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
}

// Link frames F0 = Rx(q0), F1 = F0·Ry(q1), F2 = F1·Rz(q2).
void Frames(const double q[3], double F[3][3][3]) {
  double r[3][3];
  Rot(0, q[0], F[0]);
  Rot(1, q[1], r);
  Mul(F[0], r, F[1]);
  Rot(2, q[2], r);
  Mul(F[1], r, F[2]);
}

// One wrist build: angle is the mounting angle in radians, m1 selects M1 or a null matrix for the
// constructor, and left becomes LeftHanded.
struct WristCase {
  int type;
  double angle;
  bool m1;
  bool left;
};

// The wrists the device types build (mounting angle, matrix, hand).
const WristCase kActive[] = {
    {104, 0, false, false}, {105, 0, false, true}, {108, kPi / 2, true, false},
    {109, kPi / 2, true, true}, {117, kPi / 2, true, false}, {121, 1.3089969389957472, true, false},
    {114, 0, true, false},
};

// The hand is assigned before SetConfig so that the configuration already runs with it. The
// commands in these tests are centred on the zero value 0x8000 passed here.
std::unique_ptr<tklGyrato> Make(const WristCase &w, bool active = true) {
  auto g = std::make_unique<tklGyrato>(w.angle, w.m1 ? M1 : nullptr, active);
  g->LeftHanded = w.left;
  g->SetConfig(w.type, 0x8000);
  return g;
}

TEST(GyratoEncoder, JointAnglesAtCentreByTypeAndHand) {
  struct Row {
    int type;
    bool left;
    int32_t enc[3];
    // Holds a signed count, which the check multiplies by k. For type 36, 100 counts above centre
    // give -100 · 2π/4000 ≈ -0.157 rad on the right hand and +0.157 rad on the left.
    double q1PerCount;  // expected q1 in units of k1 (signed)
    double q2;
  };
  // k1 for "other" types: ENCROTSIGN1 = +1, ENCRES 4000, reduction 1.
  const double k = 2 * kPi / 4000;
  const Row rows[] = {
      {35, false, {0x8000, 0x8000, 0x8000}, 0, kPi / 6},
      {37, false, {0x8000, 0x8000, 0x8000}, 0, -kPi / 6},
      {36, false, {0x8000, 0x8000, 0x8000}, 0, 0},
      {36, false, {0x8000, 0x8000 + 100, 0x8000}, -100, 0},
      {36, true, {0x8000, 0x8000 + 100, 0x8000}, +100, 0},
  };
  for (const Row &r : rows) {
    tklGyrato g(0, nullptr, false);
    g.LeftHanded = r.left;
    g.SetConfig(r.type, 0x8000);
    double q[3];
    ASSERT_EQ(g.EncToJoint(r.enc, q), 0);
    EXPECT_NEAR(q[0], 0, 1e-15) << r.type;
    EXPECT_NEAR(q[1], r.q1PerCount * k, 1e-12) << r.type;
    EXPECT_NEAR(q[2], r.q2, 1e-15) << r.type;
    int32_t back[3];
    // The way back is compared exactly in counts, so JointToEnc has to undo the hand's sign as
    // well as the ±π/6 rest angle that types 35 and 37 carry on the last joint.
    ASSERT_EQ(g.JointToEnc(q, back), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], r.enc[i]) << r.type;
  }
}

TEST(GyratoEncoder, RoundTripEveryTypeAndHand) {
  std::mt19937 rng(5);
  // The range runs from -27232 to 92768, so it covers negative counts and counts beyond 16 bits.
  // Both must survive the round trip without wrapping.
  std::uniform_int_distribution<int32_t> d(0x8000 - 60000, 0x8000 + 60000);
  for (const WristCase &w : kActive) {
    auto g = Make(w);
    for (int n = 0; n < 500; ++n) {
      const int32_t enc[3] = {d(rng), d(rng), d(rng)};
      double q[3];
      int32_t back[3];
      ASSERT_EQ(g->EncToJoint(enc, q), 0);
      ASSERT_EQ(g->JointToEnc(q, back), 0);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(back[i], enc[i]) << w.type;
      double rot[3];
      ASSERT_EQ(g->JointToRot(q, rot), 0);
      for (int i = 0; i < 3; ++i) ASSERT_NEAR(rot[i], q[i], 1e-12);
    }
  }
}

TEST(GyratoEncoder, ZeroReductionOrNonFiniteAngleFailsWithGeometryError) {
  tklGyrato g(0, nullptr, true);
  g.SetConfig(104, 0x8000);
  // NaN, infinity and 1e300 have no int32_t count. JointToEnc must refuse them before converting,
  // since casting such a double to an integer is undefined, and must leave the output untouched,
  // hence the 7 checked below.
  const double hostile[] = {std::nan(""), HUGE_VAL, 1e300};
  for (double x : hostile) {
    const double q[3] = {0, x, 0};
    int32_t enc[3] = {7, 7, 7};
    // Clears the error code so that one left by the previous value cannot satisfy the check.
    tklSetError(0);
    EXPECT_EQ(g.JointToEnc(q, enc), -1);
    EXPECT_EQ(*tklErrnoLocation(), TKL_GEOMETRY_ERROR);
    EXPECT_EQ(enc[0], 7);
  }
  // SetParam accepts the zero reduction and returns 0; the failure appears later, when a
  // conversion needs the joint angles. The matrix and torque calls that start from encoder counts
  // then return -1 too.
  EXPECT_EQ(g.SetParam(310, 0), 0);
  const int32_t enc[3] = {0x8000, 0x8000, 0x8000};
  double q[3], R[3][3], t[3] = {0.1, 0, 0};
  uint16_t mot[3];
  const double cg[3] = {0, 0, 0};
  tklSetError(0);
  EXPECT_EQ(g.EncToJoint(enc, q), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_GEOMETRY_ERROR);
  EXPECT_EQ(g.EncToMatrix(enc, R), -1);
  EXPECT_EQ(g.TrqToMot(t, enc, mot, cg, 9.81), -1);
  EXPECT_EQ(g.MotToTrq(mot, enc, t, cg, 9.81), -1);
  // Restoring the reduction must be enough to recover: the failed calls may not leave a lasting
  // error state in the object.
  g.SetParam(310, 11.74);
  EXPECT_EQ(g.EncToJoint(enc, q), 0);
}

TEST(GyratoKinematics, MatrixIsARotationAndJacobianMatchesItsDerivative) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-2.5, 2.5);
  for (const WristCase &w : kActive) {
    auto g = Make(w);
    // The base angles are written straight to the fields, so UpdateConfig has to follow to bring
    // derived state in line. Nonzero angles make the matrix and the Jacobian prove that they use
    // the same mounting.
    g->BaseAngleX = 0.2;
    g->BaseAngleY = -0.3;
    g->BaseAngleZ = 0.4;
    g->UpdateConfig();
    for (int n = 0; n < 50; ++n) {
      const double q[3] = {d(rng), d(rng), d(rng)};
      double R[3][3], J[3][3];
      ASSERT_EQ(g->JointToMatrix(q, R), 0);
      ASSERT_EQ(g->JointToJacobian(q, J), 0);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          double dot = 0;
          for (int k = 0; k < 3; ++k) dot += R[r][k] * R[c][k];
          ASSERT_NEAR(dot, r == c ? 1 : 0, 1e-12);
        }
      // Column i = vee(dR/dqi · Rᵀ).
      const double h = 1e-6;
      // For a rotation matrix, dR/dqi · Rᵀ is skew-symmetric, and its entries [2][1], [0][2] and
      // [1][0] are the x, y and z parts of the angular velocity per unit joint speed. The central
      // difference leaves an error far below the 1e-7 tolerance.
      for (int i = 0; i < 3; ++i) {
        double qp[3] = {q[0], q[1], q[2]}, qm[3] = {q[0], q[1], q[2]};
        qp[i] += h;
        qm[i] -= h;
        double Rp[3][3], Rm[3][3], W[3][3] = {};
        g->JointToMatrix(qp, Rp);
        g->JointToMatrix(qm, Rm);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) W[r][c] += (Rp[r][k] - Rm[r][k]) / (2 * h) * R[c][k];
        EXPECT_NEAR(J[0][i], W[2][1], 1e-7) << w.type;
        EXPECT_NEAR(J[1][i], W[0][2], 1e-7) << w.type;
        EXPECT_NEAR(J[2][i], W[1][0], 1e-7) << w.type;
      }
      // Torque duality away from the singularity at q1 = ±π/2.
      if (std::fabs(std::cos(q[1])) > 0.1) {
        // The joint range of ±2.5 rad crosses ±π/2, where the Jacobian loses rank and joint
        // torques no longer determine a Cartesian torque. Requiring |cos q1| > 0.1 keeps the pose
        // about 6 degrees away, so the inverse stays accurate enough for 1e-9.
        const double t[3] = {0.3, -0.2, 0.1};
        double trq[3], back[3];
        g->TrqToJointTrq(t, q, trq);
        g->JointTrqToTrq(trq, q, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], t[k], 1e-9);
      }
    }
  }
}

TEST(GyratoTorque, MotorRoundTripWithinQuantisationAndExtremaAreTheReachableCommands) {
  std::mt19937 rng(9);
  for (const WristCase &w : kActive) {
    for (double offset : {0.0, 150.0}) {
      auto g = Make(w);
      for (int id = 321; id <= 323; ++id) g->SetParam(id, offset);
      const double q[3] = {0, 0, 0};
      double lo[3], hi[3];
      g->GetJointTrqExtrema(q, lo, hi);
      // Parameter 312 is the largest command distance from the zero value, so zm and zp hold the
      // two end commands. Which end gives the lower torque depends on the axis's motor sign, hence
      // the min and max below.
      const uint16_t L = g->GetParam(312);
      const uint16_t zm[3] = {uint16_t(0x8000 - L), uint16_t(0x8000 - L), uint16_t(0x8000 - L)};
      const uint16_t zp[3] = {uint16_t(0x8000 + L), uint16_t(0x8000 + L), uint16_t(0x8000 + L)};
      double a[3], b[3];
      g->MotToJointTrq(zm, q, a);
      g->MotToJointTrq(zp, q, b);
      for (int i = 0; i < 3; ++i) {
        EXPECT_LT(lo[i], hi[i]);
        EXPECT_NEAR(lo[i], std::min(a[i], b[i]), 1e-12) << w.type << " axis " << i;
        EXPECT_NEAR(hi[i], std::max(a[i], b[i]), 1e-12) << w.type << " axis " << i;
      }
      for (int n = 0; n < 200; ++n) {
        double trq[3], back[3];
        uint16_t mot[3];
        // Scaling by 0.99 pulls each torque towards zero and off the exact limits, so the
        // conversion must report 0, meaning nothing was clamped.
        for (int i = 0; i < 3; ++i) trq[i] = std::uniform_real_distribution<double>(lo[i], hi[i])(rng) * 0.99;
        ASSERT_EQ(g->JointTrqToMot(trq, q, mot), 0);
        g->MotToJointTrq(mot, q, back);
        // The range hi - lo is spread over 2L counts and rounding moves a command by at most half
        // a count. With L = 32767 the allowed error is therefore half of 1/65534 of the range.
        for (int i = 0; i < 3; ++i) ASSERT_LE(std::fabs(back[i] - trq[i]), 0.5 * (hi[i] - lo[i]) / (2.0 * L) + 1e-12);
      }
    }
  }
}

TEST(GyratoTorque, ClampTestsTheUnroundedValue) {
  auto g = Make(kActive[0]);
  uint16_t lim[3] = {1000, 1000, 1000};
  // The limits have to be set before the extrema are read, because GetJointTrqExtrema reflects
  // them. With 1000 counts on either side, the range divided by 2000 is the torque of one count.
  g->SetMaxMot(lim);
  const double q[3] = {0, 0, 0};
  double lo[3], hi[3];
  g->GetJointTrqExtrema(q, lo, hi);
  // Axis 0 of type 104 has motor sign -1: its largest torque is command zero - L.
  const double perCount = (hi[0] - lo[0]) / 2000;
  struct Row {
    double counts;
    uint16_t mot;
    int result;
  } rows[] = {{1000, 0x8000 - 1000, 0}, {1000.4, 0x8000 - 1000, 2}, {999.6, 0x8000 - 1000, 0}, {-1000.3, 0x8000 + 1000, 2}};
  // 1000.4 and 999.6 both round to 1000 counts and give the same command, yet the first must
  // return 2 and the second 0. A limit test made after rounding could not tell them apart.
  for (const Row &r : rows) {
    const double trq[3] = {r.counts * perCount, 0, 0};
    uint16_t mot[3];
    EXPECT_EQ(g->JointTrqToMot(trq, q, mot), r.result) << r.counts;
    EXPECT_EQ(mot[0], r.mot) << r.counts;
  }
}

// The wrist's own gravity torque is the gradient of its potential energy.
TEST(GyratoGravity, GravityTorqueIsTheGradientOfThePotential) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-1.5, 1.5);
  for (const WristCase &w : kActive) {
    auto g = Make(w);
    g->BaseAngleX = 0.3;
    g->BaseAngleZ = -0.2;
    g->GripperMass = 0.05;
    g->UpdateConfig();
    const double cg[3] = {0.01, -0.02, 0.03};
    const double grav = 9.81;
    // V = -Σ m g·p, with p in the wrist base frame. The fourth mass is the gripper, whose centre
    // cg is given in the last link's frame, so it shares F[2] with the third link. V has no spring
    // term, so the match also needs the configured springs to add nothing.
    auto potential = [&](const double q[3]) {
      double F[3][3][3];
      Frames(q, F);
      // Gravity in the wrist base frame: Mountᵀ·(0, 0, -g).
      const double gb[3] = {-grav * g->Mount[2][0], -grav * g->Mount[2][1], -grav * g->Mount[2][2]};
      double V = 0;
      for (int k = 0; k < 4; ++k) {
        const double *c = k < 3 ? g->LinkCG[k] : cg;
        const double m = k < 3 ? g->GetParam(339 + k) : g->GripperMass;
        const double(*Fk)[3] = F[k < 3 ? k : 2];
        for (int r = 0; r < 3; ++r) V -= m * gb[r] * (Fk[r][0] * c[0] + Fk[r][1] * c[1] + Fk[r][2] * c[2]);
      }
      return V;
    };
    for (int n = 0; n < 20; ++n) {
      const double q[3] = {d(rng), d(rng), d(rng)};
      double trq[3];
      ASSERT_EQ(g->JointTrqGravity(q, trq, cg, grav), 0);
      // The torque equals +dV/dq, which makes it the torque that holds the wrist up, not the one
      // gravity exerts. Reversing this sign would double the load instead of cancelling it.
      for (int i = 0; i < 3; ++i) {
        double qp[3] = {q[0], q[1], q[2]}, qm[3] = {q[0], q[1], q[2]};
        qp[i] += 1e-6;
        qm[i] -= 1e-6;
        EXPECT_NEAR(trq[i], (potential(qp) - potential(qm)) / 2e-6, 1e-7) << w.type << " joint " << i;
      }
    }
  }
}

TEST(GyratoGravity, SpringsRemainAtZeroGravityAndMotToTrqSubtractsNothing) {
  auto g = Make(kActive[0]);
  for (int i = 0; i < 3; ++i) {
    g->SetParam(343 + i, 0.1 * (i + 1));
    g->SetParam(346 + i, 0.01 * (i + 1));
  }
  const double q[3] = {0.2, -0.4, 0.6}, cg[3] = {0, 0, 0};
  double trq[3];
  g->JointTrqGravity(q, trq, cg, 0.0);
  // The spring part is stiffness times angle plus a constant. For joint 1 that is 0.2 · (-0.4) +
  // 0.02 = -0.06, and it remains although gravity is zero.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(trq[i], 0.1 * (i + 1) * q[i] + 0.01 * (i + 1));
  const int32_t enc[3] = {0x8000, 0x8000, 0x8000};
  const uint16_t mot[3] = {0x8000 + 500, 0x8000, 0x8000 - 300};
  double t0[3], tq[3], expect[3];
  // These encoder counts put all joints at zero, where the springs set above still give 0.01, 0.02
  // and 0.03. The result must nevertheless be the plain motor torque taken through the Jacobian,
  // so MotToTrq may not remove that spring part at zero gravity.
  ASSERT_EQ(g->MotToTrq(mot, enc, t0, cg, 0.0), 0);
  const double z[3] = {0, 0, 0};
  g->MotToJointTrq(mot, z, tq);
  g->JointTrqToTrq(tq, z, expect);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t0[i], expect[i], 1e-12);
}

// Saturation: gravity and force keep their direction, never a reversed or
// out-of-range command, whatever the input.
TEST(GyratoSaturation, OverloadScalesTheWholeRequest) {
  auto g = Make(kActive[0]);
  const int32_t enc[3] = {0x8000 + 300, 0x8000 - 700, 0x8000 + 1100};
  double q[3], lo[3], hi[3], J[3][3];
  g->EncToJoint(enc, q);
  g->GetJointTrqExtrema(q, lo, hi);
  g->JointToJacobian(q, J);
  // Joint torque request: three times the range on joint 0.
  const double want[3] = {3 * hi[0], 0.2 * hi[1], 0.1 * lo[2]};
  double t[3];
  g->JointTrqToTrq(want, q, t);
  uint16_t mot[3];
  const double cg[3] = {0, 0, 0};
  EXPECT_EQ(g->TrqToMot(t, enc, mot, cg, 0.0), 2);
  double got[3];
  g->MotToJointTrq(mot, q, got);
  // With the default limit of 32767 the range spans 65534 counts, so the tolerance is one count
  // plus one percent.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i] / 3, (hi[i] - lo[i]) / 65534.0 * 1.01) << i;
}

TEST(GyratoSaturation, HostileInputsNeverLeaveTheRangeNorReverse) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  const double ts[][3] = {{nan, 0, 0}, {inf, 0, 0}, {-inf, inf, 0}, {1e300, 0, 0}, {1e6, 1e6, -1e6}, {0, 0, 0}};
  const double gs[] = {0.0, 9.81, nan, inf, -1e300};
  for (const WristCase &w : kActive) {
    auto g = Make(w);
    // Unequal limits reveal a bound taken from the wrong axis.
    uint16_t lim[3] = {1000, 2000, 3000};
    g->SetMaxMot(lim);
    const int32_t enc[3] = {0x8000 + 1000, 0x8000 - 2000, 0x8000 + 3000};
    const double cg[3] = {0.01, 0, 0.02};
    g->GripperMass = 0.1;
    for (const auto &t : ts)
      for (double gv : gs) {
        uint16_t mot[3];
        // NaN fails ordinary comparisons, so a plain min/max clamp may let it through to the
        // integer conversion. The result must still be 0 or 2: -1 is the answer to geometry that
        // cannot be solved, and this geometry is sound.
        const int r = g->TrqToMot(t, enc, mot, cg, gv);
        EXPECT_TRUE(r == 0 || r == 2);
        for (int i = 0; i < 3; ++i) {
          EXPECT_LE(mot[i], 0x8000 + lim[i]);
          EXPECT_GE(mot[i], 0x8000 - lim[i]);
        }
      }
    // A huge request along +J·e0 must push joint 0 towards its own sign.
    double q[3], J[3][3];
    g->EncToJoint(enc, q);
    g->JointToJacobian(q, J);
    double want[3] = {1e9, 0, 0}, t[3];
    g->JointTrqToTrq(want, q, t);
    uint16_t mot[3];
    EXPECT_EQ(g->TrqToMot(t, enc, mot, cg, 0.0), 2);
    double got[3];
    g->MotToJointTrq(mot, q, got);
    // The sign is checked on the torque, not on the command, because an axis with a negative motor
    // sign reaches positive torque below the zero value.
    EXPECT_GT(got[0], 0) << w.type;
  }
}

TEST(GyratoSaturation, CalibratedOffsetWithNegativeMotorSignSaturatesToTheReachableRange) {
  // Type 104, axis 0: motor sign -1. With an offset the reachable range is
  // not symmetric; a request just inside it must pass unscaled.
  auto g = Make(kActive[0]);
  g->SetParam(321, 2000);
  uint16_t lim[3] = {5000, 5000, 5000};
  g->SetMaxMot(lim);
  const int32_t enc[3] = {0x8000, 0x8000, 0x8000};
  double q[3], lo[3], hi[3];
  g->EncToJoint(enc, q);
  g->GetJointTrqExtrema(q, lo, hi);
  // Both ends are tried, 0.1 percent inside the range. A saturation stage that assumed equal
  // bounds around zero would needlessly scale the request at the wider end and return 2.
  for (double edge : {lo[0] * 0.999, hi[0] * 0.999}) {
    const double want[3] = {edge, 0, 0};
    double t[3];
    g->JointTrqToTrq(want, q, t);
    uint16_t mot[3];
    const double cg[3] = {0, 0, 0};
    EXPECT_EQ(g->TrqToMot(t, enc, mot, cg, 0.0), 0) << edge;
    double got[3];
    g->MotToJointTrq(mot, q, got);
    // The limit of 5000 gives a range of 10000 counts, so this allows an error of one count.
    EXPECT_NEAR(got[0], edge, (hi[0] - lo[0]) / 10000.0);
  }
}

TEST(GyratoPassive, AnswersZerosAndOwnsOnlyTheEncoderBlock) {
  tklGyrato g(kPi / 4, M1, false);
  g.SetConfig(34, 0x8000);
  EXPECT_TRUE(g.HasParam(308));
  EXPECT_FALSE(g.HasParam(309));
  EXPECT_EQ(g.SetParam(309, 1), -1);
  EXPECT_EQ(g.SetParam(400, 1), -1);
  EXPECT_EQ(g.GetParam(309), 0.0);
  EXPECT_EQ(g.GetParamName(309), "undefined");
  EXPECT_EQ(g.GetParamName(300), "TKL_EEPROM_GYRATO_ENCRES");
  // A passive wrist still reports the full block of 57 ids, 300 to 356, so arrays keep the same
  // layout as for an active one. Index k stands for id 300 + k, which is why the zeros start at
  // index 9, id 309.
  EXPECT_EQ(g.GetParamCount(), 57);
  double v[57];
  EXPECT_EQ(g.GetAllParams(v, 0), 57);
  for (int k = 9; k < 57; ++k) EXPECT_EQ(v[k], 0.0);
  const double q[3] = {0.1, 0.2, 0.3}, t[3] = {1, 2, 3}, cg[3] = {0, 0, 0};
  uint16_t mot[3] = {1, 2, 3};
  // Motor requests succeed without doing anything: the result is 0, not an error, and the outputs
  // are overwritten with the zero value. The old contents 1, 2, 3 show that they really are
  // written.
  EXPECT_EQ(g.JointTrqToMot(t, q, mot), 0);
  for (uint16_t m : mot) EXPECT_EQ(m, 0x8000);
  const int32_t enc[3] = {0x8000, 0x8000, 0x8000};
  EXPECT_EQ(g.TrqToMot(t, enc, mot, cg, 9.81), 0);
  double out[3], lo[3], hi[3];
  EXPECT_EQ(g.JointTrqGravity(q, out, cg, 9.81), 0);
  for (double x : out) EXPECT_EQ(x, 0.0);
  g.GetJointTrqExtrema(q, lo, hi);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lo[i], 0.0);
    EXPECT_EQ(hi[i], 0.0);
  }
  EXPECT_EQ(g.MotToTrq(mot, enc, out, cg, 9.81), 0);
  for (double x : out) EXPECT_EQ(x, 0.0);
}

TEST(GyratoParams, DefaultsBoundsNamesAndRoundTrip) {
  // For this negative parameter the lower bound is the larger number, so the pair is ordered by
  // magnitude. Code that expects lower <= value <= upper would reject every value here.
  EXPECT_DOUBLE_EQ(tklGyrato(0, nullptr, true).GetLowerParam(349, 104, 0x8000), -80);
  EXPECT_DOUBLE_EQ(tklGyrato(0, nullptr, true).GetUpperParam(349, 104, 0x8000), -120);
  for (int type : {0, 35, 102, 103, 104, 105, 108, 109, 112, 114, 117, 121, 207, 208}) {
    for (uint16_t z : {uint16_t(0x8000), uint16_t(2048)}) {
      tklGyrato g(0.25, nullptr, true);
      g.SetConfig(type, z);
      for (int id = 300; id <= 356; ++id) {
        EXPECT_EQ(g.GetParamName(id).rfind("TKL_EEPROM_GYRATO_", 0), 0u) << id;
        // Id 302 is left out because it holds the constructor's mounting angle, 0.25, not the
        // type's default; it is checked separately after the loop.
        if (id >= 302 && id <= 308) continue;
        // These ids are stored as integers, so a fractional default loses its fraction on the way
        // in.
        const bool integer = id == 312 || id == 313 || (id >= 324 && id <= 329);
        const double d = g.GetDefaultParam(id, type, z);
        EXPECT_DOUBLE_EQ(g.GetParam(id), integer ? std::trunc(d) : d) << type << " " << id;
      }
      EXPECT_DOUBLE_EQ(g.GetParam(302), 0.25);
      // An offset of 3 plus 57 values fills the array exactly. The second object starts with
      // mounting angle 0 and no SetConfig call, so the values it reports afterwards, including
      // 0.25 for id 302, come through the array.
      double v[60];
      g.GetAllParams(v, 3);
      tklGyrato h(0, nullptr, true);
      EXPECT_EQ(h.SetAllParams(v, 3), 57);
      for (int id = 300; id <= 356; ++id) {
        if (id >= 303 && id <= 308) continue;
        EXPECT_DOUBLE_EQ(h.GetParam(id), g.GetParam(id)) << id;
      }
    }
  }
  tklGyrato g(0, nullptr, true);
  EXPECT_EQ(g.GetParamName(357), "undefined");
  EXPECT_EQ(g.GetParam(299), 0.0);
  // Writing this id is accepted with 0, yet it reads back as 0, so a successful SetParam does not
  // prove that the value was kept.
  EXPECT_EQ(g.SetParam(305, 9), 0);
  EXPECT_EQ(g.GetParam(305), 0.0);
  EXPECT_DOUBLE_EQ(g.GetDefaultParam(342, 207, 0x8000), 0);
  EXPECT_DOUBLE_EQ(g.GetDefaultParam(342, 104, 0x8000), kPi / 4);
  EXPECT_DOUBLE_EQ(g.GetDefaultParam(328, 103, 0x8000), 1);
  EXPECT_DOUBLE_EQ(g.GetDefaultParam(328, 102, 0x8000), -1);
  // One less than the zero value keeps commands within 2048 ± 2047, that is 1 to 4095, so they
  // cannot wrap below zero.
  EXPECT_DOUBLE_EQ(g.GetDefaultParam(312, 104, 2048), 2047);
}

TEST(GyratoInertia, TranslationalBlockCouplingAndJointInertia) {
  tklGyrato g(0, nullptr, true);
  g.SetConfig(104, 0x8000);
  const double z[3] = {0, 0, 0};
  double a[3][3], b[3][3], c[3][3];
  ASSERT_EQ(g.JointInertiaPre(z, a, b, c), 0);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[r][k], r == k ? 0.8545 : 0.0, 1e-12);

  std::mt19937 rng(13);
  std::uniform_real_distribution<double> d(-2, 2);
  const auto &im = g.InertiaModel;
  for (int n = 0; n < 20; ++n) {
    const double q[3] = {d(rng), d(rng), d(rng)};
    // The first output is optional: null skips it while b and c are still filled.
    ASSERT_EQ(g.JointInertiaPre(q, nullptr, b, c), 0);
    // b = F0ᵀ·∂(Σ mk pk)/∂q.
    auto moment = [&](const double qq[3], double out[3]) {
      double F[3][3][3];
      Frames(qq, F);
      for (int r = 0; r < 3; ++r) {
        out[r] = 0;
        for (int k = 0; k < 3; ++k)
          out[r] += im.m[k] * (F[k][r][0] * im.c[k][0] + F[k][r][1] * im.c[k][1] + F[k][r][2] * im.c[k][2]);
      }
    };
    double F[3][3][3];
    Frames(q, F);
    for (int i = 0; i < 3; ++i) {
      double qp[3] = {q[0], q[1], q[2]}, qm[3] = {q[0], q[1], q[2]}, sp[3], sm[3];
      qp[i] += 1e-6;
      qm[i] -= 1e-6;
      moment(qp, sp);
      moment(qm, sm);
      for (int r = 0; r < 3; ++r) {
        double expect = 0;
        // Multiplying by the columns of F[0] expresses the derivative of the mass moment in the
        // first link's frame, the frame in which b is given.
        for (int k = 0; k < 3; ++k) expect += F[0][k][r] * (sp[k] - sm[k]) / 2e-6;
        EXPECT_NEAR(b[r][i], expect, 1e-8);
      }
    }
    // c symmetric positive semidefinite (principal minors).
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[r][k], c[k][r], 1e-15);
    EXPECT_GE(c[0][0], 0);
    // Where the true minor is zero, rounding can leave it slightly negative, hence the small
    // slack.
    EXPECT_GE(c[0][0] * c[1][1] - c[0][1] * c[1][0], -1e-18);
  }
  double rr[3][3];
  ASSERT_EQ(g.JointInertiaRR(z, c, rr), 0);
  // The drive's share grows with the square of the reduction: 11.74² · 1.05e-6 ≈ 1.447e-4. It
  // belongs on the diagonal, so the off-diagonal term below must come through bit for bit.
  EXPECT_NEAR(rr[1][1] - c[1][1], 11.74 * 11.74 * 1.05e-6, 1e-15);
  EXPECT_EQ(rr[0][1], c[0][1]);

  // Cartesian form: J·out·Jᵀ... inverts back to the joint-space input.
  const double q[3] = {0.3, -0.5, 0.9};
  double out[3][3], J[3][3];
  ASSERT_EQ(g.InertiaRR(q, rr, out, J), 0);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      // InertiaRR returns J⁻ᵀ · rr · J⁻¹, so Jᵀ · out · J must restore rr. The pose has q1 = -0.5,
      // well away from the singularity where J has no inverse.
      double back = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) back += J[i][r] * out[i][j] * J[j][k];
      EXPECT_NEAR(back, rr[r][k], 1e-12);
    }
}

TEST(GyratoInertia, TypesWithoutConstantsAndTheZrvVariant) {
  tklGyrato plain(0, nullptr, true);
  plain.SetConfig(108, 0x8000);
  const double q[3] = {0.4, 0.1, -0.3};
  double a[3][3], b[3][3], c[3][3];
  plain.JointInertiaPre(q, a, b, c);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a[r][k] + b[r][k] + c[r][k], 0.0);
  // The input is deliberately not symmetric, so transposing or symmetrising it would show. Without
  // inertia constants for the type, the matrix must pass through unchanged.
  double in[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, out[3][3];
  plain.JointInertiaRR(q, in, out);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[r][k], in[r][k]);

  tklGyrato g(0, nullptr, true);
  g.SetConfig(102, 0x8000);
  EXPECT_DOUBLE_EQ(g.InertiaModel.m[2], 0.4219);
  double cg[3], I[6][6];
  // Having no output inertia is not an error for the plain wrist: the call returns 0 and fills in
  // zeros.
  EXPECT_EQ(g.GetOutputInertia(cg, I), 0);
  EXPECT_EQ(I[0][0], 0.0);

  tklGyratoZRV zrv(0, nullptr, true);
  EXPECT_DOUBLE_EQ(zrv.InertiaModel.m[2], 0.0);  // the constructor's configuration is the plain one
  // SetConfig must be called on the finished object before the variant's own constants apply. Type
  // 102 then gives 0.1633 for the last mass instead of the plain wrist's 0.4219.
  zrv.SetConfig(102, 0x8000);
  EXPECT_DOUBLE_EQ(zrv.InertiaModel.m[2], 0.1633);
  EXPECT_DOUBLE_EQ(zrv.InertiaModel.c[2][0], 0.0296);
  EXPECT_DOUBLE_EQ(zrv.InertiaModel.m[1], 0.1021);
  EXPECT_EQ(zrv.GetOutputInertia(cg, I), 0);
  EXPECT_DOUBLE_EQ(cg[0], -0.012);
  EXPECT_DOUBLE_EQ(I[2][2], 0.259);
  EXPECT_DOUBLE_EQ(I[3][5], -4.7602148e-5);
  // The 6×6 matrix must be symmetric, so each coupling term is needed on both sides of the
  // diagonal. The entry [0][3], between the translational and rotational blocks, stays zero even
  // though cg[0] is not.
  EXPECT_DOUBLE_EQ(I[5][3], I[3][5]);
  EXPECT_EQ(I[0][3], 0.0);
}

}  // namespace
