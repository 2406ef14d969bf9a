// Procedures from two threads: the second is refused at once with "device
// is in use" while the first owns the device, even while the first still
// waits for the command lock, and the first then runs to its end. Stopping
// regulation from another thread ends a procedure without waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qxosa.h"
#include "robotic/core/tkrClock.h"
#include "robotic/core/tkrITKR.h"
#include "support/ThreadStates.h"
#include "tkr.h"

namespace {

TEST(ProcedureConcurrency, ASecondProcedureIsRefusedAtOnceWhileTheFirstOwnsTheDevice) {
  void *rv = nullptr;
  const int id = tkrTestOpen(33, &rv, nullptr, 0.0, 0.00025);
  ASSERT_GE(id, 0);
  auto *r = static_cast<TKR *>(rv);
  r->SetThreadPriority(-1);
  TKR::ITKR &s = tkrAccess::Impl(*r);

  // The command lock is busy (as under any other command), so the first
  // procedure claims the device and then waits for the lock.
  qxoLockAcquire(s.commandLock);
  auto first = std::async(std::launch::async, [r] {
    const int result = r->Calvex(nullptr, true, false, false);
    return result < 0 ? tklErrorGetLast() : 0;
  });
  const bool claimed = tkltest::AwaitState([&] { return s.flags.inUse.load(); });
  bool answered = false;
  if (claimed) {
    auto second = std::async(std::launch::async, [r] {
      const int result = r->Calvex(nullptr, true, false, false);
      return result < 0 ? tklErrorGetLast() : 0;
    });
    answered = second.wait_for(std::chrono::duration<double>(tkltest::kStuckAfter)) == std::future_status::ready;
    // Let go before any check can end the test: the procedures still
    // waiting for the lock must be able to finish.
    qxoLockRelease(s.commandLock);
    EXPECT_EQ(second.get(), TKL_DEVICE_IN_USE);
  } else {
    qxoLockRelease(s.commandLock);
  }
  ASSERT_TRUE(claimed) << "the first procedure never claimed the device";
  ASSERT_TRUE(answered) << "the second procedure waited for the first";
  EXPECT_EQ(first.get(), 0);
  EXPECT_FALSE(s.flags.inUse);
  EXPECT_TRUE(r->IsInitialized());
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
}

// A clock whose pauses that may be cut short park the procedure until the
// test lets it go on; it then ends the pause early when told to stop.
class ParkingClock : public tkrClock {
 public:
  double Now() override { return now_.load(); }
  void Pause(double seconds) override {
    double t = now_.load();
    while (!now_.compare_exchange_weak(t, t + seconds)) {
    }
  }
  void PauseUnless(double seconds, const std::atomic<bool> &stop) override {
    parked = true;
    while (!released) std::this_thread::sleep_for(std::chrono::microseconds(100));
    parked = false;
    if (!stop) Pause(seconds);
  }
  std::atomic<bool> parked{false};
  std::atomic<bool> released{false};

 private:
  std::atomic<double> now_{0.0};
};

// The console tools stop regulation from a second thread on a signal while
// the first runs a procedure: Stop returns while the procedure still holds
// the device (it never waits for it), and the procedure then ends at its
// next look with "regulation is not running", its pause cut short.
TEST(ProcedureConcurrency, StopFromAnotherThreadEndsAProcedureWithoutWaitingForIt) {
  void *rv = nullptr, *hv = nullptr;
  const int id = tkrTestOpen(108, &rv, &hv, 0.0, 0.0015);
  ASSERT_GE(id, 0);
  auto *r = static_cast<TKR *>(rv);
  auto *h = static_cast<TKL *>(hv);
  r->SetThreadPriority(-1);
  TKR::ITKR &s = tkrAccess::Impl(*r);
  ParkingClock clock;
  s.clock = &clock;
  int32_t middle[8];
  for (int i = 0; i < 8; ++i)
    middle[i] = static_cast<int32_t>((static_cast<int64_t>(h->GetParam(42 + i)) +
                                      static_cast<int64_t>(h->GetParam(50 + i))) / 2);
  ASSERT_EQ(h->Preset(middle, 0xFF), 0);
  ASSERT_EQ(r->Start(true, false), 0) << tklErrorGetLastStr();

  // Engaging the locks waits for the pins to settle: the procedure parks
  // there, owning the device and holding its command lock.
  auto procedure = std::async(std::launch::async, [r] {
    const int result = r->Lock(0x07, false, 0.2, false);
    return result < 0 ? tklErrorGetLast() : 0;
  });
  bool parked = tkltest::AwaitState([&] { return clock.parked.load(); });
  bool stopped = false;
  if (parked) {
    auto stop = std::async(std::launch::async, [r] { return r->Stop(false); });
    stopped = stop.wait_for(std::chrono::duration<double>(tkltest::kStuckAfter)) == std::future_status::ready;
    parked = clock.parked;
    // Let go before any check can end the test.
    clock.released = true;
    EXPECT_EQ(stop.get(), 0);
  }
  clock.released = true;
  ASSERT_TRUE(parked) << "the procedure never reached its pause, or left it before being let go";
  EXPECT_TRUE(stopped) << "Stop waited for the procedure";
  EXPECT_EQ(procedure.get(), TKL_NO_REGULATION);
  EXPECT_FALSE(s.flags.inUse);
  EXPECT_FALSE(r->IsRunning());
  EXPECT_EQ(clock.Now(), 0.0) << "the pause was not cut short";
  s.clock = &tkrRealClock();
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
}

}  // namespace
