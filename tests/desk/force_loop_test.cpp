// The desk's force loop on simulated devices: what each kind of pass sends,
// and the performance test's recording.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "ForceLoop.h"
#include "Histogram.h"
#include "tkl.h"

namespace {

// Waits (at most 10 s) for a condition the loop brings about.
bool Eventually(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct LoopOn {
  TKL d;
  ForceLoop loop;
  explicit LoopOn(int type) {
    EXPECT_EQ(d.Simulate(type), 0);
    d.SetGravity(false, 0);
    d.SetTimeGuard(0);
    int32_t enc[8];
    d.GetRawEnc(enc);
    EXPECT_EQ(d.Preset(enc, 0xFF), 0);  // initialised: forces can be switched on
    d.SetFrcEnabled(true);
  }
};

TEST(ForceLoop, ForceSlidersDriveTheDevice) {
  LoopOn t(104);
  t.loop.inputs.force[0] = 1500;  // mN
  t.loop.inputs.force[2] = -700;
  t.loop.inputs.forceGroup = true;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 1.5) < 1e-2 && std::fabs(f[2] + 0.7) < 1e-2;
  })) << f[0] << " " << f[2];
  t.loop.Stop();
  EXPECT_FALSE(t.loop.Running());
}

TEST(ForceLoop, WithNoInputItSendsZeroForce) {
  LoopOn t(33);
  t.loop.inputs.force[0] = 3000;
  t.loop.inputs.forceGroup = true;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  ASSERT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 3.0) < 1e-2;
  }));
  t.loop.inputs.forceGroup = false;  // the slider keeps its value
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0]) < 1e-3;
  })) << f[0];
}

TEST(ForceLoop, ActuatorSlidersDriveTheMotorsAndTheBaseOnlyMaskKeepsTheRest) {
  for (bool baseOnly : {false, true}) {
    LoopOn t(104);
    uint16_t before[8] = {};
    t.d.GetMot(before, 0xFF);
    for (int i = 0; i < 8; ++i) t.loop.inputs.motor[i] = 30000 + 100 * i;
    t.loop.inputs.motorGroup = true;
    t.loop.inputs.flags = ForceLoop::kSensorsTab | (baseOnly ? ForceLoop::kBaseOnly : 0);
    ASSERT_TRUE(t.loop.Start(&t.d));
    uint16_t mot[8] = {};
    ASSERT_TRUE(Eventually([&] {
      t.d.GetMot(mot, 0xFF);
      return mot[0] == 30000 && mot[2] == 30200;
    })) << mot[0];
    t.loop.Stop();
    t.d.GetMot(mot, 0xFF);
    for (int i = 3; i < 6; ++i) {
      if (baseOnly) {
        EXPECT_EQ(mot[i], before[i]) << i;
      } else {
        EXPECT_EQ(mot[i], 30000 + 100 * i) << i;
      }
    }
  }
}

void PushX(TKL *, double *f) {
  for (int i = 0; i < 7; ++i) f[i] = 0;
  f[0] = 2.0;
}

TEST(ForceLoop, TheSceneTabRendersTheScene) {
  LoopOn t(33);
  {
    std::lock_guard<std::recursive_mutex> hold(t.loop.RenderLock());
    t.loop.SetScene(PushX);
  }
  t.loop.inputs.flags = ForceLoop::kSceneTab;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 2.0) < 1e-2;
  }));
}

TEST(ForceLoop, ATestOfNoLengthStoresNothingAndEndsAtItsFirstPass) {
  LoopOn t(33);
  int ended = 0;
  t.loop.SetTestEndHandler([&] { ++ended; });
  ASSERT_TRUE(t.loop.Start(&t.d));
  t.loop.PrepareTest(0);
  t.loop.BeginTest(t.d.GetDeviceTime());
  ASSERT_TRUE(Eventually([&] { return !t.loop.TestRunning(); }));
  t.loop.Stop();
  EXPECT_EQ(t.loop.TestCount(), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(TestProgress(t.loop.TestLast(), t.loop.TestStart(), t.loop.TestLength()), 100);
}

TEST(ForceLoop, ATestRecordsTheDeviceTimeUntilItsBufferIsFull) {
  LoopOn t(33);
  ASSERT_TRUE(t.loop.Start(&t.d));
  t.loop.PrepareTest(0.01);  // 40 samples
  int32_t enc[8];
  double start = 0;
  t.d.GetEnc(enc, &start);
  t.loop.BeginTest(start);
  ASSERT_TRUE(Eventually([&] { return !t.loop.TestRunning(); }));
  t.loop.Stop();
  const int n = t.loop.TestCount();
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 40);
  for (int k = 1; k < n; ++k) EXPECT_GE(t.loop.TestTimes()[k], t.loop.TestTimes()[k - 1]) << k;
  EXPECT_EQ(t.loop.TestLast(), t.loop.TestTimes()[n - 1]);
}

TEST(ForceLoop, StopThenStartNeverLeavesTwoLoops) {
  LoopOn t(33);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(t.loop.Start(&t.d));
    if (i % 2) t.loop.Stop();
  }
  t.loop.Stop();
  EXPECT_EQ(ForceLoop::LiveLoops(), 0);
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

}  // namespace
