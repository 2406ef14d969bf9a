#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/FakeCom.h"

namespace {

// The rate meter is read from another thread than the haptic loop's; every
// exchange is counted in exactly one interval.
TEST(ComConcurrency, GetFreqCountsEveryExchangeOnce) {
  FakeCom com;
  com.Logging = false;
  com.Open(0);
  constexpr int kWrites = 20000;
  std::atomic<bool> done{false};
  std::thread loop([&] {
    const uint16_t mot[8] = {};
    for (int k = 0; k < kWrites; ++k) com.SetMot(mot, 0xFF);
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
  while (!done) take();
  loop.join();
  take();
  EXPECT_NEAR(kWrites, counted, 0.5);
}

}  // namespace
