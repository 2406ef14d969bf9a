// Marlo's application object: devices from the kit's handler (simulated
// gripper devices added to it), the four tasks, the haptics thread and the
// changes the GUI thread hands over to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CApplication.h"
#include "demos/marlo/SimGripper.h"

namespace {

const std::string kRoot = MARLO_RESOURCE_ROOT;
constexpr double kWait = 30;  // seconds; a bound, not an expectation

// Devices the handlers made during a test find; none after it.
class App : public ::testing::Test {
 protected:
  void TearDown() override { cDeviceHandler::setExtraDevices({}); }
  std::shared_ptr<SimGripper> addDevices(int n) {
    std::vector<cGenericHapticDevicePtr> list;
    for (int i = 0; i < n; ++i) {
      devices_[i] = std::make_shared<SimGripper>();
      devices_[i]->place(cVec3(-0.05, 0.06 * (i ? 1 : -1), 0.15), 1.0);  // away from every body
      list.push_back(devices_[i]);
    }
    cDeviceHandler::setExtraDevices(list);
    return devices_[0];
  }
  std::shared_ptr<SimGripper> devices_[2];
};

}  // namespace

// Without a device: no tool in any task, and the current task still
// simulates (its cubes fall).
TEST_F(App, RunsWithoutADevice) {
  cDeviceHandler probe;
  if (probe.getNumDevices() != 0) GTEST_SKIP() << "a device of this system is connected";
  cApplication app(kRoot, false);
  EXPECT_EQ(app.getNumDevices(), 0);
  EXPECT_FALSE(app.m_hapticDevice0);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(app.getDemo(n)->m_numTools, 0) << n;
#ifdef MARLO_HAVE_MODEL
    EXPECT_TRUE(app.getDemo(n)->getBaseLoaded()) << n;
#endif
  }
  EXPECT_EQ(app.getCurrentDemo(), app.m_demo1);
  const double z0 = app.m_demo1->m_ODEBody0->getLocalPos().z;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.getRunning());
  ASSERT_TRUE(app.waitForSteps(200, kWait));
  app.stopHaptics();
  EXPECT_FALSE(app.getRunning());
  EXPECT_LT(app.m_demo1->m_ODEBody0->getLocalPos().z, z0);
  app.stopHaptics();  // again: nothing more to do
  EXPECT_FALSE(app.waitForSteps(1, 0.01));
}

// Two devices: each task has a tool on each; ending the loop stops the
// current task's tools, which releases the devices with a zero force.
TEST_F(App, TakesTwoDevicesAndReleasesThemWhenStopped) {
  addDevices(2);
  cApplication app(kRoot);
  ASSERT_GE(app.getNumDevices(), 2);
  if (app.getNumDevices() != 2) GTEST_SKIP() << "a device of this system is connected";
  EXPECT_EQ(app.m_hapticDevice0, devices_[0]);
  EXPECT_EQ(app.m_hapticDevice1, devices_[1]);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(app.getDemo(n)->m_numTools, 2) << n;
    EXPECT_EQ(app.getDemo(n)->m_tool1->getHapticDevice(), devices_[1]) << n;
  }
  ASSERT_TRUE(app.waitForSteps(50, kWait));
  EXPECT_TRUE(devices_[0]->isOpen());
  const int before = devices_[0]->commands();
  app.stopHaptics();
  EXPECT_GT(devices_[0]->commands(), before);
  for (const auto &d : devices_) {
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->closes(), 1);
    EXPECT_EQ(d->force(), cVec3());
    EXPECT_EQ(d->torque(), cVec3());
  }
}

// One device: tool 0 only, in every task.
TEST_F(App, OneDeviceMakesToolZeroOnly) {
  addDevices(1);
  cApplication app(kRoot, false);
  if (app.getNumDevices() != 1) GTEST_SKIP() << "a device of this system is connected";
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(app.getDemo(n)->m_numTools, 1);
    EXPECT_NE(app.getDemo(n)->m_tool0, nullptr);
    EXPECT_EQ(app.getDemo(n)->m_tool1, nullptr);
  }
}

// A task chosen while the haptics thread runs is put back at its start by
// that thread before it is stepped as the current task.
TEST_F(App, ChoosingATaskWhileRunningResetsItThenShowsIt) {
  cApplication app(kRoot, false);
  // Bar of task 3 moved away from its start, while no thread runs.
  app.initDemo3();
  app.m_demo3->m_ODEBody0->setLocalPos(-0.03, -0.05, 0.02);
  app.initDemo1();
  ASSERT_TRUE(app.start());
  EXPECT_FALSE(app.start());
  ASSERT_TRUE(app.waitForSteps(20, kWait));
  app.initDemo3();
  EXPECT_EQ(app.getCurrentDemo(), app.m_demo3);
  ASSERT_TRUE(app.waitForSteps(20, kWait));
  app.stopHaptics();
  // Fallen straight down from its start, wherever it got to.
  const cVec3 p = app.m_demo3->m_ODEBody0->getLocalPos();
  EXPECT_NEAR(p.x, 0, 1e-3);
  EXPECT_NEAR(p.y, 0.07, 1e-3);
}

// Settings changed from the GUI thread reach every task through the
// haptics thread.
TEST_F(App, SettingsFromTheGuiReachEveryTask) {
  addDevices(2);
  cApplication app(kRoot);
  if (app.getNumDevices() != 2) GTEST_SKIP() << "a device of this system is connected";
  ASSERT_TRUE(app.waitForSteps(5, kWait));
  for (int n = 1; n <= 4; ++n) {
    app.getDemo(n)->setStiffness(2000 - 1);
    app.getDemo(n)->setOffset(0.001 * -100);
    app.getDemo(n)->setTorqueGain(0.1 * 25);
  }
  ASSERT_TRUE(app.waitForSteps(2, kWait));
  app.stopHaptics();
  for (int n = 1; n <= 4; ++n) {
    cGenericDemo *d = app.getDemo(n);
    EXPECT_EQ(d->m_ground->m_material->getStiffness(), 1999) << n;
    EXPECT_EQ(d->getBody(0)->getImageModel()->m_material->getStiffness(), 1999) << n;
    EXPECT_EQ(d->m_tool0->getLocalPos(), cVec3(0, -0.1, 0)) << n;
    EXPECT_EQ(d->m_tool1->getLocalPos(), cVec3(0, 0.1, 0)) << n;
    EXPECT_EQ(d->getTorqueGain(), 2.5) << n;
    EXPECT_FALSE(d->getDeferred()) << n;
  }
}

// A change handed over just before the loop ends is not lost.
TEST_F(App, ChangesLeftWhenTheLoopEndsAreStillApplied) {
  addDevices(1);
  cApplication app(kRoot);
  ASSERT_TRUE(app.waitForSteps(1, kWait));
  app.m_demo2->setStiffness(777);
  app.m_demo2->setOffset(0.03);
  app.stopHaptics();
  EXPECT_EQ(app.m_demo2->m_ground->m_material->getStiffness(), 777);
  ASSERT_NE(app.m_demo2->m_tool0, nullptr);
  EXPECT_EQ(app.m_demo2->m_tool0->getLocalPos(), cVec3(0, 0.03, 0));
}

// A stop asked at once, before the thread has begun its loop, still ends
// it.
TEST_F(App, StopRightAfterStartEnds) {
  for (int i = 0; i < 10; ++i) {
    cApplication app(kRoot);
    app.stopHaptics();
    EXPECT_FALSE(app.getRunning());
  }
}

TEST_F(App, MissingBaseModelIsReportedOncePerTask) {
  const std::string root = ::testing::TempDir() + "marlo-app-no-model/";
  const std::string line = "Error - 3D Model failed to load correctly from " + root + "./resources/models/base.\n";
  ::testing::internal::CaptureStdout();
  cApplication app(root);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, line + line + line + line);
  EXPECT_TRUE(app.waitForSteps(10, kWait));
}
