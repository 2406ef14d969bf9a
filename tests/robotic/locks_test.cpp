// Lock procedures and calibrations: the notch and DAC arithmetic from
// tables, refusals that must come before anything moves, engaging and
// releasing the park-and-lock pins, the lock calibration converging from an
// offset start on the simulated passive-lock types, the auto-calibration's
// texts, and the DAC search on the test plant with everything it changed
// put back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "haptic/core/tklTable.h"
#include "qxosa.h"
#include "robotic/tkrITKR.h"
#include "robotic/tkrProcedure.h"
#include "support/SimPlant.h"
#include "tkr.h"

namespace {

TEST(LockMath, NotchNearestToTheTargetWithinFiveSteps) {
  const int32_t base = 32768, s = 100;
  const struct {
    double steps;  // target - base, in notch steps
    int32_t k;
  } cases[] = {{2.6, 3},  {7.2, 5},  {-2.6, -3}, {-7.2, -5}, {0.0, 0},  {0.49, 0},
               {0.5, 1},  {-0.5, -1}, {1.49, 1},  {4.5, 5},   {5.49, 5}, {-5.6, -5}};
  for (const auto &c : cases) {
    const int32_t target = base + static_cast<int32_t>(c.steps * s);
    EXPECT_EQ(tkrNotch(target, base, s), c.k) << c.steps;
  }
  // A negative step keeps the same arithmetic: the notch index takes its
  // sign, the target lands on a notch all the same.
  EXPECT_EQ(tkrNotch(base + 260, base, -100), -2);
  EXPECT_EQ(tkrNotch(base - 260, base, -100), 2);
  // far outside the count range the notch still stays within five steps
  EXPECT_EQ(tkrNotch(2147483647, -2147483647, 3), 5);
  EXPECT_EQ(tkrNotch(-2147483647, 2147483647, 3), -5);
}

TEST(LockMath, DACOffsetFromTheBreakawayCommands) {
  const struct {
    uint16_t up, down;
    double gain;
    int32_t offset;
  } cases[] = {
      {32868, 32668, 0.0, 16384},   // centred breakaway, unit gain factor 1/2
      {33000, 32800, 0.0, 16450},   // breakaway 132 counts above the centre
      {32868, 32668, 16384.0, 8192},  // gain factor 3/4
      {65534, 65534, 0.0, 32767},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tkrDACOffset(c.up, c.down, c.gain), c.offset) << c.up << " " << c.down << " " << c.gain;
}

// The damping command of sequential initialisation stays on its side of
// the motor zero and inside the motor range, however fast the axis moves.
TEST(ProcedureMath, DampingCommandStaysInsideTheMotorRange) {
  const double nan = std::nan("");
  const struct {
    double zero, half, damping, velocity;
    uint16_t command;
  } cases[] = {
      {32768, 32767, 2.0, 100.0, 32568},    {32768, 32767, 2.0, -100.0, 32968},
      {32768, 32767, 0.5, 3.0, 32766},      // truncated toward zero
      {32768, 32767, 1e6, 1.0, 1},          {32768, 32767, 1e6, -1.0, 65535},
      {2048, 2047, 10.0, 1000.0, 1},        {2048, 2047, 10.0, -1000.0, 4095},
      {2048, 2047, 1e300, 1e300, 1},        {2048, 2047, nan, 5.0, 2048},
      {2048, 2047, 1.0, nan, 2048},         {2048, 2047, 0.0, 1e308, 2048},
      {2048, nan, 1.0, 1e9, 0},  // no known range: the 16-bit one
  };
  for (const auto &c : cases)
    EXPECT_EQ(tkrDampingCommand(c.zero, c.half, c.damping, c.velocity), c.command)
        << c.zero << " " << c.half << " " << c.damping << " " << c.velocity;
}

class Locks : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < tklMaxDevices; ++i)
      if (_tkr(static_cast<unsigned>(i))) tkrClose(static_cast<signed char>(i));
  }
  signed char Open(int type) {
    void *r = nullptr, *h = nullptr;
    const int id = tkrTestOpen(type, &r, &h, 0.0, 0.00025);
    EXPECT_GE(id, 0) << type;
    r_ = static_cast<TKR *>(r);
    h_ = static_cast<TKL *>(h);
    if (r_) r_->SetThreadPriority(-1);
    return static_cast<signed char>(id);
  }
  int LockState() {
    int32_t status[TKL_STATUS_SIZE] = {};
    EXPECT_GE(h_->GetStatus(status, false), 0);
    return status[15];
  }
  uint32_t Buttons() {
    uint32_t w = 0;
    EXPECT_GE(h_->GetRawButtons(&w, false), 0);
    return w;
  }
  TKR *r_ = nullptr;
  TKL *h_ = nullptr;
};

TEST_F(Locks, RefusalsComeBeforeAnythingMoves) {
  // no locks at all
  signed char id = Open(33);
  EXPECT_EQ(r_->Lock(0x07, false, 0.2, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(tkrLock(0, false, id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);

  // already engaged: nothing to do, nothing started
  id = Open(108);
  ASSERT_EQ(tklTestLocks(true, id), 0);
  EXPECT_EQ(r_->Lock(0x07, false, 0.2, false), 0);
  EXPECT_FALSE(r_->IsRunning());

  // a motorised lock whose notch step is 0
  id = Open(115);
  ASSERT_EQ(h_->SetParam(386, 0.0), 0);
  int32_t before[8], after[8];
  ASSERT_EQ(r_->GetEncoders(before), 0);
  EXPECT_EQ(r_->Lock(0x08, false, 0.2, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  EXPECT_FALSE(r_->IsRunning());
  ASSERT_EQ(r_->GetEncoders(after), 0);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_FALSE(tkrAccess::Impl(*r_).inUse);
}

TEST_F(Locks, CalibrationRefusesAProbeStepOf0AndGivesUpBeyondItsRange) {
  const signed char id = Open(108);
  ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
  int32_t pos[8] = {};
  EXPECT_EQ(r_->CalibrateLocks(0x07, pos, nullptr, 0, 1000), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  // A range below the step probes the start alone.
  int32_t far[8];
  for (int i = 0; i < 8; ++i) far[i] = static_cast<int32_t>(h_->GetParam(508 + i)) + 1500;
  const double saved[2] = {r_->GetParam(2, 0), r_->GetParam(2, 1)};
  EXPECT_EQ(r_->CalibrateLocks(0x07, pos, far, 100, 50), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_EQ(r_->GetParam(2, 0), saved[0]);
  EXPECT_EQ(r_->GetParam(2, 1), saved[1]);
  EXPECT_FALSE(tkrAccess::Impl(*r_).inUse);
}

TEST_F(Locks, CalibrationConvergesFromAnOffsetStart) {
  for (int type : {108, 112}) {
    const signed char id = Open(type);
    ASSERT_EQ(tkrCalvex(id), 0) << type << ": " << tklErrorGetLastStr();
    const int L = h_->GetLockMask();
    ASSERT_NE(L & 0x07, 0) << type;
    int32_t start[8], pos[8] = {};
    for (int i = 0; i < 8; ++i) start[i] = static_cast<int32_t>(h_->GetParam(508 + i)) + 250;
    double ratios[8];
    for (int i = 0; i < 8; ++i) ratios[i] = r_->GetParam(2, i);
    ASSERT_EQ(r_->CalibrateLocks(static_cast<uint8_t>(L), pos, start, 100, 1000), 0)
        << type << ": " << tklErrorGetLastStr();
    for (int i = 0; i < 8; ++i) {
      if (L & (1 << i)) {
        EXPECT_NEAR(pos[i], h_->GetParam(508 + i), 20) << type << " axis " << i;
      }
      EXPECT_EQ(r_->GetParam(2, i), ratios[i]) << type << " ratio " << i;
    }
    EXPECT_EQ(LockState(), 1) << type;
    EXPECT_EQ(tkrClose(id), 0);
  }
}

TEST_F(Locks, EngagingAndReleasingFlipTheLockBits) {
  const signed char id = Open(108);
  ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
  ASSERT_EQ(LockState(), 0);
  ASSERT_EQ(tkrLock(0x07, false, id), 0) << tklErrorGetLastStr();
  EXPECT_EQ(LockState(), 1);
  EXPECT_EQ(Buttons() & 0x3F00u, 0x1500u);
  ASSERT_EQ(tkrLock(0, false, id), 0) << tklErrorGetLastStr();
  EXPECT_EQ(LockState(), 0);
  EXPECT_EQ(Buttons() & 0x3F00u, 0x2A00u);
  EXPECT_TRUE(tkrIsInitialized(id));
  EXPECT_FALSE(tkrAccess::Impl(*r_).inUse);
}

TEST_F(Locks, AutoCalibrationReportsItsFirstFailureWithTheErrorText) {
  const signed char id = Open(108);
  ASSERT_GE(id, 0);
  ASSERT_EQ(r_->SetParam(150, 0.0, 0), 0);  // the initialisation times out
  struct Texts {
    std::vector<std::string> progress, errors;
  } texts;
  auto progress = [](const char *t, void *u) { static_cast<Texts *>(u)->progress.push_back(t); };
  auto error = [](const char *t, void *u) { static_cast<Texts *>(u)->errors.push_back(t); };
  EXPECT_EQ(r_->AutoCalibrateLocks(nullptr, 100, 1000, progress, error, &texts), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  ASSERT_EQ(texts.progress.size(), 1u);
  EXPECT_EQ(texts.progress[0], "initializing...");
  ASSERT_EQ(texts.errors.size(), 1u);
  EXPECT_EQ(texts.errors[0], "failed to initialize device (operation timed out)");
  // callbacks may be null
  EXPECT_EQ(r_->AutoCalibrateLocks(nullptr, 100, 1000, nullptr, nullptr, nullptr), -1);
}

TEST_F(Locks, DACCalibrationPutsBackEverythingItChanged) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  SimPlant *plant = SimPlant::Install(h_);
  ASSERT_NE(plant, nullptr);
  // Every unregulated axis moves at the first command step.
  plant->MotorDriven = 0x07;
  plant->Breakaway = -70000;
  plant->Creep = 10;

  const int size = h_->GetConfigSize();
  ASSERT_GT(size, 0);
  std::vector<double> config(static_cast<size_t>(size)), after(static_cast<size_t>(size));
  ASSERT_GE(h_->GetConfig(config.data()), 0);
  double gains[3][8];
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < 8; ++i) gains[g][i] = r_->GetParam(11 + g, i);
  const uint8_t regMask = r_->GetRegMask();
  const int type = h_->GetSystemType(false);
  const int mine = qxoThreadGetPriority(nullptr);

  uint16_t offset[8], down[8], up[8];
  for (int i = 0; i < 8; ++i) offset[i] = down[i] = up[i] = 7;
  ASSERT_EQ(r_->CalibrateDAC(0x03, 5.0, 0.05, offset, down, up), 0) << tklErrorGetLastStr();

  for (int i = 0; i < 8; ++i) {
    if (i < 2) {
      EXPECT_NE(up[i], 7) << i;
      EXPECT_EQ(offset[i], tkrDACOffset(up[i], down[i], h_->GetParam(18 + i))) << i;
    } else {
      EXPECT_EQ(up[i], 7) << i;
      EXPECT_EQ(down[i], 7) << i;
      EXPECT_EQ(offset[i], 7) << i;
    }
  }
  ASSERT_EQ(h_->GetConfigSize(), size);
  ASSERT_GE(h_->GetConfig(after.data()), 0);
  EXPECT_EQ(config, after);
  EXPECT_EQ(h_->GetSystemType(false), type);
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r_->GetParam(11 + g, i), gains[g][i]) << 11 + g << " " << i;
  EXPECT_EQ(r_->GetRegMask(), regMask);
  EXPECT_EQ(qxoThreadGetPriority(nullptr), mine);
  EXPECT_EQ(r_->GetThreadPriority(), -1);
  EXPECT_FALSE(r_->IsRunning());
  EXPECT_FALSE(tkrAccess::Impl(*r_).inUse);
}

}  // namespace

namespace {

// A lock state that cannot be told (some pins in, some out) is never driven
// against: initialisation, its check and engaging refuse it at once, and
// nothing calls the other in a loop.
TEST_F(Locks, ALockStateThatCannotBeToldIsRefused) {
  const struct {
    const char *name;
    int (*call)(signed char);
  } calls[] = {
      {"tkrCalvex", [](signed char id) { return tkrCalvex(id); }},
      {"tkrCheckInit", [](signed char id) { return tkrCheckInit(id); }},
      {"tkrLock engage", [](signed char id) { return tkrLock(0x07, false, id); }},
  };
  for (const auto &c : calls) {
    const signed char id = Open(108);
    SimPlant *plant = SimPlant::Install(h_);
    ASSERT_NE(plant, nullptr);
    ASSERT_EQ(tklTestLocks(true, id), 0);
    plant->LocksOut = 0x02;
    ASSERT_EQ(LockState(), -1);
    tklSetError(0);
    EXPECT_EQ(c.call(id), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY) << c.name;
    EXPECT_FALSE(h_->IsInitialized()) << c.name;
    EXPECT_FALSE(r_->IsRunning()) << c.name;
    EXPECT_FALSE(tkrAccess::Impl(*r_).inUse) << c.name;
    EXPECT_EQ(tkrClose(id), 0);
  }
}

// Initialisation releases engaged locks first (the release inside it starts
// no initialisation of its own) and leaves them released.
TEST_F(Locks, InitialisationReleasesEngagedLocksFirst) {
  const signed char id = Open(108);
  ASSERT_EQ(tklTestLocks(true, id), 0);
  ASSERT_EQ(LockState(), 1);
  ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
  EXPECT_EQ(LockState(), 0);
  EXPECT_EQ(Buttons() & 0x3F00u, 0x2A00u);
  EXPECT_TRUE(tkrIsInitialized(id));
  EXPECT_FALSE(tkrAccess::Impl(*r_).inUse);
}

}  // namespace

namespace {

// Releasing the park-and-lock pins: when every lock was in, the device
// stays where the release left it; when one was already out, the device is
// initialised again (and ends at the recipe's pose) even without asking.
TEST_F(Locks, ReleaseWithALockAlreadyOutInitialisesAgain) {
  for (bool oneOut : {false, true}) {
    const signed char id = Open(108);
    SimPlant *plant = SimPlant::Install(h_);
    ASSERT_NE(plant, nullptr);
    ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
    ASSERT_EQ(tkrLock(0x07, false, id), 0) << tklErrorGetLastStr();
    ASSERT_EQ(LockState(), 1);
    plant->LocksOut = oneOut ? 0x02 : 0x00;
    ASSERT_EQ(tkrLock(0, false, id), 0) << oneOut << ": " << tklErrorGetLastStr();
    TKRInitParams recipe;
    ASSERT_EQ(r_->GetInitParams(&recipe), 0);
    double pose[8];
    ASSERT_EQ(r_->GetPoseRegulated(pose, nullptr), 0);
    double distance = 0;
    for (int k = 0; k < 3; ++k) distance += std::fabs(pose[k] - recipe.PoseInit[k]);
    if (oneOut) {
      EXPECT_LT(distance, 1e-3) << "initialised again";
    } else {
      EXPECT_GT(distance, 1e-3) << "left at the lock positions";
    }
    EXPECT_EQ(tkrClose(id), 0);
  }
}

}  // namespace
