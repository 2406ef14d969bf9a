// Regulation cycles run one at a time on the test's own thread (no
// regulation thread): what one cycle does with the mode, the requests and
// the commands given between cycles.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/tkrRegulation.h"
#include "tests/robotic/support.h"

namespace {

class Cycles : public SimRobot {
 protected:
  // Regulation of a preset seven-axis device, started but not threaded.
  void SetUp() override {
    Make(104);
    S().running = true;
    loop_ = std::make_unique<TKRRegulation>(S());
    ASSERT_TRUE(loop_->StartUp());
  }
  void TearDown() override {
    loop_.reset();
    S().running = false;
    SimRobot::TearDown();
  }
  void Run(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(loop_->Cycle()) << i;
  }
  std::unique_ptr<TKRRegulation> loop_;
};

TEST_F(Cycles, StartUpHoldsAtTheMeasuredCounts) {
  EXPECT_EQ(S().mode.load(), TKR_MODE_HOLD);
  EXPECT_FALSE(S().starting);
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
  EXPECT_EQ(S().mode.load(), TKR_MODE_ENC_MOVE);
  EXPECT_TRUE(S().moving);
  // The next cycle runs the move and, the forces still off, leaves it.
  Run(1);
  EXPECT_EQ(S().mode.load(), TKR_MODE_FORCE);
}

TEST_F(Cycles, AHoldRequestIsTakenAtTheEndOfTheNextCycle) {
  int32_t target[8];
  ASSERT_EQ(r_->GetEncodersRegulated(target), 0);
  target[2] += 321;
  {
    qxoHold state(S().stateLock);
    std::copy(target, target + 8, S().encTargets);
    S().holdRequest = true;
  }
  Run(1);
  EXPECT_FALSE(S().holdRequest);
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
  const int64_t counted = S().cycle.cycleCount;
  r_->SetSimulatedTimeStep(1e-300);  // the clock no longer moves
  Run(1);                            // this cycle still regulates
  const int64_t after = S().cycle.cycleCount;
  uint16_t before[8], now[8];
  ASSERT_EQ(r_->GetMotors(before), 0);
  Run(5);
  EXPECT_EQ(S().cycle.cycleCount.load(), after);
  EXPECT_GE(after, counted);
  ASSERT_EQ(r_->GetMotors(now), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(now[i], before[i]) << i;
  // What went out meanwhile is the last regulated cycle's commands again.
  uint16_t sent[8];
  ASSERT_EQ(dev_->GetMot(sent, 0xFF), 0);
  for (int i = 0; i < 8; ++i)
    if (r_->GetMotMask() & (1u << i)) EXPECT_EQ(sent[i], before[i]) << i;
}

}  // namespace
