// A scripted grasp in task 1 with two simulated gripper devices on a fixed
// time step: the first tool goes down around the middle cube, closes and
// lifts; the cube must come up with it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CDemo1.h"
#include "demos/marlo/SimGripper.h"

namespace {

const std::string kRoot = MARLO_RESOURCE_ROOT;

double lerp(double a, double b, double t) { return a + (b - a) * cClamp(t, 0.0, 1.0); }

// Where the script holds device 0 at time t (s): above the cube, open; down
// to the cube's middle; closed on it; lifted 40 mm; held.
void script(double t, cVec3 &pos, double &angle) {
  const double open = 1.0, closed = 0.3;
  const double high = 0.06, low = 0.01, lifted = 0.05;
  pos = cVec3(0.04, 0, high);
  angle = open;
  if (t < 0.4) return;
  pos.z = lerp(high, low, (t - 0.4) / 0.3);
  if (t < 0.8) return;
  angle = lerp(open, closed, (t - 0.8) / 0.3);
  if (t < 1.2) return;
  pos.z = lerp(low, lifted, (t - 1.2) / 0.5);
}

}  // namespace

TEST(Grasp, ScriptedGraspLiftsTheCubeWithinTwoSeconds) {
  constexpr double kStep = 0.001;
  cClock::setFixedStep(kStep);
  auto hand = std::make_shared<SimGripper>(), other = std::make_shared<SimGripper>();
  cVec3 pos;
  double angle = 0;
  script(0, pos, angle);
  hand->place(pos, angle);
  other->place(cVec3(-0.05, 0.06, 0.15), 1.0);  // well away from every body
  cDemo1 task(kRoot, 2, hand, other);
  ASSERT_EQ(task.m_numTools, 2);
  task.init();

  cODEGenericBody *cube = task.m_ODEBody1;
  double rest = 0, highest = -1, reachedAt = -1;
  for (int i = 1; i <= 2000; ++i) {
    const double t = i * kStep;
    script(t, pos, angle);
    hand->place(pos, angle);
    task.updateHaptics();
    const double z = cube->getLocalPos().z;
    if (i == 400) rest = z;  // settled on the floor before the grasp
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
