// A regulation cycle allocates nothing, in every mode a simulated device
// can regulate in: counted by replacing operator new in this program (its
// own executable, so that no other test shares the hook).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/qxoHold.h"
#include "robotic/tkrITKR.h"
#include "robotic/tkrRegulation.h"
#include "tkr.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TKR_CYCLE_ALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TKR_CYCLE_ALLOC_SANITIZED 1
#endif
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

#ifndef TKR_CYCLE_ALLOC_SANITIZED
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

class CycleAllocations : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TKR_CYCLE_ALLOC_SANITIZED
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
    tkrAccess::Impl(*r_).running = true;
    loop_ = std::make_unique<TKRRegulation>(tkrAccess::Impl(*r_));
    ASSERT_TRUE(loop_->StartUp());
    Count(50);  // warm up outside the count
  }
  void TearDown() override {
    loop_.reset();
    if (r_) tkrAccess::Impl(*r_).running = false;
    r_.reset();
  }
  // Allocations made by n cycles.
  long Count(int n) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < n; ++i)
      if (!loop_->Cycle()) break;
    counting = false;
    return allocations.load();
  }
  TKL dev_;
  std::unique_ptr<TKR> r_;
  std::unique_ptr<TKRRegulation> loop_;
};

TEST_F(CycleAllocations, CounterSeesAnAllocation) {
  allocations = 0;
  counting = true;
  auto *p = new int(3);
  counting = false;
  delete p;
  EXPECT_EQ(allocations.load(), 1);
}

TEST_F(CycleAllocations, HoldEncoderMoveForceAndRepeatedStampsAllocateNothing) {
  EXPECT_EQ(Count(500), 0) << "hold";
  int32_t goal[8];
  ASSERT_EQ(r_->GetEncodersRegulated(goal), 0);
  goal[0] += 100000;
  ASSERT_EQ(r_->SetParam(41, 100, -1), 0);
  ASSERT_EQ(r_->MoveTo(goal, false), 0);
  EXPECT_EQ(Count(500), 0) << "encoder move";
  EXPECT_EQ(tkrAccess::Impl(*r_).mode.load(), TKR_MODE_ENC_MOVE);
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
      std::memcpy(s.encTargets, targets, sizeof targets);
      s.holdRequest = true;
    }
    EXPECT_EQ(Count(5), 0) << "hold " << round;
    EXPECT_FALSE(s.holdRequest);
    {
      qxoHold state(s.stateLock);
      s.encTargets[2] = targets[2] + 100 * (round + 1);
      s.pendingPresetMask = 0x04;
      s.presetRequest = true;
    }
    EXPECT_EQ(Count(5), 0) << "preset " << round;
    EXPECT_FALSE(s.presetRequest);
    EXPECT_EQ(s.presetResult, 0);
  }
}

}  // namespace
