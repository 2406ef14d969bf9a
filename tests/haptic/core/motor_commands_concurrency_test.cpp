// Motor commands written and read from two threads at once: a thread that
// drives the motors (commands, preloads) and one that reads them back and
// sets single channels. Every call succeeds and every command read is one
// that some thread wrote (or the zero command of a device without forces).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "support/ThreadStates.h"
#include "tests/haptic/core/ops_support.h"

namespace {

class MotorCommandsConcurrency : public OpsTest {};

TEST_F(MotorCommandsConcurrency, SettersAndReadersOnTwoThreads) {
  TKL t;
  Simulated(t, 33);
  ASSERT_EQ(t.SetFrcEnabled(true), 0);
  TKL::ITKL &d = Impl(t);
  const uint16_t zero = d.MotZero;
  const uint16_t low = static_cast<uint16_t>(zero - 300), high = static_cast<uint16_t>(zero + 300);
  // What each written value reads back as on its own (after the clamp).
  std::set<uint16_t> allowed{zero};
  for (uint16_t v : {low, high}) {
    uint16_t mot[8], back[8];
    for (uint16_t &m : mot) m = v;
    ASSERT_EQ(t.SetMot(mot, 0xFF), 0);
    ASSERT_EQ(t.GetMot(back, 0xFF), 0);
    for (uint16_t b : back) allowed.insert(b);
  }

  // The driver begins once the reader has made a round, and the reader
  // goes on until the driver is done: the two run at the same time however
  // the machine schedules them.
  constexpr int kRounds = 2000;
  tkltest::Passes reads;
  std::atomic<bool> driving{true};
  bool driverWaited = true;
  int driverFailures = 0;
  std::thread driver([&] {
    driverWaited = reads.Started();
    uint16_t mot[8];
    for (int k = 0; driverWaited && k < kRounds; ++k) {
      for (uint16_t &m : mot) m = k % 2 ? low : high;
      if (k % 5 == 0) {
        if (t.PreloadMot(mot, 0x30) < 0) ++driverFailures;
      }
      if (t.SetMot(mot, 0x0F) < 0) ++driverFailures;
    }
    driving = false;
  });
  int readerFailures = 0;
  std::set<uint16_t> seen;
  const tkltest::Deadline bound;
  for (int k = 0; (k < kRounds || driving) && !bound.Passed(); ++k) {
    uint16_t back[8];
    if (t.GetMot(back, 0xFF) < 0) ++readerFailures;
    for (uint16_t b : back) seen.insert(b);
    if (t.SetMot(k % 8, k % 3 ? low : high) < 0) ++readerFailures;
    reads.Count();
  }
  const bool driverEnded = !driving;
  driver.join();
  EXPECT_TRUE(driverWaited) << "the reader made no round for a minute";
  EXPECT_TRUE(driverEnded) << "the driver did not end its rounds within a minute";
  EXPECT_EQ(driverFailures, 0);
  EXPECT_EQ(readerFailures, 0);
  for (uint16_t v : seen) EXPECT_TRUE(allowed.count(v)) << "a command nobody wrote: " << v;
}

}  // namespace
