// Two threads exchanging over one transport at once: every reply must be
// the one to the request that thread sent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"
#include "support/ThreadStates.h"
#include "support/UsbFakeBackend.h"

namespace {

// Each thread asks for its own channel mask; the controller tags every
// encoder with the mask it was asked for, and a third thread sends motor
// commands in between.
template <class Com, class Controller>
void RunExchanges(std::shared_ptr<Controller> ctl, int product) {
  UsbFakeScope scope;
  ctl->tagWithMask = true;
  scope.backend.Add(0x1451, product, ctl);
  Com com(nullptr);
  ASSERT_EQ(com.Open(0), 0);
  std::atomic<int> wrong{0};
  // Each reader makes its reads, and more until the other reader and the
  // motor thread have made a few calls: however late a loaded machine
  // starts a thread, the three exchange beside each other.
  std::atomic<int> calls[3] = {};  // the readers', the motor thread's
  const int few = 20;
  auto reader = [&](uint8_t mask, int self) {
    const int other = 1 - self;
    const tkltest::Deadline deadline;
    for (int k = 0; (k < 300 || calls[other].load() < few || calls[2].load() < few) && !deadline.Passed(); ++k) {
      int32_t v[8] = {};
      ++calls[self];
      if (com.GetEnc(v, mask, nullptr, false) < 0) {
        ++wrong;
        continue;
      }
      for (int i = 0; i < com.EncCount; ++i)
        if ((mask & (1 << i)) && v[i] != mask * 100 + i) ++wrong;
    }
  };
  std::atomic<bool> done{false};
  std::thread motors([&] {
    const uint16_t mot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    while (!done) {
      com.SetMot(mot, 0xFF);
      ++calls[2];
    }
  });
  std::thread a(reader, 0x55, 0);
  std::thread b(reader, 0xAA, 1);
  a.join();
  b.join();
  done = true;
  motors.join();
  for (int k = 0; k < 3; ++k) EXPECT_GE(calls[k].load(), few) << "thread " << k;
  EXPECT_EQ(wrong.load(), 0);
}

TEST(UsbTransportConcurrency, FirstGenerationRepliesMatchTheirRequests) {
  RunExchanges<tklComUSB>(std::make_shared<FakeController1G>(81), 0x301);
}

TEST(UsbTransportConcurrency, SecondGenerationRepliesMatchTheirRequests) {
  RunExchanges<tklComUSB2G>(std::make_shared<FakeController2G>(104, 8, 8), 0x401);
}

}  // namespace

namespace {

// Threads counting at once through libusb share one context, created and
// destroyed under one lock.
TEST(UsbWrapperConcurrency, CountingFromManyThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> negative{0};
  // Each thread counts, and goes on until every other one has counted a
  // few times: however late a loaded machine starts a thread, the others
  // count beside it.
  std::atomic<int> counted[kThreads] = {};
  auto othersBehind = [&](int self) {
    for (int j = 0; j < kThreads; ++j)
      if (j != self && counted[j].load() < 3) return true;
    return false;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const tkltest::Deadline deadline;
      for (int k = 0; (k < 20 || othersBehind(t)) && !deadline.Passed(); ++k) {
        if (tklUSBGetDeviceCount(0x1451, 0x301) < 0) ++negative;
        if (tklComUSB2G::GetDeviceCount() < 0) ++negative;
        ++counted[t];
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(negative.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_GE(counted[t].load(), 20) << "thread " << t;
  EXPECT_EQ(tklUSBContextUsers(), 0);
}

}  // namespace
