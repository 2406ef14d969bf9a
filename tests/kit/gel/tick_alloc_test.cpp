// The haptic tick of a deformable membrane allocates nothing: node contacts,
// external forces, the skeleton's step and the publication of its poses
// (with the renderer's skin updates in between). operator new is counted in
// this test program (left out under the sanitizers, whose runtimes own the
// allocator).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gel/Gel.h"

#include "support/CountingNew.h"

#ifndef TKL_ALLOCATIONS_UNCOUNTED

namespace {

// The 10 x 10 membrane with its four corners fixed, bound to a 21 x 21
// sheet.
struct Membrane {
  cGelWorld world;
  cGelMesh *mesh = new cGelMesh;
  cGelNode *nodes[100];
  Membrane() {
    world.addMesh(mesh);
    cTriMesh *sheet = mesh->newMesh();
    for (int i = 0; i <= 20; ++i)
      for (int j = 0; j <= 20; ++j) sheet->newVertex(-0.5 + 0.05 * i, -0.5 + 0.05 * j, 0);
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j) {
        uint32_t a = i * 21 + j, b = a + 21;
        sheet->newTriangle(a, b, b + 1);
        sheet->newTriangle(a, b + 1, a + 1);
      }
    mesh->buildVertices();
    mesh->m_nodeDefaults.gravity = cVec3(0, 0, -1);
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) nodes[i * 10 + j] = mesh->newNode(cVec3(0.1 * i - 0.45, 0.1 * j - 0.43, 0));
    for (int c : {0, 9, 90, 99}) nodes[c]->setFixed(true);
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        mesh->newLink(nodes[i * 10 + j], nodes[(i + 1) * 10 + j]);
        mesh->newLink(nodes[i * 10 + j], nodes[i * 10 + j + 1]);
      }
    for (int k = 0; k < 9; ++k) {
      mesh->newLink(nodes[90 + k], nodes[90 + k + 1]);
      mesh->newLink(nodes[k * 10 + 9], nodes[(k + 1) * 10 + 9]);
    }
    mesh->connectVerticesToSkeleton(false);
  }
  // One tick: a sphere of radius 0.1 at `c` pushes the nodes it overlaps.
  void tick(const cVec3 &c, double dt) {
    for (cGelNode *n : nodes) {
      cVec3 d = n->getPosition() - c;
      double dist = d.length();
      cVec3 f;
      if (dist > 1e-7 && dist < 0.15) f = d / dist * ((0.15 - dist) * 40);
      n->setExternalForce(f);
    }
    world.updateDynamics(dt);
  }
};

TEST(GelAllocations, TheHapticTickAllocatesNothing) {
  Membrane m;
  for (int k = 0; k < 200; ++k) m.tick(cVec3(0, 0, 0.3), 0.001);
  m.world.updateSkins(true);
  double lowest = 0;
  const long before = allocations.load();
  for (int k = 0; k < 2000; ++k) {
    // A sphere pressing through the sheet and sweeping across it, with
    // steps from 0.5 to 1 ms, a skin update now and then.
    m.tick(cVec3(0.3 * std::sin(k * 0.003), 0.2 * std::cos(k * 0.002), 0.05), 0.0005 + 0.0005 * (k % 3) / 2);
    if (k % 16 == 0) m.world.updateSkins(true);
    for (const cGelNode *n : m.nodes) lowest = std::min(lowest, n->getPosition().z);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_LT(lowest, -0.02) << "the sphere pressed the sheet";
}

TEST(GelAllocations, TheCounterSeesAnAllocation) {
  const long before = allocations.load();
  Membrane m;
  EXPECT_GT(allocations.load() - before, 100);
}

}  // namespace

#else
TEST(GelAllocations, TheHapticTickAllocatesNothing) { GTEST_SKIP() << "counted in the plain build"; }
#endif
