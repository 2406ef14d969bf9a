// A scripted grasp in task 1 with two simulated gripper devices on a fixed
// time step: the first tool goes down around the middle cube, closes and
// lifts; the cube must come up with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "CApplication.h"
#include "demos/marlo/GraspScript.h"
#include "demos/marlo/SimGripper.h"

namespace {

const std::string kRoot = MARLO_RESOURCE_ROOT;

}  // namespace

TEST(Grasp, ScriptedGraspLiftsTheCubeWithinTwoSeconds) {
  constexpr double kStep = 0.001;
  cClock::setFixedStep(kStep);
  auto hand = std::make_shared<SimGripper>(), other = std::make_shared<SimGripper>();
  cVec3 pos;
  double angle = 0;
  marlotest::graspScript(0, pos, angle);
  hand->place(pos, angle);
  other->place(cVec3(-0.05, 0.06, 0.15), 1.0);  // well away from every body
  cDemo1 task(kRoot, 2, hand, other);
  ASSERT_EQ(task.m_numTools, 2);
  task.init();

  cODEGenericBody *cube = task.m_ODEBody1;
  double rest = 0, highest = -1, reachedAt = -1;
  for (int i = 1; i <= 2000; ++i) {
    const double t = i * kStep;
    marlotest::graspScript(t, pos, angle);
    hand->place(pos, angle);
    task.updateHaptics();
    const double z = cube->getLocalPos().z;
    if (i == 400) rest = z;  // marlotest::kSettled  // settled on the floor before the grasp
    if (i > 400 && z > highest) highest = z;
    if (i > 400 && reachedAt < 0 && z >= rest + 0.005) reachedAt = t;
    ASSERT_TRUE(hand->force().isFinite()) << t;
  }
  cClock::setFixedStep(0);
  EXPECT_NEAR(rest, cDemo1::kCubeSize / 2, 0.001);
  EXPECT_GT(reachedAt, 0) << "highest " << highest << " from rest " << rest;
  EXPECT_LE(reachedAt, 2.0);
  // Held in the gripper at the end, not thrown.
  EXPECT_GT(cube->getLocalPos().z, rest + 0.005);
  EXPECT_LT(std::fabs(cube->getLocalPos().y), 0.02);
  // The other cubes stay where they settled.
  EXPECT_NEAR(task.m_ODEBody0->getLocalPos().z, rest, 0.001);
  EXPECT_NEAR(task.m_ODEBody2->getLocalPos().z, rest, 0.001);
}

// The same grasp through the application: the devices added to the kit's
// handler, its haptics thread stepping task 1 on a fixed time step. The
// script runs where the device is read (on the haptics thread), from the
// simulated time, and notes when the cube has come up 5 mm.
TEST(Grasp, ApplicationLiftsTheCubeWithDevicesFromTheHandler) {
  cClock::setFixedStep(0.001);
  auto hand = std::make_shared<SimGripper>(), other = std::make_shared<SimGripper>();
  cVec3 pos;
  double angle = 0;
  marlotest::graspScript(0, pos, angle);
  hand->place(pos, angle);
  other->place(cVec3(-0.05, 0.06, 0.15), 1.0);
  cDeviceHandler::setExtraDevices({hand, other});
  cApplication app(kRoot, false);
  cDeviceHandler::setExtraDevices({});
  if (app.getNumDevices() != 2) GTEST_SKIP() << "a device of this system is connected";
  ASSERT_EQ(app.m_hapticDevice0, hand);
  cDemo1 *task = app.m_demo1;
  cODEGenericBody *cube = task->m_ODEBody1;

  std::atomic<double> reachedAt{-1}, simulated{0};
  double rest = -1;  // haptics thread only
  hand->setScript([&] {
    const double t = task->m_ODEWorld->getSimulationTime();
    cVec3 p;
    double a = 0;
    marlotest::graspScript(t, p, a);
    hand->place(p, a);
    const double z = cube->getLocalPos().z;
    if (rest < 0 && t >= marlotest::kSettled) rest = z;
    if (rest > 0 && reachedAt.load() < 0 && z >= rest + 0.005) reachedAt.store(t);
    simulated.store(t);
  });
  ASSERT_TRUE(app.start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (simulated.load() < 2.0 && reachedAt.load() < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  app.stopHaptics();
  hand->setScript(nullptr);
  cClock::setFixedStep(0);
  EXPECT_NEAR(rest, cDemo1::kCubeSize / 2, 0.001);
  EXPECT_GT(reachedAt.load(), marlotest::kSettled);
  EXPECT_LE(reachedAt.load(), 2.0);
}
