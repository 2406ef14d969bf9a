// Standard gripper: encoder round trips, geometry, gravity as the gradient of
// the potential, the command clamp and the passive mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklPincher.h"

namespace {

// Builds a motorised gripper; the passive one is made with false. The hand is set before
// UpdateConfig and SetConfig, so whatever these derive from it suits the chosen side.
std::unique_ptr<tklPincher> Make(int type, bool left = false, uint16_t zero = 0x8000) {
  auto p = std::make_unique<tklPincher>(true);
  p->LeftHanded = left;
  p->UpdateConfig();
  p->SetConfig(type, zero);
  return p;
}

// The product of three axis rotations is a proper rotation for any angles, which the gravity check
// relies on. The generator comes from the caller with a fixed seed, so a failure repeats.
void RandomRotation(std::mt19937 &rng, double R[3][3]) {
  std::uniform_real_distribution<double> d(-3, 3);
  const double a = d(rng), b = d(rng), c = d(rng);
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c), sc = std::sin(c);
  // Rz(a)·Ry(b)·Rx(c)
  const double m[3][3] = {{ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc},
                          {sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc},
                          {-sb, cb * sc, cb * cc}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) R[r][k] = m[r][k];
}

// The sweep runs from -7232 to 72768, past both ends of the 16-bit range, because counts are held
// as int32_t. Exact equality needs rounding on the way back: truncation would lose a count
// whenever the division lands just below a whole number.
TEST(Pincher, GapRoundTripsForEveryEncoderValue) {
  for (int type : {0, 104, 103, 108, 109}) {
    for (bool left : {false, true}) {
      auto p = Make(type, left);
      for (int32_t e = 32768 - 40000; e <= 32768 + 40000; ++e) {
        double gap, q;
        int32_t back;
        p->EncToPos(e, gap);
        ASSERT_EQ(p->PosToEnc(gap, back), 0);
        ASSERT_EQ(back, e) << type;
        p->EncToJoint(e, q);
        ASSERT_EQ(p->JointToEnc(q, back), 0);
        ASSERT_EQ(back, e) << type;
      }
    }
  }
}

TEST(Pincher, ZeroGainGivesNoEncoderCount) {
  auto p = Make(104);
  int32_t enc = 7;
  p->SetParam(401, 0);  // infinite radians per count: every angle is the centre count
  EXPECT_EQ(p->JointToEnc(0.1, enc), 0);
  EXPECT_EQ(enc, 32768);
  p->SetParam(401, HUGE_VAL);  // no radians per count: no count for any angle
  // The marker is set again because the call above wrote 32768; it must still be 7 after the
  // refusal.
  enc = 7;
  tklSetError(0);
  EXPECT_EQ(p->JointToEnc(0.1, enc), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_GEOMETRY_ERROR);
  EXPECT_EQ(enc, 7);
  // 401 gets a finite value back first, so the two refusals that follow come from the zero in 412
  // and not from the earlier infinite gain.
  p->SetParam(401, 14.63);
  p->SetParam(412, 0);
  EXPECT_EQ(p->PosToEnc(0.01, enc), -1);
  EXPECT_EQ(p->PosToEnc(std::nan(""), enc), -1);
}

TEST(Pincher, GravityTorqueBalancesTheWeightAtTheCentreOfGravity) {
  std::mt19937 rng(3);
  for (int type : {104, 105, 108, 109}) {
    auto p = Make(type, type == 105 || type == 109);
    for (int n = 0; n < 30; ++n) {
      double R[3][3];
      RandomRotation(rng, R);
      const double q = std::uniform_real_distribution<double>(-0.5, 0.8)(rng);
      const double g = 9.81;
      double trq;
      ASSERT_EQ(p->JointTrqGravity(q, trq, R, g), 0);
      // -Mass·γ·∂cg/∂q, γ = Rᵀ·(0, 0, -g).
      const double gamma[3] = {-g * R[2][0], -g * R[2][1], -g * R[2][2]};
      // A central difference with 1e-6 on each side, hence the division by 2e-6. Its error shrinks
      // with the square of the step, which is what lets the tolerance be as tight as 1e-9.
      double cp[3], cm[3];
      p->JointToCG(q + 1e-6, cp);
      p->JointToCG(q - 1e-6, cm);
      double expect = 0;
      for (int i = 0; i < 3; ++i) expect -= p->Mass * gamma[i] * (cp[i] - cm[i]) / 2e-6;
      EXPECT_NEAR(trq, expect, 1e-9) << type;
    }
    // Without a rotation the direction of gravity in the wrist frame is unknown, so the torque is
    // overwritten with 0 instead of keeping the 5.
    double trq = 5;
    p->JointTrqGravity(0.3, trq, nullptr, 9.81);
    EXPECT_EQ(trq, 0.0);
  }
}

TEST(Pincher, GeometryOfThumbFingerAndCentreOfGravity) {
  auto right = Make(104), left = Make(105, true);
  const double p[3] = {0.1, -0.2, 0.3};
  const double R[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  double a[3], b[3], c[3];
  // Two different counts must give exactly the same thumb position, since the thumb does not move
  // with the encoder.
  right->EncToThumb(32768, a, p, R);
  right->EncToThumb(40000, b, p, R);
  left->EncToThumb(32768, c, p, R);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
  // Thumb (0, -0.02, 0) rotated by R: (0.02, 0, 0); mirrored on the left.
  EXPECT_NEAR(a[0] - p[0], 0.02, 1e-15);
  EXPECT_NEAR(c[0] - p[0], -0.02, 1e-15);
  // Device-frame forms are p + R·(wrist-frame form).
  double cgw[3], cgd[3];
  // R maps (x, y, z) to (-y, x, z), which is why the device x below takes minus cgw[1] and the
  // device y takes cgw[0].
  right->EncToCG(33000, cgw);
  right->EncToCG(33000, cgd, p, R);
  EXPECT_NEAR(cgd[0], p[0] - cgw[1], 1e-15);
  EXPECT_NEAR(cgd[1], p[1] + cgw[0], 1e-15);
  EXPECT_NEAR(cgd[2], p[2] + cgw[2], 1e-15);
  // The finger tip stays on a circle of FINGERRADIUS about the pivot.
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, o[3] = {0, 0, 0};
  for (double q : {0.0, 0.3, 0.7}) {
    double f[3];
    right->JointToFinger(q, f, o, I);
    // The pivot lies 0.053 from the wrist centre at an angle of 0.471 rad. With a zero position
    // and an identity rotation the device frame equals the wrist frame, so the distance can be
    // measured directly.
    const double px = 0.053 * std::cos(0.471), py = 0.053 * std::sin(0.471);
    EXPECT_NEAR(std::hypot(f[0] - px, f[1] - py), 0.053, 1e-12);
  }
}

TEST(Pincher, MotorSignMirrorsTypes102And103AndExtremaStayOrdered) {
  auto t102 = Make(102), t104 = Make(104);
  uint16_t m102, m104;
  EXPECT_EQ(t102->JointTrqToMot(0.01, 0, m102), 0);
  EXPECT_EQ(t104->JointTrqToMot(0.01, 0, m104), 0);
  EXPECT_LT(m102, 0x8000);
  EXPECT_EQ(m104 - 0x8000, 0x8000 - m102);
  for (auto *p : {t102.get(), t104.get()}) {
    // A nonzero 421 is set before the extrema are read, so they must follow that parameter too.
    // Commands 1 and 0xFFFF are 0x8000 ± 0x7FFF, the ends of the usable range. On type 102 the
    // larger command gives the smaller torque, so the two ends have to be sorted into lo and hi.
    p->SetParam(421, 300);
    double lo, hi, a, b;
    p->GetJointTrqExtrema(0, lo, hi);
    EXPECT_LT(lo, hi);
    p->MotToJointTrq(1, 0, a);
    p->MotToJointTrq(0xFFFF, 0, b);
    EXPECT_DOUBLE_EQ(lo, std::min(a, b));
    EXPECT_DOUBLE_EQ(hi, std::max(a, b));
  }
}

TEST(Pincher, ClampTableAndRoundTrip) {
  auto p = Make(104);
  // UpdateConfig follows the write to MaxMot so that anything it derives from the limit is rebuilt
  // before the conversions run.
  p->MaxMot = 100;
  p->UpdateConfig();
  // TrqToDac is counts per unit of torque, so its inverse is the torque of one count and the rows
  // can state requests in counts. With a limit of 100, a request of 100.4 rounds to 100 and
  // passes, while 100.6 rounds to 101 and reports a clamp; both give 32868.
  const double perCount = 1.0 / p->TrqToDac;
  struct Row {
    double counts;
    uint16_t mot;
    int result;
  } rows[] = {{500, 32868, 2}, {100, 32868, 0}, {100.4, 32868, 0}, {100.6, 32868, 2}, {-500, 32668, 2}, {3.5, 32772, 0}};
  for (const Row &r : rows) {
    uint16_t mot;
    EXPECT_EQ(p->JointTrqToMot(r.counts * perCount, 0, mot), r.result) << r.counts;
    EXPECT_EQ(mot, r.mot) << r.counts;
  }
  // Torque round trip within quantisation, and force through the compound path.
  double lo, hi;
  p->GetJointTrqExtrema(0, lo, hi);
  // Rounding to the nearest command costs at most half a count, which is the tolerance used here.
  for (double t = lo; t <= hi; t += (hi - lo) / 97) {
    uint16_t mot;
    double back;
    ASSERT_EQ(p->JointTrqToMot(t, 0, mot), 0);
    p->MotToJointTrq(mot, 0, back);
    ASSERT_LE(std::fabs(back - t), 0.5 * perCount + 1e-15);
  }
  // The full range is restored because a clamped command could not be turned back into the
  // requested force.
  p->MaxMot = 0x7FFF;
  p->UpdateConfig();
  const double R[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  uint16_t mot;
  ASSERT_EQ(p->FrcToMot(0.05, 33000, mot, R, 9.81), 0);
  double f;
  p->MotToFrc(mot, 33000, f, R, 9.81);
  // Half a count of torque becomes a force error when divided by the 0.053 lever arm.
  EXPECT_NEAR(f, 0.05, 0.5 * perCount / 0.053 + 1e-12);
}

TEST(Pincher, HostileForcesNeverBecomeAReversedCommand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int type : {102, 104}) {
    auto p = Make(type);
    const double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    uint16_t plus;
    // The motor sign depends on the type, so a moderate force first shows which side of 0x8000 a
    // push lands on. Gravity is 0 to keep that direction a matter of the force alone.
    p->FrcToMot(1.0, 32768, plus, R, 0);  // the direction of a pushing force
    const bool up = plus > 0x8000;
    for (double f : {1e6, 1e12, 1e300, HUGE_VAL}) {
      uint16_t mot;
      EXPECT_EQ(p->FrcToMot(f, 32768, mot, R, 0), 2) << f;
      // The comparison includes 0x8000 itself, because an infinite force may end at the zero value
      // instead of the limit. What must not happen is a command on the opposite side.
      EXPECT_TRUE(up ? mot >= 0x8000 : mot <= 0x8000) << type << " " << f;
      EXPECT_EQ(p->FrcToMot(-f, 32768, mot, R, 0), 2);
      EXPECT_TRUE(up ? mot <= 0x8000 : mot >= 0x8000) << type << " " << -f;
    }
    uint16_t mot;
    EXPECT_EQ(p->FrcToMot(nan, 32768, mot, R, 9.81), 2);
    EXPECT_EQ(mot, 0x8000);
    // A NaN gravity must not spoil a good force: the result is 0, whereas a NaN force just above
    // is reported as 2.
    EXPECT_EQ(p->FrcToMot(0.1, 32768, mot, R, nan), 0);
  }
}

TEST(Pincher, PassiveModeTable) {
  tklPincher p(false);
  const double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_FALSE(p.HasParam(422));
  EXPECT_TRUE(p.HasParam(421));
  EXPECT_EQ(p.GetParam(422), -1.0);
  EXPECT_EQ(p.SetParam(422, 1), -1);
  EXPECT_EQ(p.GetParamName(423), "undefined");
  double v[27];
  p.GetAllParams(v, 0);
  // Slot k holds parameter 400 + k, so slots 22 to 26 are 422 to 426, which the passive gripper
  // answers with -1. 421 is still present.
  for (int k = 22; k < 27; ++k) EXPECT_EQ(v[k], -1.0);
  double lo = 1, hi = 1, x = 1;
  uint16_t mot = 1;
  // The outputs start at 1 so that each zero below proves a write; the passive gripper accepts
  // these calls and does not report an error.
  p.GetJointTrqExtrema(0, lo, hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
  EXPECT_EQ(p.JointTrqToMot(5, 0, mot), 0);
  EXPECT_EQ(mot, 0x8000);
  EXPECT_EQ(p.FrcToMot(5, 33000, mot, R, 9.81), 0);
  EXPECT_EQ(mot, 0x8000);
  EXPECT_EQ(p.MotToFrc(40000, 33000, x, R, 9.81), 0);
  EXPECT_EQ(x, 0.0);
  p.JointTrqGravity(0.2, x, R, 9.81);
  EXPECT_EQ(x, 0.0);
}

TEST(Pincher, ParameterProtocol) {
  auto p = Make(104);
  EXPECT_EQ(p->GetParam(418), 0.0);
  // 419 accepts the write but still reads 0, so a successful SetParam does not prove that the
  // value was stored.
  EXPECT_EQ(p->SetParam(419, 5), 0);
  EXPECT_EQ(p->GetParam(419), 0.0);
  EXPECT_EQ(p->GetParamName(418), "TKL_EEPROM_PINCHER_ENCMIN");
  EXPECT_DOUBLE_EQ(p->GetLowerParam(421, 104, 2048), -200);
  EXPECT_DOUBLE_EQ(p->GetUpperParam(426, 104, 0x8000), 0.1249);
  // The bounds of a negative parameter are ordered by magnitude: the lower one, -0.016, is
  // numerically above the upper one, -0.024. Code that clamps between them must sort them first.
  EXPECT_DOUBLE_EQ(p->GetLowerParam(416, 104, 0x8000), -0.016);
  EXPECT_DOUBLE_EQ(p->GetUpperParam(416, 104, 0x8000), -0.024);
  p->SetParam(400, 40000);  // an int16 keeps the low 16 bits
  EXPECT_EQ(p->GetParam(400), -25536.0);
  for (int type : {0, 102, 108}) {
    auto a = Make(type, false, 2048);
    double v[30];
    // The second argument is the first slot to fill, so ids 400 to 426 take v[3] to v[29]. The
    // return value is the number of parameters, not the end index.
    EXPECT_EQ(a->GetAllParams(v, 3), 27);
    for (int id = 400; id <= 426; ++id) {
      // These two read 0 whatever their default is, so they are left out here. The copy below can
      // include them because both grippers read 0.
      if (id == 418 || id == 419) continue;
      EXPECT_DOUBLE_EQ(a->GetParam(id), a->GetDefaultParam(id, type, 2048)) << id;
    }
    tklPincher b(true);
    b.SetAllParams(v, 3);
    for (int id = 400; id <= 426; ++id) EXPECT_DOUBLE_EQ(b.GetParam(id), a->GetParam(id)) << id;
  }
}

}  // namespace
