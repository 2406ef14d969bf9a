// The haptic step allocates nothing, contacts, pushes and handed-over
// settings included: operator new is counted in this test program (left
// out under the sanitizers, whose runtimes own the allocator).
#include <gtest/gtest.h>

#include <memory>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "demos/marlo/SimGripper.h"

#include "support/CountingNew.h"

#ifndef TKL_ALLOCATIONS_UNCOUNTED

namespace {

// `at`: a point on top of the task's first body, in the body's frame.
template <typename Task>
long allocationsOfSteps(const cVec3 &at = cVec3()) {
  auto d0 = std::make_shared<SimGripper>(), d1 = std::make_shared<SimGripper>();
  d0->place(cVec3(0, -0.06, 0.15), 0.0);
  d1->place(cVec3(0, 0.06, 0.15), 0.0);
  Task task(MARLO_RESOURCE_ROOT, 2, d0, d1);
  task.init();
  for (int i = 0; i < 500; ++i) task.updateHaptics();
  // Both hands pressed, closed, onto the top of the first body.
  const cODEGenericBody *body = task.getBody(0);
  const cVec3 top = body->getLocalPos() + body->getLocalRot() * at + cVec3(0, 0, 0.008);
  d0->place(top + cVec3(0, 0, 0.02), 0.0);
  d1->place(top + cVec3(0.004, 0, 0.02), 0.0);
  for (int i = 0; i < 5; ++i) task.updateHaptics();
  d0->place(top, 0.0);
  d1->place(top + cVec3(0.004, 0, 0), 0.0);
  task.setDeferred(true);
  int contacts = 0;
  const long before = allocations;
  for (int i = 0; i < 300; ++i) {
    if (i == 150) {
      for (int p = 0; p < 2; ++p) contacts += task.m_tool0->getHapticPoint(p)->getNumCollisionEvents();
      task.setStiffness(900);
      task.setOffset(0.001);
      task.setTorqueGain(2.5);
    }
    if (i == 298) task.requestInit();
    task.updateHaptics();
  }
  const long made = allocations - before;
  EXPECT_GT(contacts, 0) << "the hands did not touch the body";
  return made;
}

}  // namespace
#endif

TEST(MarloAllocations, HapticStepsAllocateNothing) {
#ifdef TKL_ALLOCATIONS_UNCOUNTED
  GTEST_SKIP() << "the sanitizers own the allocator";
#else
  cClock::setFixedStep(0.001);
  EXPECT_EQ(allocationsOfSteps<cDemo1>(), 0);
  EXPECT_EQ(allocationsOfSteps<cDemo2>(), 0);
  EXPECT_EQ(allocationsOfSteps<cDemo3>(), 0);
  EXPECT_EQ(allocationsOfSteps<cDemo4>(cVec3(0.025, 0, 0)), 0);  // on the ring's tube
  cClock::setFixedStep(0);
#endif
}
