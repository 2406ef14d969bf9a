// Position, orientation and joint-space operations of the device object.
#include <cmath>
#include <cstring>
#include <limits>

#include "ops_support.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "support/FakeMechanisms.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Mechanisms whose inverse maps are plain scalings (1000 counts per unit),
// so that the device object's range handling is seen on its own.
struct LinearBase : FakeBase {
  explicit LinearBase(TKL *o) : FakeBase(o) {}
  int PosToEnc(const double p[3], int32_t enc[3], bool) const override {
    // One unit is 1000 counts. The rounding matters: bound / 1000.0 * 1000 can land just below the
    // whole number, and a plain cast would then lose a count and spoil the tests at the range
    // limits.
    for (int i = 0; i < 3; ++i) enc[i] = static_cast<int32_t>(std::lround(p[i] * 1000));
    return 0;
  }
  // A Jacobian that is a plain scaling of each joint.
  int JointToJacobian(const double q[3], double J[3][3], const void *) const override {
    // With 2 on the diagonal and 0 elsewhere, each base velocity is twice the rate of its own
    // joint.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) J[r][c] = r == c ? 2.0 : 0.0;
    return 0;
  }
};
struct LinearWrist : FakeWrist {
  // Set by a test to make JointToJacobian fail after it has already filled J.
  bool singular = false;
  int RotToEnc(const double rot[3], int32_t enc[3]) const override {
    for (int i = 0; i < 3; ++i) enc[i] = static_cast<int32_t>(std::lround(rot[i] * 1000));
    return 0;
  }
  int JointToJacobian(const double q[3], double J[3][3]) const override {
    // All nine entries are 7, so each wrist velocity is 7 times the sum of the three joint rates.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) J[r][c] = 7.0;  // what a failed call must not leave behind
    return singular ? tklFail(TKL_GEOMETRY_ERROR) : 0;
  }
};
struct LinearGripper : FakeGripper {
  int PosToEnc(double gap, int32_t &enc) const override {
    enc = static_cast<int32_t>(std::lround(gap * 1000));
    return 0;
  }
};
#pragma GCC diagnostic pop

// Type 0 gets no mechanisms; other types get the same three linear ones whatever the number. The
// device holds them by raw pointer, so a test that removes one must delete it and null the
// pointer.
int BuildLinear(TKL::ITKL &d, int type) {
  if (type == 0) return 0;
  d.Base = new LinearBase(d.Owner);
  d.Wrist = new LinearWrist();
  d.Gripper = new LinearGripper();
  return 0;
}

class LinearOps : public OpsTest {
 protected:
  // The linear builder goes in before the default configuration is set, and cached defaults are
  // dropped in between, so that nothing prepared with other mechanisms is reused.
  void SetUp() override {
    OpsTest::SetUp();
    TKL::ITKL::DeviceBuilder = BuildLinear;
    TKL::ITKL::ClearDefaultCache();
    ASSERT_TRUE(Impl(dev).NewMemory(3));
    ASSERT_EQ(Impl(dev).SetDefaultConfig(108), 0);
    Impl(dev).SetParam(1, 0x7F, false);
    for (int i = 0; i < 7; ++i) {
      // Parameters 42 to 48 are the lower bounds and 50 to 56 the upper ones; channel 2 gets -1200
      // to 1200. Each channel has its own width, so a check against another channel's range would
      // show.
      Impl(dev).SetParam(42 + i, -1000 - 100 * i, false);
      Impl(dev).SetParam(50 + i, 1000 + 100 * i, false);
    }
  }
  void TearDown() override {
    // Drops defaults made with the linear mechanisms before a later test can pick them up.
    TKL::ITKL::ClearDefaultCache();
    OpsTest::TearDown();
  }
  TKL dev;
};

TEST_F(LinearOps, OpPosToEncChecksEveryChannelAgainstItsRange) {
  struct Case {
    int channel;
    int beyond;  // counts beyond the bound: 0 on it
    bool upper;
    int result;
    int32_t expect;  // count written for the channel
  };
  std::vector<Case> cases;
  // Each channel is tried on both bounds and one count past them. A failing channel still gets its
  // out-of-range count written, as channel 0 gets 1001 with result -1, so callers must look at the
  // result before using enc.
  for (int c = 0; c < 7; ++c) {
    const int32_t lo = -1000 - 100 * c, hi = 1000 + 100 * c;
    const bool gripper = c == 6;
    cases.push_back({c, 0, false, 0, lo});
    cases.push_back({c, 0, true, 0, hi});
    // One count beyond fails; the gripper is clamped into its range instead.
    cases.push_back({c, 1, false, gripper ? 0 : -1, gripper ? lo : lo - 1});
    cases.push_back({c, 1, true, gripper ? 0 : -1, gripper ? hi : hi + 1});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE("channel " + std::to_string(k.channel) + (k.upper ? " upper" : " lower") + " +" +
                 std::to_string(k.beyond));
    double op[8] = {};
    const int32_t bound = k.upper ? 1000 + 100 * k.channel + k.beyond : -1000 - 100 * k.channel - k.beyond;
    // For example, channel 3 one past its upper bound is 1300 + 1 = 1301 counts, requested as
    // 1.301.
    op[k.channel] = bound / 1000.0;
    int32_t enc[8];
    for (int32_t &e : enc) e = 12345;
    tklSetError(0);
    EXPECT_EQ(dev.OpPosToEnc(op, enc, false, true), k.result);
    EXPECT_EQ(tklErrorGetLast(), k.result < 0 ? TKL_GEOMETRY_ERROR : 0);
    EXPECT_EQ(enc[k.channel], k.expect);
    EXPECT_EQ(enc[7], 12345) << "channel 7 is never written";
    // Without the range check the same request passes.
    EXPECT_EQ(dev.OpPosToEnc(op, enc, false, false), 0);
  }
}

TEST_F(LinearOps, OpPosToEncZeroesChannelsWithoutEncoders) {
  // Parameter 1 is the mask of channels with encoders; 0x07 leaves just the base.
  Impl(dev).SetParam(1, 0x07, false);
  TKL::ITKL &d = Impl(dev);
  delete d.Wrist;
  // Without the null the device would be left holding a pointer to a deleted wrist. The same goes
  // for the gripper.
  d.Wrist = nullptr;
  delete d.Gripper;
  d.Gripper = nullptr;
  int32_t enc[8];
  for (int32_t &e : enc) e = 777;
  double op[8] = {0.1, 0.2, 0.3, 1, 1, 1, 1, 1};
  ASSERT_EQ(dev.OpPosToEnc(op, enc, false, true), 0);
  EXPECT_EQ(enc[0], 100);
  // Channels 3 to 6 are set to 0, not left at 777, so a caller gets a defined count for a channel
  // that has no encoder.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(enc[i], 0) << i;
  EXPECT_EQ(enc[7], 777);
}

TEST_F(LinearOps, GetVelFailsOnASingularWristInsteadOfReusingTheBaseJacobian) {
  TKL::ITKL &d = Impl(dev);
  d.Com = new FakeCom(&dev);
  ASSERT_EQ(d.BaseVelEstimator.Init(3, 0.001, 0.0), 0);
  ASSERT_EQ(d.WristVelEstimator.Init(3, 0.001, 0.0), 0);
  ASSERT_EQ(d.GripVelEstimator.Init(1, 0.001, 0.0), 0);
  const double q0[3] = {0, 0, 0}, q1[3] = {0.01, 0.02, 0.03};
  // Two samples 0.01 s apart give joint rates of 1, 2 and 3 per second. The base then yields 2 * 1
  // = 2 on its first axis and the wrist 7 * (1 + 2 + 3) = 42.
  for (auto *e : {&d.BaseVelEstimator, &d.WristVelEstimator}) {
    e->Update(1.0, q0);
    e->Update(1.01, q1);
  }
  double v[8];
  static_cast<LinearWrist *>(d.Wrist)->singular = false;
  ASSERT_EQ(dev.GetVel(v), 0);
  EXPECT_NEAR(v[0], 2.0, 1e-9);
  EXPECT_NEAR(v[3], 7.0 * 6.0, 1e-9);

  static_cast<LinearWrist *>(d.Wrist)->singular = true;
  tklSetError(0);
  EXPECT_EQ(dev.GetVel(v), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR);
  EXPECT_NEAR(v[0], 2.0, 1e-9) << "the base block is still its own";
  // v held 42 here after the first call, so the zeros show that the failing call clears the wrist
  // block itself. Neither the old values nor the 7s left in J may come through.
  EXPECT_EQ(v[3], 0.0);
  EXPECT_EQ(v[4], 0.0);
  EXPECT_EQ(v[5], 0.0);
}

// ---------------------------------------------------------------------------
// Real mechanisms

class RealOps : public OpsTest, public ::testing::WithParamInterface<int> {};

TEST_P(RealOps, EncoderAndPositionRoundTripsWithinOneCount) {
  TKL dev;
  Simulated(dev, GetParam());
  // Channels of a mechanism that carry an encoder.
  const int mask = dev.GetPassiveMask() & static_cast<int>(dev.GetParam(1));
  for (double fraction : {0.2, 0.5, 0.8}) {
    int32_t enc[8], back[8] = {};
    // The fractions stay clear of the range ends, so an error of one count cannot trip the range
    // check in OpPosToEnc.
    CountsAt(dev, fraction, enc);
    double op[8], frame[3][3];
    ASSERT_EQ(dev.EncToOpPos(enc, op, frame), 0);
    ASSERT_EQ(dev.OpPosToEnc(op, back, false, true), 0) << "fraction " << fraction;
    double q[8];
    int32_t fromJoint[8] = {};
    ASSERT_EQ(dev.EncToJointAng(enc, q, 0xFF), 0);
    ASSERT_EQ(dev.JointAngToEnc(q, fromJoint, static_cast<uint8_t>(mask)), 0);
    for (int i = 0; i < 7; ++i) {
      if (!(mask & (1 << i))) continue;
      EXPECT_LE(std::abs(back[i] - enc[i]), 1) << "channel " << i << " fraction " << fraction;
      EXPECT_LE(std::abs(fromJoint[i] - enc[i]), 1) << "channel " << i << " fraction " << fraction;
    }

    // The device reports the same position for those counts.
    ASSERT_GE(dev.SimulateSetEnc(enc, 0xFF), 0);
    double read[8], readFrame[3][3], time = -1;
    ASSERT_GE(dev.GetOpPos(read, readFrame, &time), 0);
    EXPECT_GE(time, 0.0);
    // No rounding to counts lies between these two values, so the tolerance can be far tighter
    // than in the round trip above.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(read[i], op[i], 1e-12) << i;
    double joints[8];
    ASSERT_EQ(dev.GetJointAng(joints, 0xFF), 0);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(joints[i], q[i], 1e-12) << i;
  }
}

TEST_P(RealOps, JointRangesAreOrderedAndBoundTheReportedAngles) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(GetParam(), 0.0), 0);
  double qmin[8], qmax[8], q[8];
  ASSERT_EQ(dev.GetJointAngleRange(qmin, qmax), 0);
  int32_t enc[8];
  CountsAt(dev, 0.5, enc);
  ASSERT_EQ(dev.EncToJointAng(enc, q, 0xFF), 0);
  for (int i = 0; i < 7; ++i) {
    // The order must hold for channels without a mechanism too, while the angle is compared only
    // where one exists.
    EXPECT_LE(qmin[i], qmax[i]) << i;
    if (dev.GetPassiveMask() & (1 << i)) {
      EXPECT_LE(qmin[i], q[i]) << i;
      EXPECT_GE(qmax[i], q[i]) << i;
    }
  }
  EXPECT_EQ(qmin[7], 0.0);
  EXPECT_EQ(qmax[7], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Types, RealOps, ::testing::Values(33, 35, 104, 108, 115));

TEST_F(OpsTest, GetJointAngReportsAFailedReadInsteadOfStaleAngles) {
  TKL dev;
  FakeCom *com = OnFake(dev, 104);
  com->Encoders = {1000, 2000, 3000, 100, 200, 300, 50, 0};
  double q[8];
  // This read succeeds and gives the device good angles. If the failing read below fell back on
  // them, it would overwrite the 99s and hide the timeout.
  ASSERT_EQ(dev.GetJointAng(q), 0);
  com->FailOn(FakeCom::Op::GetEnc, TKL_TIMEOUT);
  double again[8];
  for (double &a : again) a = 99.0;
  EXPECT_EQ(dev.GetJointAng(again), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_EQ(again[0], 99.0) << "nothing is copied out of a failed read";
}

TEST_F(OpsTest, ThumbAndFingerWithoutAGripperWriteOnlyThePosition) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  double pos[8], op[8];
  // The array is longer than GetThumb needs, so the 42s reveal a write past the three coordinates,
  // which would overrun a caller's double[3].
  for (double &p : pos) p = 42.0;
  ASSERT_GE(dev.GetThumb(pos), 0);
  ASSERT_GE(dev.GetOpPos(op), 0);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(pos[i], op[i]);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(pos[i], 42.0) << "element " << i << " is not the caller's";
  for (double &p : pos) p = 42.0;
  ASSERT_GE(dev.GetFinger(pos), 0);
  EXPECT_EQ(pos[3], 42.0);
}

TEST_F(OpsTest, ThumbAndFingerOfAGripperStraddleTheEndEffector) {
  TKL dev;
  Simulated(dev, 104);
  int32_t enc[8];
  CountsAt(dev, 0.5, enc);
  ASSERT_GE(dev.SimulateSetEnc(enc, 0xFF), 0);
  double thumb[3], finger[3], op[8];
  ASSERT_GE(dev.GetThumb(thumb), 0);
  ASSERT_GE(dev.GetFinger(finger), 0);
  ASSERT_GE(dev.GetOpPos(op), 0);
  double gap = 0;
  // Sums the squared differences; the root is the distance between the two points, which must not
  // be zero with the gripper at mid-range.
  for (int i = 0; i < 3; ++i) gap += (thumb[i] - finger[i]) * (thumb[i] - finger[i]);
  EXPECT_GT(std::sqrt(gap), 0.0);
}

TEST_F(OpsTest, RedundantMapFailsOnAnEmptyRange) {
  TKL dev;
  FakeCom *com = OnFake(dev, 110);
  ASSERT_TRUE(dev.IsRedundant());
  // Equal bounds give a range of zero width, and scaling a count by that width would divide by
  // zero. Both calls below must report the configuration error instead, and Preset must do so
  // before anything is sent.
  Impl(dev).SetParam(50, Impl(dev).GetParam(42), false);  // ENCMAX0 = ENCMIN0
  double q[8] = {0.1, 0.1, 0.1};
  int32_t enc[8] = {};
  tklSetError(0);
  EXPECT_EQ(dev.JointAngToEnc(q, enc, 0x07), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  int32_t preset[8] = {10, 20, 30};
  EXPECT_EQ(dev.Preset(preset, 0x3F), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(com->Count(FakeCom::Op::Preset), 0);
}

TEST_F(OpsTest, RedundantJointToEncoderDerivesOnlyTheSelectedChannels) {
  TKL dev;
  OnFake(dev, 110);
  ASSERT_TRUE(dev.IsRedundant());
  double q[8] = {0.2, 0.3, 0.4};
  int32_t all[8] = {}, one[8];
  ASSERT_EQ(dev.JointAngToEnc(q, all, 0x07), 0);
  // The -7 marks what is left alone. Mask 0x01 must write channel 0 and the channel 3 mapped from
  // it, and skip channels 4 and 5, whose sources are not selected.
  for (int32_t &e : one) e = -7;
  ASSERT_EQ(dev.JointAngToEnc(q, one, 0x01), 0);
  EXPECT_EQ(one[0], all[0]);
  EXPECT_EQ(one[3], all[3]) << "channel 3 follows channel 0";
  EXPECT_EQ(one[4], -7);
  EXPECT_EQ(one[5], -7);
  int32_t mapped;
  ASSERT_EQ(tklRedundantMap(Impl(dev), 0, all[0], &mapped), 0);
  EXPECT_EQ(all[3], mapped);
}

TEST_F(OpsTest, MechanismQueriesFollowTheType) {
  struct Row {
    int type;
    int passive;
    bool activeWrist;
  };
  // Bits 0 to 2 are the base, 3 to 5 the wrist and 6 the gripper, so 0x07 is a base alone. Type 35
  // has a wrist that is not active, and type 0 is left closed.
  for (Row r : {Row{33, 0x07, false}, Row{35, 0x7F, false}, Row{104, 0x7F, true}, Row{0, 0, false}}) {
    SCOPED_TRACE(r.type);
    TKL dev;
    if (r.type) {
      ASSERT_EQ(dev.Simulate(r.type, 0.0), 0);
    }
    EXPECT_EQ(dev.GetPassiveMask(), r.passive);
    EXPECT_EQ(dev.HasActiveWrist(), r.activeWrist);
    EXPECT_EQ(dev.HasBase(), (r.passive & 0x07) != 0);
    EXPECT_EQ(dev.HasGripper(), (r.passive & 0x40) != 0);
    if (!r.type) {  // a closed device
      EXPECT_EQ(dev.GetActiveMask(), 0);
      EXPECT_EQ(dev.GetGripperRadius(), 0.0);
      tklSetError(0);
      // Zero is a valid angle, so failure is told by -1e10 together with the last error.
      EXPECT_EQ(dev.GetBaseAngleX(), -1e10);
      EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
      EXPECT_EQ(dev.GetEffectorMass(), -1e10);
    }
  }
}

TEST_F(OpsTest, VelocityWindowsAreCheckedPerMechanism) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  EXPECT_EQ(dev.ConfigTranVel(0.0, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  EXPECT_EQ(dev.ConfigTranVel(0.02, 1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  EXPECT_EQ(dev.ConfigTranVel(0.02, 0), 0);
  // Type 33 has no wrist, so the error here separates a missing mechanism from a bad window.
  EXPECT_EQ(dev.ConfigRotaVel(0.02, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(dev.ConfigEncVel(0.0, 5), 0);
}

TEST_F(OpsTest, MountingAngleAndMassReachTheMechanisms) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(104, 0.0), 0);
  ASSERT_EQ(dev.SetBaseAngleY(0.3), 0);
  EXPECT_EQ(dev.GetBaseAngleY(), 0.3);
  // The wrist keeps its own copy of the mounting angle, so the setter has to pass it on or the two
  // would disagree.
  EXPECT_EQ(Impl(dev).Wrist->BaseAngleY, 0.3);
  ASSERT_EQ(dev.SetEffectorMass(0.42), 0);
  EXPECT_NEAR(dev.GetEffectorMass(), 0.42, 1e-12);
  EXPECT_EQ(dev.SetBaseAngleX(std::nan("")), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(dev.GetBaseAngleX(), 0.0);
}

// Hostile values reach the conversions without undefined behaviour.
TEST_F(OpsTest, HostileValuesConvertCleanly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int type : {33, 104, 108, 110, 115}) {
    SCOPED_TRACE(type);
    TKL dev;
    ASSERT_EQ(dev.Simulate(type, 0.0), 0);
    // Casting NaN, infinity or 1e300 to int32_t is undefined in C++, so the conversions must catch
    // such values first. The results are ignored here; the calls only have to return.
    for (double v : {nan, inf, -inf, 1e300, -1e300}) {
      double op[8] = {v, v, v, v, v, v, v, v};
      int32_t enc[8] = {};
      dev.OpPosToEnc(op, enc, true, true);
      dev.OpPosToEnc(op, enc, false, false);
      dev.JointAngToEnc(op, enc, 0xFF);
    }
    // Extreme counts provoke integer overflow: negating INT32_MIN, or subtracting it from
    // INT32_MAX, does not fit in 32 bits.
    for (int32_t e : {INT32_MIN, INT32_MAX, 0}) {
      int32_t enc[8] = {e, e, e, e, e, e, e, e};
      double op[8], frame[3][3], q[8];
      dev.EncToOpPos(enc, op, frame);
      dev.EncToJointAng(enc, q, 0xFF);
    }
    EXPECT_EQ(dev.EncToOpPos(nullptr, nullptr), -1);
  }
}

}  // namespace
