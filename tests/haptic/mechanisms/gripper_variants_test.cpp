// The SKV and PLN motorised grippers and the RWT and QMS passive grippers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklPincherPLN.h"
#include "haptic/mechanisms/tklPincherQMS.h"
#include "haptic/mechanisms/tklPincherRWT.h"
#include "haptic/mechanisms/tklPincherSKV.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double I3[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// ---------------------------------------------------------------- SKV

TEST(PincherSKV, GapScaleWithoutControllerMemory) {
  // No device: the encoder span reads 0, and the gain must hold anyway.
  tklPincherSKV right(nullptr), left(nullptr);
  left.LeftHanded = true;
  left.UpdateConfig();
  double gap;
  // 4000 counts are one turn of a pulley with radius 0.003725, so the gap is its circumference,
  // about 0.0234. The left hand gives the same size with the opposite sign.
  right.EncToPos(32768 + 4000, gap);
  EXPECT_NEAR(gap, 2 * kPi * 0.003725, 1e-15);
  left.EncToPos(32768 + 4000, gap);
  EXPECT_NEAR(gap, -2 * kPi * 0.003725, 1e-15);
  // No UpdateConfig follows: SetParam must refresh the gap scale by itself. The loop below then
  // runs with 0.005 on the right hand and the default radius on the left.
  right.SetParam(827, 0.005);
  right.EncToPos(32768 + 4000, gap);
  EXPECT_NEAR(gap, 2 * kPi * 0.005, 1e-15);
  for (tklPincherSKV *p : {&right, &left})
    for (int32_t e = 32768 - 30000; e <= 32768 + 30000; e += 3) {
      double q, g;
      int32_t back;
      p->EncToJoint(e, q);
      ASSERT_EQ(p->JointToEnc(q, back), 0);
      ASSERT_EQ(back, e);
      p->EncToPos(e, g);
      ASSERT_EQ(p->PosToEnc(g, back), 0);
      ASSERT_EQ(back, e);
    }
}

TEST(PincherSKV, ForceAndTorqueScales) {
  tklPincherSKV p(nullptr);
  double trq;
  p.FrcToJointTrq(1, 0, trq);
  EXPECT_DOUBLE_EQ(trq, 0.003725);
  // The finger radius is five times the pulley radius of 0.003725; the force path below works with
  // this larger arm.
  EXPECT_DOUBLE_EQ(p.GetFingerRadius(), 0.018625);
  // The preload alone raises the command above zero.
  uint16_t mot;
  EXPECT_EQ(p.JointTrqToMot(0, 0, mot), 0);
  // T is counts per unit of torque, about 144991. The preload of 0.6 at the finger radius is
  // 0.011175, which makes 1620 counts, so a zero request gives 34388.
  const double T = 32768 / (0.0452 * 5);
  EXPECT_EQ(mot, 32768 + std::lround(0.6 * 0.018625 * T));
  // FrcToMot works on f·RPULLEY·REDUCTION.
  uint16_t a, b;
  p.FrcToMot(1, 32768, a, I3, 9.81);
  // A force of 1 equals a torque request of 0.018625, not the 0.003725 that FrcToJointTrq answers.
  // Chaining FrcToJointTrq into JointTrqToMot would therefore request only a fifth of what
  // FrcToMot does.
  p.JointTrqToMot(0.018625, 0, b);
  EXPECT_EQ(a, b);
}

TEST(PincherSKV, TorqueRoundTripAndExtremaOnBothHands) {
  for (bool left : {false, true}) {
    tklPincherSKV p(nullptr);
    p.LeftHanded = left;
    p.UpdateConfig();
    for (double q : {-0.4, 0.0, 0.9}) {
      double lo, hi;
      p.GetJointTrqExtrema(q, lo, hi);
      ASSERT_LT(lo, hi);
      // Every torque inside the range converts without clamping and back.
      for (double t = lo; t <= hi; t += (hi - lo) / 50) {
        uint16_t mot;
        double back;
        // The factor 0.999 pulls the end torques slightly inward, so that floating-point error at
        // lo or hi cannot turn into a clamp.
        ASSERT_EQ(p.JointTrqToMot(t * 0.999, q, mot), 0) << left << " " << q << " " << t;
        p.MotToJointTrq(mot, q, back);
        ASSERT_NEAR(back, t * 0.999, 0.5 / p.TrqToDac + 1e-12);
      }
      uint16_t mot;
      // One percent of the range is hundreds of counts, far more than rounding can hide, so both
      // ends must report the clamp.
      EXPECT_EQ(p.JointTrqToMot(hi + (hi - lo) * 0.01, q, mot), 2);
      EXPECT_EQ(p.JointTrqToMot(lo - (hi - lo) * 0.01, q, mot), 2);
    }
  }
}

TEST(PincherSKV, HostileInputs) {
  tklPincherSKV p(nullptr);
  uint16_t mot;
  EXPECT_EQ(p.FrcToMot(std::nan(""), 32768, mot, I3, 0), 2);
  // NaN gives the bare zero value without the preload, although a request of 0 is raised by it.
  EXPECT_EQ(mot, 0x8000);
  EXPECT_EQ(p.FrcToMot(1e300, 32768, mot, I3, 0), 2);
  EXPECT_EQ(mot, 0x8000 + 0x7FFF);
  EXPECT_EQ(p.FrcToMot(-1e300, 32768, mot, I3, 0), 2);
  EXPECT_EQ(mot, 0x8000 - 0x7FFF);
  p.SetParam(820, 0);
  int32_t enc = 7;
  EXPECT_EQ(p.PosToEnc(0.01, enc), 0);  // infinite gap per count: the centre
  EXPECT_EQ(enc, 32768);
  // A zero 827 makes each count worth no gap at all, so no count can be found. 820 gets its 4000
  // back so that this is the only cause of the refusal.
  p.SetParam(827, 0);
  p.SetParam(820, 4000);
  EXPECT_EQ(p.PosToEnc(0.01, enc), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_GEOMETRY_ERROR);
}

TEST(PincherSKV, GeometryAtTheWristCentre) {
  tklPincherSKV p(nullptr);
  const double w[3] = {0.1, 0.2, 0.3};
  double out[3];
  // Finger and centre of gravity both sit exactly on the wrist centre at any count. With no lever
  // arm, gravity gives no torque even with a rotation supplied.
  p.EncToFinger(40000, out, w, I3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], w[i]);
  p.EncToCG(40000, out);
  EXPECT_EQ(out[0] + out[1] + out[2], 0.0);
  double trq = 1;
  p.JointTrqGravity(0.3, trq, I3, 9.81);
  EXPECT_EQ(trq, 0.0);
  EXPECT_EQ(p.GetParamCount(), 12);
  EXPECT_DOUBLE_EQ(p.GetLowerParam(830, 0, 0x8000), 40);
  EXPECT_EQ(p.GetParamName(831), "TKL_EEPROM_PINCHERSKV_FOFFSET");
}

// ---------------------------------------------------------------- PLN

TEST(PincherPLN, TruncatedGapToCount) {
  tklPincherPLN p;
  // The gap of one count is its angle times the 0.05 radius, so the rows can be written in counts.
  // 10.7 is cut to 10 and gives 32778, and -10.7 gives 32758, both nearer the centre.
  const double perCount = p.RadPerCount * 0.05;
  struct Row {
    double counts;
    int32_t enc;
  } rows[] = {{10.7, 32778}, {-10.7, 32758}, {0.99, 32768}, {-0.99, 32768}};
  for (const Row &r : rows) {
    int32_t enc;
    ASSERT_EQ(p.PosToEnc(r.counts * perCount, enc), 0);
    EXPECT_EQ(enc, r.enc) << r.counts;
  }
  // Kept as it is built: the round trip may lose one count toward the centre.
  for (int32_t e = 32768 - 40000; e <= 32768 + 40000; ++e) {
    double gap, q;
    int32_t back;
    p.EncToPos(e, gap);
    p.PosToEnc(gap, back);
    ASSERT_LE(std::abs(back - e), 1);
    // Together with the check above, this allows the lost count only toward the centre; a result
    // one count further out fails.
    ASSERT_LE(std::abs(back - 32768), std::abs(e - 32768));
    // The angle path must return the exact count, so JointToEnc cannot share the truncation of
    // PosToEnc.
    p.EncToJoint(e, q);
    p.JointToEnc(q, back);
    ASSERT_EQ(back, e);
  }
}

TEST(PincherPLN, CentreOfGravityAndDefaultsByHand) {
  tklPincherPLN right;
  double cg[3];
  // The angle added to the joint is 3.17 at 0 and 2.825 at 20 degrees, so the centre of gravity
  // barely turns: from 3.17 to about 3.174. Both exceed pi while atan2 answers between -pi and pi,
  // hence the 2·pi taken off.
  right.JointToCG(0, cg);
  EXPECT_NEAR(std::atan2(cg[1], cg[0]), 3.17 - 2 * kPi, 1e-12);
  right.JointToCG(0.3490658503988659, cg);
  EXPECT_NEAR(std::atan2(cg[1], cg[0]), 0.3490658503988659 + 2.825 - 2 * kPi, 1e-12);
  EXPECT_DOUBLE_EQ(cg[2], -0.0035);

  tklPincherPLN left;
  // The left hand mirrors the angle to 2·pi minus the right one: 2·pi - 2.825 is 3.458. The hand
  // must be set before SetConfig below, which stores the defaults that match it.
  left.LeftHanded = true;
  EXPECT_DOUBLE_EQ(left.GetDefaultParam(848, 117, 0x8000), 3.458185307179586);
  EXPECT_DOUBLE_EQ(left.GetDefaultParam(849, 117, 0x8000), 3.1131853071795863);
  EXPECT_DOUBLE_EQ(right.GetDefaultParam(848, 118, 0x8000), 2.825);
  left.SetConfig(118, 0x8000);
  EXPECT_DOUBLE_EQ(left.GetParam(849), 3.1131853071795863);
  EXPECT_DOUBLE_EQ(right.GetLowerParam(850, 0, 0x8000), 0.0);
  EXPECT_DOUBLE_EQ(right.GetUpperParam(850, 0, 0x8000), 0.2);
  EXPECT_DOUBLE_EQ(right.GetDefaultParam(844, 0, 2048), 91830.1257142857);

  const double w[3] = {0, 0, 0};
  double a[3], b[3];
  right.EncToThumb(32768, a, w, I3);
  left.EncToThumb(32768, b, w, I3);
  EXPECT_DOUBLE_EQ(a[1], -0.02);
  EXPECT_DOUBLE_EQ(b[1], 0.02);
  right.JointToFinger(kPi / 2, a, w, I3);
  EXPECT_NEAR(a[0], 0.05, 1e-15);
  EXPECT_NEAR(a[1], 0.05, 1e-15);
}

TEST(PincherPLN, TorqueConversionsAndHostileInputs) {
  tklPincherPLN p;
  double lo, hi;
  p.GetJointTrqExtrema(0, lo, hi);
  EXPECT_LT(lo, hi);
  for (double t = lo; t <= hi; t += (hi - lo) / 40) {
    uint16_t mot;
    double back;
    // The end torques are used unscaled here, so a torque equal to a limit must not be reported as
    // a clamp.
    ASSERT_EQ(p.JointTrqToMot(t, 0, mot), 0);
    p.MotToJointTrq(mot, 0, back);
    ASSERT_NEAR(back, t, 0.5 / p.TrqToDac + 1e-15);
  }
  // With gravity: the force path is the reverse of its inverse.
  const double R[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  uint16_t mot;
  // The third row of R turns gravity along the wrist's x axis, so the weight can load the joint.
  // MotToFrc has to take out the same gravity share that FrcToMot put in, or 0.001 would not come
  // back.
  ASSERT_EQ(p.FrcToMot(0.001, 33000, mot, R, 9.81), 0);
  double f;
  p.MotToFrc(mot, 33000, f, R, 9.81);
  EXPECT_NEAR(f, 0.001, 0.5 / p.TrqToDac / 0.05 + 1e-12);
  for (double x : {std::nan(""), HUGE_VAL, 1e300, -1e300}) {
    const int r = p.FrcToMot(x, 33000, mot, R, 9.81);
    EXPECT_EQ(r, 2);
    // Each line is an implication that holds by itself when x has the other sign or is NaN. For
    // NaN only the result 2 is therefore checked.
    EXPECT_TRUE(!(x > 0) || mot >= 0x8000) << x;
    EXPECT_TRUE(!(x < 0) || mot <= 0x8000) << x;
  }
}

// ---------------------------------------------------------------- RWT

// The controller memory as the device would answer it.
struct MemoryRWT : tklPincherRWT {
  // Writing these fields does not change the scale by itself; a later UpdateConfig or SetParam has
  // to read them through DeviceParam.
  double max = 0, preset = 0;
  MemoryRWT() : tklPincherRWT(nullptr) {}
  // A base constructor cannot reach this override, because the derived part does not exist yet.
  // Tests therefore set the values first and refresh the span afterwards.
  double DeviceParam(int id) const override { return id == 56 ? max : id == 40 ? preset : 0.0; }
};

TEST(PincherRWT, ScaleFollowsTheControllerMemory) {
  MemoryRWT p;
  p.max = 34000;
  p.preset = 33000;
  EXPECT_EQ(p.SetParam(400, 1), 0);  // any id refreshes the span
  ASSERT_EQ(p.Span, 1000);
  struct Row {
    int32_t enc;
    double q, gap;
  } rows[] = {{32768, kPi / 6, 0.008}, {33768, 0, 0}, {33268, kPi / 12, 0.004}, {34768, -kPi / 6, -0.008}};
  // Angle and gap fall linearly over the span of 1000 counts: at 33268 half is used, leaving pi/12
  // and 0.004. Past 33768 both turn negative and are not cut off at 0.
  for (const Row &r : rows) {
    double q, gap;
    int32_t back;
    p.EncToJoint(r.enc, q);
    p.EncToPos(r.enc, gap);
    EXPECT_NEAR(q, r.q, 1e-15) << r.enc;
    EXPECT_NEAR(gap, r.gap, 1e-15) << r.enc;
    p.JointToEnc(q, back);
    EXPECT_EQ(back, r.enc);
    p.PosToEnc(gap, back);
    EXPECT_EQ(back, r.enc);
  }
  double gap;
  p.JointToPos(kPi / 6, gap);
  EXPECT_NEAR(gap, 0.008, 1e-15);
  // 400 is unknown even though SetParam(400, 1) returned 0, so that return value cannot be used to
  // find out whether a parameter exists.
  EXPECT_FALSE(p.HasParam(400));
  EXPECT_EQ(p.GetParamCount(), 0);
  const double w[3] = {1, 2, 3};
  const double R[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  double f[3];
  // R swaps x and y, so the opening of 0.008 along the wrist's x axis appears in the device's y.
  p.JointToFinger(kPi / 6, f, w, R);
  EXPECT_NEAR(f[0], 1, 1e-15);
  EXPECT_NEAR(f[1], 2.008, 1e-15);
}

TEST(PincherRWT, UnknownSpanReadsClosedNotInfinite) {
  MemoryRWT p;
  // Both memory values are 0, so the span is 0 and a plain division by it would give infinity or
  // NaN. JointToEnc answers the centre count with result 0, so an unknown span is not reported as
  // an error.
  p.UpdateConfig();
  double q = 1, gap = 1;
  p.EncToJoint(40000, q);
  p.EncToPos(40000, gap);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(gap, 0.0);
  int32_t enc;
  EXPECT_EQ(p.JointToEnc(0.3, enc), 0);
  EXPECT_EQ(enc, 32768);
  // An infinite memory value would make the span infinite; it has to be treated as unknown and
  // stored as 0.
  p.max = HUGE_VAL;
  p.UpdateConfig();
  EXPECT_EQ(p.Span, 0.0);
}

TEST(PassiveGrippers, ForceOperationsAnswerZerosAndTheMotorZero) {
  MemoryRWT rwt;
  tklPincherQMS qms;
  for (tklGripper *g : {static_cast<tklGripper *>(&rwt), static_cast<tklGripper *>(&qms)}) {
    // The zero value is moved to 2048 so that the checks can tell it from a fixed 0x8000. Even a
    // NaN torque is accepted and answered with it.
    g->SetConfig(0, 2048);
    uint16_t mot = 1;
    EXPECT_EQ(g->FrcToMot(5, 32768, mot, I3, 9.81), 0);
    EXPECT_EQ(mot, 2048);
    EXPECT_EQ(g->JointTrqToMot(5, 0, mot), 0);
    EXPECT_EQ(g->TrqToMot(std::nan(""), 32768, mot, I3, 9.81), 0);
    EXPECT_EQ(mot, 2048);
    double x = 1, lo = 1, hi = 1;
    g->MotToFrc(4000, 32768, x, I3, 9.81);
    EXPECT_EQ(x, 0.0);
    g->GetJointTrqExtrema(0, lo, hi);
    EXPECT_EQ(lo + hi, 0.0);
    EXPECT_FALSE(g->Active);
  }
}

// ---------------------------------------------------------------- QMS

TEST(PincherQMS, LinkageConversionsAndMirroredJaws) {
  tklPincherQMS p;
  EXPECT_DOUBLE_EQ(p.PivotDistance, 0.014766);
  double q;
  p.EncToJoint(32768, q);
  // At the centre count the two terms nearly cancel and the angle is only about 9e-6, so it must
  // not be assumed to be exactly 0.
  EXPECT_DOUBLE_EQ(q, 2 * (std::atan(0.002616 / 0.014766) - 0.17534));
  for (int32_t e = 32768 - 3000; e <= 32768 + 3000; ++e) {
    int32_t back;
    p.EncToJoint(e, q);
    ASSERT_EQ(p.JointToEnc(q, back), 0);
    // The linkage goes through an arctangent, and one count of error is allowed in either
    // direction, on the gap path too.
    ASSERT_LE(std::abs(back - e), 1);
    double gap;
    p.EncToPos(e, gap);
    p.PosToEnc(gap, back);
    ASSERT_LE(std::abs(back - e), 1);
  }
  const double w[3] = {0.01, 0.02, 0.03};
  double th[3], fi[3];
  p.JointToThumb(0.4, th, w, I3);
  p.JointToFinger(0.4, fi, w, I3);
  EXPECT_DOUBLE_EQ(th[0], fi[0]);
  // The jaws mirror each other about the wrist centre, so w is subtracted before the signs are
  // compared. On the left hand the finger takes the side where the right hand has its thumb.
  EXPECT_DOUBLE_EQ(th[1] - w[1], -(fi[1] - w[1]));
  EXPECT_DOUBLE_EQ(th[2], fi[2]);
  tklPincherQMS left;
  left.LeftHanded = true;
  double lf[3];
  left.JointToFinger(0.4, lf, w, I3);
  EXPECT_DOUBLE_EQ(lf[1], th[1]);

  // With both parameters at 0 the angle must be exactly 0 below, at and above the centre count,
  // with no NaN or infinity.
  p.SetParam(803, 0);
  p.SetParam(804, 0);
  for (int32_t e : {0, 32768, 60000}) {
    p.EncToJoint(e, q);
    EXPECT_EQ(q, 0.0);
  }
  p.SetParam(805, 0);
  p.PosToJoint(0.01, q);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(p.GetParamName(810), "TKL_EEPROM_PINCHERQMS_CGOFFSETZ");
  EXPECT_DOUBLE_EQ(p.GetLowerParam(801, 0, 0), 69368.493);
  EXPECT_DOUBLE_EQ(p.GetParam(800), p.Mass);
}

}  // namespace
