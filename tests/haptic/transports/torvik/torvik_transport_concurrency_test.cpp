// The consumer-device transport shared by a force loop and a reader thread:
// every reading handed to the device object must come from one frame, and a
// stop from a third thread must leave the device neutral.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "haptic/transports/tklComUSBTorvik.h"
#include "support/ThreadStates.h"
#include "support/TorvikFake.h"

namespace {

class CheckingTorvik : public tklComUSBTorvik {
 public:
  using tklComUSBTorvik::tklComUSBTorvik;
  std::atomic<int> callbacks{0};
  std::atomic<int> torn{0};

 protected:
  int NotifyEncoders(int32_t *enc, double) override {
    ++callbacks;
    // The device moves along enc1 = -enc0, enc2 = 2 enc0 (16-bit).
    if (static_cast<int16_t>(enc[1]) != static_cast<int16_t>(-enc[0]) ||
        static_cast<int16_t>(enc[2]) != static_cast<int16_t>(2 * enc[0]))
      ++torn;
    // Keep the lock window small but real: another exchange may run now.
    std::this_thread::yield();
    if (static_cast<int16_t>(enc[1]) != static_cast<int16_t>(-enc[0])) ++torn;
    return 0;
  }
};

TEST(TorvikConcurrency, ForceLoopReaderAndStop) {
  TorvikFakeScope scope;
  auto dev = std::make_shared<TorvikDevice>();
  dev->ramp = true;
  scope.backend.Add(dev);
  tklComUSBTorvik::SetFirmwareImage(nullptr, 0);
  CheckingTorvik com(nullptr);
  ASSERT_EQ(com.Open(0), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Each thread makes its calls, and more until the other has made a few:
  // however late a loaded machine starts one, their exchanges meet.
  std::atomic<int> loopCalls{0}, readerCalls{0};
  const int few = 20;
  std::thread loop([&] {
    const uint16_t mot[3] = {0x8100, 0x7F00, 0x8010};
    const tkltest::Deadline deadline;
    for (int i = 0; (i < 3000 || readerCalls.load() < few) && !stop && !deadline.Passed(); ++i) {
      if (com.SetMot(mot, 0x07) < 0) ++failures;
      ++loopCalls;
    }
  });
  std::thread reader([&] {
    int32_t e[8];
    uint32_t w;
    const tkltest::Deadline deadline;
    for (int i = 0; (i < 1500 || loopCalls.load() < few) && !stop && !deadline.Passed(); ++i) {
      com.LastExchange = 0.0;  // defeat the throttle: every read exchanges
      if (com.GetEnc(e, 0x07, nullptr, false) < 0) ++failures;
      if (i % 50 == 0 && com.GetButtons(&w, false) < 0) ++failures;
      ++readerCalls;
    }
  });
  loop.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(com.callbacks.load(), 1000);
  EXPECT_EQ(com.torn.load(), 0);

  // A stop racing a force loop: once it returned, no frame drives a motor.
  auto frames = [&] {
    std::lock_guard<std::mutex> g(dev->lock);
    return dev->frames.size();
  };
  const size_t before = frames();
  std::thread again([&] {
    const uint16_t mot[3] = {0x9000, 0x9000, 0x9000};
    while (!stop) com.SetMot(mot, 0x07);
  });
  // The stop comes while the loop sends frames.
  EXPECT_TRUE(tkltest::AwaitState([&] { return frames() >= before + 20; }));
  ASSERT_EQ(com.Stop(), 0);
  const size_t after = frames();
  // Let the loop send more frames after the stop, however long a loaded
  // machine takes to schedule it.
  tkltest::AwaitState([&] { return frames() >= after + 20; });
  stop = true;
  again.join();
  std::lock_guard<std::mutex> g(dev->lock);
  ASSERT_GT(dev->frames.size(), after);
  for (size_t i = after; i < dev->frames.size(); ++i)
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(dev->frames[i].mot[ch], 0) << "frame " << i;
}

}  // namespace
