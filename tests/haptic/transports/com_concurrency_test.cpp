#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/FakeCom.h"
#include "support/ThreadStates.h"

namespace {

// The rate meter is read from another thread than the haptic loop's; every
// exchange is counted in exactly one interval.
TEST(ComConcurrency, GetFreqCountsEveryExchangeOnce) {
  FakeCom com;
  com.Logging = false;
  com.Open(0);
  // At least 20000 exchanges, and on until the rate has been read a few
  // times meanwhile, however late a loaded machine runs either thread.
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<bool> done{false};
  std::thread loop([&] {
    const uint16_t mot[8] = {};
    const tkltest::Deadline deadline;
    int k = 0;
    for (; (k < 20000 || reads.load() < 10) && !deadline.Passed(); ++k) com.SetMot(mot, 0xFF);
    writes = k;
    done = true;
  });
  double counted = 0.0;
  double last = com.FreqStart.load();
  auto take = [&] {
    const double rate = com.GetFreq();  // kHz over [last, now]
    const double now = com.FreqStart.load();
    counted += rate * 1000.0 * (now - last);
    last = now;
  };
  while (!done) {
    take();
    ++reads;
  }
  loop.join();
  take();
  EXPECT_GE(reads.load(), 10);
  EXPECT_NEAR(writes.load(), counted, 0.5);
}

}  // namespace
