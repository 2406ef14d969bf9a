// The kit's haptic tick: the finger proxy on scene 1's terrain (a height
// map of the demo's size, scaled as the scene scales it, proxy radius 0.03)
// while sliding and on a grazing jump across it, against the shapes, and a
// whole cursor-tool tick on a fake device; how the cost grows with the
// proxy's radius over the edge length and with the triangle count. Each
// reports the heap allocations per tick (counted by replacing operator
// new) and the median and worst tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "haptics/Haptics.h"
#include "kit/haptics/FakeDevice.h"
#include "scene/Builders.h"
#include "scene/World.h"
#include "tools/resgen/noise.h"

#include "support/CountingNew.h"

namespace {

// Scene 1's height-map image "micro.png" (192 x 192) is drawn by the
// resource generator; the same field is drawn here, at any size. The grey
// level the scene reads is (r + g + b) x 0.33333 of a grey pixel.
uint8_t microGrey(const resgen::MicroTerrain &field, int x, int y, int n) {
  return static_cast<uint8_t>(static_cast<int>(3 * field.grey(x, y, n) * 0.33333));
}

// Scene 1's terrain built as the scene builds it from an n x n image:
// n = 192 is the demo's own; other sizes draw the same field more or less
// finely. Scaled to a largest extent of 1.5.
cTriMesh *terrain(int n) {
  auto *m = new cTriMesh();
  const int w = n, h = n;
  const resgen::MicroTerrain field;
  double s = 1.0 / std::max(w, h), x0 = w * 0.5 * s, y0 = h * 0.5 * s;
  m->m_vertices->reserve(size_t(w) * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) m->newVertex(j * s - x0, i * s - y0, microGrey(field, j, i, n) / 255.0 * 0.1);
  m->m_triangles->reserve(size_t(2) * (w - 1) * (h - 1));
  for (int c = 0; c + 1 < w; ++c)
    for (int i = 0; i + 1 < h; ++i) {
      uint32_t a = i * w + c;
      m->newTriangle(a, a + 1, a + w);
      m->newTriangle(a + w, a + 1, a + w + 1);
    }
  m->computeAllNormals();
  m->computeBoundaryBox();
  cVec3 ext = m->getBoundaryMax() - m->getBoundaryMin();
  m->scale(1.5 / std::max({ext.x, ext.y, ext.z}));
  m->computeBoundaryBox();
  return m;
}

// A flat n x n grid of side `size` (2 n^2 triangles).
cTriMesh *grid(int n, double size) {
  auto *m = new cTriMesh();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m->newVertex(size * (double(i) / n - 0.5), size * (double(j) / n - 0.5), 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint32_t a = j * (n + 1) + i;
      m->newTriangle(a, a + 1, a + n + 2);
      m->newTriangle(a, a + n + 2, a + n + 1);
    }
  m->computeAllNormals();
  return m;
}

struct Timing {
  std::vector<double> ticks;
  explicit Timing(size_t n) { ticks.reserve(n); }
  void report(benchmark::State &state, long allocs) {
    state.counters["allocs_per_tick"] = double(allocs) / double(state.iterations());
    if (ticks.empty()) return;
    std::sort(ticks.begin(), ticks.end());
    state.counters["median_us"] = ticks[ticks.size() / 2] * 1e6;
    state.counters["worst_us"] = ticks.back() * 1e6;
  }
};

using Clock = std::chrono::steady_clock;

// Runs `tick(i)` once per iteration, timing each.
template <typename F>
void timed(benchmark::State &state, F tick) {
  Timing t(1 << 20);
  long before = allocations.load();
  long i = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    tick(i++);
    auto b = Clock::now();
    if (t.ticks.size() < t.ticks.capacity()) t.ticks.push_back(std::chrono::duration<double>(b - a).count());
  }
  long allocs = allocations.load() - before;
  t.report(state, allocs);
}

struct TerrainScene {
  cWorld world;
  cTriMesh *mesh;
  cProxyAlgorithm proxy;
  explicit TerrainScene(int size) {
    mesh = terrain(size);
    cCreateAABBCollisionDetector(mesh, 1.01 * 0.03);
    mesh->setStiffness(1000);
    world.addChild(mesh);
    world.computeGlobalPositions();
    proxy.setWorld(&world);
    proxy.setRadius(0.03);
  }
};

// Sliding: the device circles the terrain's middle at 0.3 m/s (1 ms ticks,
// one turn in 6283 ticks), the tool's sphere pressed 5 mm into the surface
// below it (the path is worked out before timing).
void BM_TerrainSliding(benchmark::State &state) {
  TerrainScene s(int(state.range(0)));
  const cAABBTree &tree = *cFindHapticData(s.mesh)->tree;
  const int turn = 6283;
  std::vector<cVec3> path(turn);
  for (int i = 0; i < turn; ++i) {
    double a = 0.001 * i, x = 0.3 * std::cos(a), y = 0.3 * std::sin(a);
    cSweepHit down;
    double z = tree.sweep(cVec3(x, y, 1), cVec3(0, 0, -2), 0, 0, cSides{}, 1, down) ? 1 - 2 * down.t : 0;
    path[i].set(x, y, z + 0.03 - 0.005);
  }
  s.proxy.initialize(cVec3(path[0].x, path[0].y, 0.5));
  for (int i = 1; i <= 200; ++i) s.proxy.computeForces(cVec3(path[0].x, path[0].y, 0.5 + (path[0].z - 0.5) * i / 200.0));
  timed(state, [&](long i) { s.proxy.computeForces(path[size_t(i % turn)]); });
  state.counters["triangles"] = double(s.mesh->getNumTriangles());
}
BENCHMARK(BM_TerrainSliding)->Arg(128)->Arg(192)->Arg(256);

// A grazing jump: every tick the device jumps across the whole terrain
// (inside the tree's inflated boxes but clear of the proxy's reach),
// from one corner to the other, just above it (a long sweep that nearly
// touches everything) or into it (the sweep stops at the first hit).
void BM_TerrainGrazingJump(benchmark::State &state) {
  TerrainScene s(int(state.range(0)));
  // Touched from both sides: every other jump starts in the terrain and
  // stops where it starts, as these figures have always measured. (From
  // the front alone, the default, such a jump would rise out through the
  // whole terrain, a path no device travels in one tick.)
  s.mesh->m_material->setHapticTriangleSides(true, true);
  const bool into = state.range(1) != 0;
  const double top = s.mesh->getBoundaryMax().z;
  cVec3 a(-0.74, -0.74, top + 0.0302), b(0.74, 0.74, into ? 0.0 : top + 0.0302);
  timed(state, [&](long i) {
    s.proxy.initialize((i & 1) ? b : a);
    s.proxy.computeForces((i & 1) ? a : b);
  });
}
BENCHMARK(BM_TerrainGrazingJump)->Args({192, 0})->Args({192, 1})->Args({256, 0})->Args({256, 1});

// Against the shapes: sliding on a sphere and on a box.
void BM_Shapes(benchmark::State &state) {
  cWorld world;
  cSceneObject *o = state.range(0) == 0 ? static_cast<cSceneObject *>(new cSphereShape(0.3))
                                          : static_cast<cSceneObject *>(new cBoxShape(0.6, 0.6, 0.6));
  o->setStiffness(1000);
  world.addChild(o);
  world.computeGlobalPositions();
  cProxyAlgorithm p;
  p.setWorld(&world);
  p.setRadius(0.03);
  p.initialize(cVec3(1, 0, 0.1));
  for (int i = 0; i < 100; ++i) p.computeForces(cVec3(1 - 0.72 * i / 100.0, 0, 0.1));
  timed(state, [&](long i) {
    double a = 0.001 * i;
    p.computeForces(cVec3(0.28 * std::cos(a), 0.28 * std::sin(a), 0.1));
  });
}
BENCHMARK(BM_Shapes)->Arg(0)->Arg(1);

// Growth with the proxy's radius over the edge length (a 256 x 256 grid of
// side 1, edge 1/256; radius = ratio x edge).
void BM_RadiusOverEdge(benchmark::State &state) {
  cWorld world;
  const int n = 256;
  cTriMesh *m = grid(n, 1.0);
  const double r = double(state.range(0)) / n;
  cCreateAABBCollisionDetector(m, r);
  m->setStiffness(1000);
  world.addChild(m);
  world.computeGlobalPositions();
  cProxyAlgorithm p;
  p.setWorld(&world);
  p.setRadius(r);
  p.initialize(cVec3(0.2, 0, 0.5));
  for (int i = 0; i < 100; ++i) p.computeForces(cVec3(0.2, 0, 0.5 - (0.5 + 0.5 * r) * i / 100.0));
  timed(state, [&](long i) {
    double a = 0.001 * i;
    p.computeForces(cVec3(0.2 * std::cos(a), 0.2 * std::sin(a), -0.5 * r));
  });
  state.counters["radius_over_edge"] = double(state.range(0));
}
BENCHMARK(BM_RadiusOverEdge)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// Growth with the triangle count at a fixed radius over edge of 2.
void BM_Triangles(benchmark::State &state) {
  cWorld world;
  const int n = int(state.range(0));
  cTriMesh *m = grid(n, 1.0);
  const double r = 2.0 / n;
  cCreateAABBCollisionDetector(m, r);
  m->setStiffness(1000);
  world.addChild(m);
  world.computeGlobalPositions();
  cProxyAlgorithm p;
  p.setWorld(&world);
  p.setRadius(r);
  p.initialize(cVec3(0.2, 0, 0.5));
  for (int i = 0; i < 100; ++i) p.computeForces(cVec3(0.2, 0, 0.5 - (0.5 + 0.5 * r) * i / 100.0));
  timed(state, [&](long i) {
    double a = 0.001 * i;
    p.computeForces(cVec3(0.2 * std::cos(a), 0.2 * std::sin(a), -0.5 * r));
  });
  state.counters["triangles"] = double(m->getNumTriangles());
}
BENCHMARK(BM_Triangles)->Arg(23)->Arg(72)->Arg(224)->Arg(708);

// One whole cursor-tool tick as a scene runs it (device read, proxy,
// effects, force out) on the terrain with a magnet sphere beside it.
void BM_ToolTick(benchmark::State &state) {
  TerrainScene s(256);
  auto *sphere = new cSphereShape(0.2);
  sphere->setLocalPos(0, 0, 0.5);
  sphere->setStiffness(500);
  sphere->m_material->setMagnetMaxForce(2);
  sphere->m_material->setMagnetMaxDistance(0.1);
  cAddEffect<cSurfaceEffect>(sphere);
  cAddEffect<cMagnetEffect>(sphere);
  s.world.addChild(sphere);
  auto device = std::make_shared<FakeDevice>();
  auto *tool = new cToolCursor(&s.world);
  s.world.addChild(tool);
  tool->setHapticDevice(device);
  tool->setWorkspaceRadius(1.0);
  tool->setRadius(0.03);
  device->pos.set(0.03, 0, 0.05);
  tool->start();
  timed(state, [&](long i) {
    double a = 0.001 * i;
    device->pos.set(0.03 * std::cos(a), 0.03 * std::sin(a), 0.0);
    s.world.computeGlobalPositions();
    tool->updateFromDevice();
    tool->computeInteractionForces();
    tool->applyToDevice();
  });
}
BENCHMARK(BM_ToolTick);

}  // namespace

BENCHMARK_MAIN();
