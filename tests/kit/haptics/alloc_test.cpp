// The haptic tick allocates nothing: operator new is replaced by a counter
// in this test program (left out under the sanitizers, whose runtimes own
// the allocator).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "FakeDevice.h"
#include "haptics/Haptics.h"
#include "scene/Builders.h"
#include "scene/World.h"

#include "support/CountingNew.h"

namespace {
#ifdef TKL_ALLOCATIONS_UNCOUNTED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Calls f with 0 to n - 1 and returns the total number of allocations over all n calls, not an
// average. The count is reset first and switched on only around the loop, so whatever the caller
// builds beforehand is left out. The counter is shared, so calls must not be nested.
template <class F>
long Allocations(F f, int n = 200) {
  allocations.store(0);
  counting.store(true);
  for (int i = 0; i < n; ++i) f(i);
  counting.store(false);
  return allocations.load();
}

}  // namespace

TEST(Allocations, CounterCounts) {
  if (kSanitized) GTEST_SKIP() << "counted in the plain build";
  // The control for the next test: a counter that never moved would make its expected zero
  // meaningless.
  EXPECT_GT(Allocations([](int) { delete new int(3); }), 0);
}

// Cursor and gripper ticks in a scene with a mesh, shapes and every effect.
TEST(Allocations, ToolTicksAllocateNothing) {
  // Without the counter the total would stay zero and the test would pass without checking
  // anything.
  if (kSanitized) GTEST_SKIP() << "counted in the plain build";
  cWorld world;
  auto *floor = new cTriMesh();
  cCreatePlane(floor, 2, 2);
  cCreateAABBCollisionDetector(floor, 0.01);
  floor->setStiffness(500);
  floor->setFriction(0.3, 0.2);
  world.addChild(floor);
  auto *sphere = new cSphereShape(0.1);
  sphere->setLocalPos(0, 0, 0.05);
  sphere->setStiffness(300);
  sphere->m_material->setMagnetMaxForce(1);
  sphere->m_material->setMagnetMaxDistance(0.1);
  sphere->m_material->setViscosity(1);
  sphere->m_material->setStickSlipForceMax(1);
  sphere->m_material->setStickSlipStiffness(100);
  sphere->m_material->setVibrationFrequency(50);
  sphere->m_material->setVibrationAmplitude(1);
  cAddEffect<cSurfaceEffect>(sphere);
  cAddEffect<cMagnetEffect>(sphere);
  cAddEffect<cViscosityEffect>(sphere);
  cAddEffect<cStickSlipEffect>(sphere);
  cAddEffect<cVibrationEffect>(sphere);
  world.addChild(sphere);
  auto d0 = std::make_shared<FakeDevice>(), d1 = std::make_shared<FakeDevice>();
  auto *cursor = new cToolCursor(&world);
  auto *gripper = new cToolGripper(&world);
  world.addChild(cursor);
  world.addChild(gripper);
  cursor->setHapticDevice(d0);
  gripper->setHapticDevice(d1);
  cursor->setRadius(0.01);
  gripper->setRadius(0.01);
  world.computeGlobalPositions();
  ASSERT_TRUE(cursor->start());
  ASSERT_TRUE(gripper->start());
  d1->grip = 0.3;
  // Over i = 0 to 199 the first device circles at radius 0.02 while its z falls from 0.02 to
  // -0.0198, passing zero at i = 100; the second swings along x as its z falls from 0.01 to
  // -0.0099.
  long n = Allocations([&](int i) {
    double a = 0.05 * i;
    d0->pos.set(0.02 * std::cos(a), 0.02 * std::sin(a), 0.02 - 0.0002 * i);
    d1->pos.set(0.01 * std::sin(a), 0.0, 0.01 - 0.0001 * i);
    world.computeGlobalPositions();
    // The braced list needs no heap, so the loop itself adds nothing to the count.
    for (cToolBase *t : {static_cast<cToolBase *>(cursor), static_cast<cToolBase *>(gripper)}) {
      t->updateFromDevice();
      t->computeInteractionForces();
      t->addDeviceGlobalForce(cVec3(0, 0, 0.1));
      t->applyToDevice();
      t->getUserSwitch(0);
    }
  });
  // There is no uncounted warm-up tick, so even a single allocation on first use fails here.
  EXPECT_EQ(n, 0);
  // The ticks did touch something.
  EXPECT_GT(d0->commands, 0);
}
