// Simulated devices at the device level, the encoder callback and the
// asynchronous exchanges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/transports/tklComSimul.h"
#include "tkl.h"

namespace {

// Tests simulated devices end to end: opening, encoder and position input, force read-back, the
// encoder callback and queued exchanges. The fixture swaps the static device builder for one that
// builds from the type table, so it must be in place before a device is simulated. Tests then
// drive the public object and compare its results with two inner views: the simulated controller,
// which holds raw counts, motor commands and device time, and the implementation, which holds
// kinematics, caches and the command queue. Both views exist only for an open simulated device.
int BuildFromTable(TKL::ITKL &d, int type) {
  return tklBuildDevice(d.Owner, type, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                        &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
}

class SimDevice : public ::testing::Test {
 protected:
  // The builder is a static member shared by every device in the process, so the previous value is
  // saved here and put back in TearDown. Without that, later tests would inherit this one.
  void SetUp() override {
    saved_ = TKL::ITKL::DeviceBuilder;
    TKL::ITKL::DeviceBuilder = BuildFromTable;
  }
  void TearDown() override { TKL::ITKL::DeviceBuilder = saved_; }
  // The cast is unchecked, so call this only after the device was opened by Simulate.
  static tklComSimul *Sim(TKL &d) { return static_cast<tklComSimul *>(d.GetHandle(4)); }
  static TKL::ITKL &Impl(TKL &d) { return *tklAccess::Impl(&d); }
  TKL::ITKL::Builder saved_ = nullptr;
};

TEST_F(SimDevice, SimulateOpensWithSerialOneAndRefusesASecondTime) {
  TKL dev;
  EXPECT_FALSE(dev.IsSimulated());
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  EXPECT_TRUE(dev.IsOpen());
  EXPECT_TRUE(dev.IsSimulated());
  EXPECT_EQ(dev.GetSerialNumber(), 1);
  EXPECT_EQ(dev.GetSystemType(), 33);
  EXPECT_GT(dev.GetID(), 0);
  // Clearing the last error first proves that the code read below was set by the refused call.
  tklSetError(0);
  EXPECT_EQ(dev.Simulate(34, 0.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  int first = dev.GetID();
  dev.Close();
  EXPECT_FALSE(dev.IsSimulated());
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  EXPECT_GT(dev.GetID(), first) << "indices are never reused";
}

TEST_F(SimDevice, SimulateOperationsOnADeviceThatIsNotSimulatedFailWithError12) {
  TKL dev;
  int32_t enc[8] = {};
  double pos[8] = {}, frc[8] = {};
  tklSetError(0);
  EXPECT_EQ(dev.SimulateSetEnc(enc, 0xFF, 0.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
  EXPECT_EQ(dev.SimulateSetPos(pos, 0.0), -1);
  EXPECT_EQ(dev.SimulateSetRawButtons(1), -1);
  EXPECT_EQ(dev.SimulateSetButton(1, true), -1);
  EXPECT_EQ(dev.SimulateGetFrc(frc), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
}

TEST_F(SimDevice, SetEncClampsIntoTheEncoderRangeAndReportsIt) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  int32_t lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    // Parameters 42 to 44 give the lower bounds of channels 0 to 2, and 50 to 52 the upper ones.
    lo[i] = static_cast<int32_t>(dev.GetParam(42 + i));
    hi[i] = static_cast<int32_t>(dev.GetParam(50 + i));
  }
  // Channel 0 sits exactly on its lower bound and channel 1 on its upper one. The result 0 shows
  // that both bounds belong to the range.
  int32_t inside[8] = {lo[0], hi[1], (lo[2] + hi[2]) / 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(dev.SimulateSetEnc(inside, 0x07, 1.0), 0);
  EXPECT_EQ(Sim(dev)->RawEnc[1], hi[1]);
  // One count below and 1000 counts above the range are both pulled back to the nearest bound, and
  // the result 1 reports it. Channel 2 on its lower bound needs no change.
  int32_t outside[8] = {lo[0] - 1, hi[1] + 1000, lo[2], 0, 0, 0, 0, 0};
  EXPECT_EQ(dev.SimulateSetEnc(outside, 0x07, 2.0), 1);
  EXPECT_EQ(Sim(dev)->RawEnc[0], lo[0]);
  EXPECT_EQ(Sim(dev)->RawEnc[1], hi[1]);
  EXPECT_EQ(outside[0], lo[0] - 1) << "the caller's array is left alone";
  // A negative time stamps the counts just after the present device time.
  EXPECT_EQ(dev.SimulateSetEnc(inside, 0x07, -1.0), 0);
  // The previous call set the device time to 2.0, so one step of 0.00025 gives 2.00025. The three
  // non-finite times below add one step each and end at 2.001.
  EXPECT_NEAR(Sim(dev)->DeviceTime, 2.00025, 1e-12);
  // So does a time that is not a finite number.
  double expected = 2.00025;
  for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    expected += 0.00025;
    EXPECT_EQ(dev.SimulateSetEnc(inside, 0x07, t), 0) << t;
    EXPECT_NEAR(Sim(dev)->DeviceTime, expected, 1e-12) << t;
  }
}

TEST_F(SimDevice, RedundantDeviceDerivesTheRedundantChannel) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(110, 0.0), 0);
  ASSERT_TRUE(dev.IsRedundant());
  double min0 = dev.GetParam(42), max0 = dev.GetParam(50);
  double min3 = dev.GetParam(45), max3 = dev.GetParam(53);
  int32_t enc[8] = {};
  enc[0] = static_cast<int32_t>((min0 + max0) / 3);
  // Linear map from the range of channel 0 to that of channel 3. With ranges 0..30000 and
  // 0..15000, count 10000 on channel 0 would give 0.5 * 10000 = 5000.
  int32_t want = static_cast<int32_t>(std::round((max3 - min3) / (max0 - min0) * (enc[0] - min0) + min3));
  // The array still holds 0 for channel 3. The expected result is therefore 1, a changed count,
  // unless the derived value happens to be 0 too.
  EXPECT_EQ(dev.SimulateSetEnc(enc, 0x01, 1.0), want == 0 ? 0 : 1);
  EXPECT_EQ(Sim(dev)->RawEnc[3], want);
  enc[3] = want;
  EXPECT_EQ(dev.SimulateSetEnc(enc, 0x01, 1.0), 0) << "channel 3 already held the derived value";
  // The callback of a consistent reply succeeds.
  int32_t back[8];
  EXPECT_EQ(Sim(dev)->GetEnc(back, 0xFF, nullptr, false), 0);
}

TEST_F(SimDevice, RedundantChannelWithoutARangeToMapFailsWithError14) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(110, 0.0), 0);
  const int32_t before = Sim(dev)->RawEnc[3];
  // Making the upper bound equal to the lower one turns max0 - min0, the divisor of the linear
  // map, into 0.
  ASSERT_EQ(dev.SetParam(50, dev.GetParam(42)), 0);  // empty range of channel 0
  int32_t enc[8] = {};
  enc[0] = static_cast<int32_t>(dev.GetParam(42));
  tklSetError(0);
  EXPECT_EQ(dev.SimulateSetEnc(enc, 0x01, 1.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  // The failed call must not leave a half-derived count behind.
  EXPECT_EQ(Sim(dev)->RawEnc[3], before);
}

TEST_F(SimDevice, GetFrcTakesTheGravityOfTheCountsTimeLikeGetOpFrc) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  int32_t enc[8];
  for (int i = 0; i < 8; ++i) enc[i] = Sim(dev)->RawEnc[i];
  ASSERT_EQ(dev.Preset(enc, 0xFF), 0);
  ASSERT_GE(dev.SimulateSetEnc(enc, 0xFF, 10.0), 0);
  double full[8], sim[8], op[8];
  ASSERT_EQ(dev.SimulateGetFrc(full), 0);
  // Switched off half a second before the counts' time, over one second.
  ASSERT_EQ(tklSetGravityCompensation(Impl(dev), false, 1.0, 9.5), 0);
  // The counts are stamped 10.0, so the fade is (10.0 - 9.5) / 1.0 = 0.5 done. Both functions must
  // evaluate it at that stamp; taking different times would give different gravity terms.
  ASSERT_EQ(dev.SimulateGetFrc(sim), 0);
  ASSERT_EQ(dev.GetOpFrc(op), 0);
  // Two results that both ignored the switch-off would also agree, so the sum checks that the
  // force really changed.
  double change = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(sim[i], op[i], 1e-12) << i;
    change += std::fabs(sim[i] - full[i]);
  }
  EXPECT_GT(change, 1e-6) << "half the compensation is not the full one";
}

TEST_F(SimDevice, SetPosRoundTripsThroughTheBaseKinematics) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  auto &d = Impl(dev);
  ASSERT_NE(d.Base, nullptr);
  int32_t mid[3];
  // Starting from mid-range counts leaves room to move either way without being clamped.
  for (int i = 0; i < 3; ++i) mid[i] = static_cast<int32_t>((dev.GetParam(42 + i) + dev.GetParam(50 + i)) / 2);
  double p0[3];
  ASSERT_EQ(d.Base->EncToPos(mid, p0), 0);
  for (double dz : {0.0, 0.01, -0.01}) {
    double pos[8] = {p0[0], p0[1], p0[2] + dz, 0, 0, 0, 0, 0};
    ASSERT_GE(dev.SimulateSetPos(pos, 1.0), 0);
    double back[3];
    int32_t raw[8];
    for (int i = 0; i < 8; ++i) raw[i] = Sim(dev)->RawEnc[i];
    ASSERT_EQ(d.Base->EncToPos(raw, back), 0);
    // The position is stored as whole encoder counts, so the way back is only accurate to a
    // rounding error, not exact.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], pos[i], 2e-4) << dz;
  }
}

TEST_F(SimDevice, GetFrcIgnoresTheMotorsWhileForcesAreOff) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  tklComSimul *sim = Sim(dev);
  double off[8], again[8], on[8];
  ASSERT_EQ(dev.SimulateGetFrc(off), 0);
  for (double v : off) EXPECT_TRUE(std::isfinite(v));
  // 0x8000 (32768) is the zero command, so 40000 drives each of the first three motors 7232 steps
  // above zero.
  uint16_t cmd[8] = {40000, 40000, 40000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  ASSERT_EQ(sim->SetMot(cmd, 0x07), 0);
  ASSERT_EQ(dev.SimulateGetFrc(again), 0);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(again[i], off[i]) << "forces disabled: motor zero";
  // Enabled forces (after a preset) apply the stored commands.
  int32_t enc[8];
  for (int i = 0; i < 8; ++i) enc[i] = sim->RawEnc[i];
  ASSERT_EQ(dev.Preset(enc, 0xFF), 0);
  ASSERT_EQ(sim->EnableFrc(1), 0);
  ASSERT_EQ(sim->SetMot(cmd, 0x07), 0);
  ASSERT_EQ(dev.SimulateGetFrc(on), 0);
  double diff = 0;
  for (int i = 0; i < 3; ++i) diff += std::fabs(on[i] - off[i]);
  EXPECT_GT(diff, 1e-3);
}

TEST_F(SimDevice, ComCallbackFillsTheJointCacheAndFailsOnRedundantMismatch) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(110, 0.0), 0);
  auto &d = Impl(dev);
  int32_t enc[8] = {};
  for (int i = 0; i < 8; ++i) enc[i] = Sim(dev)->RawEnc[i];
  enc[3] += 20000;  // far from the mapped value
  tklSetError(0);
  EXPECT_EQ(dev.ComCallback(enc, 1.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_REDUNDANT_FAIL);
  EXPECT_FALSE(d.RedundantOk);
  // Converting the same reply directly gives the reference angles for the cache.
  double q[3];
  ASSERT_EQ(d.Base->EncToJoint(enc, q), 0);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(d.JointAng[i], q[i]) << "the cache still takes the reply";
}

TEST_F(SimDevice, AsynchronousModeQueuesUntilComWrite) {
  TKL dev;
  tklSetError(0);
  EXPECT_EQ(dev.SetComAsync(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  tklComSimul *sim = Sim(dev);
  // The device is open now, so the error differs from the one above: the mode is off, rather than
  // the device absent.
  EXPECT_EQ(dev.ComWrite(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_EQ(dev.ComRead(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);

  ASSERT_DOUBLE_EQ(sim->GetTimeGuard(), 0.002);
  ASSERT_EQ(dev.SetComAsync(true), 0);
  EXPECT_EQ(sim->GetTimeGuard(), 0.0);
  // If the second call saved the guard again it would store 0, and the check for 0.002 after
  // switching the mode off would fail.
  ASSERT_EQ(dev.SetComAsync(true), 0);  // keeps the guard saved first
  // Nothing queued: a bare request.
  uint32_t before = sim->ExchangeCount.load();
  ASSERT_EQ(dev.ComWrite(), 0);
  EXPECT_EQ(sim->ExchangeCount.load(), before + 1);
  EXPECT_EQ(sim->MotCmd[0], 0x8000);
  // Queued commands (as a force setter leaves them) go out with ComWrite.
  auto &d = Impl(dev);
  d.QueuedMot[0] = 40000;
  // Motor 1 has a value in the queue but its bit is not in the mask, so its command must stay at
  // 0x8000.
  d.QueuedMot[1] = 20000;
  d.QueuedMotMask = 0x01;
  d.MotQueued = true;
  ASSERT_EQ(dev.ComWrite(), 0);
  EXPECT_EQ(sim->MotCmd[0], 40000);
  EXPECT_EQ(sim->MotCmd[1], 0x8000) << "only the queued mask";
  EXPECT_EQ(d.MotCmd[0], 40000);
  EXPECT_FALSE(d.MotQueued);
  ASSERT_EQ(dev.ComRead(), 0);
  // No counts were set since the device was opened, so the reply still carries the controller's
  // reset counts.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.AsyncEnc[i], sim->EncReset[i]);
  ASSERT_EQ(dev.SetComAsync(false), 0);
  EXPECT_DOUBLE_EQ(sim->GetTimeGuard(), 0.002);
}

// The force loop of a program through the C functions in asynchronous mode:
// tklSetForce computes and queues, the controller sees nothing until
// ComWrite, which sends exactly the commands a synchronous call would have.
TEST_F(SimDevice, AsynchronousForceSetterWaitsForComWrite) {
  void *handles[2] = {};
  // Two devices of the same type: one queues its forces, the other sends them at once and serves
  // as the reference.
  const int queued = tklTestOpen(33, &handles[0]);
  const int direct = tklTestOpen(33, &handles[1]);
  ASSERT_GE(queued, 0);
  ASSERT_GE(direct, 0);
  TKL &dev = *static_cast<TKL *>(handles[0]);
  TKL &ref = *static_cast<TKL *>(handles[1]);
  tklComSimul *sim = Sim(dev);
  ASSERT_EQ(dev.SetComAsync(true), 0);
  ASSERT_GE(dev.ComRead(), 0);  // the encoders the queued force is computed for

  const uint32_t before = sim->ExchangeCount.load();
  uint16_t idle[8];
  std::copy(sim->MotCmd, sim->MotCmd + 8, idle);
  ASSERT_GE(tklSetForce(1.0, -2.0, 0.5, static_cast<signed char>(queued)), 0) << tklErrorGetLastStr();
  // The second force replaces the first in the queue; the two are not added or sent one after the
  // other.
  ASSERT_GE(tklSetForce(2.0, 1.0, -1.5, static_cast<signed char>(queued)), 0) << tklErrorGetLastStr();
  EXPECT_EQ(sim->ExchangeCount.load(), before) << "a queued force makes no exchange";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sim->MotCmd[i], idle[i]);

  ASSERT_EQ(dev.ComWrite(), 0);
  EXPECT_EQ(sim->ExchangeCount.load(), before + 1) << "one exchange sends the queue";
  ASSERT_GE(tklSetForce(2.0, 1.0, -1.5, static_cast<signed char>(direct)), 0);
  // Equal commands would also result if neither device pushed, so at least one motor must have
  // left its idle command.
  bool pushing = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sim->MotCmd[i], Sim(ref)->MotCmd[i]) << "the last force set, motor " << i;
    pushing = pushing || sim->MotCmd[i] != idle[i];
  }
  EXPECT_TRUE(pushing);
  // Both devices were opened under IDs of their own, so each is closed through its ID.
  EXPECT_EQ(tklClose(static_cast<signed char>(queued)), 0);
  EXPECT_EQ(tklClose(static_cast<signed char>(direct)), 0);
}

}  // namespace
