// A rigid-body step allocates nothing once the contacts it meets have been
// met before: neither through operator new nor through ODE's own allocator
// (both counted in this test program; operator new only outside the
// sanitizers, whose runtimes own it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ode/OdeKit.h"
#include "scene/Scene.h"
#include "support/CountingNew.h"
#include "support/OdeAllocations.h"

namespace {

// The first two tests build a room closed by six static planes, put bodies in it and hand one of
// them to countSteps, which lets the world settle and returns how far the two global allocation
// counters moved over the measured steps. Both demand zero, and also check where the pushed body
// ended up, since a scene in which nothing happened would prove little. The last test turns the
// question round: building and stepping a fresh world has to raise the counters, so that a zero
// elsewhere means something.
struct Room {
  cWorld world;
  cODEWorld *ode = new cODEWorld(&world);
  Room(const cVec3 (&walls)[6][2]) {
    world.addChild(ode);
    ode->setGravity(cVec3(0, 0, -9.81));
    dWorldSetLinearDamping(ode->getOdeWorldId(), 0.01);
    dWorldSetAngularDamping(ode->getOdeWorldId(), 0.01);
    for (auto &w : walls) (new cODEGenericBody(ode))->createStaticPlane(w[0], w[1]);
  }
  cODEGenericBody *body(cTriMesh *model) {
    auto *b = new cODEGenericBody(ode);
    b->setImageModel(model);
    return b;
  }
};

// Steps with a push on `pushed` through its image model, as a tool's
// contact does, and counts the allocations of the steps after the first
// `settle`.
struct Count {
  long heap, ode;
};
Count countSteps(Room &room, cODEGenericBody *pushed, double force, int settle, int steps) {
  Count c{0, 0};
  for (int k = 0; k < settle + steps; ++k) {
    // The totals at the first measured step are kept here and subtracted after the loop, so
    // whatever building the scene and settling it allocated drops out. With steps at 0 this branch
    // is not reached and the raw totals come back.
    if (k == settle) {
      c.heap = allocations.load();
      c.ode = odeAllocations.load();
    }
    // The sign flips after 250 steps: steps 0 to 249 push with -force, 250 to 499 with +force, so
    // the body is driven back and forth.
    const double push = (k / 250) % 2 ? force : -force;
    cODEGenericBody *b = room.ode->findBody(pushed->getImageModel());
    if (b) b->addExternalForceAtPoint(cVec3(push, 0.5 * push, 0), b->getLocalPos() + cVec3(0, 0, 0.005));
    room.ode->updateDynamics(0.001);
  }
  c.heap = allocations.load() - c.heap;
  c.ode = odeAllocations.load() - c.ode;
  return c;
}

TEST(OdeAllocations, FiveBoxesInARoomStepWithoutAllocating) {
  ASSERT_TRUE(odeAllocationsCounted);
  const cVec3 walls[6][2] = {{{0, 0, 1.38}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 1}},     {{0, 0.69, 0}, {0, -1, 0}},
                             {{0, -0.69, 0}, {0, 1, 0}}, {{0.69, 0, 0}, {-1, 0, 0}}, {{-0.552, 0, 0}, {1, 0, 0}}};
  Room room(walls);
  const cVec3 at[5] = {{0, -0.4, 0.5}, {0, 0.4, 0.5}, {0, 0, 0.5}, {-0.4, -0.2, 0.5}, {0.4, 0.2, 0.5}};
  cODEGenericBody *boxes[5];
  for (int i = 0; i < 5; ++i) {
    auto *m = new cTriMesh;
    const double h = i < 3 ? 0.2 : 0.4;
    cCreateBox(m, 0.2, 0.2, h);
    boxes[i] = room.body(m);
    ASSERT_TRUE(boxes[i]->createDynamicBox(0.2, 0.2, h));
    boxes[i]->setMass(i < 3 ? 0.02 : 0.05);
    boxes[i]->setLocalPos(at[i]);
  }
  const Count c = countSteps(room, boxes[2], 0.05, 2000, 2000);
  EXPECT_EQ(c.heap, 0);
  EXPECT_EQ(c.ode, 0);
  // The start is (0, 0, 0.5), so a 0.2 cube that merely fell would rest with its centre at half
  // its height, 0.1.
  EXPECT_GT(boxes[2]->getLocalPos().distance(cVec3(0, 0, 0.1)), 0.001) << "the pushed box moved";
}

TEST(OdeAllocations, TheRingAroundThePegStepsWithoutAllocating) {
  const cVec3 walls[6][2] = {{{0, 0, 0.3}, {0, 0, -1}},  {{0, 0, 0}, {0, 0, 1}},      {{0, 0.1, 0}, {0, -1, 0}},
                             {{0, -0.1, 0}, {0, 1, 0}}, {{0.07, 0, 0}, {-1, 0, 0}}, {{-0.07, 0, 0}, {1, 0, 0}}};
  Room room(walls);
  auto *pegModel = new cTriMesh;
  cCreateCylinder(pegModel, 0.15, 0.01);
  cODEGenericBody *peg = room.body(pegModel);
  ASSERT_TRUE(peg->createDynamicCylinder(0.01, 0.15, true));
  peg->setLocalPos(0.015, 0, -0.02);
  auto *ringModel = new cTriMesh;
  // A tube of radius 0.01 around a circle of radius 0.025 leaves a hole of radius 0.015, which
  // gives the peg of radius 0.01 a play of 0.005.
  cCreateRing(ringModel, 0.01, 0.025, 12, 16);
  cODEGenericBody *ring = room.body(ringModel);
  ASSERT_TRUE(ring->createDynamicMesh());
  ring->setMass(0.02);
  ring->setLocalPos(0.02, 0, 0.1);
  const Count c = countSteps(room, ring, 0.02, 2000, 2000);
  EXPECT_EQ(c.heap, 0);
  EXPECT_EQ(c.ode, 0);
  EXPECT_LT(ring->getLocalPos().z, 0.02) << "the ring came down around the peg";
}

TEST(OdeAllocations, TheCountersSeeAnAllocation) {
  const long heap = allocations.load(), ode = odeAllocations.load();
  cWorld world;
  auto *o = new cODEWorld(&world);
  world.addChild(o);
  (new cODEGenericBody(o))->createDynamicBox(0.1, 0.1, 0.1);
  o->updateDynamics(0.001);
  EXPECT_GT(odeAllocations.load() - ode, 0);
#ifndef TKL_ALLOCATIONS_UNCOUNTED
  EXPECT_GT(allocations.load() - heap, 0);
#else
  (void)heap;
#endif
}

}  // namespace
