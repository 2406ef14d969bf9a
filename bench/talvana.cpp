// Talvana's haptic tick, scene by scene, with two in-process devices (no
// communication delay) held in contact at the scene's heaviest moment: the
// time of one update and the heap allocations it makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "CDemo5.h"
#include "CDemo6.h"
#include "kit/haptics/FakeDevice.h"

std::string ResourceRoot = TALVANA_RESOURCE_ROOT;

namespace {
std::atomic<long> allocations{0};
}

// GCC cannot see that these replacements pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Tool-space contact points of the two devices, per scene.
struct Contact {
  cVec3 tool0, tool1;
  cVec3 approach = cVec3(0, 0, 1);  // side the proxies come from
};

template <typename Scene>
void SceneTick(benchmark::State &state, Contact contact, bool membrane = false) {
  cClock::setFixedStep(0.0005);
  cWorld world;
  auto *holder = new cTriMesh();
  world.addChild(holder);
  auto *camera = new cCamera(&world);
  world.addChild(camera);
  auto *spot = new cSpotLight(&world);
  auto d0 = std::make_shared<FakeDevice>(), d1 = std::make_shared<FakeDevice>();
  Scene scene;
  scene.init(&world, holder, d0, d1, 2, camera, nullptr, nullptr, spot, nullptr);
  if (scene.setup(0) != 0) {
    state.SkipWithError("scene setup failed (resources missing?)");
    return;
  }
  // Device positions: the tool space scaled back, or the membrane's own map.
  const double scale = membrane ? 8.0 : (scene.getTool(0) ? scene.getTool(0)->getWorkspaceScaleFactor() : 1.0);
  auto devicePos = [&](const cVec3 &t) {
    return membrane ? cVec3((t.x + 0.07) / scale, t.y / scale, (t.z + 0.3) / scale) : t / scale;
  };
  // Let the bodies of scene 5 settle first.
  if constexpr (std::is_same<Scene, cDemo5>::value) {
    for (int i = 0; i < 1000; ++i) scene.stepBodies(0.001);
  }
  // Approach from outside so that the proxies rest on the surfaces.
  for (int i = 0; i <= 200; ++i) {
    const cVec3 lift = contact.approach * (0.2 * (1 - i / 200.0));
    d0->pos = devicePos(contact.tool0 + lift);
    d1->pos = devicePos(contact.tool1 + lift);
    if (i == 0) scene.reset(0);
    scene.update(0);
  }
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    scene.update(0);
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs/tick"] = benchmark::Counter(double(allocs) / double(state.iterations()));
  state.counters["force0"] = d0->force.length();
  cClock::setFixedStep(0);
}

void Scene1Terrain(benchmark::State &s) { SceneTick<cDemo1>(s, {{0, 0, 0.02}, {0.05, 0.05, 0.02}}); }
void Scene2Textures(benchmark::State &s) { SceneTick<cDemo2>(s, {{-0.45, 0.45, -0.01}, {0.45, -0.45, -0.01}}); }
void Scene3Painting(benchmark::State &s) { SceneTick<cDemo3>(s, {{-0.105, 0.6, 0}, {-0.105, 0.5, 0.1}, {1, 0, 0}}); }
void Scene4Membrane(benchmark::State &s) { SceneTick<cDemo4>(s, {{0, 0, 0.08}, {0.1, 0.1, 0.08}}, true); }
void Scene5Bodies(benchmark::State &s) { SceneTick<cDemo5>(s, {{0, 0, 0.19}, {0, 0.4, 0.19}}); }
void Scene6Tactile(benchmark::State &s) { SceneTick<cDemo6>(s, {{0, -0.5, 0.39}, {0, 0.5, 0.1}}); }

}  // namespace

BENCHMARK(Scene1Terrain);
BENCHMARK(Scene2Textures);
BENCHMARK(Scene3Painting);
BENCHMARK(Scene4Membrane);
BENCHMARK(Scene5Bodies);
BENCHMARK(Scene6Tactile);
BENCHMARK_MAIN();
