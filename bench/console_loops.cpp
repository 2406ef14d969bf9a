// The loops of the console examples and of the robotic tools' status loop,
// run through their seam on simulated devices without a communication
// delay: cost of one pass (one force or torque command) and heap
// allocations per pass, counted by replacing operator new in this program.
// A pass that prints a status line is counted with the others.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "haptic/core/tklITKL.h"
#include "haptic/transports/tklCom.h"
#include "tkl.h"
#include "tklc.h"
#include "tools/console/Floating.h"
#include "tools/jacobian/jacobian.h"
#include "tools/viscosity/viscosity.h"
#include "tools/wrist/wrist.h"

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

constexpr int kStatusLines = 3;  // measured: from the first status line to the fourth

// A console that shows nothing and allocates nothing: it counts the passes
// and allocations from the first status line to the last, then quits.
// Passes are exchanges with the controller (one command per pass). A body
// that shows the communication rate restarts the transport's exchange count
// at every status line; its passes are then the rate it prints times the
// interval the rate was measured over.
class MeasuringConsole : public tools::Console {
 public:
  tklCom *com = nullptr;
  double passes = 0.0;
  long allocs = 0;
  double seconds = 0.0;

  void Print(const char *text) override {
    const char *freq = std::strstr(text, "freq");
    if (!freq) return;
    while (*freq && !std::isdigit(static_cast<unsigned char>(*freq))) ++freq;
    rate_ = std::strtod(freq, nullptr);
    showsRate_ = true;
  }
  bool KbHit() override {
    ++lines_;
    const double freqStart = com->FreqStart.load();
    const uint32_t exchanges = com->ExchangeCount.load();
    if (lines_ == 1) {
      startAllocs_ = allocations.load();
      startTime_ = tklGetTime();
    } else if (showsRate_) {
      passes += rate_ * 1000.0 * (freqStart - lastFreqStart_);
    } else {
      passes += static_cast<double>(exchanges - lastExchanges_);
    }
    lastFreqStart_ = freqStart;
    lastExchanges_ = exchanges;
    if (lines_ <= kStatusLines) return false;
    allocs = allocations.load() - startAllocs_;
    seconds = tklGetTime() - startTime_;
    return true;
  }
  int KbGet() override { return 'q'; }
  void Sleep(double) override {}

 private:
  int lines_ = 0;
  bool showsRate_ = false;
  double rate_ = 0.0;
  double lastFreqStart_ = 0.0;
  uint32_t lastExchanges_ = 0;
  long startAllocs_ = 0;
  double startTime_ = 0.0;
};

template <typename Body>
void Measure(benchmark::State &state, int type, Body body) {
  for (auto _ : state) {
    MeasuringConsole console;
    auto open = [&] {
      void *handle = nullptr;
      const int id = tklTestOpen(type, &handle, 0.0);
      if (id >= 0) console.com = tklAccess::Impl(static_cast<TKL *>(handle))->Com;
      return id;
    };
    if (body(open, console) != 0 || console.passes <= 0) return state.SkipWithError("the loop did not run");
    state.SetIterationTime(console.seconds);
    state.counters["us_per_pass"] = console.seconds / console.passes * 1e6;
    state.counters["kpasses_per_s"] = console.passes / console.seconds / 1000.0;
    state.counters["allocs_per_pass"] = static_cast<double>(console.allocs) / console.passes;
  }
  tklDisableExpertMode();
}

void BM_JacobianLoop(benchmark::State &state) { Measure(state, 33, tools::RunJacobian); }
void BM_WristLoop(benchmark::State &state) { Measure(state, 104, tools::RunWrist); }
void BM_ViscositySevenAxisLoop(benchmark::State &state) { Measure(state, 104, tools::RunViscosity); }
void BM_ViscosityBaseOnlyLoop(benchmark::State &state) { Measure(state, 33, tools::RunViscosity); }

// The status loop that Calvex and Pivra share, on an open device.
int FloatBody(const tools::Opener &open, tools::Console &console) {
  if (open() < 0) return -1;
  tools::Float(console, tklGetTime(), [](int) {});
  tklClose(-1);
  return 0;
}
void BM_FloatingLoop(benchmark::State &state) { Measure(state, 104, FloatBody); }

BENCHMARK(BM_JacobianLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WristLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViscositySevenAxisLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViscosityBaseOnlyLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatingLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
