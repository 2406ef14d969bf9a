// The robotic device regulating a simulated controller: starting and
// stopping, holds and presets, the encoder move, the ways regulation ends
// and what it leaves the device in.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "robotic/core/tkrVantaModel.h"
#include "robotic/numerics/tkrMotion.h"
#include "tests/robotic/support.h"

namespace {

// Thread ids of this process. Threads of earlier tests may still be
// leaving: only ids that appear between two looks count as new threads.
std::set<int> Tasks() {
  std::set<int> ids;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

int NewTasks(const std::set<int> &before, const std::set<int> &after) {
  int n = 0;
  for (int id : after) n += before.count(id) == 0;
  return n;
}

using Regulation = SimRobot;

TEST_F(Regulation, StartRefusesADeviceThatIsNotReady) {
  struct Case {
    const char *what;
    bool preset, open;
    int error;
  } cases[] = {
      {"not configured", true, false, TKL_NO_DEVICE_FOUND},
      {"not initialised", false, true, TKL_DEVICE_NOT_READY},
  };
  for (const Case &c : cases) {
    Make(104, c.preset, c.open);
    tklSetError(0);
    EXPECT_EQ(r_->Start(true), -1) << c.what;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.what;
    EXPECT_FALSE(r_->IsRunning()) << c.what;
  }
}

// A start waits for the regulation thread's first cycle however long a busy
// machine keeps the new thread from its core: a controller whose exchanges
// each take half a second makes the thread's start-up and first cycle
// longer than the wait for one tick, and the start still succeeds with the
// forces on.
TEST_F(Regulation, StartWaitsForAFirstCycleLaterThanATick) {
  Make(104);
  auto *controller = dynamic_cast<tklComSimul *>(static_cast<tklCom *>(dev_->GetHandle(4)));
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(controller->SetComDelay(0.5), 0);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(r_->Start(true), 0) << tklErrorGetLastStr();
  EXPECT_GT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1)) << "the first cycle came within a tick's wait";
  EXPECT_TRUE(r_->IsRunning());
  EXPECT_TRUE(dev_->GetFrcEnabled(true));
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_EQ(controller->SetComDelay(0), 0);
  EXPECT_EQ(r_->Stop(), 0);
}

TEST_F(Regulation, StartOnARunningDeviceRunsNoSecondThread) {
  Make(104);
  const std::set<int> before = Tasks();
  ASSERT_EQ(r_->Start(true), 0);
  const std::set<int> running = Tasks();
  EXPECT_GE(NewTasks(before, running), 1) << "the regulation thread";
  EXPECT_EQ(r_->Start(true), 0);
  EXPECT_EQ(r_->Start(false), 0);
  EXPECT_EQ(NewTasks(running, Tasks()), 0);
  EXPECT_TRUE(r_->IsRunning());
  EXPECT_EQ(r_->Stop(), 0);
  EXPECT_FALSE(r_->IsRunning());
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_STOPPED);
}

TEST_F(Regulation, StartInPlaceHoldsWhereTheDeviceIs) {
  Make(104);
  int32_t before[8], after[8];
  ASSERT_EQ(r_->GetEncoders(before), 0);
  ASSERT_EQ(r_->Start(true), 0);
  Ticks(20);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

TEST_F(Regulation, StartBringsAPoseOutsideTheBoxToItsEdge) {
  Make(33);
  // The arms at their lower encoder limits put the end-effector outside the
  // workspace box.
  int32_t enc[8] = {};
  for (int i = 0; i < 3; ++i) enc[i] = static_cast<int32_t>(dev_->GetParam(42 + i)) + 2000;
  ASSERT_EQ(dev_->Preset(enc, 0x07), 0);
  double pose[8];
  ASSERT_EQ(dev_->EncToOpPos(enc, pose), 0);
  bool outside = false;
  for (int k = 0; k < 3; ++k)
    outside |= pose[k] < r_->GetPoseMin(k) || pose[k] > r_->GetPoseMax(k);
  ASSERT_TRUE(outside) << pose[0] << " " << pose[1] << " " << pose[2];

  ASSERT_EQ(r_->Start(false), 0);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD) << "the move ended before Start returned";
  double reg[8];
  ASSERT_EQ(r_->GetPoseRegulated(reg), 0);
  for (int k = 0; k < 3; ++k) {
    const double lo = r_->GetPoseMin(k), hi = r_->GetPoseMax(k);
    const double want = pose[k] < lo ? lo : pose[k] > hi ? hi : pose[k];
    EXPECT_NEAR(reg[k], want, 2e-4) << k;
  }
}

TEST_F(Regulation, StopKeepingForcesLeavesGravityCommandsAndStopOtherwiseBrakes) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  Ticks(10);
  ASSERT_EQ(r_->Stop(true), 0);
  int32_t enc[8];
  ASSERT_EQ(dev_->GetRawEnc(enc), 0);
  uint16_t want[8], got[8];
  VantaModel model(dev_.get());
  ASSERT_EQ(model.GravityMotor(enc, want), 0);
  ASSERT_EQ(dev_->GetMot(got, 0xFF), 0);
  for (int i = 0; i < 8; ++i) {
    if (r_->GetRegMask() & (1u << i)) {
      EXPECT_EQ(got[i], want[i]) << i;
    }
  }
  EXPECT_TRUE(dev_->GetFrcEnabled(false)) << "no brakes";
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_STOPPED);

  ASSERT_EQ(r_->Start(true), 0);
  ASSERT_EQ(r_->Stop(false), 0);
  uint8_t brakes = 0;
  ASSERT_EQ(dev_->GetBrakes(&brakes), 0);
  EXPECT_NE(brakes & 0x3F, 0);
  EXPECT_FALSE(dev_->GetFrcEnabled(false));
  EXPECT_EQ(r_->Stop(false), 0) << "also when regulation is not running";
}

// Stopping the device's clock: the simulated clock advances by a step too
// small to change it, so every later cycle repeats the last stamp.
void FreezeClock(SimRobot &t, TKR &r) {
  r.SetParam(164, 0.2, 0);
  r.SetSimulatedTimeStep(1e-300);
  // The cycle under way may still regulate; the next ones only repeat.
  for (int i = 0; i < 3; ++i) r.WaitForTick();
  (void)t;
}

TEST_F(Regulation, HoldAndPresetPendingWhenRegulationEndsFailWithError22) {
  for (int which = 0; which < 2; ++which) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0);
    Ticks(5);
    // The clock stands still but regulation goes on (skipping cycles) until
    // the request is known to wait; then the frozen clock ends it.
    r_->SetParam(164, 1000.0, 0);
    r_->SetSimulatedTimeStep(1e-300);
    Ticks(3);
    ASSERT_TRUE(r_->IsRunning());
    int32_t enc[8];
    r_->GetEncoders(enc);
    auto call = std::async(std::launch::async, [&] {
      const int result = which == 0 ? r_->Hold(enc) : r_->Preset(enc, 0x01);
      return std::make_pair(result, tklErrorGetLast());
    });
    ASSERT_TRUE(Until([&] {
      qxoHold state(S().stateLock);
      return which == 0 ? S().commands.holdRequest : S().commands.presetRequest;
    }));
    r_->SetParam(164, 0.01, 0);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto got = call.get();
    EXPECT_EQ(got.first, -1) << which;
    EXPECT_EQ(got.second, TKL_NO_REGULATION) << which;
    EXPECT_FALSE(r_->IsRunning());
    EXPECT_EQ(r_->GetStopReason(), TKR_STOP_CLOCK);
    EXPECT_FALSE(S().commands.holdRequest);
    EXPECT_FALSE(S().commands.presetRequest) << "a later start must not apply it";
  }
}

TEST_F(Regulation, HoldAndPresetAfterRegulationEnded) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  FreezeClock(*this, *r_);
  ASSERT_TRUE(Until([&] { return !r_->IsRunning(); }));
  tklSetError(0);
  EXPECT_EQ(r_->Hold(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  int32_t enc[8];
  ASSERT_EQ(r_->GetEncoders(enc), 0);
  enc[0] += 10;
  EXPECT_EQ(r_->Preset(enc, 0x01), 0) << "straight to the device";
  int32_t now[8];
  ASSERT_EQ(dev_->GetRawEnc(now), 0);
  EXPECT_EQ(now[0], enc[0]);
}

TEST_F(Regulation, EveryUnrequestedEndBrakesAndRecordsWhy) {
  struct Case {
    const char *what;
    std::function<void(SimRobot &, TKR &, TKL &)> end;
    int reason;
    bool braked;
  } cases[] = {
      {"loop rate below 500 Hz", [](SimRobot &, TKR &r, TKL &) { r.SetSimulatedTimeStep(0.0025); },
       TKR_STOP_RATE, true},
      {"device clock frozen", [](SimRobot &t, TKR &r, TKL &) { FreezeClock(t, r); }, TKR_STOP_CLOCK,
       true},
      {"controller no longer initialised", [](SimRobot &, TKR &, TKL &d) { d.Reset(); },
       TKR_STOP_NOT_INITIALIZED, true},
      {"stop requested", [](SimRobot &, TKR &r, TKL &) { r.SetDevice(nullptr); },
       TKR_STOP_REQUESTED, false},
  };
  for (const Case &c : cases) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0) << c.what;
    Ticks(5);
    c.end(*this, *r_, *dev_);
    ASSERT_TRUE(Until([&] { return !r_->IsRunning(); })) << c.what;
    EXPECT_EQ(r_->GetStopReason(), c.reason) << c.what;
    uint8_t brakes = 0;
    ASSERT_EQ(dev_->GetBrakes(&brakes), 0) << c.what;
    EXPECT_EQ((brakes & 0x3F) != 0, c.braked) << c.what;
    if (c.reason == TKR_STOP_RATE) { EXPECT_TRUE(r_->IsUnstable()) << c.what; }
    if (c.reason != TKR_STOP_REQUESTED) {
      tklSetError(0);
      EXPECT_EQ(r_->Hold(), -1) << c.what;
    }
  }
}

TEST_F(Regulation, ForcesSwitchedOffTurnRegulationIntoForceModeUntilAHold) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  ASSERT_EQ(dev_->SetFrcEnabled(false), 0);
  ASSERT_TRUE(Until([&] { return S().flags.mode == TKR_MODE_FORCE; }));
  Ticks(20);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_FORCE) << "it stays there";
  EXPECT_TRUE(r_->IsRunning());
  ASSERT_EQ(r_->Hold(), 0);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_TRUE(Until([&] { return dev_->GetFrcEnabled(false); }));
  Ticks(20);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
}

TEST_F(Regulation, EncoderMoveReachesItsGoalOnTheRegulatedAxes) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  int32_t start[8], goal[8], reached[8];
  ASSERT_EQ(r_->GetEncodersRegulated(start), 0);
  std::copy(start, start + 8, goal);
  goal[0] += 4000;
  goal[1] -= 3000;
  goal[7] += 5000;  // not regulated: ignored
  ASSERT_EQ(r_->MoveTo(goal, true), 0);
  EXPECT_FALSE(r_->IsMoving());
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_EQ(r_->GetEncodersRegulated(reached), 0);
  EXPECT_EQ(reached[0], goal[0]);
  EXPECT_EQ(reached[1], goal[1]);
  ASSERT_EQ(r_->GetEncoders(reached), 0);
  EXPECT_EQ(reached[0], goal[0]) << "the simulated encoders follow the targets";
  EXPECT_EQ(reached[7], start[7]);
}

TEST_F(Regulation, AnEncoderMoveThatCannotBePlannedChangesNothing) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  int32_t goal[8];
  ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
  goal[0] += 200000;
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  Ticks(5);
  EncoderGenerator before = *S().encoderGenerator;
  int32_t track[8];
  std::copy(S().commands.encTrackTarget, S().commands.encTrackTarget + 8, track);
  ASSERT_EQ(r_->SetParam(41, 0, -1), 0);
  goal[1] += 500;
  tklSetError(0);
  EXPECT_EQ(r_->MoveTo(goal, false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  // The move under way is regulation's to end (the zero limit ends it at
  // the next cycle); the refused move neither replaced it nor ended it.
  const int32_t mode = S().flags.mode.load();
  EXPECT_TRUE(mode == TKR_MODE_ENC_MOVE || mode == TKR_MODE_HOLD) << mode;
  EXPECT_EQ(S().encoderGenerator->pathLength, before.pathLength);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(S().encoderGenerator->origin[i], before.origin[i]) << i;
    EXPECT_EQ(S().encoderGenerator->span[i], before.span[i]) << i;
    EXPECT_EQ(S().commands.encTrackTarget[i], track[i]) << i;
  }
}

TEST_F(Regulation, APresetDuringAnEncoderMoveMovesOnlyThePresetAxes) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  // Axis 1 held beyond its encoder range: the simulated encoder stops at the
  // limit, so its target and its count differ.
  int32_t hold[8];
  ASSERT_EQ(r_->GetEncodersRegulated(hold), 0);
  hold[1] = static_cast<int32_t>(dev_->GetParam(51)) + 700;
  ASSERT_EQ(r_->Hold(hold), 0);
  Ticks(5);
  int32_t goal[8];
  std::copy(hold, hold + 8, goal);
  goal[0] += 100000;
  // Ten thousand seconds of device time: the simulated device runs as fast
  // as it can, and the move must outlast a descheduled test thread.
  ASSERT_EQ(r_->SetParam(41, 10, -1), 0);
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  Ticks(20);
  int32_t before[8];
  ASSERT_EQ(r_->GetEncodersRegulated(before), 0);
  ASSERT_NE(before[0], goal[0]) << "the move is under way";
  int32_t preset[8] = {};
  preset[6] = before[6] + 1000;
  ASSERT_EQ(r_->Preset(preset, 0x40), 0);
  int32_t after[8];
  ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
  EXPECT_EQ(after[1], hold[1]) << "an axis the preset does not name keeps its target";
  EXPECT_EQ(after[6], preset[6]);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_ENC_MOVE) << "the encoder move goes on";
  // A fast move to the same goal takes over from there and ends.
  ASSERT_EQ(r_->SetParam(41, 200000, -1), 0);
  ASSERT_EQ(r_->MoveTo(goal, true), 0);
  ASSERT_TRUE(r_->IsRunning()) << r_->GetStopReason();
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
  EXPECT_EQ(after[0], goal[0]) << "the targets published with the end of the move";
  EXPECT_EQ(after[1], hold[1]);
}

// A hold on given targets, whatever mode it finds: from its return on, the
// device is held on those targets (not where a move or force mode would
// have put them in the cycle after the request).
TEST_F(Regulation, AHoldOnTargetsHoldsThemFromAnyMode) {
  struct Case {
    const char *what;
    int32_t mode;
  } cases[] = {
      {"hold", TKR_MODE_HOLD},
      {"force", TKR_MODE_FORCE},
      {"encoder move", TKR_MODE_ENC_MOVE},
      {"encoder tracking", TKR_MODE_ENC_TRACK},
  };
  for (const Case &c : cases) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0) << c.what;
    Ticks(5);
    int32_t here[8];
    ASSERT_EQ(r_->GetEncodersRegulated(here), 0);
    if (c.mode == TKR_MODE_FORCE) {
      ASSERT_EQ(r_->Idle(), 0);
    } else if (c.mode == TKR_MODE_ENC_MOVE) {
      // Thousands of device seconds: under way whatever the delays.
      int32_t goal[8];
      std::copy(here, here + 8, goal);
      goal[0] += 100000;
      ASSERT_EQ(r_->SetParam(41, 10, -1), 0);
      ASSERT_EQ(r_->MoveTo(goal, false), 0) << c.what;
    } else if (c.mode == TKR_MODE_ENC_TRACK) {
      ASSERT_EQ(r_->Track(here), 0) << c.what;
    }
    Ticks(5);
    ASSERT_EQ(S().flags.mode.load(), c.mode) << c.what;
    int32_t target[8];
    ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
    target[1] += 700;
    target[2] -= 500;
    ASSERT_EQ(r_->Hold(target), 0) << c.what;
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD) << c.what;
    EXPECT_FALSE(r_->IsMoving()) << c.what;
    Ticks(5);
    int32_t reg[8];
    ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(reg[i], target[i]) << c.what << " axis " << i;
    r_->Stop();
  }
}

// A preset while regulation runs, by the mode it finds: the preset axis
// takes its new count, axes it does not name keep their targets, a
// Cartesian move is abandoned for a hold (and no longer reports moving),
// an encoder move goes on and force mode stays.
TEST_F(Regulation, APresetWhileRunningSettlesTheModeItFinds) {
  struct Case {
    const char *what;
    int32_t before, after;
    bool moving;
  } cases[] = {
      {"hold", TKR_MODE_HOLD, TKR_MODE_HOLD, false},
      {"encoder move", TKR_MODE_ENC_MOVE, TKR_MODE_ENC_MOVE, true},
      {"Cartesian move", TKR_MODE_CART_MOVE, TKR_MODE_HOLD, false},
      {"force", TKR_MODE_FORCE, TKR_MODE_FORCE, false},
  };
  for (const Case &c : cases) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0) << c.what;
    Ticks(5);
    // Moves of thousands of device seconds: still under way whatever the
    // test thread's delays.
    if (c.before == TKR_MODE_ENC_MOVE) {
      int32_t goal[8];
      ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
      goal[0] += 100000;
      ASSERT_EQ(r_->SetParam(41, 10, -1), 0);
      ASSERT_EQ(r_->MoveTo(goal, false), 0) << c.what;
    } else if (c.before == TKR_MODE_CART_MOVE) {
      double goal[8];
      ASSERT_EQ(r_->GetPoseRegulated(goal), 0);
      goal[0] += 0.01;
      ASSERT_EQ(r_->SetParam(51, 1e-6, -1), 0);
      ASSERT_EQ(r_->MoveTo(goal, false), 0) << c.what << " error " << tklErrorGetLast();
    } else if (c.before == TKR_MODE_FORCE) {
      ASSERT_EQ(r_->Idle(), 0);
    }
    Ticks(5);
    ASSERT_EQ(S().flags.mode.load(), c.before) << c.what;
    int32_t before[8];
    ASSERT_EQ(r_->GetEncodersRegulated(before), 0);
    int32_t preset[8] = {};
    preset[6] = before[6] + 1000;
    ASSERT_EQ(r_->Preset(preset, 0x40), 0) << c.what;
    EXPECT_EQ(S().flags.mode.load(), c.after) << c.what;
    Ticks(3);
    EXPECT_EQ(S().flags.mode.load(), c.after) << c.what;
    EXPECT_EQ(r_->IsMoving(), c.moving) << c.what;
    int32_t enc[8], reg[8];
    ASSERT_EQ(r_->GetEncoders(enc), 0);
    ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
    EXPECT_EQ(enc[6], preset[6]) << c.what;
    EXPECT_EQ(reg[6], preset[6]) << c.what;
    for (int i = 3; i < 6; ++i) EXPECT_EQ(reg[i], before[i]) << c.what << " axis " << i;
    r_->Stop();
  }
}

// A preset at the far ends of the count range during encoder tracking: the
// shifted targets stay inside the range (no overflow) and the axis keeps
// its place next to its new count.
TEST_F(Regulation, APresetAtTheEndsOfTheCountRangeKeepsTheTargetsInside) {
  for (int32_t inset : {0, 1}) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0);
    int32_t here[8];
    ASSERT_EQ(r_->GetEncodersRegulated(here), 0);
    ASSERT_EQ(r_->Track(here), 0);
    ASSERT_EQ(S().flags.mode.load(), TKR_MODE_ENC_TRACK);
    int32_t measured[8];
    ASSERT_EQ(r_->GetEncoders(measured), 0);
    ASSERT_NE(measured[0], 0) << "the preset must move the counts by more than their range";
    int32_t preset[8] = {};
    preset[0] = measured[0] > 0 ? INT32_MIN + inset : INT32_MAX - inset;
    ASSERT_EQ(r_->Preset(preset, 0x01), 0);
    int32_t after[8];
    ASSERT_EQ(r_->GetEncodersRegulated(after), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(after[0]) - preset[0]), 1000) << inset;
    EXPECT_LE(std::llabs(static_cast<long long>(S().commands.encTrackTarget[0]) - preset[0]), 1000) << inset;
    Ticks(5);  // regulation goes on in the new counts
    r_->Stop();
  }
}

TEST_F(Regulation, OverridesApplyOutsideForceModeAndThePIDWinsOnRegulatedAxes) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  uint16_t over[8] = {};
  over[0] = 1000;
  over[7] = 40000;
  ASSERT_EQ(r_->SetMot(over, 0x81), 0);
  Ticks(3);
  uint16_t mot[8];
  ASSERT_EQ(r_->GetMotors(mot), 0);
  EXPECT_EQ(mot[7], 40000) << "axis 7 is not regulated";
  EXPECT_NE(mot[0], 1000);
  ASSERT_EQ(r_->Idle(), 0);
  Ticks(3);
  ASSERT_EQ(r_->GetMotors(mot), 0);
  EXPECT_NE(mot[7], 40000) << "force mode sends the force alone";
}

TEST_F(Regulation, ReadsWhileRunningComeFromTheThreadAndRegulatedReadsNeedIt) {
  Make(104);
  double pose[8];
  int32_t enc[8];
  tklSetError(0);
  EXPECT_EQ(r_->GetPoseRegulated(pose), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_REGULATION);
  EXPECT_EQ(r_->GetEncodersRegulated(enc), -1);
  ASSERT_EQ(r_->Start(true), 0);
  EXPECT_TRUE(r_->IsInitialized());
  ASSERT_EQ(r_->GetPose(pose), 0);
  double t0 = r_->GetDeviceTime();
  Ticks(4);
  EXPECT_GT(r_->GetDeviceTime(), t0);
  tklSetError(0);
  EXPECT_EQ(r_->SetModel(nullptr), -1) << "no model change under a running thread";
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
}

TEST_F(Regulation, ThreadPriorityIsStoredAndAppliedOnlyToALiveThread) {
  Make(104);
  EXPECT_EQ(r_->SetThreadPriority(30), 0) << "nothing to apply it to";
  EXPECT_EQ(r_->GetThreadPriority(), 30);
  ASSERT_EQ(r_->SetThreadPriority(-1), 0);
  ASSERT_EQ(r_->Start(true), 0);
  // -1 leaves the running thread as it was created (no real-time
  // scheduling here: a loop that never sleeps must not hold a core).
  EXPECT_EQ(r_->SetThreadPriority(-1), 0);
  EXPECT_EQ(S().flags.threadPriority.load(), -1);
  EXPECT_EQ(r_->GetThreadPriority(), 0) << "the live thread's own priority";
  r_->Stop();
  EXPECT_EQ(r_->GetThreadPriority(), -1);
}

// Where real-time scheduling is refused, regulation runs at normal
// priority and keeps working, and asking for a priority reports the refusal.
TEST_F(Regulation, ARefusedRealTimePriorityLeavesRegulationRunning) {
  int allowed = -1;
  std::thread([&] { allowed = qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_DEFAULT); }).join();
  if (allowed == 0) GTEST_SKIP() << "real-time scheduling is allowed here";
  Make(104);
  ASSERT_EQ(r_->SetThreadPriority(QXO_THREAD_PRIORITY_DEFAULT), 0) << "stored for the next start";
  ASSERT_EQ(r_->Start(true), 0);
  const double t0 = r_->GetDeviceTime();
  Ticks(10);
  EXPECT_TRUE(r_->IsRunning());
  EXPECT_GT(r_->GetDeviceTime(), t0);
  EXPECT_EQ(r_->SetThreadPriority(QXO_THREAD_PRIORITY_DEFAULT + 1), -1) << "the refusal is reported";
  Ticks(10);
  EXPECT_TRUE(r_->IsRunning());
  EXPECT_EQ(r_->Stop(), 0);
}

TEST_F(Regulation, LoopRateCountersRestartOnEveryRead) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  Ticks(50);
  EXPECT_GT(r_->GetFreq(), 0.0);
  r_->Stop();
  r_->GetFreq();
  EXPECT_EQ(r_->GetFreq(), 0.0) << "no cycle since the previous read";
  double reg, com, lo, hi;
  int fast, slow;
  r_->GetFreq(&reg, &com, &lo, &hi, &fast, &slow);
  EXPECT_LE(lo, hi);
  EXPECT_NEAR(hi, 0.00025, 1e-12) << "the simulated clock advances one step per cycle";
}

TEST_F(Regulation, SimulatedStepFallsBackForNonPositiveValues) {
  Make(104);
  for (double step : {0.0, -1.0, std::nan("")}) {
    r_->SetSimulatedTimeStep(step);
    EXPECT_EQ(r_->GetSimulatedTimeStep(), 0.00025) << step;
  }
  r_->SetSimulatedTimeStep(0.001);
  EXPECT_EQ(r_->GetSimulatedTimeStep(), 0.001);
}

TEST_F(Regulation, WaitForEndstopsWithNoAxesReturnsAfterOnePeriod) {
  Make(104);
  tklSetError(0);
  EXPECT_FALSE(r_->WaitForEndstops(5, 0.001, 0, 1.0));
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_REGULATION);
  ASSERT_EQ(r_->Start(true), 0);
  EXPECT_TRUE(r_->WaitForEndstops(5, 0.001, 0, 1.0));
  // A time-out that could never end the wait is refused at once.
  for (double timeout : {std::nan(""), HUGE_VAL}) {
    tklSetError(0);
    EXPECT_FALSE(r_->WaitForEndstops(5, 0.001, 0, timeout)) << timeout;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID) << timeout;
  }
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  EXPECT_TRUE(r_->WaitForTargetReached(target, 0, 0x7F, 5.0));
  target[0] += 1000;
  // A target never reached: the time-out ends the wait (a negative one
  // after the first tick); one that could never end it is refused at once.
  const struct {
    double timeout;
    int error;
  } cases[] = {{0.05, TKL_TIMEOUT},
               {-1.0, TKL_TIMEOUT},
               {std::nan(""), TKL_INVALID},
               {HUGE_VAL, TKL_INVALID}};
  for (const auto &c : cases) {
    tklSetError(0);
    EXPECT_FALSE(r_->WaitForTargetReached(target, 10, 0x01, c.timeout)) << c.timeout;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.timeout;
  }
}

TEST_F(Regulation, SetDeviceNullEndsRegulationAndForgetsAnOwnedDevice) {
  TKR own;
  ASSERT_EQ(own.GetDevice()->Simulate(104, -1), 0);
  int32_t enc[8] = {};
  ASSERT_EQ(own.GetDevice()->Preset(enc, 0x07), 0);
  own.SetThreadPriority(-1);
  ASSERT_EQ(own.Open(), 0);
  ASSERT_EQ(own.Start(true), 0);
  EXPECT_EQ(own.SetDevice(nullptr), 0);
  EXPECT_FALSE(own.IsRunning());
  EXPECT_EQ(own.GetDevice(), nullptr);
  tklSetError(0);
  EXPECT_EQ(own.Start(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST_F(Regulation, ANestedHoldWithForcesOffStaysNestedInsideAProcedure) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  ASSERT_EQ(dev_->SetFrcEnabled(false), 0);
  ASSERT_TRUE(Until([&] { return S().flags.mode == TKR_MODE_FORCE; }));
  S().flags.inUse = true;  // as a procedure that owns the device
  tklSetError(0);
  EXPECT_EQ(r_->Hold(false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_IN_USE);
  EXPECT_EQ(r_->Hold(true), 0);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  S().flags.inUse = false;
}

// Leaving constraint mode for a hold: the constraint is deleted at the end
// of the cycle that takes the hold, and regulation goes on.
TEST_F(Regulation, AHoldAfterAConstraintDeletesTheConstraint) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  double pose[8];
  ASSERT_EQ(r_->GetPose(pose), 0);
  ASSERT_EQ(r_->ConstrainPoint(pose), 0) << tklErrorGetLast();
  ASSERT_EQ(S().flags.mode.load(), TKR_MODE_CONSTRAINT);
  const double t0 = r_->GetDeviceTime();
  Ticks(10);
  EXPECT_GT(r_->GetDeviceTime(), t0) << "constraint mode advances the simulated clock";
  ASSERT_TRUE(r_->IsRunning()) << r_->GetStopReason();
  ASSERT_EQ(r_->Hold(), 0);
  Ticks(3);
  {
    qxoHold state(S().stateLock);
    EXPECT_EQ(S().constraint, nullptr);
  }
  double out[3];
  tklSetError(0);
  EXPECT_EQ(r_->GetConstrainedPose(out), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_TRUE(r_->IsRunning());
}

TEST_F(Regulation, ForceModeDrivesTheUserForceAndAdvancesTheSimulatedClock) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  ASSERT_EQ(r_->Idle(), 0);
  double f[8] = {1.0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(r_->SetForce(f), 0);
  Ticks(5);
  const double t0 = r_->GetDeviceTime();
  Ticks(5);
  EXPECT_GT(r_->GetDeviceTime(), t0);
  EXPECT_TRUE(r_->IsRunning());
  int32_t enc[8];
  uint16_t want[8], got[8];
  ASSERT_EQ(r_->GetEncoders(enc), 0);
  ASSERT_EQ(dev_->OpFrcToMot(f, enc, want), 0);
  ASSERT_EQ(r_->GetMotors(got), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

TEST_F(Regulation, CloseStopsBrakesAndClosesOnlyAnOwnedDevice) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  EXPECT_EQ(r_->Close(), 0);
  EXPECT_FALSE(r_->IsRunning());
  EXPECT_TRUE(dev_->IsOpen()) << "a device given to the object stays open";
  uint8_t brakes = 0;
  ASSERT_EQ(dev_->GetBrakes(&brakes), 0);
  EXPECT_NE(brakes & 0x3F, 0);

  TKR own;
  ASSERT_EQ(own.GetDevice()->Simulate(104, -1), 0);
  ASSERT_EQ(own.Open(), 0);
  EXPECT_EQ(own.Close(true), 0);
  EXPECT_TRUE(own.GetDevice()->IsOpen()) << "left to the caller";
  EXPECT_EQ(own.Close(), 0);
  EXPECT_FALSE(own.GetDevice()->IsOpen());
  tklSetError(0);
  EXPECT_FALSE(own.IsConnected());
  EXPECT_EQ(own.Start(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << "a closed device is no longer configured";
}

TEST_F(Regulation, AnotherDeviceIsRefusedWhileConfigured) {
  Make(104);
  TKL other;
  tklSetError(0);
  EXPECT_EQ(r_->SetDevice(&other), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(r_->SetDevice(dev_.get()), 0) << "the same device";
  EXPECT_EQ(r_->GetDevice(), dev_.get());
}

}  // namespace
