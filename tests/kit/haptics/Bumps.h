// A bumpy terrain for the proxy's and the tree's tests: a height field of
// n x n cells over [-0.5, 0.5]^2 whose bumps are about as high as a 0.03
// proxy (times `height`; flat at 0), so a proxy sliding on it meets
// slopes, valleys, ridges, edges and vertices, as on scene 1's terrain.
#ifndef KIT_TEST_BUMPS_H
#define KIT_TEST_BUMPS_H

#include <cmath>
#include <cstdint>

#include <functional>

#include "haptics/Collision.h"
#include "haptics/Proxy.h"
#include "scene/World.h"

inline double bumpsHeight(double x, double y) {
  return 0.03 * std::sin(17 * x) * std::cos(13 * y) + 0.01 * std::sin(40 * x + 31 * y);
}

inline cTriMesh *newBumps(int n, double height = 1) {
  auto *m = new cTriMesh();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      double x = double(i) / n - 0.5, y = double(j) / n - 0.5;
      m->newVertex(x, y, height * bumpsHeight(x, y));
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint32_t a = j * (n + 1) + i;
      m->newTriangle(a, a + 1, a + n + 2);
      m->newTriangle(a, a + n + 2, a + n + 1);
    }
  m->computeAllNormals();
  return m;
}

// A proxy of radius 0.03 sliding on the bumps (64 x 64 cells, stiffness
// 1000, the given friction): the device descends onto the surface, then
// circles at 0.5 m/s (1 ms ticks) with the proxy's sphere pressed 5 mm in
// below it. `tick(i, proxy)` sees each tick of the circle.
inline void slideOnBumps(double staticFriction, double dynamicFriction, int ticks,
                         const std::function<void(int, const cProxyAlgorithm &)> &tick) {
  cWorld world;
  cTriMesh *mesh = newBumps(64);
  cCreateAABBCollisionDetector(mesh, 1.01 * 0.03);
  world.addChild(mesh);
  mesh->setStiffness(1000);
  mesh->m_material->setStaticFriction(staticFriction);
  mesh->m_material->setDynamicFriction(dynamicFriction);
  world.computeGlobalPositions();
  cProxyAlgorithm proxy;
  proxy.setWorld(&world);
  proxy.setRadius(0.03);
  auto device = [](int i) {
    double a = 0.002 * i, x = 0.25 * std::cos(a), y = 0.25 * std::sin(a);
    return cVec3(x, y, bumpsHeight(x, y) + 0.03 - 0.005);
  };
  const cVec3 start = device(0);
  proxy.initialize(cVec3(start.x, start.y, 0.2));
  for (int i = 1; i <= 100; ++i) proxy.computeForces(cVec3(start.x, start.y, 0.2 + (start.z - 0.2) * i / 100.0));
  for (int i = 0; i < ticks; ++i) {
    proxy.computeForces(device(i));
    tick(i, proxy);
  }
}

#endif
