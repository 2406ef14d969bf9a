// The scene kit's costs: building a 100k-triangle mesh with its normals,
// publishing and copying a frame (the only moments the haptics and render
// threads share the scene mutex), and rendering a 100k-triangle scene with
// one shadow-casting spot light offscreen under Xvfb's software GL (frames
// per second, and heap allocations per frame counted by replacing operator
// new in this program), and the renderer's own cost per object in a frame
// of a thousand small objects.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "kit/scene/GlContext.h"
#include "scene/Scene.h"

#include "support/CountingNew.h"

namespace {

// A height-field grid of 2 x 224 x 224 = 100 352 triangles, as the
// terrain scene builds it.
void buildGrid(cTriMesh &m) {
  const int n = 225;
  m.m_vertices->reserve(size_t(n) * n);
  m.m_triangles->reserve(size_t(n - 1) * (n - 1) * 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      uint32_t v = m.newVertex(j / double(n) - 0.5, i / double(n) - 0.5, 0.02 * std::sin(i * 0.3) * std::cos(j * 0.2));
      m.m_vertices->setTexCoord(v, j / double(n), i / double(n));
    }
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      uint32_t a = uint32_t(i * n + j);
      m.newTriangle(a, a + 1, a + n);
      m.newTriangle(a + n, a + 1, a + n + 1);
    }
}

// The first build in a process touches fresh pages; in a virtual machine
// the page faults can cost more than the kit's work. Measured once, before
// the allocator is told to keep freed memory, and shown as a counter; the
// timed loop then measures the kit's own work.
double firstBuildMs() {
  static const double ms = [] {
    auto t0 = std::chrono::steady_clock::now();
    cTriMesh m;
    buildGrid(m);
    m.computeAllNormals();
    double r = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return r;
  }();
  return ms;
}

void BM_MeshBuildAndNormals100k(benchmark::State &state) {
  double first = firstBuildMs();
  for (auto _ : state) {
    cTriMesh m;
    buildGrid(m);
    m.computeAllNormals();
    benchmark::DoNotOptimize(m.m_vertices->m_normal.data());
  }
  cTriMesh m;
  buildGrid(m);
  state.counters["triangles"] = double(m.getNumTriangles());
  state.counters["first_build_ms"] = first;
}
BENCHMARK(BM_MeshBuildAndNormals100k)->Unit(benchmark::kMillisecond);

void BM_NormalsOnly100k(benchmark::State &state) {
  cTriMesh m;
  buildGrid(m);
  for (auto _ : state) {
    m.computeAllNormals();
    benchmark::DoNotOptimize(m.m_vertices->m_normal.data());
  }
}
BENCHMARK(BM_NormalsOnly100k)->Unit(benchmark::kMillisecond);

// The haptics thread's publication and the renderer's copy for a scene of
// 200 objects: both hold the scene mutex for this long.
void BM_PublishAndCopyFrame200(benchmark::State &state) {
  cWorld world;
  for (int i = 0; i < 20; ++i) {
    auto *root = new cSceneObject;
    world.addChild(root);
    for (int k = 0; k < 9; ++k) root->addChild(new cSphereShape(0.01));
  }
  std::vector<cFrameItem> frame;
  world.copyFrame(frame);
  long before = allocations.load();
  for (auto _ : state) {
    world.publishPoses();
    world.copyFrame(frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_PublishAndCopyFrame200)->Unit(benchmark::kMicrosecond);

void BM_ShadowScene100k(benchmark::State &state) {
  GlContext &gl = GlContext::Get();
  if (!gl.Ok()) {
    state.SkipWithError(gl.Error().c_str());
    return;
  }
  const int w = 640, h = 480;
  Offscreen target(w, h);
  cWorld world;
  world.setBackgroundColor(0.1f, 0.1f, 0.1f);
  auto *camera = new cCamera(&world);
  camera->set(cVec3(1.2, 0, 0.9), cVec3(), cVec3(0, 0, 1));
  auto *terrain = new cTriMesh;
  buildGrid(*terrain);
  terrain->computeAllNormals();
  terrain->m_material = cMaterial::create();
  terrain->m_material->setColorf(0.8f, 0.7f, 0.5f);
  world.addChild(terrain);
  auto *ball = new cSphereShape(0.1);
  ball->setLocalPos(0, 0, 0.3);
  world.addChild(ball);
  auto *spot = new cSpotLight(&world);
  spot->setLocalPos(0.5, 0.5, 1.5);
  spot->setDir(-0.5, -0.5, -1.5);
  spot->setCutOffAngleDeg(40);
  spot->setShadowMapEnabled(state.range(0) != 0);
  spot->setShadowMapProperties(0.05, 5);
  spot->setShadowMapSize(1024, 1024);
  world.updateShadowMaps();
  camera->renderView(w, h);  // first frame: uploads and programs
  glFinish();
  long before = allocations.load();
  for (auto _ : state) {
    world.updateShadowMaps();
    camera->renderView(w, h);
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}
// Argument: shadow map on (1) or off (0).
BENCHMARK(BM_ShadowScene100k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The renderer's own cost per object: 1000 small boxes, each with a
// material of its own, in a small view (the rasteriser has little to do),
// one directional light, no shadow map.
void BM_ManyObjects1000(benchmark::State &state) {
  GlContext &gl = GlContext::Get();
  if (!gl.Ok()) {
    state.SkipWithError(gl.Error().c_str());
    return;
  }
  const int w = 64, h = 48;
  Offscreen target(w, h);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(3, 0, 0), cVec3(), cVec3(0, 0, 1));
  auto *light = new cDirectionalLight(&world);
  light->setDir(-1, -0.5, -0.5);
  for (int i = 0; i < 1000; ++i) {
    auto *box = new cBoxShape(0.02, 0.02, 0.02);
    box->setLocalPos(0, (i % 40) * 0.05 - 1, (i / 40) * 0.05 - 0.6);
    box->m_material = cMaterial::create();
    box->m_material->setColorf(float(i % 7) / 7, 0.5f, 0.5f);
    world.addChild(box);
  }
  camera->renderView(w, h);
  glFinish();
  long before = allocations.load();
  for (auto _ : state) {
    camera->renderView(w, h);
    glFinish();
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_ManyObjects1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
