// The C interface from several threads at once: force loops on two devices
// while another thread opens and closes other devices and reads error
// texts, and getters on a device that another thread is driving. A loop
// that runs alongside another begins once that one has, and keeps going
// while it runs; a thread that never gets going fails the test after a
// minute instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "capi_support.h"
#include "support/ThreadStates.h"
#include "tkl.h"
#include "tklc.h"

namespace {

constexpr int kCycles = 1500;

using Device = ScopedDevice;

// A spring toward the origin on a base-only device.
int BaseCycle(signed char id) {
  double x, y, z;
  if (tklGetPosition(&x, &y, &z, id) < 0) return -1;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return -1;
  return tklSetForce(-50 * x, -50 * y, -50 * z, id) < 0 ? -1 : 0;
}

// Spring, orientation torque and gripper force on a seven-axis device.
int SevenAxisCycle(signed char id) {
  double x, y, z, R[3][3], g;
  if (tklGetPositionAndOrientationFrame(&x, &y, &z, R, id) < 0) return -1;
  if (tklGetGripperAngleRad(&g, id) < 0) return -1;
  return tklSetForceAndTorqueAndGripperForce(-50 * x, -50 * y, -50 * z, 0.01 * R[1][2], 0.01 * R[2][0],
                                             0.01 * R[0][1], -g, id) < 0
             ? -1
             : 0;
}

class CapiConcurrency : public ::testing::TestWithParam<int> {
 protected:
  // Parameter: the time guard period in microseconds (-1 the default, 0
  // off: every call then exchanges with the controller).
  void Guard(signed char id) {
    tklEnableExpertMode();
    ASSERT_EQ(tklSetTimeGuard(GetParam(), id), 0);
  }
  void TearDown() override { tklDisableExpertMode(); }
};

TEST_P(CapiConcurrency, TwoForceLoopsWhileOthersOpenCloseAndReadErrors) {
  Device a(104), b(33);
  ASSERT_GE(a.id, 0);
  ASSERT_GE(b.id, 0);
  Guard(a.id);
  Guard(b.id);
  ASSERT_EQ(tklEnableForce(1, a.id), 0);
  ASSERT_EQ(tklEnableForce(1, b.id), 0);

  std::atomic<int> failures{0};
  std::atomic<bool> churning{true};
  std::atomic<int> started{0}, gaveUp{0};
  const tkltest::Deadline bound;
  std::thread loopA([&] {
    ++started;
    for (int i = 0; i < kCycles || churning; ++i) {
      if (bound.Passed()) {
        ++gaveUp;
        break;
      }
      if (SevenAxisCycle(a.id) < 0) ++failures;
    }
  });
  std::thread loopB([&] {
    ++started;
    for (int i = 0; i < kCycles || churning; ++i) {
      if (bound.Passed()) {
        ++gaveUp;
        break;
      }
      if (BaseCycle(b.id) < 0) ++failures;
    }
  });
  std::atomic<int> opened{0}, textFailures{0};
  bool churned = false;
  std::thread churn([&] {
    churned = tkltest::AwaitState([&] { return started.load() == 2; });
    const int types[] = {33, 35, 104, 115, 81};
    for (int i = 0; churned && i < 40; ++i) {
      void *h = nullptr;
      int id = tklTestOpen(types[i % 5], &h);
      if (id >= 0) {
        ++opened;
        if (id == a.id || id == b.id) ++failures;  // a busy slot handed out again
        const signed char s = static_cast<signed char>(id);
        if (!tklGetSystemName(s)) ++textFailures;
        double x, y, z;
        tklGetPosition(&x, &y, &z, s);
        if (tklClose(s) != 0) ++failures;
      }
      // A closed slot, and error texts of every code.
      if (tklGetSystemType(static_cast<signed char>(id >= 0 ? id : 127)) != -1 ||
          tklErrorGetLast() != TKL_NO_DEVICE_FOUND)
        ++textFailures;
      for (int code = -1; code <= 23; ++code) {
        const char *text = tklErrorGetStr(code);
        if (!text || !*text) ++textFailures;
      }
      const char *last = tklErrorGetLastStr();
      if (!last || std::strcmp(last, tklErrorGetStr(TKL_NO_DEVICE_FOUND)) != 0) ++textFailures;
      (void)tklGetDeviceID();
    }
    churning = false;
  });
  loopA.join();
  loopB.join();
  churn.join();
  ASSERT_TRUE(churned) << "a force loop did not start for a minute";
  EXPECT_EQ(gaveUp.load(), 0) << "the opens and closes did not end within a minute";
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(textFailures.load(), 0);
  EXPECT_EQ(opened.load(), 40);
  // Both devices still answer.
  EXPECT_EQ(SevenAxisCycle(a.id), 0);
  EXPECT_EQ(BaseCycle(b.id), 0);
  EXPECT_EQ(tklStop(a.id), 0);
  EXPECT_EQ(tklStop(b.id), 0);
}

TEST_P(CapiConcurrency, GettersOnADeviceAnotherThreadDrives) {
  Device d(104);
  ASSERT_GE(d.id, 0);
  Guard(d.id);
  ASSERT_EQ(tklEnableForce(1, d.id), 0);
  ASSERT_EQ(d.t->SimulateSetRawButtons(0x1), 0);
  std::atomic<int> failures{0};
  std::atomic<bool> driving{true};
  // The driver begins once the reader has made a pass, and the reader goes
  // on while it drives.
  tkltest::Passes reads;
  bool drove = false, readerGaveUp = false;
  std::thread driver([&] {
    drove = reads.Started();
    for (int i = 0; drove && i < kCycles; ++i)
      if (SevenAxisCycle(d.id) < 0) ++failures;
    driving = false;
  });
  std::thread reader([&] {
    const tkltest::Deadline bound;
    for (int i = 0; i < 100 || driving; ++i) {
      if (bound.Passed()) {
        readerGaveUp = true;
        break;
      }
      int status[TKL_STATUS_SIZE];
      if (tklGetStatus(status, d.id) != 0) ++failures;
      if (tklGetButton(0, d.id) != 1) ++failures;
      if (tklGetButton(1, d.id) != 0) ++failures;
      if ((tklGetButtonMask(d.id) & 0x1) == 0) ++failures;
      double f[3];
      if (tklGetForce(&f[0], &f[1], &f[2], d.id) != 0 || !std::isfinite(f[0])) ++failures;
      if (!tklHasGripper(d.id)) ++failures;
      reads.Count();
    }
  });
  driver.join();
  reader.join();
  ASSERT_TRUE(drove) << "the reader made no pass for a minute";
  EXPECT_FALSE(readerGaveUp) << "the driver did not end within a minute";
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(tklStop(d.id), 0);
}

INSTANTIATE_TEST_SUITE_P(TimeGuard, CapiConcurrency, ::testing::Values(-1, 0),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return info.param < 0 ? std::string("Default") : std::string("Off");
                         });

}  // namespace
