// Talvana's haptic tick, scene by scene, with two in-process devices (no
// communication delay) held in contact at the scene's heaviest moment: the
// time of one update (mean, median and worst tick) and the heap allocations
// it makes. A scene whose devices do not reach contact is not measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>
#include <vector>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "CDemo5.h"
#include "CDemo6.h"
#include "kit/haptics/FakeDevice.h"
#include "support/CountingNew.h"

std::string ResourceRoot = TALVANA_RESOURCE_ROOT;

namespace {

// Where the two devices press, in world coordinates, and the side they come
// from.
struct Press {
  cVec3 at0, at1;
  cVec3 approach = cVec3(0, 0, 1);
};

// A tool is in contact when its proxy rests on a surface of the scene.
bool toolTouches(const cToolCursor *tool) {
  return tool && tool->getHapticPoint(0)->getNumCollisionEvents() > 0;
}

// The device position that puts `tool` at `at`.
cVec3 devicePosFor(const cToolCursor *tool, const cVec3 &at) {
  return tool->getGlobalRot().transpose() * (at - tool->getGlobalPos()) / tool->getWorkspaceScaleFactor();
}

template <typename Scene>
struct Rig {
  cWorld world;
  cTriMesh *holder = new cTriMesh();
  cCamera *camera = new cCamera(&world);
  cSpotLight *spot = new cSpotLight(&world);
  std::shared_ptr<FakeDevice> d[2] = {std::make_shared<FakeDevice>(), std::make_shared<FakeDevice>()};
  Scene scene;

  bool build() {
    world.addChild(holder);
    world.addChild(camera);
    scene.init(&world, holder, d[0], d[1], 2, camera, nullptr, nullptr, spot, nullptr);
    return scene.setup(0) == 0;
  }
  // The device position that brings device i's tool, or cursor, to `at`.
  cVec3 devicePos(int i, const cVec3 &at) {
    if (const cToolCursor *tool = scene.getTool(i)) return devicePosFor(tool, at);
    // Scene 4 places its cursors itself: c = s p - (0.07, 0, 0.3).
    const double s = 0.8 / d[i]->getSpec().m_workspaceRadius;
    return cVec3((at.x + 0.07) / s, at.y / s, (at.z + 0.3) / s);
  }
};

// Both devices in contact as the scene defines it: each tool on a surface;
// in scene 4 each cursor pressing membrane nodes (a force while the cursor
// is above the floor spring); in scene 5 each tool on a box.
template <typename Scene>
bool bothInContact(Rig<Scene> &rig) {
  for (int i = 0; i < 2; ++i) {
    if constexpr (std::is_same<Scene, cDemo4>::value) {
      if (rig.d[i]->force == cVec3()) return false;
    } else if constexpr (std::is_same<Scene, cDemo5>::value) {
      const cContactPoint *p = rig.scene.getTool(i)->getHapticPoint(0);
      if (p->getNumCollisionEvents() < 1) return false;
      const cODEGenericBody *body = rig.scene.getOdeWorld()->findBody(p->getCollisionEvent(0).m_object);
      if (!body || !body->isDynamic()) return false;
    } else {
      if (!toolTouches(rig.scene.getTool(i))) return false;
    }
  }
  return true;
}

template <typename Scene>
void SceneTick(benchmark::State &state, Press press) {
  cClock::setFixedStep(0.0005);
  Rig<Scene> rig;
  if (!rig.build()) {
    state.SkipWithError("scene setup failed (resources missing?)");
    cClock::setFixedStep(0);
    return;
  }
  if constexpr (std::is_same<Scene, cDemo5>::value) {
    // The boxes fall onto the floor first; the tools then press on the
    // tops of the blue and the green box, wherever they came to rest.
    for (int i = 0; i < 1000; ++i) rig.scene.stepBodies(0.001);
    press.at0 = rig.scene.getBody(2)->getLocalPos() + cVec3(0, 0, 0.09);
    press.at1 = rig.scene.getBody(1)->getLocalPos() + cVec3(0, 0, 0.09);
  }
  rig.world.computeGlobalPositions(cVec3(), cRot3());
  // Approach from outside, so that the proxies come to rest on the
  // surfaces, then hold the devices pressed in.
  for (int i = 0; i <= 400; ++i) {
    const cVec3 lift = press.approach * (0.2 * std::max(0.0, 1 - i / 200.0));
    rig.d[0]->pos = rig.devicePos(0, press.at0 + lift);
    rig.d[1]->pos = rig.devicePos(1, press.at1 + lift);
    if (i == 0) rig.scene.reset(0);
    rig.scene.update(0);
  }
  if (!bothInContact(rig)) {
    state.SkipWithError("the devices are not in contact with the scene");
    cClock::setFixedStep(0);
    return;
  }
  // Each tick's own duration, for the median and the worst tick.
  std::vector<double> ticks(static_cast<size_t>(state.max_iterations));
  long allocs = 0, contact = 0;
  size_t k = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    rig.scene.update(0);
    ticks[k++] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    allocs += allocations.load(std::memory_order_relaxed) - before;
    contact += rig.d[0]->force != cVec3() && rig.d[1]->force != cVec3();
  }
  const double n = double(state.iterations());
  ticks.resize(k);
  std::nth_element(ticks.begin(), ticks.begin() + k / 2, ticks.end());
  state.counters["median_us"] = ticks[k / 2];
  state.counters["worst_us"] = *std::max_element(ticks.begin(), ticks.end());
  state.counters["allocs/tick"] = benchmark::Counter(double(allocs) / n);
  // Share of the measured ticks on which both devices felt a force.
  state.counters["contact"] = benchmark::Counter(double(contact) / n);
  state.counters["force0"] = rig.d[0]->force.length();
  state.counters["force1"] = rig.d[1]->force.length();
  cClock::setFixedStep(0);
}

void Scene1Terrain(benchmark::State &s) { SceneTick<cDemo1>(s, {{0, 0, 0.02}, {0.05, 0.05, 0.02}}); }
void Scene2Textures(benchmark::State &s) { SceneTick<cDemo2>(s, {{-0.45, 0.45, -0.01}, {0.45, -0.45, -0.01}}); }
// Both tools paint on the canvas, which faces +x.
void Scene3Painting(benchmark::State &s) { SceneTick<cDemo3>(s, {{-0.105, 0.6, 0}, {-0.105, 0.5, 0.1}, {1, 0, 0}}); }
// Both cursors pressed into the sheet from above, apart from each other.
void Scene4Membrane(benchmark::State &s) { SceneTick<cDemo4>(s, {{0, 0.02, 0.05}, {0.2, -0.23, 0.05}}); }
// The tools on two boxes (placed once the boxes have settled).
void Scene5Bodies(benchmark::State &s) { SceneTick<cDemo5>(s, {}); }
// One tool on the magnetic sphere, the other on the vibrating one.
void Scene6Tactile(benchmark::State &s) { SceneTick<cDemo6>(s, {{0, -0.5, 0.39}, {0, 0, -0.11}}); }

}  // namespace

BENCHMARK(Scene1Terrain);
BENCHMARK(Scene2Textures);
BENCHMARK(Scene3Painting);
BENCHMARK(Scene4Membrane);
BENCHMARK(Scene5Bodies);
BENCHMARK(Scene6Tactile);
BENCHMARK_MAIN();
