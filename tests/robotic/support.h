// A robotic device over a simulated controller, preset so that it reports
// itself initialised, with its regulation thread at normal priority.
#ifndef TESTS_ROBOTIC_SUPPORT_H
#define TESTS_ROBOTIC_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "robotic/core/tkrITKR.h"
#include "tkr.h"

class SimRobot : public ::testing::Test {
 protected:
  // The device of the type, preset at the middle of every channel's range
  // (when preset), and a robotic device over it, opened when open.
  void Make(int type, bool preset = true, bool open = true) {
    r_.reset();
    dev_ = std::make_unique<TKL>();
    ASSERT_EQ(dev_->Simulate(type, -1), 0) << type;
    if (preset) {
      int32_t enc[8];
      Middle(enc);
      ASSERT_EQ(dev_->Preset(enc, 0xFF), 0);
    }
    r_ = std::make_unique<TKR>(dev_.get());
    r_->SetThreadPriority(-1);
    if (open) {
      ASSERT_EQ(r_->Open(), 0);
    }
  }
  void Middle(int32_t enc[8]) {
    for (int i = 0; i < 8; ++i)
      enc[i] = static_cast<int32_t>((static_cast<int64_t>(dev_->GetParam(42 + i)) +
                                     static_cast<int64_t>(dev_->GetParam(50 + i))) / 2);
  }
  void TearDown() override {
    r_.reset();
    dev_.reset();
  }
  TKR::ITKR &S() { return tkrAccess::Impl(*r_); }

  // Regulation ticks until cond holds; false when it did not within 10 s
  // (a bound for a broken build, not a timing assumption).
  bool Until(const std::function<bool()> &cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (r_->IsRunning()) {
        r_->WaitForTick();
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  }
  // n regulation ticks.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) r_->WaitForTick();
  }

  std::unique_ptr<TKL> dev_;
  std::unique_ptr<TKR> r_;
};

#endif
