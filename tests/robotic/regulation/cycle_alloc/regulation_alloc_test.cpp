// A regulation cycle allocates nothing, in every mode a simulated device
// can regulate in: counted by replacing operator new in this program (its
// own executable, so that no other test shares the hook).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/qxoHold.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/regulation/tkrRegulation.h"
#include "tkr.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

#include "support/CountingNew.h"

namespace {

class CycleAllocations : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TKL_ALLOCATIONS_UNCOUNTED
    GTEST_SKIP() << "the sanitizers own the allocator";
#endif
    ASSERT_EQ(dev_.Simulate(104, -1), 0);
    int32_t enc[8];
    for (int i = 0; i < 8; ++i)
      enc[i] = static_cast<int32_t>((static_cast<int64_t>(dev_.GetParam(42 + i)) +
                                     static_cast<int64_t>(dev_.GetParam(50 + i))) / 2);
    ASSERT_EQ(dev_.Preset(enc, 0xFF), 0);
    r_ = std::make_unique<TKR>(&dev_);
    ASSERT_EQ(r_->Open(), 0);
    tkrAccess::Impl(*r_).flags.running = true;
    loop_ = std::make_unique<TKRRegulation>(tkrAccess::Impl(*r_));
    ASSERT_TRUE(loop_->StartUp());
    Count(50);  // warm up outside the count
  }
  void TearDown() override {
    loop_.reset();
    if (r_) tkrAccess::Impl(*r_).flags.running = false;
    r_.reset();
  }
  // Allocations made by n cycles.
  long Count(int n) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < n; ++i)
      if (!loop_->Cycle()) {
        counting = false;
        ADD_FAILURE() << "regulation ended, reason " << tkrAccess::Impl(*r_).flags.stopReason.load();
        break;
      }
    counting = false;
    return allocations.load();
  }
  TKL dev_;
  std::unique_ptr<TKR> r_;
  std::unique_ptr<TKRRegulation> loop_;
};

TEST_F(CycleAllocations, CounterSeesAnAllocation) {
  EXPECT_EQ(CountOneAllocation(), 1);
}

TEST_F(CycleAllocations, HoldEncoderMoveForceAndRepeatedStampsAllocateNothing) {
  EXPECT_EQ(Count(500), 0) << "hold";
  int32_t goal[8];
  ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
  goal[0] += 100000;
  ASSERT_EQ(r_->SetParam(41, 100, -1), 0);
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  EXPECT_EQ(Count(500), 0) << "encoder move";
  EXPECT_EQ(tkrAccess::Impl(*r_).flags.mode.load(), TKR_MODE_ENC_MOVE);
  ASSERT_EQ(r_->Idle(), 0);
  double f[8] = {0.5, -0.5, 1.0, 0, 0, 0, 0, 0};
  ASSERT_EQ(r_->SetForce(f), 0);
  EXPECT_EQ(Count(500), 0) << "force";
  r_->SetSimulatedTimeStep(1e-300);
  EXPECT_EQ(Count(50), 0) << "repeated stamps";
}

// A hold or a preset asked of the running regulation is carried out by the
// next cycle: the encoder controller starts its derivative window over and
// the device resets its velocity estimators, in place.
TEST_F(CycleAllocations, HoldsAndPresetsTakenByTheCycleAllocateNothing) {
  TKR::ITKR &s = tkrAccess::Impl(*r_);
  int32_t targets[8];
  ASSERT_EQ(r_->GetEncodersRegulated(targets), 0);
  for (int round = 0; round < 3; ++round) {
    {
      qxoHold state(s.stateLock);
      targets[1] += 50;
      std::memcpy(s.commands.requestTargets, targets, sizeof targets);
      s.commands.holdRequest = true;
    }
    EXPECT_EQ(Count(5), 0) << "hold " << round;
    EXPECT_FALSE(s.commands.holdRequest);
    {
      qxoHold state(s.stateLock);
      s.commands.requestTargets[2] = targets[2] + 100 * (round + 1);
      s.commands.pendingPresetMask = 0x04;
      s.commands.presetRequest = true;
    }
    EXPECT_EQ(Count(5), 0) << "preset " << round;
    EXPECT_FALSE(s.commands.presetRequest);
    EXPECT_EQ(s.published.presetResult, 0);
  }
}

// The modes of moves, filtered tracking, constraints and joysticks, with
// the caller's work between cycles (feeding targets, moving the device)
// left out of the count.
TEST_F(CycleAllocations, CartesianMovesTrackingConstraintsAndJoysticksAllocateNothing) {
  TKR::ITKR &s = tkrAccess::Impl(*r_);
  double pose[8];
  ASSERT_EQ(r_->GetPoseRegulated(pose), 0);
  double goal[8];
  for (int k = 0; k < 8; ++k) goal[k] = pose[k];
  goal[0] += 0.005;
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  EXPECT_EQ(Count(500), 0) << "Cartesian move";
  EXPECT_EQ(s.flags.mode.load(), TKR_MODE_CART_MOVE);

  // Filtered tracking, a new target every cycle.
  ASSERT_EQ(r_->EnableFilter(true), 0);
  long allocs = 0;
  for (int mode : {TKR_MODE_CART_TRACK, TKR_MODE_ENC_TRACK}) {
    {
      qxoHold state(s.stateLock);
      s.flags.mode = mode;
    }
    int32_t enc[8];
    ASSERT_EQ(r_->GetEncodersRegulated(enc), 0);
    for (int i = 0; i < 300; ++i) {
      const double w = std::sin(0.01 * i);
      double target[8], counts[8];
      for (int k = 0; k < 8; ++k) target[k] = pose[k] + (k < 6 ? 0.003 * w : 0.0);
      for (int k = 0; k < 8; ++k) counts[k] = enc[k] + 200 * w;
      const double t = s.published.deviceTime;
      if (mode == TKR_MODE_CART_TRACK) {
        s.translationFilter->Feed(t, target);
        s.rotationFilter->Feed(t, target + 3);
        s.gripperFilter->Feed(t, target[6]);
      } else {
        s.encoderFilter->Feed(t, counts);
      }
      allocs += Count(1);
    }
    EXPECT_EQ(s.flags.mode.load(), mode);
  }
  EXPECT_EQ(allocs, 0) << "filtered tracking";

  // A 50-point curve constraint followed along, then a line joystick.
  double points[50][3];
  for (int j = 0; j < 50; ++j) {
    const double a = 2.0 * M_PI * j / 50.0;
    points[j][0] = pose[0] + 0.01 * std::cos(a) - 0.01;
    points[j][1] = pose[1] + 0.01 * std::sin(a);
    points[j][2] = pose[2];
  }
  const double x[3] = {1, 0, 0};
  auto *stick = new Joystick1(x, pose);
  Constraint *laws[2] = {new ConstraintCurve(points, 50, 0.5), stick->GetConstraint()};
  for (int n = 0; n < 2; ++n) {
    {
      qxoHold state(s.stateLock);
      s.constraint.reset(laws[n]);
      s.joystick.reset(n == 1 ? stick : nullptr);
      s.constraintPID->Reset(laws[n]->count, s.published.deviceTime);
      s.flags.mode = n == 0 ? TKR_MODE_CONSTRAINT : TKR_MODE_JOYSTICK;
    }
    allocs = 0;
    double at[8];
    for (int k = 0; k < 8; ++k) at[k] = pose[k];
    for (int i = 0; i < 300; ++i) {
      const double a = 0.002 * i;
      at[0] = pose[0] + 0.0102 * std::cos(a) - 0.01;
      at[1] = pose[1] + 0.0102 * std::sin(a);
      ASSERT_EQ(dev_.SimulateSetPos(at), 0);
      allocs += Count(1);
    }
    EXPECT_EQ(s.flags.mode.load(), n == 0 ? TKR_MODE_CONSTRAINT : TKR_MODE_JOYSTICK);
    EXPECT_EQ(allocs, 0) << (n == 0 ? "curve constraint" : "joystick");
  }
}

}  // namespace
