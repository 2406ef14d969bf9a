// The desk's force loop: cost and heap allocations of each haptic scene's
// force function on a simulated seven-axis device, and of whole loop passes
// (sliders, and the base scene) counted while the loop runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "ForceLoop.h"
#include "Scenes.h"
#include "tkl.h"

namespace {
// Atomic because the force loop allocates on its own thread while the benchmark thread reads the
// total; relaxed increments suffice, as the count guards no other data.
std::atomic<long> allocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so an empty request asks for one byte and null then means failure
  // alone.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwarding to the scalar form counts an array once.
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct Sim {
  TKL d;
  Sim() {
    d.Simulate(104);
    int32_t enc[8];
    d.GetRawEnc(enc);
    d.Preset(enc, 0xFF);
    d.SetFrcEnabled(true);
  }
};

void Scene(benchmark::State &state, ForceLoop::SceneFn fn) {
  Sim s;
  double f[7];
  fn(&s.d, f);  // first-use work stays out of the count
  const long before = allocations.load();
  for (auto _ : state) {
    fn(&s.d, f);
    benchmark::DoNotOptimize(f);
  }
  state.counters["allocs_per_cycle"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
void BM_BaseScene(benchmark::State &s) { Scene(s, renderBaseHaptics); }
void BM_WristScene(benchmark::State &s) { Scene(s, renderWristHaptics); }
void BM_GripperScene(benchmark::State &s) { Scene(s, renderGripperHaptics); }

// Passes of the running loop: each iteration waits for 1000 passes.
void Loop(benchmark::State &state, uint8_t flags) {
  Sim s;
  ForceLoop loop;
  loop.inputs.forceGroup = true;
  loop.inputs.force[0] = 500;
  loop.inputs.flags = flags;
  {
    // The inner scope releases the render lock before Start, so the loop never starts with this
    // thread holding it.
    std::lock_guard<std::recursive_mutex> hold(loop.RenderLock());
    loop.SetScene(renderBaseHaptics);
  }
  loop.Start(&s.d);
  while (loop.Passes() < 100) std::this_thread::yield();
  // By now 100 passes have run, which keeps start-up allocations out of the ratio.
  const long before = allocations.load();
  const uint64_t first = loop.Passes();
  for (auto _ : state) {
    // The target is relative to the current count, and the loop runs on while this thread yields,
    // so an iteration may overshoot. The ratio therefore divides by the passes really made: 1003
    // passes in one iteration count as 1003, not 1000.
    const uint64_t until = loop.Passes() + 1000;
    while (loop.Passes() < until) std::this_thread::yield();
  }
  // Both totals are read before Stop, so shutting the loop down adds nothing to them. Allocations
  // come first here as they did at the start, which keeps the two windows nearly equal.
  const long allocs = allocations.load() - before;
  const uint64_t passes = loop.Passes() - first;
  loop.Stop();
  state.counters["allocs_per_pass"] = static_cast<double>(allocs) / static_cast<double>(passes);
  state.counters["passes"] = static_cast<double>(passes);
}
// Scene and slider force are set up alike in both runs; the flag alone differs.
void BM_LoopSliders(benchmark::State &s) { Loop(s, ForceLoop::kSensorsTab); }
void BM_LoopBaseScene(benchmark::State &s) { Loop(s, ForceLoop::kSceneTab); }

}  // namespace

BENCHMARK(BM_BaseScene);
BENCHMARK(BM_WristScene);
BENCHMARK(BM_GripperScene);
BENCHMARK(BM_LoopSliders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopBaseScene)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
