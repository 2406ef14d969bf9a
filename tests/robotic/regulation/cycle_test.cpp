// Regulation cycles run one at a time on the test's own thread (no
// regulation thread): what one cycle does with the mode, the requests and
// the commands given between cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrVantaModel.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/regulation/tkrRegulation.h"
#include "tests/robotic/support.h"

namespace {

class Cycles : public SimRobot {
 protected:
  // Regulation of a preset seven-axis device, started but not threaded.
  void SetUp() override {
    Make(104);
    S().flags.running = true;
    loop_ = std::make_unique<TKRRegulation>(S());
    ASSERT_TRUE(loop_->StartUp());
  }
  void TearDown() override {
    loop_.reset();
    S().flags.running = false;
    SimRobot::TearDown();
  }
  void Run(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(loop_->Cycle()) << i;
  }
  std::unique_ptr<TKRRegulation> loop_;
};

TEST_F(Cycles, StartUpHoldsAtTheMeasuredCounts) {
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  EXPECT_FALSE(S().flags.starting);
  int32_t enc[8], reg[8];
  ASSERT_EQ(dev_->GetRawEnc(enc), 0);
  ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reg[i], enc[i]) << i;
  Run(10);
  ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reg[i], enc[i]) << i;
}

TEST_F(Cycles, AModeGivenAfterTheCycleReadItIsNotUndoneByTheCycle) {
  Run(3);
  ASSERT_EQ(dev_->SetFrcEnabled(false), 0);
  int32_t goal[8];
  ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
  goal[0] += 5000;
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  // This cycle was planned in hold: seeing the forces off, it would switch
  // hold to force, but the mode is no longer the one it read.
  Run(1);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_ENC_MOVE);
  EXPECT_TRUE(S().flags.moving);
  // The next cycle runs the move and, the forces still off, leaves it.
  Run(1);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_FORCE);
}

TEST_F(Cycles, AHoldRequestIsTakenAtTheEndOfTheNextCycle) {
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  target[2] += 321;
  {
    qxoHold state(S().stateLock);
    std::copy(target, target + 8, S().commands.requestTargets);
    S().commands.holdRequest = true;
  }
  Run(1);
  EXPECT_FALSE(S().commands.holdRequest);
  int32_t reg[8];
  ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
  EXPECT_EQ(reg[2], target[2]);
  Run(1);
  int32_t enc[8];
  ASSERT_EQ(r_->GetEncoders(enc), 0);
  EXPECT_EQ(enc[2], target[2]) << "the simulated encoders follow the held target";
}

TEST_F(Cycles, GravityOffRunsTheControllerWithoutTheModelsOffsets) {
  Run(3);
  uint16_t with[8], without[8];
  ASSERT_EQ(r_->GetMotors(with), 0);
  r_->SetGravityCompensation(false);
  Run(2);
  ASSERT_EQ(r_->GetMotors(without), 0);
  bool differs = false;
  for (int i = 0; i < 3; ++i) differs |= with[i] != without[i];
  EXPECT_TRUE(differs) << "the base holds against gravity only with compensation";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(without[i], 0x8000) << "at its target the PID alone commands zero";
}

TEST_F(Cycles, ARepeatedDeviceStampIsNeitherCountedNorRegulated) {
  Run(3);
  const int64_t counted = S().flags.cycle.cycleCount;
  r_->SetSimulatedTimeStep(1e-300);  // the clock no longer moves
  Run(1);                            // this cycle still regulates
  const int64_t after = S().flags.cycle.cycleCount;
  uint16_t before[8], now[8];
  ASSERT_EQ(r_->GetMotors(before), 0);
  Run(5);
  EXPECT_EQ(S().flags.cycle.cycleCount.load(), after);
  EXPECT_GE(after, counted);
  ASSERT_EQ(r_->GetMotors(now), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(now[i], before[i]) << i;
  // What went out meanwhile is the last regulated cycle's commands again.
  uint16_t sent[8];
  ASSERT_EQ(dev_->GetMot(sent, 0xFF), 0);
  for (int i = 0; i < 8; ++i)
    if (r_->GetMotMask() & (1u << i)) { EXPECT_EQ(sent[i], before[i]) << i; }
}

// The device's own model that runs an action once, the next time the
// regulation converts a set point: the moment between a cycle's evaluation
// of a move and the end of that cycle.
class HookModel : public VantaModel {
 public:
  using VantaModel::VantaModel;
  std::function<void()> onCartesian, onEncoder;
  int CartesianToEncoder(double pose[8], int32_t enc[8]) override {
    Fire(onCartesian);
    return VantaModel::CartesianToEncoder(pose, enc);
  }
  int EncoderToCartesian(int32_t enc[8], double pose[8], double frame[3][3]) override {
    Fire(onEncoder);
    return VantaModel::EncoderToCartesian(enc, pose, frame);
  }

 private:
  static void Fire(std::function<void()> &action) {
    std::function<void()> once;
    once.swap(action);
    if (once) once();
  }
};

class HookedCycles : public SimRobot {
 protected:
  void SetUp() override {
    Make(104);
    hook_ = new HookModel(dev_.get());
    ASSERT_EQ(r_->SetModel(hook_), 0);
    S().flags.running = true;
    loop_ = std::make_unique<TKRRegulation>(S());
    ASSERT_TRUE(loop_->StartUp());
    Run(3);
  }
  void TearDown() override {
    loop_.reset();
    S().flags.running = false;
    SimRobot::TearDown();
  }
  void Run(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(loop_->Cycle()) << i;
  }
  HookModel *hook_ = nullptr;
  std::unique_ptr<TKRRegulation> loop_;
};

// A move given while a cycle finds the previous move of the same kind at
// its end replaces that move: the cycle does not end the new one.
TEST_F(HookedCycles, AMoveGivenAsThePreviousOneEndsIsNotEndedWithIt) {
  // Runs the move given last up to the cycle that will find it at its end.
  auto upToItsEnd = [&](const AVPGenerator &profile) {
    Run(1);  // takes the command up
    ASSERT_FALSE(profile.knotTimes.empty());
    const double end = profile.knotTimes.back();
    for (int n = 0; S().published.deviceTime < end; ++n) {
      ASSERT_LT(n, 1000000);
      Run(1);
    }
    ASSERT_TRUE(S().flags.moving);
  };
  double here[8], near[8], far[8];
  ASSERT_EQ(r_->GetPoseRegulated(here), 0);
  std::copy(here, here + 8, near);
  std::copy(here, here + 8, far);
  near[0] += 0.001;
  far[0] += 0.01;
  const AVPGenerator &translation = S().translationGenerator->profile;
  // Without a new move, that cycle ends the move.
  ASSERT_EQ(r_->MoveTo(near, false), 0);
  upToItsEnd(translation);
  Run(1);
  ASSERT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
  ASSERT_FALSE(S().flags.moving);

  ASSERT_EQ(r_->MoveTo(here, false), 0);
  upToItsEnd(translation);
  hook_->onCartesian = [&] { EXPECT_EQ(r_->MoveTo(far, false), 0); };
  Run(1);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_CART_MOVE);
  EXPECT_TRUE(S().flags.moving) << "the new move was ended with the old one";
  for (int n = 0; S().flags.moving && n < 1000000; ++n) Run(1);
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  EXPECT_NEAR(pose[0], far[0], 2e-5);

  int32_t enc[8], encFar[8];
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  std::copy(enc, enc + 8, encFar);
  enc[0] += 200;
  encFar[0] += 3000;
  ASSERT_EQ(r_->MoveTo(enc, false), 0);
  upToItsEnd(S().encoderGenerator->profile);
  hook_->onEncoder = [&] { EXPECT_EQ(r_->MoveTo(encFar, false), 0); };
  Run(1);
  EXPECT_EQ(S().flags.mode.load(), TKR_MODE_ENC_MOVE);
  EXPECT_TRUE(S().flags.moving) << "the new move was ended with the old one";
  for (int n = 0; S().flags.moving && n < 1000000; ++n) Run(1);
  ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
  EXPECT_EQ(enc[0], encFar[0]);
}

// Cycle by cycle: a move runs while the time a cycle evaluates it at lies
// before its profile's last break point, ends in the first cycle at or
// after it (so within one simulated step of it), and stands on the goal.
TEST_F(HookedCycles, AMoveEndsInTheFirstCycleAtItsLastBreakPoint) {
  const double step = r_->GetSimulatedTimeStep();
  for (bool cartesian : {true, false}) {
    SCOPED_TRACE(cartesian ? "Cartesian" : "encoder");
    double pose[8];
    int32_t enc[8];
    ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
    ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
    pose[1] -= 0.004;
    pose[2] += 0.003;
    enc[1] += 700;
    enc[2] -= 400;
    ASSERT_EQ(cartesian ? r_->MoveTo(pose, false) : r_->MoveTo(enc, false), 0);
    const AVPGenerator &profile =
        cartesian ? S().translationGenerator->profile : S().encoderGenerator->profile;
    ASSERT_FALSE(profile.knotTimes.empty());
    const double end = profile.knotTimes.back();
    int cycles = 0;
    for (;;) {
      const double at = S().published.deviceTime;  // the time this cycle evaluates the move at
      Run(1);
      ASSERT_LT(++cycles, 1000000);
      if (S().flags.moving) {
        ASSERT_LT(at, end) << "still moving at its last break point";
        continue;
      }
      EXPECT_GE(at, end) << "ended before its last break point";
      EXPECT_LT(at, end + step + 1e-12);
      break;
    }
    EXPECT_GT(cycles, 100) << "a move of a real length";
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_HOLD);
    if (cartesian) {
      double reg[8];
      ASSERT_EQ(r_->GetPoseRegulated(reg), 0);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(reg[k], pose[k], 2e-5) << k;
    } else {
      int32_t reg[8];
      ASSERT_EQ(r_->GetEncodersRegulated(reg), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(reg[i], enc[i]) << i;
    }
  }
}

}  // namespace
