// The simulated controller: status transitions, locks, buttons, memory
// image, callback bookkeeping and the communication delay.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOwner.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

// Adapter with the signature DeviceBuilder expects. It hands tklBuildDevice the addresses of the
// device's mechanism and estimator slots and passes its result code back unchanged.
int BuildFromTable(TKL::ITKL &d, int type) {
  return tklBuildDevice(d.Owner, type, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                        &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
}

// Devices built from the device-type table, whatever the default builder.
class WithMechanisms : public ::testing::Test {
 protected:
  void SetUp() override {
    // DeviceBuilder is shared by the whole process, so the old value is saved before it is
    // replaced. TearDown puts it back, or later tests would build their devices from the table as
    // well.
    saved_ = TKL::ITKL::DeviceBuilder;
    TKL::ITKL::DeviceBuilder = BuildFromTable;
  }
  void TearDown() override { TKL::ITKL::DeviceBuilder = saved_; }
  TKL::ITKL::Builder saved_ = nullptr;
};

// The cast is unchecked, so call this only on a device already opened with Simulate(); with
// another transport behind handle 4 the pointer would be of the wrong type.
tklComSimul *SimulOf(TKL &d) { return static_cast<tklComSimul *>(d.GetHandle(4)); }

// ---- standalone controller (no device object) ------------------------

TEST(SimulStandalone, ClosedUntilOpenAndGuardedOperationsFailWithError12) {
  tklComSimul s(nullptr, 0.0);
  EXPECT_FALSE(s.Ready());
  EXPECT_EQ(s.GetMode(), 3);
  EXPECT_TRUE(s.IsSimulator());
  EXPECT_EQ(s.GetRMM(), 3);
  uint32_t status = 0;
  // The last error is cleared first, so the code read below must come from the refused GetStatus.
  tklSetError(0);
  EXPECT_EQ(s.GetStatus(&status, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
  uint16_t mot[8] = {};
  EXPECT_EQ(s.SetMot(mot, 0xFF), -1);
  // A refused operation must not count as an exchange: after two failed calls the counter is still
  // 0.
  EXPECT_EQ(s.ExchangeCount.load(), 0u);
  ASSERT_EQ(s.Open(0), 0);
  EXPECT_TRUE(s.Ready());
  ASSERT_EQ(s.GetStatus(&status, false), 0);
  EXPECT_EQ(status, 0x40000000u);
  // State survives a close; exchanges fail again.
  s.Close();
  EXPECT_EQ(s.Echo(nullptr, 0), -1);
  // Read from the field, because GetStatus would be refused on the closed controller.
  EXPECT_EQ(s.Status, 0x40000000u);
}

// One step of the status table: an operation and the whole status word it
// must leave behind.
struct Step {
  const char *what;
  std::function<int(tklComSimul &)> op;
  // The whole word is compared, so a step that disturbs an unrelated bit fails too.
  uint32_t status;
};

// The steps run on one simulator and build on each other, so inserting or reordering one changes
// the words expected after it. For example, Preset turns 0x32 into 0xB6 by adding bits 7 and 2,
// and EnableFrc(1) then gives 0x85: bits 5, 4 and 1 go and bit 0 comes. SetBrakes with forces on
// sets bit 18 (0x00040000), which outlives Reset and goes at the final SetSysType. An ignored
// operation still returns 0 and leaves the word as it was.
TEST(SimulStandalone, StatusTransitionTable) {
  tklComSimul s(nullptr, 0.0);
  ASSERT_EQ(s.Open(0), 0);
  const int32_t zeros[8] = {};
  const std::vector<Step> steps = {
      {"SetSysType wrist+redundant", [](tklComSimul &c) { return c.SetSysType(34, true, true); }, 0xC0000072u},
      {"SetSysType plain", [](tklComSimul &c) { return c.SetSysType(33, false, false); }, 0x40000032u},
      {"EnableFrc before any preset", [](tklComSimul &c) { return c.EnableFrc(1); }, 0x40000032u},
      {"Preset", [&](tklComSimul &c) { return c.Preset(zeros, 0x07); }, 0x400000B6u},
      {"EnableFrc on", [](tklComSimul &c) { return c.EnableFrc(1); }, 0x40000085u},
      {"EnableGripperFrc on with forces", [](tklComSimul &c) { return c.EnableGripperFrc(1); }, 0x40000085u},
      {"EnableGripperFrc off", [](tklComSimul &c) { return c.EnableGripperFrc(0); }, 0x40000095u},
      {"EnableGripperFrc on again", [](tklComSimul &c) { return c.EnableGripperFrc(1); }, 0x40000085u},
      {"SetBrakes 0xFF with forces on", [](tklComSimul &c) { return c.SetBrakes(0xFF); }, 0x400400B6u},
      {"SetBrakes 0", [](tklComSimul &c) { return c.SetBrakes(0); }, 0x4004008Cu},
      {"SetBrakes 0x41", [](tklComSimul &c) { return c.SetBrakes(0x41); }, 0x40040096u},
      {"SetBrakes 0x80", [](tklComSimul &c) { return c.SetBrakes(0x80); }, 0x400400A4u},
      {"EnableFrc off", [](tklComSimul &c) { return c.EnableFrc(0); }, 0x400400B6u},
      {"ResetWrist", [](tklComSimul &c) { return c.ResetWrist(); }, 0x40040036u},
      {"Reset", [](tklComSimul &c) { return c.Reset(); }, 0x40040032u},
      {"overrideChecksum off", [](tklComSimul &c) { return c.overrideChecksum(false); }, 0x41040032u},
      {"Preset while checksum bad", [&](tklComSimul &c) { return c.Preset(zeros, 0x07); }, 0x410400B6u},
      {"EnableFrc ignored", [](tklComSimul &c) { return c.EnableFrc(1); }, 0x410400B6u},
      {"ResetWrist ignored", [](tklComSimul &c) { return c.ResetWrist(); }, 0x410400B6u},
      {"overrideChecksum on", [](tklComSimul &c) { return c.overrideChecksum(true); }, 0x400400B6u},
      {"SetSysType clears the latches", [](tklComSimul &c) { return c.SetSysType(33, false, false); }, 0x40000032u},
  };
  // The checks don't stop the loop, so one wrong transition can make later steps fail as well;
  // look at the first failure.
  for (const Step &step : steps) {
    EXPECT_EQ(step.op(s), 0) << step.what;
    EXPECT_EQ(s.Status, step.status) << step.what << std::hex << " got 0x" << s.Status;
  }
}

TEST(SimulStandalone, BrakesAndForceSwitchRestoreMotorZero) {
  tklComSimul s(nullptr, 0.0);
  s.Open(0);
  uint16_t cmd[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Mask 0x0F writes channels 0 to 3 only. Channel 3 reads back 4, while channel 4 keeps the motor
  // zero 0x8000 instead of taking the 5 in the array.
  ASSERT_EQ(s.SetMot(cmd, 0x0F), 0);
  uint16_t back[8] = {};
  ASSERT_EQ(s.GetMot(back, 0xFF), 0);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(back[4], 0x8000);
  s.Stop();
  ASSERT_EQ(s.GetMot(back, 0xFF), 0);
  for (uint16_t v : back) EXPECT_EQ(v, 0x8000);
}

TEST(SimulStandalone, EncodersReadResetValuesUntilPreset) {
  // Static, because the lambda installed below captures nothing and can reach only objects of
  // static storage.
  static double limits[2000];
  for (int i = 0; i < 8; ++i) {
    // The odd negative limits tell the rounding apart: -101 / 2 gives -50 toward zero, where
    // rounding down would give -51. Channel 3 has -104 and so expects 500 - 52 = 448.
    limits[42 + i] = -101 - i;  // ENCMIN
    limits[50 + i] = 1001.9;    // ENCMAX
  }
  // The source serves the whole process. The inner scope destroys the simulator before the source
  // is removed again, so the simulator never outlives it.
  tklOwnerSetParamSource([](int id) { return id >= 0 && id < 2000 ? limits[id] : 0.0; });
  {
    tklComSimul s(nullptr, 0.0);
    s.Open(0);
    int32_t enc[8] = {};
    ASSERT_EQ(s.GetEnc(enc, 0xFF, nullptr, false), 0);
    // (1001 / 2) + (-101 / 2) each rounded toward zero: 500 + -50.
    EXPECT_EQ(enc[0], 450);
    EXPECT_EQ(enc[3], 500 + -52);
    const int32_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(s.SetEnc(values, 0xFF, 1.5), 0);
    ASSERT_EQ(s.GetEnc(enc, 0xFF, nullptr, false), 0);
    EXPECT_EQ(enc[0], 450) << "bit 2 clear: reset values";
    int32_t raw[8] = {};
    ASSERT_GE(s.GetRawEnc(raw, 0xFF, nullptr, false), 0);
    EXPECT_EQ(raw[0], 1);
    // Preset names channel 0 only, yet it sets status bit 2, which uncovers the stored counts of
    // all channels; that is why channel 7 now reads 8. The time 1.5 is the one given to SetEnc.
    ASSERT_EQ(s.Preset(values, 0x01), 0);
    double time = 0;
    ASSERT_EQ(s.GetEnc(enc, 0xFF, &time, false), 0);
    EXPECT_EQ(enc[0], 1);
    EXPECT_EQ(enc[7], 8);
    EXPECT_DOUBLE_EQ(time, 1.5);
  }
  tklOwnerSetParamSource(nullptr);
}

TEST(SimulStandalone, MemoryImageDropsBytesBeyondItsEnd) {
  tklComSimul s(nullptr, 0.0);
  s.Open(0);
  const uint8_t data[4] = {1, 2, 3, 4};
  // The image holds 8192 bytes, so four bytes from 8190 would reach 8193. The two that fit are
  // stored, the others are dropped, and the call still succeeds.
  ASSERT_EQ(s.SetMemAddr(8190, data, 4), 0);
  EXPECT_EQ(s.MemImage[8190], 1);
  EXPECT_EQ(s.MemImage[8191], 2);
  // Filled with 9 to show that the read leaves the entries past the end of the image untouched.
  uint8_t back[4] = {9, 9, 9, 9};
  ASSERT_EQ(s.GetMemAddr(8190, back, 4), 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 9);
  EXPECT_EQ(back[3], 9);
  // The checksum operations of the transport work on the image.
  ASSERT_EQ(s.checksum(0, 1, nullptr), 0);
  // Starts nonzero, so the 0 expected below must have been written by the call.
  uint16_t v = 0xFFFF;
  ASSERT_EQ(s.checksum(0, 0, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST(SimulStandalone, PersistentWordAndButtons) {
  tklComSimul s(nullptr, 0.0);
  s.Open(0);
  // The second argument is a mask: bits outside it keep their value. The first call gives 0x00F0,
  // and the second clears bit 4 alone, leaving 0x00E0.
  s.SetPersistent(0xFFFF, 0x00F0);
  s.SetPersistent(0x0000, 0x0010);
  uint16_t p = 0;
  s.GetPersistent(&p);
  EXPECT_EQ(p, 0x00E0);
  s.SetButton(33, true);  // bit 1 (index modulo 32)
  s.SetButton(4, true);
  s.SetButton(4, false);
  uint32_t b = 0;
  ASSERT_EQ(s.GetButtons(&b, false), 0);
  EXPECT_EQ(b, 0x2u);
}

TEST(SimulStandalone, ReadFwWritesTheBlankImageOrFails) {
  tklComSimul s(nullptr, 0.0);
  s.Open(0);
  std::string path = ::testing::TempDir() + "simul_fw.bin";
  ASSERT_EQ(s.ReadFw(path, nullptr), 0);
  // Opened at the end, so tellg() gives the file size, which must be that of the full image.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(static_cast<long>(in.tellg()), 8192);
  std::remove(path.c_str());
  tklSetError(0);
  EXPECT_EQ(s.ReadFw("/nonexistent-dir/x/fw.bin", nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  EXPECT_EQ(s.WriteFw("/nonexistent-dir/x/fw.bin", nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
}

TEST(SimulStandalone, IndicesNeverRepeat) {
  // Other simulators may be alive in the process, so the counts are compared with this starting
  // value, not with 0.
  int live = tklComSimul::simCount.load();
  auto a = std::make_unique<tklComSimul>(nullptr, 0.0);
  auto b = std::make_unique<tklComSimul>(nullptr, 0.0);
  EXPECT_EQ(tklComSimul::simCount.load(), live + 2);
  int ib = b->SimIndex;
  // Destroying a while b lives brings the live count back to what it was before b was built. An
  // index derived from that count would give c the same one as b.
  a.reset();
  auto c = std::make_unique<tklComSimul>(nullptr, 0.0);
  EXPECT_GT(c->SimIndex, ib);
  b.reset();
  c.reset();
  EXPECT_EQ(tklComSimul::simCount.load(), live);
}

// ---- the communication delay ---------------------------------------------

// Lower bounds hold on any machine; the upper bounds leave several periods
// of slack for a loaded one.
TEST(SimulDelay, PacesGuardedExchangesButNotGuardedReadsInsideTheirPeriod) {
  const double delay = 0.05;
  tklComSimul s(nullptr, delay);
  s.Open(0);
  s.EnableTimeGuard(1.0);  // reads are served from the guard for a second
  uint16_t mot[8] = {};
  const int n = 10;
  double t0 = qxoGetTimeMonotonic();
  // The first write may find part of a period already gone, so the bound asks for 8 periods (0.4
  // s) instead of 10.
  for (int i = 0; i < n; ++i) ASSERT_EQ(s.SetMot(mot, 0xFF), 0);
  double motors = qxoGetTimeMonotonic() - t0;
  // Each write waits for the next expiry: about n periods.
  EXPECT_GT(motors, (n - 2) * delay);
  int32_t enc[8];
  s.GetEnc(enc, 0xFF, nullptr, false);  // stamps the guard
  t0 = qxoGetTimeMonotonic();
  // Paced reads would take about 0.5 s; served from the guard, they must stay under 6 periods, 0.3
  // s.
  for (int i = 0; i < n; ++i) ASSERT_EQ(s.GetEnc(enc, 0xFF, nullptr, false), 0);
  double reads = qxoGetTimeMonotonic() - t0;
  EXPECT_LT(reads, (n - 4) * delay);
  // After a close and reopen the delay is gone.
  s.Close();
  s.Open(0);
  t0 = qxoGetTimeMonotonic();
  for (int i = 0; i < n; ++i) ASSERT_EQ(s.SetMot(mot, 0xFF), 0);
  EXPECT_LT(qxoGetTimeMonotonic() - t0, (n - 4) * delay);
}

TEST(SimulDelay, NonPositiveOrNonFiniteDelaysNeverWait) {
  for (double delay : {0.0, -1.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    tklComSimul s(nullptr, delay);
    s.Open(0);
    double t0 = qxoGetTimeMonotonic();
    // A wait of just 5 ms per exchange would add up to the 0.5 s limit.
    for (int i = 0; i < 100; ++i) s.Echo(nullptr, 0);
    EXPECT_LT(qxoGetTimeMonotonic() - t0, 0.5) << delay;
  }
}

// ---- through a simulated device --------------------------------------------

class SimulLocks : public WithMechanisms {
 protected:
  // A passive-lock device with known lock positions and lock motor.
  void Open(int type) {
    ASSERT_EQ(dev_.Simulate(type, 0.0), 0);
    dev_.SetParam(93, 7);
    for (int i = 0; i < 3; ++i) dev_.SetParam(508 + i, lock_[i]);
    // With these two values the full-scale commands are 32768 + 32767 = 65535 and 32768 - 32767 =
    // 1, the ones at which the lock channel test expects engaging and releasing.
    dev_.SetParam(74, 32768);
    dev_.SetParam(75, 32767);
    sim_ = SimulOf(dev_);
    ASSERT_NE(sim_, nullptr);
  }
  // Takes offsets from the lock positions, not absolute counts. Mask 0x07 leaves channels 3 to 7
  // alone, and while the locks are engaged the stored counts are clamped.
  void MoveTo(int d0, int d1, int d2) {
    int32_t enc[8] = {lock_[0] + d0, lock_[1] + d1, lock_[2] + d2, 0, 0, 0, 0, 0};
    ASSERT_EQ(sim_->SetEnc(enc, 0x07, 0.0), 0);
  }
  uint32_t Buttons() {
    uint32_t b = 0;
    EXPECT_EQ(sim_->GetButtons(&b, false), 0);
    return b;
  }
  TKL dev_;
  tklComSimul *sim_ = nullptr;
  const int32_t lock_[3] = {100000, 150000, 200000};
};

TEST_F(SimulLocks, EngageOnlyWithinTwoHundredCountsAroundEveryLock) {
  Open(108);
  struct Case {
    int d0, d1, d2;
    bool engaged;
  } cases[] = {{0, 0, 0, true},      {200, -200, 200, true}, {-200, 200, -200, true},
               {201, 0, 0, false},   {0, -201, 0, false},    {0, 0, 201, false},
               {-5000, 0, 0, false}, {199, 199, -199, true}};
  for (const Case &c : cases) {
    // Released before each move, since engaged locks would clamp it: 201 would become 200 and the
    // case would wrongly engage.
    sim_->SetLocks(0, false);
    MoveTo(c.d0, c.d1, c.d2);
    ASSERT_EQ(sim_->SetLocks(0xFF, false), 0);
    EXPECT_EQ(sim_->LocksOn, c.engaged) << c.d0 << " " << c.d1 << " " << c.d2;
    // Each lock reports through a pair of bits: engaged sets 8, 10 and 12 (0x1500), released sets
    // 9, 11 and 13 (0x2A00). One axis out of range keeps all three released.
    EXPECT_EQ(Buttons() & 0xFF00u, c.engaged ? 0x1500u : 0x2A00u);
  }
}

TEST_F(SimulLocks, EngagedLocksClampEncodersToTheirWindow) {
  Open(108);
  MoveTo(0, 0, 0);
  ASSERT_EQ(sim_->SetLocks(0xFF, false), 0);
  ASSERT_TRUE(sim_->LocksOn);
  MoveTo(5000, -5000, 150);
  EXPECT_EQ(sim_->RawEnc[0], lock_[0] + 200);
  EXPECT_EQ(sim_->RawEnc[1], lock_[1] - 200);
  EXPECT_EQ(sim_->RawEnc[2], lock_[2] + 150);
  ASSERT_EQ(sim_->SetLocks(0, false), 0);
  MoveTo(5000, 0, 0);
  EXPECT_EQ(sim_->RawEnc[0], lock_[0] + 5000);
}

TEST_F(SimulLocks, FullScaleCommandsOnTheLockChannelEngageAndRelease) {
  Open(108);
  ASSERT_EQ(dev_.GetLockChannel(), 7);
  MoveTo(0, 0, 0);
  uint16_t cmd[8] = {};
  // The order matters, because commands short of full scale keep the present state: 2 leaves the
  // locks engaged, and 65534 leaves them released after the 1.
  struct Case {
    uint16_t c;
    bool engagedAfter;
  } cases[] = {{65535, true}, {32768, true}, {2, true}, {1, false}, {65534, false}, {65535, true}, {0, false}};
  for (const Case &c : cases) {
    cmd[7] = c.c;
    ASSERT_EQ(sim_->SetMot(cmd, 0x80), 0);
    EXPECT_EQ(sim_->LocksOn, c.engagedAfter) << c.c;
  }
  // A command on another channel does not touch the locks.
  cmd[7] = 65535;
  sim_->SetMot(cmd, 0x7F);
  EXPECT_FALSE(sim_->LocksOn);
}

TEST_F(SimulLocks, MoveToLocksEngages) {
  Open(108);
  MoveTo(-90000, 3000, 3000);
  // The offsets lie far outside the 200 count window, so engaging depends on the second argument,
  // which brings the encoders exactly onto the lock positions first.
  ASSERT_EQ(sim_->SetLocks(0xFF, true), 0);
  EXPECT_TRUE(sim_->LocksOn);
  EXPECT_EQ(sim_->RawEnc[0], lock_[0]);
  EXPECT_EQ(Buttons() & 0x3F00u, 0x1500u);
}

TEST_F(SimulLocks, ActiveLocksFollowEncoderSeven) {
  ASSERT_EQ(dev_.Simulate(115, 0.0), 0);
  sim_ = SimulOf(dev_);
  ASSERT_TRUE(dev_.HasActiveLocks());
  EXPECT_EQ(sim_->RawEnc[7], static_cast<int32_t>(dev_.GetParam(57)));
  int32_t enc[8] = {};
  // The button bit changes between these neighbouring counts: set at 39935, clear at 39936. Mask
  // 0x80 writes channel 7 alone.
  enc[7] = 39935;
  sim_->SetEnc(enc, 0x80, 0.0);
  EXPECT_EQ(Buttons() & 0x8u, 0x8u);
  enc[7] = 39936;
  sim_->SetEnc(enc, 0x80, 0.0);
  EXPECT_EQ(Buttons() & 0x8u, 0u);
}

TEST_F(WithMechanisms, PitButtonPresetsTheBaseToTheTypeDefaults) {
  // Find a type whose base has an initialisation pit.
  for (int type : {33, 34, 35, 60, 63, 101, 102, 104, 108, 110, 111, 112, 114, 115, 117, 121}) {
    TKL dev;
    ASSERT_EQ(dev.Simulate(type, 0.0), 0);
    if (!dev.HasInitPit()) continue;
    tklComSimul *sim = SimulOf(dev);
    // Bits 2 and 7 are the ones Preset sets in the status table; they must be clear here, or the
    // check after the button press would prove nothing.
    ASSERT_EQ(sim->Status & 0x84u, 0u);
    ASSERT_EQ(dev.SimulateSetButton(6, true), 0);
    EXPECT_EQ(sim->Status & 0x84u, 0x84u) << type;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(sim->RawEnc[i], static_cast<int32_t>(dev.GetDefaultParam(34 + i))) << type;
    return;
  }
  GTEST_SKIP() << "no type with an initialisation pit";
}

TEST_F(WithMechanisms, OneCallbackPerSetEncAndAFailedCallbackFailsTheNextExchanges) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(110, 0.0), 0);  // redundant encoders
  tklComSimul *sim = SimulOf(dev);
  ASSERT_TRUE(dev.IsRedundant());
  int32_t enc[8] = {};
  // SetEnc only marks the callback as pending; the next encoder read runs it and clears the mark.
  EXPECT_TRUE(sim->CallbackPending) << "one callback after construction";
  ASSERT_GE(sim->GetEnc(enc, 0xFF, nullptr, false), 0);
  EXPECT_FALSE(sim->CallbackPending);
  // Consistent counts first: set them through the device, which derives
  // the redundant channels.
  int32_t good[8] = {};
  sim->GetEnc(good, 0xFF, nullptr, false);
  ASSERT_GE(dev.SimulateSetEnc(good, 0x07, 1.0), 0);
  EXPECT_TRUE(sim->CallbackPending);
  ASSERT_EQ(sim->GetEnc(enc, 0xFF, nullptr, false), 0);
  EXPECT_FALSE(sim->CallbackPending);
  EXPECT_NE(sim->Status & 0x80000000u, 0u);
  // Now a redundant channel far from its mapped value.
  int32_t bad[8];
  for (int i = 0; i < 8; ++i) bad[i] = sim->RawEnc[i];
  // Halves the channel's distance from its lower limit (parameter 42 + 3) and adds 5000. With a
  // limit of 1000 and a count of 31000, that gives 1000 + 15000 + 5000 = 21000.
  bad[3] = static_cast<int32_t>(dev.GetParam(45)) + (bad[3] - static_cast<int32_t>(dev.GetParam(45))) / 2 + 5000;
  // Written straight to the controller with mask 0x08, so channel 3 changes while the base
  // channels stay and nothing derives a matching value.
  ASSERT_EQ(sim->SetEnc(bad, 0x08, 2.0), 0);
  tklSetError(0);
  EXPECT_EQ(sim->GetEnc(enc, 0xFF, nullptr, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_REDUNDANT_FAIL);
  EXPECT_EQ(sim->Status & 0x80000000u, 0u);
  uint16_t mot[8] = {};
  tklSetError(0);
  // The mask is 0, so no motor would change; the call fails purely because of the earlier
  // callback.
  EXPECT_EQ(sim->SetMot(mot, 0x00), -1) << "a failed callback fails the next motor write";
  EXPECT_EQ(tklErrorGetLast(), TKL_REDUNDANT_FAIL);
  EXPECT_EQ(sim->GetEnc(enc, 0xFF, nullptr, false), -1) << "and every read until the next SetEnc";
  // Consistent counts set through the device bring a fresh callback that succeeds, which ends the
  // failures for reads and motor writes.
  ASSERT_GE(dev.SimulateSetEnc(good, 0x07, 3.0), 0);
  EXPECT_EQ(sim->GetEnc(enc, 0xFF, nullptr, false), 0);
  EXPECT_EQ(sim->SetMot(mot, 0x00), 0);
}

}  // namespace
