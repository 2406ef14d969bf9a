// The simulated controller under several threads: exchanges waiting on the
// delay timer while the controller closes, and the monitor thread reading
// while the application exchanges.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "haptic/core/tklITKL.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "support/ThreadStates.h"
#include "tkl.h"

namespace {

TEST(SimulConcurrency, CloseWhileExchangesWaitOnTheDelay) {
  constexpr int kUsers = 3;
  for (int round = 0; round < 5; ++round) {
    tklComSimul s(nullptr, 0.002);
    s.Open(0);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> ids[kUsers] = {};
    std::atomic<long> calls[kUsers] = {};
    std::vector<std::thread> users;
    for (int t = 0; t < kUsers; ++t) {
      users.emplace_back([&, t] {
        ids[t] = tkltest::ThreadId();
        uint16_t mot[8] = {};
        int32_t enc[8];
        while (!stop) {
          s.SetMot(mot, 0xFF);
          s.GetEnc(enc, 0xFF, nullptr, false);
          calls[t].fetch_add(1);
        }
      });
    }
    // Every user makes a few more calls from now on.
    auto moreCalls = [&] {
      long from[kUsers];
      for (int t = 0; t < kUsers; ++t) from[t] = calls[t].load();
      return tkltest::AwaitState([&] {
        for (int t = 0; t < kUsers; ++t)
          if (calls[t].load() < from[t] + 3) return false;
        return true;
      });
    };
    // The close comes while every user sleeps in an exchange, on the delay
    // timer (or on the controller's lock behind one that does).
    EXPECT_TRUE(tkltest::AwaitState([&] {
      for (auto &id : ids)
        if (!id.load() || !tkltest::AsleepIn(id.load(), SYS_futex)) return false;
      return true;
    })) << "round " << round << ": the users never all waited at once";
    s.Close();  // deletes the delay timer under the waiters
    EXPECT_TRUE(moreCalls()) << "round " << round << ": the users did not go on once closed";
    s.Open(0);
    EXPECT_TRUE(moreCalls()) << "round " << round << ": the users did not go on once open again";
    stop = true;
    for (auto &u : users) u.join();
  }
}

TEST(SimulConcurrency, MonitorThreadBesideTheDrivingThread) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  std::string prefix = ::testing::TempDir() + "monitor-conc-";
  ASSERT_EQ(dev.StartMonitor(prefix, 0.0005, 0), 0);
  // The log's lines: the monitor writes one (and flushes it) for each
  // sample that differs from the one before.
  const std::string log = tklAccess::Impl(&dev)->MonitorFileName;
  auto logged = [&] {
    std::ifstream in(log);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  // At least 200 passes, and more until the monitor has sampled a few of
  // them (each pass changes what it reads), however late a loaded machine
  // runs it.
  const auto before = logged();
  const tkltest::Deadline deadline;
  int32_t enc[8] = {};
  int i = 0;
  for (; (i < 200 || logged() < before + 3) && !deadline.Passed(); ++i) {
    enc[0] = i;
    dev.SimulateSetEnc(enc, 0x01, -1.0);
    dev.SimulateSetButton(i % 4, (i & 1) != 0);
    // The force loop writes the motor commands the monitor reads.
    double f[8] = {0.01 * (i % 7), -0.02 * (i % 5), 0.5, 0, 0, 0, 0, 0};
    dev.SetOpFrc(f, 0x07);
    uint16_t mot[8] = {};
    mot[0] = static_cast<uint16_t>(0x8000 + 16 * i);
    dev.SetMot(mot, 0x01);
    dev.PreloadMot(mot, 0x01);
  }
  EXPECT_GE(logged(), before + 3) << "the monitor hardly sampled " << i << " passes";
  std::remove(dev.StopMonitor().c_str());
  // Closing with a monitor running stops it first.
  ASSERT_EQ(dev.StartMonitor(prefix, 0.0, 0), 0);
  std::remove(dev.StopMonitor().c_str());
  ASSERT_EQ(dev.StartMonitor(prefix, 0.0, 0), 0);
  std::string name = tklAccess::Impl(&dev)->MonitorFileName;
  dev.Close();
  EXPECT_FALSE(dev.IsMonitoring());
  std::remove(name.c_str());
}

}  // namespace
