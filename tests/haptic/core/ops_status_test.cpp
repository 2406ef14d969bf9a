// Status vector, buttons, locks, presets, axis checks and reset.
#include <cmath>
#include <limits>

#include "ops_support.h"
#include "qxosa.h"

namespace {

// Puts raw status and button words into a fake controller and checks what the device object
// derives from them, down to single entries of the status vector. Lock pulses and one of the
// preset tests need encoders and locks that react, so they run on simulated devices. Where an
// error code is the point, a test often clears the last error first, so that an old code cannot
// pass for a new one. The reset test swaps in a controller that finishes late, which makes the
// waiting itself measurable.
TEST_F(OpsTest, StatusVectorFromStatusWordButtonWordAndType) {
  struct Row {
    int type;
    uint32_t status, buttons;
    int32_t e3, e4, e5, e6, e7, e8, e9, e12, e14, e15;
  };
  // Type 108 reads its locks from bits 8 to 13: 0x1500 (8, 10, 12) is engaged, 0x2A00 (9, 11, 13)
  // is released, and 0x2200 or 0x3F00 fit neither and give -1. Type 115 is engaged by bit 3. Type
  // 104 has no locks, so its last column is -1.
  const Row rows[] = {
      // no locks on 104; its wrist is active, so forces on mean torques on
      {104, 0x00000004, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
      {104, 0x0F0F00CB, 0x2A00, 1, 1, 1, 1, 1, 1, 15, 1, 15, -1},
      {35, 0x00000001, 0x0000, 1, 0, 1, 0, 0, 0, 0, 0, 0, -1},
      {108, 0x00000004, 0x2A00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {108, 0x00000004, 0x1500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {108, 0x00000004, 0x2200, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
      {108, 0x00000004, 0x3F00, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
      {115, 0x00000004, 0x0008, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {115, 0x00000004, 0x2A00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " status " + std::to_string(r.status) + " buttons " +
                 std::to_string(r.buttons));
    TKL dev;
    FakeCom *com = OnFake(dev, r.type);
    if (r.type == 115) Impl(dev).SetParam(93, 1, false);  // the motorised lock in use
    com->Status = r.status;
    com->Buttons = r.buttons;
    int32_t v[17];
    ASSERT_EQ(dev.GetStatus(v), 0);
    const int32_t want[] = {1, 1, 1, r.e3, r.e4, r.e5, r.e6, r.e7, r.e8, r.e9, 1, 0, r.e12, 0, r.e14, r.e15, 0};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(v[i], want[i]) << "entry " << i;
  }
}

TEST_F(OpsTest, ButtonsAndLockState) {
  struct Row {
    int type;
    uint32_t buttons;
    int index;
    int button;
    bool locked;
  };
  // GetButton returns the bit in place, not 0 or 1: index 9 gives 0x200. Index -1 or 16 returns
  // the whole word. On type 108 the mixed pattern 0x2200 counts as locked here, although the
  // status vector reports it as -1.
  const Row rows[] = {
      {104, 0x0008, 3, 8, false},  {104, 0x0008, 2, 0, false},   {104, 0x12345, 16, 0x12345, false},
      {104, 0x8000, 15, 0x8000, false}, {108, 0x2A00, 9, 0x200, false}, {108, 0x1500, 0, 0, true},
      {108, 0x2200, -1, 0x2200, true}, {115, 0x0008, 3, 8, true},   {115, 0x0000, 3, 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    TKL dev;
    FakeCom *com = OnFake(dev, r.type);
    com->Buttons = r.buttons;
    EXPECT_EQ(dev.GetButton(r.index), r.button);
    EXPECT_EQ(dev.IsLocked(), r.locked);
  }
  TKL dev;
  FakeCom *com = OnFake(dev, 104);
  com->FailOn(FakeCom::Op::GetButtons);
  EXPECT_EQ(dev.GetButton(0), -1);
  TKL closed;
  EXPECT_EQ(closed.GetButton(0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST_F(OpsTest, LockPulseOnSimulatedLockTypes) {
  for (int type : {108, 117}) {
    SCOPED_TRACE(type);
    TKL dev;
    Simulated(dev, type);
    tklComSimul *sim = Sim(dev);
    const int c = dev.GetLockChannel();
    ASSERT_GE(c, 0);
    ASSERT_TRUE(dev.HasLocks());

    // Encoders on the lock positions, locks released: the pulse engages.
    ASSERT_EQ(sim->SetLocks(0xFF, true), 0);
    ASSERT_EQ(sim->SetLocks(0, false), 0);
    int32_t v[17];
    ASSERT_EQ(dev.GetStatus(v), 0);
    ASSERT_EQ(v[15], 0);
    // The counter has already run during the setup, so the tests compare differences.
    uint32_t before = sim->ExchangeCount.load();
    ASSERT_EQ(dev.SetLocks(true, 0.001), 0);
    EXPECT_EQ(sim->ExchangeCount.load() - before, 2u) << "pulse and return to zero";
    EXPECT_EQ(Impl(dev).MotCmd[c], Impl(dev).MotZero);
    ASSERT_EQ(dev.GetStatus(v), 0);
    EXPECT_EQ(v[15], 1);
    EXPECT_TRUE(dev.IsLocked());

    // Already there: no write at all.
    before = sim->ExchangeCount.load();
    ASSERT_EQ(dev.SetLocks(true, 0.001), 0);
    // The state is looked at before the pulse, so a lock already in place costs no exchange, not
    // even the return to zero.
    EXPECT_EQ(sim->ExchangeCount.load(), before);

    ASSERT_EQ(dev.SetLocks(false, 0.001), 0);
    EXPECT_FALSE(dev.IsLocked());

    // Away from the lock positions the lock cannot follow.
    int32_t enc[8];
    CountsAt(dev, 0.5, enc);
    ASSERT_GE(dev.SimulateSetEnc(enc, 0xFF), 0);
    tklSetError(0);
    EXPECT_EQ(dev.SetLocks(true, 0.001), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
    EXPECT_EQ(Impl(dev).MotCmd[c], Impl(dev).MotZero) << "the lock motor is never left driven";
  }
  TKL motorised;
  Simulated(motorised, 115);
  EXPECT_EQ(motorised.SetLocks(true, 0.001), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
}

TEST_F(OpsTest, PresetsOnARedundantBase) {
  TKL dev;
  FakeCom *com = OnFake(dev, 110);
  ASSERT_TRUE(dev.IsRedundant());
  // Preset overwrites the -1s in channels 3 to 5 with counts mapped from channels 0 to 2. That
  // does not widen the request: the mask sent stays 0x07.
  int32_t enc[8] = {1000, 2000, 3000, -1, -1, -1, 7, 8};
  ASSERT_EQ(dev.Preset(enc, 0x07), 0);
  for (int i = 0; i < 3; ++i) {
    int32_t mapped;
    ASSERT_EQ(tklRedundantMap(Impl(dev), i, enc[i], &mapped), 0);
    EXPECT_EQ(enc[3 + i], mapped) << "the caller's array holds the mapped count";
  }
  auto presets = com->Calls(FakeCom::Op::Preset);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].mask, 0x07) << "only the channels asked for are preset";
  auto persistent = com->Calls(FakeCom::Op::SetPersistent);
  ASSERT_EQ(persistent.size(), 1u);

  // Bit 0 of the persistent word is cleared even when the preset fails.
  com->FailOn(FakeCom::Op::Preset);
  EXPECT_EQ(dev.Preset(enc, 0x3F), -1);
  // One call belongs to the first preset and one to the failed preset.
  EXPECT_EQ(com->Count(FakeCom::Op::SetPersistent), 2);

  // One channel at a time, inside 0-7.
  com->ClearFailures();
  ASSERT_EQ(dev.Preset(static_cast<uint8_t>(2), 1234), 0);
  EXPECT_EQ(com->Calls(FakeCom::Op::Preset).back().mask, 0x04);
  EXPECT_EQ(com->Calls(FakeCom::Op::Preset).back().enc[2], 1234);
  for (int index : {8, 9, 255}) {
    tklSetError(0);
    EXPECT_EQ(dev.Preset(static_cast<uint8_t>(index), 1), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  }
}

TEST_F(OpsTest, PresetOnASimulatedRedundantBaseKeepsItsEncodersConsistent) {
  TKL dev;
  Simulated(dev, 110);
  int32_t enc[8];
  CountsAt(dev, 0.3, enc);
  ASSERT_EQ(dev.Preset(enc, 0x3F), 0);
  int32_t now[8];
  ASSERT_GE(dev.GetEnc(now), 0);
  // enc is compared as it stands after the call, since Preset writes mapped counts for channels 3
  // to 5 into the caller's array.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(now[i], enc[i]) << i;
  int32_t err[3];
  EXPECT_EQ(dev.GetRedundantErr(err), 1);
}

TEST_F(OpsTest, AxisChecksIgnoreAxesOutsideTheChannels) {
  TKL dev;
  OnFake(dev, 104);
  // As shift counts, a negative index or one of 32 and more would be undefined on an int, and 8, 9
  // and 31 would set bits that belong to no channel.
  for (int axis : {-1, 8, 9, 31, 32, 1000}) {
    dev.ValidateAxis(axis);
    EXPECT_EQ(Impl(dev).CheckedAxes, 0) << axis;
  }
  dev.ValidateAxis(0);
  dev.ValidateAxis(7);
  EXPECT_EQ(Impl(dev).CheckedAxes, 0x81);
  int32_t v[17];
  ASSERT_EQ(dev.GetStatus(v), 0);
  EXPECT_EQ(v[16], 0x01) << "bit 7 never shows";
  dev.InvalidateAxis(-5);
  dev.InvalidateAxis(7);
  EXPECT_EQ(Impl(dev).CheckedAxes, 0x01);
}

// A controller that reports the reset done after a number of status reads.
class SlowReset : public FakeCom {
 public:
  using FakeCom::FakeCom;
  // reads counts the status calls; from call number doneAfter on, the encoders are reported as
  // initialised.
  int reads = 0, doneAfter = 20;
  int GetStatus(uint32_t *status, bool cachedOk) override {
    if (++reads >= doneAfter) Status |= StatusEncInit;
    return FakeCom::GetStatus(status, cachedOk);
  }
};

TEST_F(OpsTest, WaitForResetWaitsBetweenReadsAndTimesOut) {
  TKL dev;
  OnFake(dev, 104);
  auto *com = new SlowReset(&dev);
  com->Open(0);
  com->EnableTimeGuard(0.0);
  com->Status = 0;
  // The device holds a single transport pointer, so the old fake is deleted before the prepared
  // one takes its place.
  delete Impl(dev).Com;
  Impl(dev).Com = com;
  const double start = qxoGetTimeMonotonic();
  ASSERT_EQ(dev.WaitForReset(0), 0);
  EXPECT_EQ(com->reads, 20);
  // Twenty reads have 19 pauses between them, about 19 ms, so 15 ms leaves some slack while still
  // ruling out a loop without pauses.
  EXPECT_GE(qxoGetTimeMonotonic() - start, 0.015) << "about a millisecond between reads";
  EXPECT_EQ(com->Count(FakeCom::Op::Reset), 1);

  com->Status = 0;
  com->reads = 0;
  com->doneAfter = 1 << 30;
  tklSetError(0);
  EXPECT_EQ(dev.WaitForReset(30), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  // With a pause of about a millisecond the reads stay few before the timeout; a busy loop would
  // go far past 100.
  EXPECT_LT(com->reads, 100);
}

TEST_F(OpsTest, TimeGuardRefusesAnEndlessPeriod) {
  TKL dev;
  FakeCom *com = OnFake(dev, 104, 0.002);
  // With an infinite guard a cached read would never expire, and ordering comparisons with NaN are
  // false, so neither gives a usable period.
  for (double p : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    tklSetError(0);
    EXPECT_EQ(dev.SetTimeGuard(p), -1) << p;
    EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT) << p;
    EXPECT_DOUBLE_EQ(com->GetTimeGuard(), 0.002) << "the guard stays as it was";
  }
  // A long but finite period is the caller's to choose.
  EXPECT_EQ(dev.SetTimeGuard(1e6), 0);
  EXPECT_DOUBLE_EQ(com->GetTimeGuard(), 1e6);
  // Negative still means the default.
  EXPECT_EQ(dev.SetTimeGuard(-std::numeric_limits<double>::infinity()), 0);
  EXPECT_DOUBLE_EQ(com->GetTimeGuard(), 0.002);
}

TEST_F(OpsTest, ServicesWithoutATransport) {
  TKL dev;
  // The 9s, and the 5s further down, show that outputs are written even when there is no
  // controller to ask.
  uint16_t word = 9;
  uint8_t wd = 9;
  uint32_t thresh = 9;
  EXPECT_EQ(dev.GetPersistent(&word), -1);
  EXPECT_EQ(word, 0) << "zeroed before the transport is looked at";
  EXPECT_EQ(dev.GetWatchdog(&wd), -1);
  EXPECT_EQ(wd, 0);
  EXPECT_EQ(dev.GetVelThresh(&thresh), -1);
  EXPECT_EQ(thresh, 0u);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(dev.GetComFreq(), 0.0);
  EXPECT_EQ(dev.GetComMode(), -1);
  EXPECT_EQ(dev.SetTimeGuard(0.001), -1);
  EXPECT_EQ(dev.EmulateButton(false), -1);
  int32_t err[3] = {5, 5, 5};
  double ratio[3] = {0, 0, 0};
  // Without a redundant base there is no disagreement to report, so the result is 1, the errors
  // are 0 and the ratio is 1.0.
  EXPECT_EQ(dev.GetRedundantErr(err), 1);
  EXPECT_EQ(err[0], 0);
  EXPECT_EQ(dev.GetRedundantRatio(ratio), 1);
  EXPECT_EQ(ratio[2], 1.0);
  EXPECT_EQ(dev.GetRedundantTol(), 0);
}

TEST_F(OpsTest, ButtonEmulationNeedsAGripper) {
  TKL base, full;
  FakeCom *b = OnFake(base, 33), *f = OnFake(full, 104);
  EXPECT_EQ(base.EmulateButton(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  // Switching emulation off without a gripper succeeds and sends nothing, so a caller can do it
  // without asking for the type first.
  EXPECT_EQ(base.EmulateButton(false), 0);
  EXPECT_EQ(b->Count(FakeCom::Op::EmulateButton), 0);
  EXPECT_EQ(full.EmulateButton(true), 0);
  EXPECT_EQ(f->ButtonEmulation, 1);
}

}  // namespace
