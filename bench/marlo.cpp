// Marlo's haptic step, task by task, with two in-process simulated gripper
// devices (no communication delay) holding a body lifted between their
// fingers: the time of one step (median and 99th percentile over every
// step measured) and the heap allocations it makes. Then the rate the
// haptics thread keeps while the view is drawn (Mesa under a private Xvfb),
// with and without the 4096 x 4096 shadow map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "CApplication.h"
#include "kit/scene/GlContext.h"
#include "demos/marlo/SimGripper.h"
#include "support/CountingNew.h"

namespace {

// Where each tool takes hold of the task's body: the body, the point of
// the body (in its frame) between the fingers, the body's half width
// across the fingers and the turn of the hand about z.
struct Hold {
  size_t body0, body1;
  cVec3 at0, at1;
  double halfWidth;
  double turn;  // rad about z
};

double lerp(double a, double b, double t) { return a + (b - a) * cClamp(t, 0.0, 1.0); }

template <typename Task>
void TaskStep(benchmark::State &state, Hold hold) {
  constexpr double kStep = 0.001;
  cClock::setFixedStep(kStep);
  auto d0 = std::make_shared<SimGripper>(), d1 = std::make_shared<SimGripper>();
  d0->place(cVec3(0.0, -0.06, 0.15), 1.0);
  d1->place(cVec3(0.0, 0.06, 0.15), 1.0);
  Task task(MARLO_RESOURCE_ROOT, 2, d0, d1);
  task.init();
  for (int i = 0; i < 1000; ++i) task.updateHaptics();  // the bodies settle

  // Open above the holds, down, closed onto the body, lifted 10 mm.
  std::shared_ptr<SimGripper> devices[2] = {d0, d1};
  cVec3 target[2];
  const cRot3 turn = cRot3::axisAngle(cVec3(0, 0, 1), hold.turn);
  const size_t bodies[2] = {hold.body0, hold.body1};
  const cVec3 at[2] = {hold.at0, hold.at1};
  for (int k = 0; k < 2; ++k) {
    const cODEGenericBody *b = task.getBody(bodies[k]);
    target[k] = b->getLocalPos() + b->getLocalRot() * at[k];
    devices[k]->turn(turn);
  }
  const double open = 1.0;
  const double closed = 2 * std::asin((hold.halfWidth + task.m_toolRadius - 0.003) / 0.04);
  for (int i = 0; i < 1500; ++i) {
    const double t = i / 1500.0;
    for (int k = 0; k < 2; ++k) {
      cVec3 p = target[k];
      p.z += lerp(0.04, 0.0, t / 0.3) + lerp(0.0, 0.01, (t - 0.7) / 0.3);
      devices[k]->place(p, lerp(open, closed, (t - 0.35) / 0.3));
    }
    task.updateHaptics();
  }

  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(state.max_iterations));
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    task.updateHaptics();
    const auto t1 = std::chrono::steady_clock::now();
    allocs += allocations.load(std::memory_order_relaxed) - before;
    if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  const auto pick = [&](double q) { return samples.empty() ? 0.0 : samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  state.counters["median_us"] = pick(0.5);
  state.counters["p99_us"] = pick(0.99);
  state.counters["allocs/step"] = benchmark::Counter(double(allocs) / double(state.iterations()));
  int contacts = 0;
  for (cToolGripper *tool : task.m_tools)
    for (int p = 0; p < 2; ++p) contacts += tool->getHapticPoint(p)->getNumCollisionEvents();
  state.counters["contacts"] = contacts;
  double lift = 0;
  for (size_t b : bodies) lift = std::max(lift, task.getBody(b)->getLocalPos().z);
  state.counters["body_z_mm"] = 1000 * lift;
  cClock::setFixedStep(0);
}

// Tasks 1 and 2: each tool holds a body of its own; task 3: both hold the
// bar near its ends; task 4: both hold the ring's tube, across it.
void Task1Cubes(benchmark::State &s) { TaskStep<cDemo1>(s, {0, 2, {}, {}, 0.01, 0}); }
void Task2Spheres(benchmark::State &s) { TaskStep<cDemo2>(s, {0, 2, {}, {}, 0.012, 0}); }
void Task3Bar(benchmark::State &s) { TaskStep<cDemo3>(s, {0, 0, {-0.02, 0, 0}, {0.02, 0, 0}, 0.0085, 0}); }
void Task4Ring(benchmark::State &s) {
  TaskStep<cDemo4>(s, {0, 0, {0.025, 0, 0}, {-0.025, 0, 0}, 0.01, C_PI / 2});
}

// The haptics thread runs task 1 with both hands holding cubes while this
// thread draws 640 x 480 frames of it.
void HapticRateWhileDrawing(benchmark::State &state) {
  const bool shadows = state.range(0) != 0;
  GlContext &gl = GlContext::Get();
  if (!gl.Ok()) {
    state.SkipWithError(gl.Error().c_str());
    return;
  }
  Offscreen target(640, 480);
  auto d0 = std::make_shared<SimGripper>(), d1 = std::make_shared<SimGripper>();
  cDeviceHandler::setExtraDevices({d0, d1});
  cApplication app(MARLO_RESOURCE_ROOT, false);
  cDeviceHandler::setExtraDevices({});
  cDemo1 *task = app.m_demo1;
  // Hands closed on the first and last cube once they rest.
  for (int i = 0; i < 1000; ++i) task->updateHaptics();
  const cVec3 c0 = task->getBody(0)->getLocalPos(), c2 = task->getBody(2)->getLocalPos();
  d0->place(c0 + cVec3(0, 0, 0.03), 1.0);
  d1->place(c2 + cVec3(0, 0, 0.03), 1.0);
  for (int i = 0; i < 10; ++i) task->updateHaptics();
  d0->place(c0, 1.0);
  d1->place(c2, 1.0);
  for (int i = 0; i < 10; ++i) task->updateHaptics();
  d0->place(c0, 0.3);
  d1->place(c2, 0.3);
  task->m_world->setUseShadowCasting(shadows);
  app.updateGraphics(640, 480);  // GL objects made before timing
  glFinish();

  app.start();
  app.waitForSteps(1000, 30);
  const unsigned long long steps0 = app.getNumSteps();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    app.updateGraphics(640, 480);
    glFinish();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const unsigned long long steps = app.getNumSteps() - steps0;
  app.stopHaptics();
  state.counters["haptic_kHz"] = seconds > 0 ? steps / seconds / 1000 : 0;
  state.counters["frames_per_s"] = seconds > 0 ? state.iterations() / seconds : 0;
}

}  // namespace

BENCHMARK(HapticRateWhileDrawing)->Arg(0)->Arg(1)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Task1Cubes)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Task2Spheres)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Task3Bar)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Task4Ring)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
