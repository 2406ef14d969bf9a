// Lock rules of the C force and motor setters, on simulated lock types whose
// transport is the recording fake: engaged or unreadable locks keep the
// affected channels silent.
#include <algorithm>
#include <array>

#include "haptic/core/tklError.h"
#include "tests/haptic/core/capi_support.h"

namespace {

using Cmds = std::array<uint16_t, 8>;

Cmds LastSent(FakeCom *fake) {
  auto calls = fake->Calls(FakeCom::Op::SetMot);
  EXPECT_FALSE(calls.empty());
  return calls.empty() ? Cmds{} : calls.back().mot;
}

bool SameBase(const Cmds &a, const Cmds &b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Channels 0-5 (channel 6 drives the lock motor on the motorised types).
bool SameArmAndWrist(const Cmds &a, const Cmds &b) { return std::equal(a.begin(), a.begin() + 6, b.begin()); }

class LockRuleTest : public CapiTest {};

// tklSetForce on a lock type (lock mask 7): the force goes out only while
// every released bit is set; a failed button read counts as engaged.
TEST_F(LockRuleTest, ForceNeedsEveryLockReleased) {
  struct Case {
    const char *name;
    int lockMask;
    uint32_t buttons;
    bool failRead;
    bool forcePasses;
    int result, error;
  };
  const Case cases[] = {
      {"all released", 7, 0x2A00, false, true, 0, 0},
      {"lock 1 engaged", 7, 0x2200, false, false, 0, 0},
      {"all engaged", 7, 0x0000, false, false, 0, 0},
      {"read fails", 7, 0x2A00, true, false, -1, TKL_COM_ERROR},
      {"lock mask 0: no test", 0, 0x0000, false, true, 0, 0},
      {"lock mask 8 only: no test", 8, 0x0000, false, true, 0, 0},
  };
  for (const Case &c : cases) {
    FakeCom *fake = nullptr;
    TKL *t = nullptr;
    int id = OpenFake(108, &fake, &t);
    ASSERT_GE(id, 0);
    ASSERT_EQ(t->SetParam(93, c.lockMask), 0) << c.name;
    fake->Buttons = 0x2A00;
    ASSERT_GE(tklSetForce(0, 0, 0, id), 0) << c.name;
    const Cmds zero = LastSent(fake);
    fake->Buttons = 0x2A00;
    ASSERT_GE(tklSetForce(1, 2, 3, id), 0) << c.name;
    const Cmds pushed = LastSent(fake);
    ASSERT_FALSE(SameBase(zero, pushed)) << c.name;

    fake->Buttons = c.buttons;
    if (c.failRead) fake->FailOn(FakeCom::Op::GetButtons, TKL_COM_ERROR);
    tklSetError(0);
    EXPECT_EQ(tklSetForce(1, 2, 3, id), c.result) << c.name;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.name;
    const Cmds sent = LastSent(fake);
    EXPECT_TRUE(SameBase(sent, c.forcePasses ? pushed : zero)) << c.name;
    tklClose(static_cast<signed char>(id));
  }
}

// Motorised locks (type 115): torque z is dropped while raw button bit 3 is
// set, and when the button word cannot be read.
TEST_F(LockRuleTest, MotorisedLockDropsTorqueZ) {
  FakeCom *fake = nullptr;
  TKL *t = nullptr;
  int id = OpenFake(115, &fake, &t);
  ASSERT_GE(id, 0);
  ASSERT_EQ(t->SetParam(93, 0), 0);  // no lock-mask test: only the motorised one
  fake->Buttons = 0;
  ASSERT_GE(tklSetForceAndTorque(1, 2, 3, 0.01, 0.02, 0.0, id), 0);
  const Cmds noTz = LastSent(fake);
  ASSERT_GE(tklSetForceAndTorque(1, 2, 3, 0.01, 0.02, 0.03, id), 0);
  const Cmds withTz = LastSent(fake);
  ASSERT_NE(noTz, withTz);

  fake->Buttons = 0x8;
  EXPECT_GE(tklSetForceAndTorque(1, 2, 3, 0.01, 0.02, 0.03, id), 0);
  EXPECT_EQ(LastSent(fake), noTz);

  fake->Buttons = 0;
  fake->FailOn(FakeCom::Op::GetButtons, TKL_TIMEOUT);
  EXPECT_EQ(tklSetForceAndTorque(1, 2, 3, 0.01, 0.02, 0.03, id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_EQ(LastSent(fake), noTz);
}

// The expert force setters with wrist joint torques drop the first wrist
// joint torque instead of torque z while raw button bit 3 is set.
TEST_F(LockRuleTest, MotorisedLockDropsFirstWristJointTorque) {
  tklEnableExpertMode();
  FakeCom *fake = nullptr;
  TKL *t = nullptr;
  int id = OpenFake(115, &fake, &t);
  ASSERT_GE(id, 0);
  ASSERT_EQ(t->SetParam(93, 0), 0);
  fake->Buttons = 0;
  ASSERT_GE(tklSetForceAndWristJointTorques(1, 2, 3, 0.0, 0.02, 0.03, id), 0);
  const Cmds noT0 = LastSent(fake);
  ASSERT_GE(tklSetForceAndWristJointTorques(1, 2, 3, 0.01, 0.02, 0.03, id), 0);
  const Cmds withT0 = LastSent(fake);
  ASSERT_FALSE(SameArmAndWrist(noT0, withT0));

  fake->Buttons = 0x8;
  EXPECT_GE(tklSetForceAndWristJointTorques(1, 2, 3, 0.01, 0.02, 0.03, id), 0);
  EXPECT_TRUE(SameArmAndWrist(LastSent(fake), noT0));
  EXPECT_GE(tklSetForceAndWristJointTorquesAndGripperForce(1, 2, 3, 0.01, 0.02, 0.03, 0, id), 0);
  EXPECT_TRUE(SameArmAndWrist(LastSent(fake), noT0));

  fake->Buttons = 0;
  fake->FailOn(FakeCom::Op::GetButtons, TKL_TIMEOUT);
  EXPECT_EQ(tklSetForceAndWristJointTorques(1, 2, 3, 0.01, 0.02, 0.03, id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_TRUE(SameArmAndWrist(LastSent(fake), noT0));
}

// The motor lock rule leaves the channels of engaged locks out of the mask:
// they keep their previous command.
TEST_F(LockRuleTest, MotorRuleLeavesEngagedChannelsOut) {
  tklEnableExpertMode();
  struct Case {
    const char *name;
    uint32_t buttons;
    bool failRead;
    bool sent[3];
    int result;
  };
  const Case cases[] = {
      {"all released", 0x2A00, false, {true, true, true}, 0},
      {"lock 1 engaged", 0x2200, false, {true, false, true}, 0},
      {"locks 0 and 2 engaged", 0x0800, false, {false, true, false}, 0},
      {"read fails", 0x2A00, true, {false, false, false}, -1},
  };
  for (const Case &c : cases) {
    FakeCom *fake = nullptr;
    TKL *t = nullptr;
    int id = OpenFake(108, &fake, &t);
    ASSERT_GE(id, 0);
    ASSERT_EQ(t->SetParam(93, 7), 0);
    fake->Buttons = 0x2A00;
    ASSERT_GE(tklSetPyrixMotor(0x8000, 0x8000, 0x8000, id), 0) << c.name;
    fake->Buttons = c.buttons;
    if (c.failRead) fake->FailOn(FakeCom::Op::GetButtons, TKL_COM_ERROR);
    EXPECT_EQ(tklSetPyrixMotor(0x8100, 0x8200, 0x8300, id), c.result) << c.name;
    const Cmds now = t->IsOpen() ? LastSent(fake) : Cmds{};
    const uint16_t want[3] = {0x8100, 0x8200, 0x8300};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(now[i], c.sent[i] ? want[i] : 0x8000) << c.name << " channel " << i;
    // One channel at a time: a held channel sends nothing and succeeds.
    fake->ClearFailures();
    fake->Buttons = c.buttons;
    const int before = fake->Count(FakeCom::Op::SetMot);
    if (!c.failRead) {
      EXPECT_EQ(tklSetMotor(1, 0x8400, id), 0) << c.name;
      EXPECT_EQ(fake->Count(FakeCom::Op::SetMot) - before, c.sent[1] ? 1 : 0) << c.name;
    }
    tklClose(static_cast<signed char>(id));
  }
}

// Motorised locks and the motor rule: channel 3 stays out while bit 3 is set.
TEST_F(LockRuleTest, MotorRuleHoldsFirstWristChannel) {
  tklEnableExpertMode();
  FakeCom *fake = nullptr;
  TKL *t = nullptr;
  int id = OpenFake(115, &fake, &t);
  ASSERT_GE(id, 0);
  ASSERT_EQ(t->SetParam(93, 7), 0);
  uint16_t mid[8];
  for (uint16_t &m : mid) m = 0x8000;
  fake->Buttons = 0x2A00;
  ASSERT_GE(tklSetMot(mid, 0xFF, id), 0);
  uint16_t mot[8];
  for (int i = 0; i < 8; ++i) mot[i] = static_cast<uint16_t>(0x8010 + i);
  fake->Buttons = 0x2A00 | 0x8;
  ASSERT_GE(tklSetMot(mot, 0xFF, id), 0);
  const Cmds sent = LastSent(fake);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sent[i], i == 3 ? 0x8000 : mot[i]) << i;
}

TEST_F(LockRuleTest, SimulatedLocksFollow) {
  int id = Open(108);
  ASSERT_GE(id, 0);
  EXPECT_EQ(tklTestLocks(true, static_cast<signed char>(id)), 0);
  EXPECT_EQ(tklTestLocks(false, static_cast<signed char>(id)), 0);
  // Not a simulated transport, or no device: -1 and no error code.
  FakeCom *fake = nullptr;
  int other = OpenFake(108, &fake);
  tklSetError(0);
  EXPECT_EQ(tklTestLocks(true, static_cast<signed char>(other)), -1);
  EXPECT_EQ(tklTestLocks(true, 100), -1);
  EXPECT_EQ(tklErrorGetLast(), 0);
}

}  // namespace
