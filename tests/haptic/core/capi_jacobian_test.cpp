// Whole-device Jacobians, gravity joint torques, torque extrema and inertia:
// block placement on recognisable matrices, outcomes with missing or
// failing mechanisms, and the matrix helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklJacobian.h"
#include "support/FakeMechanisms.h"
#include "tkl.h"

namespace {

// Element k = 3 * row + column of a recognisable 3x3 matrix.
void Fill(double m[3][3], double base) {
  // Nine different values make a wrong position or a transposition visible. With base 1 the rows
  // are 1 2 3, 4 5 6 and 7 8 9.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = base + 3 * i + j;
}
void Add(double out[3][3], const double in[3][3], double base) {
  // The offset tells which operation ran and the added matrix tells what it was given. A null
  // input counts as zeros: with offset 100, element 0,0 is 110 if the input holds 10 there and 100
  // if there is none.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = base + 3 * i + j + (in ? in[i][j] : 0.0);
}
// Lets a fake fail on demand: zero means success, and any other value becomes the error code
// passed to tklFail. The fakes pass the same number as condition and as code.
int Fail(bool fail, int code) { return fail ? tklFail(code) : 0; }

// Base whose matrices tell which operation made them and with what input.
struct MatrixBase : FakeBase {
  using FakeBase::FakeBase;
  // Zero lets the call succeed; another value is the error it fails with.
  int FailTT = 0, FailTR = 0, FailInTT = 0, FailInTR = 0;
  // Mutable because the overrides that count are const.
  mutable int Calls = 0;
  mutable double LastG = 0;
  int JointToJacobian(const double[3], double J[3][3], const void *) const override {
    Fill(J, 1);
    return 0;
  }
  int GetJointTrqExtrema(const double[3], double lo[3], double hi[3]) const override {
    for (int i = 0; i < 3; ++i) lo[i] = -1 - i, hi[i] = 1 + i;
    return 0;
  }
  int JointTrqGravity(const double q[3], double trq[3], double g, void *) const override {
    LastG = g;
    // Gravity and angle both enter the result, so a test can tell whether each was passed on. With
    // g = 2 and an angle of 0.1 the first torque is 2.1.
    for (int i = 0; i < 3; ++i) trq[i] = g * (i + 1) + q[i];
    return 0;
  }
  int JointInertiaTT(const double[3], const double in[3][3], double out[3][3]) const override {
    ++Calls;
    // The output is filled even when the call is set to fail, so a zero matrix after a failure
    // proves that the caller cleared it.
    Add(out, in, 100);
    return Fail(FailTT, FailTT);
  }
  int JointInertiaTR(const double[3], const double in[3][3], double out[3][3]) const override {
    ++Calls;
    Add(out, in, 200);
    return Fail(FailTR, FailTR);
  }
  int InertiaTT(const double[3], const double in[3][3], double out[3][3]) const override {
    ++Calls;
    Add(out, in, 1000);
    return Fail(FailInTT, FailInTT);
  }
  int InertiaTR(const double[3], const double a[3][3], const double b[3][3], double out[3][3]) const override {
    ++Calls;
    // The first matrix is weighted by ten and the second by one, so swapping them changes the
    // result. A 5 on the diagonal of the first adds 50.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = 2000 + 10 * a[i][j] + b[i][j];
    return Fail(FailInTR, FailInTR);
  }
};

struct MatrixWrist : FakeWrist {
  // Tells the driven wrist from the passive one, a difference on which the Cartesian inertia
  // depends.
  explicit MatrixWrist(bool active) { Active = active; }
  int FailPre = 0, FailRR = 0;
  int JointToJacobian(const double[3], double J[3][3]) const override {
    Fill(J, 11);
    return 0;
  }
  int GetJointTrqExtrema(const double[3], double lo[3], double hi[3]) const override {
    for (int i = 0; i < 3; ++i) lo[i] = -10 - i, hi[i] = 10 + i;
    return 0;
  }
  int JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const override {
    for (int i = 0; i < 3; ++i) trq[i] = cg[i] * g + q[i];
    return 0;
  }
  int JointToMatrix(const double[3], double R[3][3]) const override {
    Fill(R, 0.5);
    return 0;
  }
  int JointInertiaPre(const double[3], double a[3][3], double b[3][3], double c[3][3]) const override {
    // A caller may want just some of the three matrices and pass null for the rest.
    if (a) Fill(a, 10);
    if (b) Fill(b, 20);
    if (c) Fill(c, 30);
    return Fail(FailPre, FailPre);
  }
  int JointInertiaRR(const double[3], const double in[3][3], double out[3][3]) const override {
    Add(out, in, 300);
    return Fail(FailRR, FailRR);
  }
  int InertiaRR(const double[3], const double m[3][3], double out[3][3], double jac[3][3]) const override {
    Add(out, m, 400);
    std::memset(jac, 0, sizeof(double) * 9);
    // Five times the identity, so that it cannot be mistaken for the plain identity used when the
    // wrist is left out.
    jac[0][0] = jac[1][1] = jac[2][2] = 5;
    return 0;
  }
  int GetOutputInertia(double cg[3], double I[6][6]) const override {
    cg[0] = 7;
    I[5][5] = 9;
    return 0;
  }
};

struct MatrixGripper : FakeGripper {
  mutable double SeenR00 = 0;
  int JointToCG(double q, double out[3]) const override {
    // Three multiples of the gripper angle, so the wrist torques show both that this point was
    // used and which coordinate went where.
    out[0] = q, out[1] = 2 * q, out[2] = 3 * q;
    return 0;
  }
  int GetJointTrqExtrema(double, double &lo, double &hi) const override {
    lo = -100, hi = 100;
    return 0;
  }
  int JointTrqGravity(double q, double &trq, const double R[3][3], double g) const override {
    // Remembered so that a test can check which orientation matrix the gripper was handed; the
    // wrist fake supplies 0.5 in this element.
    SeenR00 = R[0][0];
    trq = q * g;
    return 0;
  }
};

struct Device {
  TKL t;
  MatrixBase *base = nullptr;
  MatrixWrist *wrist = nullptr;
  MatrixGripper *gripper = nullptr;
  // parts: 'b' base, 'w' active wrist, 'p' passive wrist, 'g' gripper.
  explicit Device(const char *parts) {
    TKL::ITKL &d = *tklAccess::Impl(&t);
    // A letter that is not in the string leaves both the mechanism and its pointer here unset, so
    // a test must not touch wrist or gripper unless it asked for them.
    for (const char *c = parts; *c; ++c) {
      // The second pointer keeps the fake's own type, through which tests set failures and read
      // the call count.
      if (*c == 'b') d.Base = base = new MatrixBase(&t);
      if (*c == 'w' || *c == 'p') d.Wrist = wrist = new MatrixWrist(*c == 'w');
      if (*c == 'g') d.Gripper = gripper = new MatrixGripper();
    }
  }
};

// Entries 0 to 2 are the base angles, 3 to 5 the wrist and 6 the gripper; entry 7 belongs to no
// mechanism.
const double kQ[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0};

void ExpectBlock(const double M[6][6], int r0, int c0, const double B[3][3], bool transposed, const char *what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(M[r0 + i][c0 + j], transposed ? B[j][i] : B[i][j]) << what << " " << i << "," << j;
}

// NaN counts as not zero, since it compares unequal to everything, so leftover garbage cannot pass
// as a cleared matrix.
bool AllZero(const double *m, int n) {
  for (int i = 0; i < n; ++i)
    if (m[i] != 0.0) return false;
  return true;
}

class JacobianTest : public ::testing::Test {
 protected:
  // The last error outlives a single test, so it is cleared here before results are compared with
  // 0.
  void SetUp() override { tklSetError(0); }
};

TEST_F(JacobianTest, MatMultAllowsOutputToBeAnInput) {
  double a[3][3], b[3][3], want[3][3];
  Fill(a, 1);
  Fill(b, -4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) want[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  double c[3][3];
  std::memcpy(c, b, sizeof c);
  // The output is also the first input. Writing a[0][0] directly would destroy a value still
  // needed for a[0][1] and a[0][2], so the product must be completed before it is stored.
  MATMULT(a, a, b);
  MATMULT(c, want, c);  // output aliasing the second input too
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a[i][j], want[i][j]);
  double d[3][3];
  // The same product with separate matrices, as the reference for the aliased call.
  MATMULT(d, want, b);
  EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);
  double m[6][6];
  // Bytes of 0xff make every element NaN, so one that MAT6NULL missed would be noticed.
  std::memset(m, 0xff, sizeof m);
  MAT6NULL(m);
  EXPECT_TRUE(AllZero(&m[0][0], 36));
}

TEST_F(JacobianTest, JacobiansComeFromTheirMechanism) {
  Device dev("bwg");
  double J[3][3], want[3][3];
  // The base fake fills from 1 and the wrist fake from 11, so the contents tell which mechanism
  // answered.
  ASSERT_EQ(dev.t.JointAngToJacobianTrans(kQ, J), 0);
  Fill(want, 1);
  EXPECT_EQ(std::memcmp(J, want, sizeof J), 0);
  ASSERT_EQ(dev.t.JointAngToJacobianRot(kQ, J), 0);
  Fill(want, 11);
  EXPECT_EQ(std::memcmp(J, want, sizeof J), 0);
}

// A missing mechanism: what the matrix holds, the result and the error.
TEST_F(JacobianTest, MissingMechanismOutcomes) {
  Device none("");
  Device baseOnly("b");
  Device wristOnly("w");
  double J[3][3], M3[3][3], M6[6][6], cg[3] = {};
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  std::memset(J, 0x55, sizeof J);
  // Without a base the matrix is zeroed, while the rotational one below becomes the identity
  // without a wrist. Both calls still fail, so the contents alone do not tell success from
  // failure.
  EXPECT_EQ(none.t.JointAngToJacobianTrans(kQ, J), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_TRUE(AllZero(&J[0][0], 9));

  std::memset(J, 0x55, sizeof J);
  EXPECT_EQ(baseOnly.t.JointAngToJacobianRot(kQ, J), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(std::memcmp(J, identity, sizeof J), 0);

  struct Case {
    const char *name;
    TKL *t;
    // One signature serves both 3x3 and 6x6 results: the lambdas below capture nothing, so they
    // convert to this pointer, and each views the flat array as rows of the length it needs.
    int (*op)(TKL *, double *);
    int size;
    int result, error;
  };
  auto joint6 = [](TKL *t, double *m) { return t->JointAngToJointInertia(kQ, reinterpret_cast<double(*)[6]>(m)); };
  auto cart6 = [](TKL *t, double *m) { return t->JointAngToInertia(kQ, reinterpret_cast<double(*)[6]>(m)); };
  auto jTrans = [](TKL *t, double *m) { return t->JointAngToJointInertiaTrans(kQ, reinterpret_cast<double(*)[3]>(m)); };
  auto jRot = [](TKL *t, double *m) { return t->JointAngToJointInertiaRot(kQ, reinterpret_cast<double(*)[3]>(m)); };
  auto cTrans = [](TKL *t, double *m) { return t->JointAngToInertiaTrans(kQ, reinterpret_cast<double(*)[3]>(m)); };
  auto cRot = [](TKL *t, double *m) { return t->JointAngToInertiaRot(kQ, reinterpret_cast<double(*)[3]>(m)); };
  auto out6 = [](TKL *t, double *m) {
    double cg[3];
    return t->GetOutputInertia(cg, reinterpret_cast<double(*)[6]>(m));
  };
  // The outcomes are not uniform. A missing base is a success with zeros for the joint inertia and
  // the translational parts, but an error for the full Cartesian inertia. A missing wrist is an
  // error for the rotational parts and for the output inertia.
  const Case cases[] = {
      {"joint inertia, no base", &wristOnly.t, joint6, 36, 0, 0},
      {"joint inertia trans, no base", &wristOnly.t, jTrans, 9, 0, 0},
      {"cartesian inertia trans, no base", &wristOnly.t, cTrans, 9, 0, 0},
      {"cartesian inertia, no base", &wristOnly.t, cart6, 36, -1, TKL_NOT_AVAILABLE},
      {"joint inertia rot, no wrist", &baseOnly.t, jRot, 9, -1, TKL_NOT_AVAILABLE},
      {"cartesian inertia rot, no wrist", &baseOnly.t, cRot, 9, -1, TKL_NOT_AVAILABLE},
      {"output inertia, no wrist", &baseOnly.t, out6, 36, -1, TKL_NOT_AVAILABLE},
      {"joint inertia, nothing", &none.t, joint6, 36, 0, 0},
  };
  for (const Case &c : cases) {
    double m[36];
    // A non-zero pattern, so the zeros checked below must have been written by the call.
    std::memset(m, 0x55, sizeof m);
    tklSetError(0);
    EXPECT_EQ(c.op(c.t, m), c.result) << c.name;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.name;
    EXPECT_TRUE(AllZero(m, c.size)) << c.name;
  }
  (void)M3;
  (void)M6;
  (void)cg;
}

TEST_F(JacobianTest, JointInertiaPlacesBlocksAndTransposes) {
  Device dev("bwg");
  double M[6][6], TT[3][3], TR[3][3], RR[3][3], P[3][3], Q[3][3], S[3][3];
  ASSERT_EQ(dev.t.JointAngToJointInertia(kQ, M), 0);
  // These three are what the wrist fake hands over. Each base or wrist operation adds its own
  // offset, so element 0,0 must be 110 in TT, 220 in TR and 330 in RR.
  Fill(P, 10);
  Fill(Q, 20);
  Fill(S, 30);
  Add(TT, P, 100);
  Add(TR, Q, 200);
  Add(RR, S, 300);
  ExpectBlock(M, 0, 0, TT, false, "TT");
  ExpectBlock(M, 0, 3, TR, false, "TR");
  // The lower left block mirrors the upper right one, which keeps the whole matrix symmetric.
  // M[3][1] must therefore equal TR[1][0], which is 203 + 23 = 226.
  ExpectBlock(M, 3, 0, TR, true, "TR transposed");
  ExpectBlock(M, 3, 3, RR, false, "RR");

  // Without a wrist the wrist block is zero and the base sees zero inputs.
  Device base("b");
  ASSERT_EQ(base.t.JointAngToJointInertia(kQ, M), 0);
  Add(TT, nullptr, 100);
  ExpectBlock(M, 0, 0, TT, false, "TT alone");
  const double Z[3][3] = {};
  ExpectBlock(M, 3, 3, Z, false, "no wrist");

  double m3[3][3];
  // The translational part alone still contains the wrist's share, 110 and not 100 at element 0,0.
  // The Cartesian counterpart behaves differently, as the next test shows.
  ASSERT_EQ(dev.t.JointAngToJointInertiaTrans(kQ, m3), 0);
  Add(TT, P, 100);
  EXPECT_EQ(std::memcmp(m3, TT, sizeof m3), 0);
  ASSERT_EQ(dev.t.JointAngToJointInertiaRot(kQ, m3), 0);
  EXPECT_EQ(std::memcmp(m3, RR, sizeof m3), 0);
}

TEST_F(JacobianTest, CartesianInertiaUsesOnlyAnActiveWrist) {
  double P[3][3], Q[3][3], S[3][3], TT[3][3], TR[3][3], want[3][3], M[6][6];
  Fill(P, 10);
  Fill(Q, 20);
  Fill(S, 30);
  // Active wrist: P, Q, S feed the base; D = 5 I.
  Device active("bwg");
  ASSERT_EQ(active.t.JointAngToInertia(kQ, M), 0);
  Add(TT, P, 100);
  // The joint inertia passes through a second base operation that adds 1000, so element 0,0 runs
  // 10, 110, 1110.
  Add(want, TT, 1000);
  ExpectBlock(M, 0, 0, want, false, "P");
  Add(TR, Q, 200);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) want[i][j] = 2000 + (i == j ? 50 : 0) + TR[i][j];
  ExpectBlock(M, 0, 3, want, false, "Q");
  ExpectBlock(M, 3, 0, want, true, "Q transposed");
  double RR[3][3];
  Add(RR, S, 300);
  Add(want, RR, 400);
  ExpectBlock(M, 3, 3, want, false, "S");

  // Passive wrist: left out, D the identity, wrist block zero.
  Device passive("bpg");
  ASSERT_EQ(passive.t.JointAngToInertia(kQ, M), 0);
  Add(TR, nullptr, 200);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) want[i][j] = 2000 + (i == j ? 10 : 0) + TR[i][j];
  ExpectBlock(M, 0, 3, want, false, "Q passive");
  const double Z[3][3] = {};
  ExpectBlock(M, 3, 3, Z, false, "S passive");

  // The translational inertia never includes the wrist's share.
  double m3[3][3];
  ASSERT_EQ(active.t.JointAngToInertiaTrans(kQ, m3), 0);
  Add(TT, nullptr, 100);
  // Element 0,0 is 1100 here against 1110 in the full matrix of the same device, so this result is
  // not simply a copy of the upper left block.
  Add(want, TT, 1000);
  EXPECT_EQ(std::memcmp(m3, want, sizeof m3), 0);
  ASSERT_EQ(active.t.JointAngToInertiaRot(kQ, m3), 0);
  Add(want, RR, 400);
  EXPECT_EQ(std::memcmp(m3, want, sizeof m3), 0);
}

TEST_F(JacobianTest, FailingWristIsLeftOutOfCartesianInertia) {
  Device dev("bwg");
  dev.wrist->FailRR = TKL_GEOMETRY_ERROR;
  double M[6][6], TT[3][3], want[3][3];
  // A wrist that fails is treated like a passive one: the call succeeds and the upper left block
  // holds 1100 at element 0,0. A failing base, in contrast, makes the call fail.
  ASSERT_EQ(dev.t.JointAngToInertia(kQ, M), 0);
  Add(TT, nullptr, 100);
  Add(want, TT, 1000);
  ExpectBlock(M, 0, 0, want, false, "P without wrist");
  const double Z[3][3] = {};
  ExpectBlock(M, 3, 3, Z, false, "S without wrist");
}

// A singular base matrix keeps its own error, all four base calls still run,
// and the matrix is zeroed.
TEST_F(JacobianTest, SingularBaseKeepsGeometricError) {
  for (int which = 0; which < 4; ++which) {
    Device dev("bwg");
    // Pointers to the four switches let the loop choose which base operation fails.
    int *flags[] = {&dev.base->FailTT, &dev.base->FailTR, &dev.base->FailInTT, &dev.base->FailInTR};
    *flags[which] = TKL_GEOMETRY_ERROR;
    // A later call failing differently does not replace the first error.
    if (which < 3) *flags[3] = TKL_NULL_ARGUMENT;
    double M[6][6];
    std::memset(M, 0x55, sizeof M);
    EXPECT_EQ(dev.t.JointAngToInertia(kQ, M), -1) << which;
    EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR) << which;
    // The count shows that the calculation does not stop at the first failure, whichever operation
    // it was.
    EXPECT_EQ(dev.base->Calls, 4) << which;
    EXPECT_TRUE(AllZero(&M[0][0], 36)) << which;
  }
  // Any other failure of the base is reported as error 6.
  for (int which = 0; which < 4; ++which) {
    // A new device starts with every switch at zero, so the failure chosen in the previous round
    // does not linger.
    Device dev("bwg");
    int *flags[] = {&dev.base->FailTT, &dev.base->FailTR, &dev.base->FailInTT, &dev.base->FailInTR};
    *flags[which] = TKL_NULL_ARGUMENT;
    double M[6][6];
    std::memset(M, 0x55, sizeof M);
    EXPECT_EQ(dev.t.JointAngToInertia(kQ, M), -1) << which;
    EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE) << which;
    EXPECT_TRUE(AllZero(&M[0][0], 36)) << which;
  }
  Device dev("bwg");
  // The joint inertia follows the same rule for a singular base: the geometric error is kept and
  // the matrix cleared.
  dev.base->FailTR = TKL_GEOMETRY_ERROR;
  double M[6][6];
  EXPECT_EQ(dev.t.JointAngToJointInertia(kQ, M), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR);
  EXPECT_TRUE(AllZero(&M[0][0], 36));
}

TEST_F(JacobianTest, WristPreFailureLeavesTransInertiaUntouched) {
  Device dev("bwg");
  dev.wrist->FailPre = TKL_GEOMETRY_ERROR;
  double m3[3][3];
  std::memset(m3, 0x55, sizeof m3);
  unsigned char before[sizeof m3];
  std::memcpy(before, m3, sizeof m3);
  EXPECT_EQ(dev.t.JointAngToJointInertiaTrans(kQ, m3), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR);
  // Unlike a failing base in the 6x6 inertias, a wrist that fails in its preparation step leaves
  // the caller's matrix exactly as it was.
  EXPECT_EQ(std::memcmp(m3, before, sizeof m3), 0);
}

TEST_F(JacobianTest, TorqueExtremaWriteOnlySelectedChannels) {
  Device dev("bwg");
  double lo[8], hi[8];
  for (int i = 0; i < 8; ++i) lo[i] = hi[i] = 42;
  // Bits 0 to 2 of the mask select the base, 3 to 5 the wrist and 6 the gripper. With 0x07,
  // entries 3 to 7 must keep their 42.
  ASSERT_EQ(dev.t.JointAngToJointTrqExtrema(kQ, lo, hi, 0x07), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(lo[i], i < 3 ? -1.0 - i : 42) << i;
    EXPECT_EQ(hi[i], i < 3 ? 1.0 + i : 42) << i;
  }
  // 0x48 is bits 3 and 6: a single wrist channel and the gripper. Entry 4 stays at 42, so the
  // selection works by channel and not by whole mechanism.
  ASSERT_EQ(dev.t.JointAngToJointTrqExtrema(kQ, lo, hi, 0x48), 0);
  EXPECT_EQ(lo[3], -10);
  EXPECT_EQ(lo[4], 42);
  EXPECT_EQ(hi[6], 100);

  Device base("b");
  for (int i = 0; i < 8; ++i) lo[i] = hi[i] = 42;
  EXPECT_EQ(base.t.JointAngToJointTrqExtrema(kQ, lo, hi, 0x38), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  // The base is present and also selected here, yet its channels stay unwritten because the wrist
  // is missing. The call delivers everything asked for or nothing.
  EXPECT_EQ(base.t.JointAngToJointTrqExtrema(kQ, lo, hi, 0x3F), -1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lo[i], 42) << "nothing written " << i;
  // An empty mask asks for nothing, so missing mechanisms do not matter.
  EXPECT_EQ(base.t.JointAngToJointTrqExtrema(kQ, lo, hi, 0), 0);
}

TEST_F(JacobianTest, GravityTorquesPerMechanism) {
  Device dev("bwg");
  tklAccess::Impl(&dev.t)->Gravity = 2.0;
  double trq[8];
  for (double &v : trq) v = 42;
  // Even with nothing selected the eight outputs are overwritten with zeros, in contrast to the
  // torque extrema, which leave unselected channels alone.
  ASSERT_EQ(dev.t.JointAngToGravityJointTrq(kQ, trq, 0, 0), 0);
  EXPECT_TRUE(AllZero(trq, 8));

  ASSERT_EQ(dev.t.JointAngToGravityJointTrq(kQ, trq, 0xFF, 0), 0);
  // Gravity 2 times 1 plus the angle 0.1 gives 2.1.
  EXPECT_DOUBLE_EQ(trq[0], 2 * 1 + kQ[0]);
  EXPECT_DOUBLE_EQ(trq[2], 2 * 3 + kQ[2]);
  // The wrist gets the gripper's centre of gravity (q6, 2 q6, 3 q6).
  EXPECT_DOUBLE_EQ(trq[3], kQ[6] * 2 + kQ[3]);
  // The third coordinate of that point is 3 * 0.7 = 2.1; times gravity 2 plus the angle 0.6 gives
  // 4.8.
  EXPECT_DOUBLE_EQ(trq[5], 3 * kQ[6] * 2 + kQ[5]);
  // The gripper gets the wrist's matrix.
  EXPECT_DOUBLE_EQ(trq[6], kQ[6] * 2);
  EXPECT_EQ(dev.gripper->SeenR00, 0.5);
  EXPECT_EQ(trq[7], 0.0);

  // Only the selected mechanism; the others stay zero.
  ASSERT_EQ(dev.t.JointAngToGravityJointTrq(kQ, trq, 0x38, 0), 0);
  EXPECT_EQ(trq[0], 0.0);
  EXPECT_NE(trq[3], 0.0);
  EXPECT_EQ(trq[6], 0.0);

  // Missing mechanisms are skipped without error.
  Device base("b");
  tklSetError(0);
  // The same mask of all channels on a device with just a base succeeds here, whereas the torque
  // extrema fail when a selected mechanism is missing.
  ASSERT_EQ(base.t.JointAngToGravityJointTrq(kQ, trq, 0xFF, 0), 0);
  EXPECT_EQ(tklErrorGetLast(), 0);
  EXPECT_TRUE(AllZero(trq + 3, 5));
}

// A wrist or gripper angle that is not a number fails the wrist and gripper
// torques instead of handing back torques that are not numbers; the base
// alone does not look at them.
TEST_F(JacobianTest, GravityTorquesRefuseAnglesThatAreNotNumbers) {
  Device dev("bwg");
  for (int bad : {3, 4, 5, 6}) {
    double q[8];
    std::memcpy(q, kQ, sizeof q);
    q[bad] = std::nan("");
    double trq[8];
    // Wrist alone, gripper alone and everything. Wrist and gripper depend on each other, through
    // the gripper's centre of gravity and the wrist's matrix, so a bad angle in either fails both
    // masks.
    for (uint8_t mask : {uint8_t{0x38}, uint8_t{0x40}, uint8_t{0xFF}}) {
      tklSetError(0);
      EXPECT_EQ(dev.t.JointAngToGravityJointTrq(q, trq, mask, 0), -1) << bad << " " << int(mask);
      EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
      // The array starts uninitialised, so the zeros must come from the failing call.
      for (int i = 3; i < 8; ++i) EXPECT_EQ(trq[i], 0.0) << bad << " " << i;
    }
    EXPECT_EQ(dev.t.JointAngToGravityJointTrq(q, trq, 0x07, 0), 0) << bad;
  }
  // Without a gripper, entry 6 is not an angle of this device.
  Device noGripper("bw");
  double q[8];
  std::memcpy(q, kQ, sizeof q);
  q[6] = std::nan("");
  double trq[8];
  // The same bad entry that failed the wrist mask above is ignored now, because there is no
  // gripper whose centre of gravity would depend on it.
  EXPECT_EQ(noGripper.t.JointAngToGravityJointTrq(q, trq, 0x38, 0), 0);
}

TEST_F(JacobianTest, OutputInertiaFromTheWrist) {
  Device dev("bw");
  // Both start at zero because the wrist fake fills in a single element of each.
  double cg[3] = {}, M[6][6] = {};
  ASSERT_EQ(dev.t.GetOutputInertia(cg, M), 0);
  EXPECT_EQ(cg[0], 7);
  EXPECT_EQ(M[5][5], 9);
}

// The real mechanisms of devices whose wrist is passive or absent: both 6x6
// inertias are finite and symmetric with a positive diagonal.
TEST_F(JacobianTest, RealDeviceInertiaIsSymmetric) {
  for (int type : {35, 34, 33}) {
    // No fakes here: simulating a device type sets up its own mechanisms, so this checks the
    // actual arithmetic and not just where blocks are placed.
    TKL t;
    ASSERT_EQ(t.Simulate(type), 0) << tklErrorGetLast();
    const double q[8] = {0.1, 0.2, -0.1, 0.3, -0.2, 0.4, 0.2, 0};
    double J[6][6], C[6][6];
    ASSERT_EQ(t.JointAngToJointInertia(q, J), 0) << type;
    ASSERT_EQ(t.JointAngToInertia(q, C), 0) << type << " " << tklErrorGetLast();
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        // The margin grows with the value, since rounding errors do: about 1e-9 near zero and
        // about 1e-6 for an element of 1000.
        EXPECT_NEAR(J[i][j], J[j][i], 1e-9 * (1 + std::fabs(J[i][j]))) << type << " " << i << j;
        EXPECT_NEAR(C[i][j], C[j][i], 1e-9 * (1 + std::fabs(C[i][j]))) << type << " " << i << j;
      }
    EXPECT_GT(J[0][0], 0.0) << type;
    EXPECT_GT(C[0][0], 0.0) << type;
  }
}

}  // namespace
