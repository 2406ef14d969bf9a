// The simulated controller under several threads: exchanges waiting on the
// delay timer while the controller closes, and the monitor thread reading
// while the application exchanges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "haptic/core/tklITKL.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

TEST(SimulConcurrency, CloseWhileExchangesWaitOnTheDelay) {
  for (int round = 0; round < 5; ++round) {
    tklComSimul s(nullptr, 0.002);
    s.Open(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
      users.emplace_back([&] {
        uint16_t mot[8] = {};
        int32_t enc[8];
        while (!stop) {
          s.SetMot(mot, 0xFF);
          s.GetEnc(enc, 0xFF, nullptr, false);
        }
      });
    }
    qxoSleepMs(10);
    s.Close();  // deletes the delay timer under the waiters
    qxoSleepMs(2);
    s.Open(0);
    qxoSleepMs(2);
    stop = true;
    for (auto &u : users) u.join();
  }
}

TEST(SimulConcurrency, MonitorThreadBesideTheDrivingThread) {
  TKL dev;
  ASSERT_EQ(dev.Simulate(33, 0.0), 0);
  std::string prefix = ::testing::TempDir() + "monitor-conc-";
  ASSERT_EQ(dev.StartMonitor(prefix, 0.0005, 0), 0);
  int32_t enc[8] = {};
  for (int i = 0; i < 200; ++i) {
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
