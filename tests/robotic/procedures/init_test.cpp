// Initialisation procedures against the simulated controller: automatic
// initialisation of every family through the C interface, its check, its
// failures (time-out, a failing end-stop move, a sweep that falls short),
// the claim of the device, sequential initialisation, and the plant that
// shows a preset taken at an unknown offset or before the axis rests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "haptic/core/tklTable.h"
#include "robotic/core/tkrITKR.h"
#include "support/SimPlant.h"
#include "support/SteppedClock.h"
#include "tkr.h"

namespace {

// Everything a procedure changes for its duration and must put back.
struct Snapshot {
  uint8_t masks[5];
  double ratioMax[8], ratio[8], limits[3];
  bool gravity, robotGravity, inUse;
  uint8_t override;

  static Snapshot Of(TKR &r) {
    Snapshot s{};
    s.masks[0] = r.GetRegMask();
    s.masks[1] = r.GetPoseMask();
    s.masks[2] = r.GetEncMask();
    s.masks[3] = r.GetMotMask();
    s.masks[4] = r.GetPresetMask();
    for (int i = 0; i < 8; ++i) {
      s.ratioMax[i] = r.GetParam(2, i);
      s.ratio[i] = r.GetParam(3, i);
    }
    for (int k = 0; k < 3; ++k) s.limits[k] = r.GetParam(40 + k, 0);
    s.gravity = r.GetDevice()->GetGravity();
    s.robotGravity = r.GetGravityCompensation();
    s.inUse = tkrAccess::Impl(r).flags.inUse;
    s.override = tkrAccess::Impl(r).commands.overrideMask;
    return s;
  }
  void ExpectEq(const Snapshot &o, const std::string &what) const {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(masks[k], o.masks[k]) << what << " mask " << k;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(ratioMax[i], o.ratioMax[i]) << what << " ratio max " << i;
      EXPECT_EQ(ratio[i], o.ratio[i]) << what << " ratio " << i;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(limits[k], o.limits[k]) << what << " limit " << 40 + k;
    EXPECT_EQ(gravity, o.gravity) << what;
    EXPECT_EQ(robotGravity, o.robotGravity) << what;
    EXPECT_EQ(inUse, o.inUse) << what;
    EXPECT_EQ(override, o.override) << what;
  }
};

class Init : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < tklMaxDevices; ++i)
      if (_tkr(static_cast<unsigned>(i))) tkrClose(static_cast<signed char>(i));
  }
  // A robotic device over a fresh simulated one (not initialised).
  signed char Open(int type, double step = 0.00025) {
    void *r = nullptr, *h = nullptr;
    const int id = tkrTestOpen(type, &r, &h, 0.0, step);
    EXPECT_GE(id, 0) << type;
    r_ = static_cast<TKR *>(r);
    h_ = static_cast<TKL *>(h);
    if (r_) r_->SetThreadPriority(-1);
    return static_cast<signed char>(id);
  }
  // Bit 0 of the persistent word.
  bool Verified() {
    uint16_t w = 0;
    EXPECT_GE(h_->GetPersistent(&w), 0);
    return w & 1u;
  }
  int Checked() {
    int32_t status[TKL_STATUS_SIZE] = {};
    EXPECT_GE(h_->GetStatus(status, false), 0);
    return status[16];
  }
  TKR *r_ = nullptr;
  TKL *h_ = nullptr;
};

TEST_F(Init, AutomaticInitialisationOfEveryFamilyRestoresWhatItChanged) {
  const struct {
    int type;
    const char *family;
  } families[] = {{33, "base only"},          {34, "passive wrist"},   {35, "gripper"},
                  {102, "active wrist"},      {110, "redundant"},      {108, "locks"},
                  {115, "motorised lock"}};
  for (const auto &f : families) {
    const signed char id = Open(f.type);
    ASSERT_GE(id, 0);
    const Snapshot before = Snapshot::Of(*r_);
    ASSERT_FALSE(tkrIsInitialized(id)) << f.family;
    TKRInitParams recipe;
    ASSERT_EQ(r_->GetInitParams(&recipe), 0);
    ASSERT_EQ(tkrCalvex(id), 0) << f.family << ": " << tklErrorGetLastStr();
    EXPECT_TRUE(tkrIsInitialized(id)) << f.family;
    EXPECT_TRUE(tkrIsRunning(id)) << f.family;
    Snapshot::Of(*r_).ExpectEq(before, f.family);
    // The end-effector stands at the recipe's pose.
    double pose[8];
    ASSERT_EQ(r_->GetPoseRegulated(pose, nullptr), 0);
    const uint8_t m = r_->GetPoseMask();
    for (int k = 0; k < 7; ++k)
      if (m & (1u << k)) {
        EXPECT_NEAR(pose[k], recipe.PoseInit[k], 1e-3) << f.family << " " << k;
      }
    EXPECT_FALSE(Verified()) << f.family;
    EXPECT_EQ(tkrClose(id), 0);
  }
}

TEST_F(Init, CheckSweepsOnceAndRecordsTheVerification) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  const Snapshot before = Snapshot::Of(*r_);
  ASSERT_EQ(tkrCheckInit(id), 0) << tklErrorGetLastStr();
  EXPECT_TRUE(tkrIsInitialized(id));
  EXPECT_TRUE(Verified());
  EXPECT_EQ(Checked() & 0x07, 0x07);
  Snapshot::Of(*r_).ExpectEq(before, "check");
  // Verified already: nothing moves, not even the final move, and no sweep
  // checks an axis again.
  ASSERT_EQ(h_->InvalidateAxis(0), 0);
  int32_t regulated[8], after[8];
  ASSERT_EQ(r_->GetEncodersRegulated(regulated), 0);
  ASSERT_EQ(tkrCheckInit(id), 0);
  EXPECT_FALSE(r_->IsMoving());
  ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
  EXPECT_EQ(std::memcmp(regulated, after, sizeof after), 0);
  EXPECT_EQ(Checked() & 0x07, 0x06);
}

// The check on a fresh device of every family: initialisation, the sweep
// of every axis it checks, and the verification recorded in the controller.
TEST_F(Init, CheckOfEveryFamilyInitialisesSweepsAndRecordsTheVerification) {
  const struct {
    int type;
    const char *family;
    int checked;  // the axes the sweep validates
  } families[] = {{33, "base only", 0x07},     {34, "passive wrist", 0x07},
                  {35, "gripper", 0x07},       {102, "active wrist", 0x3F},
                  {110, "redundant", 0x07},    {108, "locks", 0x07},
                  {115, "motorised lock", 0x0F}};
  for (const auto &f : families) {
    const signed char id = Open(f.type);
    ASSERT_GE(id, 0);
    const Snapshot before = Snapshot::Of(*r_);
    ASSERT_EQ(tkrCheckInit(id), 0) << f.family << ": " << tklErrorGetLastStr();
    EXPECT_TRUE(tkrIsInitialized(id)) << f.family;
    EXPECT_TRUE(Verified()) << f.family;
    EXPECT_EQ(Checked() & f.checked, f.checked) << f.family;
    Snapshot::Of(*r_).ExpectEq(before, f.family);
    EXPECT_EQ(tkrClose(id), 0);
  }
}

// A type the robotic layer has no preset configuration for cannot be
// checked: the check says so itself instead of leaving an older error.
TEST_F(Init, ACheckOnATypeWithoutPresetConfigurationFailsWithError6) {
  const signed char id = Open(81);
  ASSERT_GE(id, 0);
  ASSERT_FALSE(r_->IsPreconfigured());
  int32_t mid[8];
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((h_->GetParam(42 + i) + h_->GetParam(50 + i)) / 2);
  ASSERT_EQ(h_->Preset(mid, 0xFF), 0);
  ASSERT_TRUE(r_->IsInitialized());
  TKRInitParams recipe{};
  recipe.Valid = 1;
  tklSetError(TKL_TIMEOUT);
  EXPECT_EQ(r_->Calvex(&recipe, nullptr, false, true, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_FALSE(Verified());
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse);
}

// A type without a recipe of its own has no initialisation to offer: every
// call that uses the device's recipe fails with error 6 before anything
// moves, nested or not; a recipe handed in that is not valid is refused as
// a configuration (error 14).
TEST_F(Init, InitialisationWithoutAValidRecipe) {
  const struct {
    const char *name;
    std::function<int(TKR *, signed char)> call;
    int error;
  } cases[] = {
      {"tkrCalvex", [](TKR *, signed char id) { return tkrCalvex(id); }, TKL_NOT_AVAILABLE},
      {"tkrCheckInit", [](TKR *, signed char id) { return tkrCheckInit(id); }, TKL_NOT_AVAILABLE},
      {"Calvex with the own recipe",
       [](TKR *r, signed char) { return r->Calvex(nullptr, true, false, false); },
       TKL_NOT_AVAILABLE},
      {"Calvex with the own recipe, nested",
       [](TKR *r, signed char) { return r->Calvex(nullptr, false, true, true); },
       TKL_NOT_AVAILABLE},
      {"Calvex with a recipe handed in",
       [](TKR *r, signed char) {
         TKRInitParams recipe;
         if (r->GetInitParams(&recipe) < 0) return 0;
         return r->Calvex(&recipe, nullptr, true, false, false);
       },
       TKL_CONFIGURATION},
  };
  for (int type : {60, 81}) {
    for (const auto &c : cases) {
      const signed char id = Open(type);
      ASSERT_GE(id, 0) << type;
      TKRInitParams recipe;
      ASSERT_EQ(r_->GetInitParams(&recipe), 0);
      ASSERT_EQ(recipe.Valid, 0) << type;
      int32_t before[8], after[8];
      ASSERT_EQ(r_->GetEncoders(before), 0);
      tklSetError(0);
      EXPECT_EQ(c.call(r_, id), -1) << type << " " << c.name;
      EXPECT_EQ(tklErrorGetLast(), c.error) << type << " " << c.name;
      EXPECT_FALSE(r_->IsRunning()) << type << " " << c.name;
      EXPECT_FALSE(tkrAccess::Impl(*r_).flags.inUse) << type << " " << c.name;
      ASSERT_EQ(r_->GetEncoders(after), 0);
      EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << type << " " << c.name;
      EXPECT_EQ(tkrClose(id), 0);
    }
  }
}

TEST_F(Init, TimeoutResetsTheDeviceAndRestoresEverything) {
  const signed char id = Open(35);
  ASSERT_GE(id, 0);
  ASSERT_EQ(r_->SetParam(150, 0.0, 0), 0);
  const Snapshot before = Snapshot::Of(*r_);
  EXPECT_EQ(tkrCalvex(id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_FALSE(r_->IsRunning());
  EXPECT_FALSE(h_->IsInitialized());
  Snapshot::Of(*r_).ExpectEq(before, "time-out");
}

TEST_F(Init, AFailingEndStopMoveFailsTheInitialisationWithItsError) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  // Moves with no velocity cannot be planned.
  ASSERT_EQ(r_->SetParam(153, 0.0, 0), 0);
  const Snapshot before = Snapshot::Of(*r_);
  EXPECT_EQ(tkrCalvex(id), -1);
  EXPECT_NE(tklErrorGetLast(), TKL_NO_ERROR);
  EXPECT_NE(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_FALSE(h_->IsInitialized());
  Snapshot::Of(*r_).ExpectEq(before, "failed move");
}

TEST_F(Init, ASweepThatFallsShortFailsWithAGeometricError) {
  // Base: the swept end falls short of the calibrated end.
  {
    const signed char id = Open(33);
    ASSERT_GE(id, 0);
    ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
    const Snapshot before = Snapshot::Of(*r_);
    ASSERT_EQ(h_->SetParam(175, h_->GetParam(175) - 20.0), 0);
    EXPECT_EQ(tkrCheckInit(id), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR);
    EXPECT_FALSE(Verified());
    EXPECT_EQ(Checked() & 0x01, 0);
    Snapshot::Of(*r_).ExpectEq(before, "short base sweep");
    EXPECT_EQ(tkrClose(id), 0);
  }
  // Wrist, swept together: only the failing axis loses its check.
  {
    const signed char id = Open(102);
    ASSERT_GE(id, 0);
    ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
    const double p45 = h_->GetParam(45);
    ASSERT_EQ(h_->SetParam(45, p45 - 0.2 * (h_->GetParam(53) - p45)), 0);
    EXPECT_EQ(tkrCheckInit(id), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_GEOMETRY_ERROR);
    const int checked = Checked();
    EXPECT_EQ(checked & 0x08, 0);
    EXPECT_EQ(checked & 0x37, 0x37);
  }
}

TEST_F(Init, ASecondProcedureIsRefusedAtOnceWhileOneOwnsTheDevice) {
  const signed char id = Open(108);
  ASSERT_GE(id, 0);
  tkrAccess::Impl(*r_).flags.inUse = true;
  int32_t lo[8], hi[8];
  bool dir[8] = {};
  int32_t vel[8] = {};
  double damp[8] = {};
  const struct {
    const char *name;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"Calvex", [&] { return r_->Calvex(nullptr, true, false, false); }, TKL_DEVICE_IN_USE},
      {"SweepAxis", [&] { return r_->SweepAxis(lo, hi, true, true, false); }, TKL_NOT_AVAILABLE},
      {"SequentialInit", [&] { return r_->SequentialInit(dir, vel, damp, nullptr, false); },
       TKL_NOT_AVAILABLE},
      {"Lock", [&] { return r_->Lock(0, false, 0.2, false); }, TKL_DEVICE_IN_USE},
      {"CalibrateLocks", [&] { return r_->CalibrateLocks(0x07, lo, nullptr, 100, 1000); },
       TKL_DEVICE_IN_USE},
      {"CalibrateDAC", [&] { return r_->CalibrateDAC(0x07, 0, 0, nullptr, nullptr, nullptr); },
       TKL_DEVICE_IN_USE},
  };
  for (const auto &c : cases) {
    tklSetError(0);
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.name;
  }
  // Refusals leave the owner's claim alone.
  EXPECT_TRUE(tkrAccess::Impl(*r_).flags.inUse);
  tkrAccess::Impl(*r_).flags.inUse = false;
  EXPECT_FALSE(r_->IsInitialized());
}

TEST_F(Init, RegulationGroupSwitchReportsAFailedHoldAndKeepsTheMask) {
  const signed char id = Open(102);
  ASSERT_GE(id, 0);
  ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
  ASSERT_EQ(tkrRegulateRot(false, id), 0);
  const uint8_t before = r_->GetRegMask();
  EXPECT_EQ(before & 0x38, 0);
  tkrAccess::Impl(*r_).flags.inUse = true;  // a procedure owns the device
  EXPECT_EQ(tkrRegulateRot(true, id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_IN_USE);
  EXPECT_EQ(r_->GetRegMask(), before);
  tkrAccess::Impl(*r_).flags.inUse = false;
  EXPECT_EQ(tkrRegulateRot(true, id), 0);
  EXPECT_EQ(r_->GetRegMask(), before | 0x38);
}

TEST_F(Init, CustomInitialisationDrivesTheAxesTheOtherWay) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  bool dir[8] = {false, true, true, true, true, true, true, true};
  ASSERT_EQ(tkrCustomInit(dir, 0, nullptr, nullptr, nullptr, id), 0) << tklErrorGetLastStr();
  EXPECT_TRUE(tkrIsInitialized(id));
  // and the device's own recipe is untouched
  TKRInitParams recipe;
  ASSERT_EQ(r_->GetInitParams(&recipe), 0);
  EXPECT_EQ(recipe.EncSet[0], static_cast<int32_t>(std::lround(
                                  h_->GetParam(124) * h_->GetParam(125) *
                                  (h_->GetParam(175) * M_PI / 180 + M_PI / 2) / (2 * M_PI))));
}

TEST_F(Init, SequentialInitialisationEndsEachAxisAtItsLowerLimit) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  const Snapshot before = Snapshot::Of(*r_);
  bool dir[8] = {};
  int vel[8];
  double damp[8] = {};
  for (int &v : vel) v = 20000;
  int32_t l[8], u[8];
  ASSERT_EQ(h_->GetEncRange(l, u), 0);
  ASSERT_EQ(tkrSequentialInit(dir, vel, damp, nullptr, id), 0) << tklErrorGetLastStr();
  int32_t enc[8];
  ASSERT_EQ(r_->GetEncoders(enc), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(enc[i], l[i], 2) << i;
  Snapshot::Of(*r_).ExpectEq(before, "sequential");
}

// ---------------------------------------------------------------- plant

// A base whose arms stand somewhere between their stops, with counts that
// say nothing about where: the initialisation must find the stops and
// leave the counts true (offset 0 against the calibration).
class InitPlant : public Init {
 protected:
  SteppedClock clock_;  // outlives the devices (closed in TearDown)
  SimPlant *Plant(int type, double speed) {
    if (Open(type) < 0) return nullptr;
    SimPlant *p = SimPlant::Install(h_);
    if (!p) return nullptr;
    for (int i = 0; i < 3; ++i) {
      p->Stops[i] = true;
      p->StopLo[i] = static_cast<int64_t>(h_->GetParam(42 + i));
      p->StopHi[i] = static_cast<int64_t>(h_->GetParam(50 + i));
      p->Place(i, (p->StopLo[i] + 2 * p->StopHi[i]) / 3);
      p->Offset[i] = 7000 + 1000 * i;
    }
    p->Speed = speed;
    return p;
  }
};

TEST_F(InitPlant, CountsAreTrueAfterInitialisationFromAnUnknownOffset) {
  const struct {
    const char *what;
    double speed;  // physical counts per device second; 0: no limit
  } cases[] = {{"axes follow at once", 0.0}, {"axes trail behind the trajectory", 2000.0}};
  for (const auto &c : cases) {
    SimPlant *p = Plant(33, c.speed);
    ASSERT_NE(p, nullptr);
    const signed char id = static_cast<signed char>(tklGetDeviceID());
    ASSERT_EQ(tkrCalvex(id), 0) << c.what << ": " << tklErrorGetLastStr();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p->Offset[i], 0, 10) << c.what << " axis " << i;
    EXPECT_EQ(tkrClose(id), 0);
  }
}

// A preset the controller refuses ends the initialisation with its error:
// the first one (at the recipe's start counts) before anything moves, the
// one at the stops after the moves, with everything put back and the
// controller reset.
TEST_F(InitPlant, ARefusedPresetFailsTheInitialisation) {
  const struct {
    const char *which;
    int from;
  } cases[] = {{"start counts", 0}, {"stop counts", 1}};
  for (const auto &c : cases) {
    SimPlant *p = Plant(33, 0.0);
    ASSERT_NE(p, nullptr);
    const signed char id = static_cast<signed char>(tklGetDeviceID());
    p->FailPresetsFrom = c.from;
    const Snapshot before = Snapshot::Of(*r_);
    tklSetError(0);
    EXPECT_EQ(tkrCalvex(id), -1) << c.which;
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR) << c.which;
    EXPECT_EQ(p->Presets, c.from + 1) << c.which;
    EXPECT_FALSE(h_->IsInitialized()) << c.which;
    EXPECT_FALSE(r_->IsRunning()) << c.which;
    Snapshot::Of(*r_).ExpectEq(before, c.which);
    EXPECT_EQ(tkrClose(id), 0);
  }
}

// The axes must come to rest on their stops before the stop counts are
// preset there; an axis that never does ends the initialisation when the
// recipe's time-out runs out, with everything put back.
TEST_F(InitPlant, AnAxisThatNeverRestsOnItsStopTimesOut) {
  // How long the end stops take when they are found: from the first preset
  // to the preset at the stops.
  SimPlant *p = Plant(33, 0.0);
  ASSERT_NE(p, nullptr);
  signed char id = static_cast<signed char>(tklGetDeviceID());
  ASSERT_EQ(tkrCalvex(id), 0) << tklErrorGetLastStr();
  ASSERT_GE(p->Presets, 2);
  const double phase = p->PresetTimes[1] - p->PresetTimes[0];
  EXPECT_EQ(tkrClose(id), 0);

  p = Plant(33, 0.0);
  ASSERT_NE(p, nullptr);
  id = static_cast<signed char>(tklGetDeviceID());
  p->Slipping = 0x01;
  // The wait for rest times out on the procedures' clock, stepped here.
  clock_.On(*r_);
  // Time enough for the moves to the stops, not for waiting on them.
  ASSERT_EQ(r_->SetParam(150, phase + 1.0, 0), 0);
  const Snapshot before = Snapshot::Of(*r_);
  EXPECT_EQ(tkrCalvex(id), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_EQ(p->Presets, 1) << "no preset at the stops";
  EXPECT_FALSE(h_->IsInitialized());
  EXPECT_FALSE(r_->IsRunning());
  Snapshot::Of(*r_).ExpectEq(before, "never at rest");
}

// Rest on the stops is judged only on counts the regulation has read
// afresh: while its cycles read nothing new (here: a device clock that does
// not move), the axes are not taken to rest.
TEST_F(Init, RestIsNeverTakenFromCountsNotReadAgain) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  int32_t mid[8];
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((h_->GetParam(42 + i) + h_->GetParam(50 + i)) / 2);
  ASSERT_EQ(h_->Preset(mid, 0xFF), 0);
  ASSERT_EQ(r_->Start(true, false), 0) << tklErrorGetLastStr();
  r_->SetSimulatedTimeStep(1e-300);  // every cycle finds the same time stamp
  for (int k = 0; k < 3; ++k) r_->WaitForTick();
  tklSetError(0);
  EXPECT_FALSE(r_->WaitForEndstops(10, 0.02, 0x07, 0.2));
  // the time-out, or regulation ended by the frozen clock if this thread
  // was held up long enough
  EXPECT_TRUE(tklErrorGetLast() == TKL_TIMEOUT || tklErrorGetLast() == TKL_NO_REGULATION)
      << tklErrorGetLastStr();
}

}  // namespace

namespace {

// While a procedure owns the device, the axes it leaves out of regulation
// get the motor zero value unless the procedure drives them itself (the
// damping of sequential initialisation).
TEST_F(Init, OverridesOfAProcedureReachTheMotorsOfUnregulatedAxes) {
  const signed char id = Open(33);
  ASSERT_GE(id, 0);
  int32_t mid[8];
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((h_->GetParam(42 + i) + h_->GetParam(50 + i)) / 2);
  ASSERT_EQ(h_->Preset(mid, 0xFF), 0);
  ASSERT_EQ(r_->Start(true, false), 0) << tklErrorGetLastStr();
  const uint16_t zero = static_cast<uint16_t>(h_->GetParam(74));
  tkrAccess::Impl(*r_).flags.inUse = true;
  r_->SetRegMask(0x06);
  uint16_t mot[8];
  for (uint16_t &m : mot) m = static_cast<uint16_t>(zero + 1234);
  ASSERT_EQ(r_->SetMot(mot, 0x01), 0);
  for (int k = 0; k < 3; ++k) r_->WaitForTick();
  uint16_t sent[8];
  ASSERT_EQ(r_->GetMotors(sent), 0);
  EXPECT_EQ(sent[0], zero + 1234);  // overridden, not regulated
  ASSERT_EQ(r_->SetMot(mot, 0x00), 0);
  for (int k = 0; k < 3; ++k) r_->WaitForTick();
  ASSERT_EQ(r_->GetMotors(sent), 0);
  EXPECT_EQ(sent[0], zero);  // neither: the motor zero
  tkrAccess::Impl(*r_).flags.inUse = false;
}

}  // namespace
