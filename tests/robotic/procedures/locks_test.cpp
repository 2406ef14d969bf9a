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
#include "robotic/core/tkrITKR.h"
#include "robotic/procedures/tkrProcedure.h"
#include "support/SimPlant.h"
#include "support/SteppedClock.h"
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
    // The simulated mechanics settle at once: the procedures' pauses step
    // the clock instead of sleeping.
    if (r_) clock_.On(*r_);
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
  SteppedClock clock_;  // outlives the devices (closed in TearDown)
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
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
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
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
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
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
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
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
}

// The DAC search counts from the centre it presets, whatever the encoder
// range of the device's type: it holds the axes 8000 counts either side of
// 32768 (a type's calibrated limits, far from there on most types, would
// send them tens of thousands of counts away), and the family model is
// back afterwards.
TEST_F(Locks, DACSearchRunsAroundTheCentreWhateverTheTypesRange) {
  for (int type : {33, 104}) {
    const signed char id = Open(type);
    ASSERT_GE(id, 0);
    SimPlant *plant = SimPlant::Install(h_);
    ASSERT_NE(plant, nullptr);
    plant->MotorDriven = 0x03;
    plant->Breakaway = -70000;  // every command step moves the axis up
    plant->Creep = 10;
    const Model *family = tkrAccess::Impl(*r_).model.get();
    const int32_t encMax = r_->GetEncMax(0);
    ASSERT_EQ(r_->CalibrateDAC(0x03, 5.0, 0.05, nullptr, nullptr, nullptr), 0)
        << type << ": " << tklErrorGetLastStr();
    // The downward search started at 32768 + 8000 and ended at its first
    // command step.
    int32_t enc[8];
    ASSERT_EQ(h_->GetRawEnc(enc), 0);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(enc[i], 40768, 100) << type << " axis " << i;
    EXPECT_EQ(tkrAccess::Impl(*r_).model.get(), family) << type;
    EXPECT_EQ(r_->GetEncMax(0), encMax) << type;
    EXPECT_EQ(tkrClose(id), 0);
  }
}

// The user's tuning comes through a DAC calibration untouched: every robotic
// parameter, set to a value of its own, reads back as it was, whether
// regulation ran at the call or not; so do the model's masks and limits
// and the recipe's validity.
TEST_F(Locks, DACCalibrationKeepsEveryRoboticParameter) {
  struct Param {
    int id;
    bool perAxis;
    double value;  // axis i of a per-axis id gets value + step * i
    double step;
  };
  const Param params[] = {
      {0, true, 30000, 7},     {1, true, 1500, 3},     {2, true, 0.61, 0.03},
      {3, true, 0.83, 0.02},   {11, true, 3.1, 0.1},   {12, true, 1.3, 0.1},
      {13, true, 0.031, 0.001}, {14, true, 410, 1},    {15, false, 0.021, 0},
      {40, false, 1500, 0},    {41, false, 900, 0},    {42, false, 4100, 0},
      {50, false, 0.7, 0},     {51, false, 0.35, 0},   {52, false, 2.9, 0},
      {90, false, 0.8, 0},     {91, false, 0.45, 0},   {92, false, 3.3, 0},
      {120, false, 2100, 0},   {121, false, 9, 0},     {122, false, 27, 0},
      {123, false, 4.5, 0},    {124, false, 0.012, 0}, {150, false, 90, 0},
      {151, false, 1.5, 0},    {152, false, 40001, 0}, {153, false, 20002, 0},
      {154, false, 320003, 0}, {155, false, 3, 0},     {156, true, 0.9, -0.01},
      {157, true, 0.8, 0.01},  {158, true, 0.1, 0.1},  {159, true, 30000, 1},
      {160, true, 31000, 1},   {161, true, 32000, 1},  {162, true, 0.001, 0.001},
      {163, false, 0.0031, 0}, {164, false, 0.55, 0},  {165, false, 123, 0},
      {166, false, 321, 0},    {167, false, 1, 0},
  };
  struct State {
    std::vector<double> values;
    uint8_t masks[5];
    int32_t encMin[8], encMax[8];
    uint8_t valid;
    bool vanta, gravity;
  };
  auto read = [&] {
    State st{};
    for (const Param &p : params)
      for (int i = 0; i < (p.perAxis ? 8 : 1); ++i) st.values.push_back(r_->GetParam(p.id, i));
    const uint8_t masks[5] = {r_->GetRegMask(), r_->GetPoseMask(), r_->GetEncMask(),
                              r_->GetMotMask(), r_->GetPresetMask()};
    std::memcpy(st.masks, masks, sizeof masks);
    for (int i = 0; i < 8; ++i) {
      st.encMin[i] = r_->GetEncMin(i);
      st.encMax[i] = r_->GetEncMax(i);
    }
    TKRInitParams recipe;
    EXPECT_EQ(r_->GetInitParams(&recipe), 0);
    st.valid = recipe.Valid;
    st.vanta = r_->IsVanta();
    st.gravity = r_->GetGravityCompensation();
    return st;
  };

  for (bool running : {false, true}) {
    const std::string how = running ? "regulation running" : "regulation stopped";
    const signed char id = Open(33);
    ASSERT_GE(id, 0);
    SimPlant *plant = SimPlant::Install(h_);
    ASSERT_NE(plant, nullptr);
    plant->MotorDriven = 0x03;
    plant->Breakaway = -70000;
    plant->Creep = 10;
    if (running) {
      int32_t mid[8];
      for (int i = 0; i < 8; ++i)
        mid[i] = static_cast<int32_t>((h_->GetParam(42 + i) + h_->GetParam(50 + i)) / 2);
      ASSERT_EQ(h_->Preset(mid, 0xFF), 0);
      ASSERT_EQ(r_->Start(true), 0) << tklErrorGetLastStr();
    }
    for (const Param &p : params) {
      for (int i = 0; i < (p.perAxis ? 8 : 1); ++i) {
        const double v = p.value + p.step * i;
        // a value of its own, not the one the configuration gave
        ASSERT_NE(r_->GetParam(p.id, i), v) << how << " id " << p.id << " axis " << i;
        ASSERT_EQ(r_->SetParam(p.id, v, p.perAxis ? i : -1), 0) << how << " id " << p.id;
      }
    }
    const State before = read();

    uint16_t offset[8], down[8], up[8];
    ASSERT_EQ(r_->CalibrateDAC(0x03, 5.0, 0.05, offset, down, up), 0)
        << how << ": " << tklErrorGetLastStr();
    EXPECT_FALSE(r_->IsRunning()) << how;

    const State after = read();
    size_t k = 0;
    for (const Param &p : params)
      for (int i = 0; i < (p.perAxis ? 8 : 1); ++i, ++k)
        EXPECT_EQ(after.values[k], before.values[k]) << how << " id " << p.id << " axis " << i;
    for (int m = 0; m < 5; ++m) EXPECT_EQ(after.masks[m], before.masks[m]) << how << " mask " << m;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(after.encMin[i], before.encMin[i]) << how << " axis " << i;
      EXPECT_EQ(after.encMax[i], before.encMax[i]) << how << " axis " << i;
    }
    EXPECT_EQ(after.valid, before.valid) << how;
    EXPECT_EQ(after.vanta, before.vanta) << how;
    EXPECT_EQ(after.gravity, before.gravity) << how;
    EXPECT_EQ(tkrClose(id), 0);
  }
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
    EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse) << c.name;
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
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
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
