// Procedures from two threads: the second is refused at once with "device
// is in use" while the first owns the device, even while the first still
// waits for the command lock, and the first then runs to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "qxosa.h"
#include "robotic/core/tkrITKR.h"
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
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.flags.inUse && std::chrono::steady_clock::now() < bound) qxoThreadYield();
  const bool claimed = s.flags.inUse;
  bool answered = false;
  if (claimed) {
    auto second = std::async(std::launch::async, [r] {
      const int result = r->Calvex(nullptr, true, false, false);
      return result < 0 ? tklErrorGetLast() : 0;
    });
    answered = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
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

}  // namespace
