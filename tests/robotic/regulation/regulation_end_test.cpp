// How regulation leaves a controller when it ends, watched on a recording
// fake transport: every end that was not asked for engages the brakes
// before the watchdog gets its old value back; a requested end leaves the
// motors to Stop and restores the watchdog alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "haptic/core/tklITKL.h"
#include "robotic/core/tkrITKR.h"
#include "support/FakeCom.h"
#include "tkr.h"

namespace {

using Op = FakeCom::Op;

constexpr uint8_t kWatchdog = 7;  // the controller's watchdog before regulation

class RegulationEnd : public ::testing::Test {
 protected:
  // A seven-axis device whose transport is a fake controller that reports
  // itself initialised with forces on, and a robotic device over it.
  void Make(int type = 104) {
    r_.reset();
    dev_ = std::make_unique<TKL>();
    ASSERT_EQ(dev_->Simulate(type, -1), 0);
    TKL::ITKL &d = *tklAccess::Impl(dev_.get());
    delete d.Com;
    fake_ = new FakeCom(dev_.get());
    fake_->SysType = type;
    fake_->IsOpen = true;
    fake_->Status = FakeCom::StatusEncInit | 0x1;
    fake_->Watchdog = true;
    fake_->WatchdogValue = kWatchdog;
    for (int i = 0; i < 8; ++i)
      mid_[i] = static_cast<int32_t>((static_cast<int64_t>(dev_->GetParam(42 + i)) +
                                      static_cast<int64_t>(dev_->GetParam(50 + i))) / 2);
    fake_->Encoders = mid_;
    d.Com = fake_;
    r_ = std::make_unique<TKR>(dev_.get());
    r_->SetThreadPriority(-1);
    ASSERT_EQ(r_->Open(), 0);
  }
  void TearDown() override {
    r_.reset();
    dev_.reset();
  }

  // Waits (bounded) for regulation to end.
  bool Ended() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r_->IsRunning()) {
      if (std::chrono::steady_clock::now() > end) return false;
      r_->WaitForTick();
    }
    return true;
  }

  // Position in the log of the last call of op, -1 when there is none.
  long Last(Op op) const {
    for (long k = static_cast<long>(fake_->Log.size()) - 1; k >= 0; --k)
      if (fake_->Log[k].op == op) return k;
    return -1;
  }

  // The last braking of the device: the whole-device stop (a family
  // device) or brakes on a mask.
  long Braked() const { return std::max(Last(Op::Stop), Last(Op::SetBrakes)); }

  std::array<int32_t, 8> mid_{};  // the controller's counts: mid-range
  std::unique_ptr<TKL> dev_;
  FakeCom *fake_ = nullptr;  // owned by dev_
  std::unique_ptr<TKR> r_;
};

TEST_F(RegulationEnd, UnrequestedEndsBrakeBeforeTheWatchdogIsRestored) {
  struct Case {
    const char *what;
    int type;
    std::function<void(FakeCom &)> end;
    int reason;
  } cases[] = {
      {"the controller stops answering", 104,
       [](FakeCom &f) { f.FailOn(Op::GetEnc, TKL_COM_ERROR, 0, -1); }, TKR_STOP_DEVICE},
      {"its clock goes backwards", 104, [](FakeCom &f) { f.QueueTime(0.0001); }, TKR_STOP_CLOCK},
      // A redundant encoder far from where its base encoder puts it.
      {"the redundant encoders disagree", 101,
       [this](FakeCom &f) {
         std::array<int32_t, 8> enc = mid_;
         enc[3] += 20000;
         f.QueueEnc(enc);
       },
       TKR_STOP_REDUNDANT},
  };
  for (const Case &c : cases) {
    Make(c.type);
    ASSERT_EQ(r_->Start(true), 0) << c.what;
    for (int i = 0; i < 10; ++i) r_->WaitForTick();
    ASSERT_TRUE(r_->IsRunning()) << c.what << ", reason " << r_->GetStopReason();
    // (Set before the first tick, which this thread has waited for.)
    ASSERT_EQ(fake_->WatchdogValue, 2) << c.what << ": regulation runs under its own watchdog";
    c.end(*fake_);
    ASSERT_TRUE(Ended()) << c.what;
    EXPECT_EQ(r_->GetStopReason(), c.reason) << c.what;
    const long brakes = Braked(), watchdog = Last(Op::SetWatchdog);
    EXPECT_GE(brakes, 0) << c.what << ": the brakes are engaged";
    EXPECT_GT(watchdog, brakes) << c.what << ": then the watchdog is restored";
    EXPECT_EQ(fake_->WatchdogValue, kWatchdog) << c.what;
  }
}

TEST_F(RegulationEnd, ARequestedEndRestoresTheWatchdogAndLeavesTheMotorsToStop) {
  Make();
  ASSERT_EQ(r_->Start(true), 0);
  for (int i = 0; i < 10; ++i) r_->WaitForTick();
  ASSERT_TRUE(r_->IsRunning());
  ASSERT_EQ(r_->Stop(true), 0);
  EXPECT_EQ(r_->GetStopReason(), TKR_STOP_REQUESTED);
  EXPECT_EQ(Braked(), -1) << "keeping forces: no brakes";
  EXPECT_EQ(fake_->WatchdogValue, kWatchdog);
}

}  // namespace

namespace {

// A controller that stops answering while regulation runs: the check of the
// connection ends the regulation thread before it forgets the device's
// state, so no later start can run a second thread beside it.
TEST_F(RegulationEnd, ALostConnectionEndsRegulationBeforeItClearsTheState) {
  Make();
  ASSERT_EQ(r_->Start(true), 0);
  for (int i = 0; i < 5; ++i) r_->WaitForTick();
  fake_->FailOn(Op::GetStatus, TKL_COM_ERROR, 0, -1);
  EXPECT_FALSE(r_->IsConnected());
  EXPECT_FALSE(r_->IsRunning());
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.threadAlive.load()) << "the thread has ended";
  tklSetError(0);
  EXPECT_EQ(r_->Start(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << "no longer configured";
  EXPECT_FALSE(tkrAccess::Impl(*r_).flags.threadAlive.load());
}

}  // namespace
