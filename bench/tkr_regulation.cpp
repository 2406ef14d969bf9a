// Cost of one regulation cycle of a robotic device on a simulated seven-axis
// controller without communication delay, in hold and in encoder-move mode,
// beside the transport calls alone; and the heap allocations per cycle
// (counted by replacing operator new in this program). The cycles run on
// the benchmark's thread through the regulation body the thread uses.
// Every cycle is also timed on its own: the median and the worst cycle
// (and the 99.9th percentile, which one preemption on a shared machine
// does not move) are reported beside the mean. At 1-8 kHz the worst cycle
// is what a user feels.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "robotic/core/tkrITKR.h"
#include "robotic/regulation/tkrRegulation.h"
#include "tkr.h"

#include "support/CountingNew.h"

namespace {

constexpr int kSevenAxis = 104;

// A configured robotic device over a preset simulated controller, whose
// regulation runs on the caller's thread.
struct Rig {
  TKL dev;
  std::unique_ptr<TKR> robot;
  std::unique_ptr<TKRRegulation> loop;

  Rig() {
    dev.Simulate(kSevenAxis, -1);
    int32_t enc[8];
    for (int i = 0; i < 8; ++i)
      enc[i] = static_cast<int32_t>((static_cast<int64_t>(dev.GetParam(42 + i)) +
                                     static_cast<int64_t>(dev.GetParam(50 + i))) / 2);
    dev.Preset(enc, 0xFF);
    robot = std::make_unique<TKR>(&dev);
    robot->Open();
    TKR::ITKR &s = tkrAccess::Impl(*robot);
    s.flags.running = true;
    loop = std::make_unique<TKRRegulation>(s);
    loop->StartUp();
  }
  ~Rig() {
    TKR::ITKR &s = tkrAccess::Impl(*robot);
    s.flags.running = false;
    loop.reset();
  }
};

// Durations of single cycles: a histogram of 10 ns buckets up to 200 us
// (longer cycles land in the last bucket) and the longest one exactly.
// Recording allocates nothing, so the allocation count stays the cycle's.
class CycleTimes {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(Clock::duration d) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    const int64_t b = ns / kBucketNs;
    ++buckets_[static_cast<size_t>(b < kBuckets - 1 ? b : kBuckets - 1)];
    if (ns > worst_) worst_ = ns;
    ++count_;
  }
  // The duration below which a share q of the cycles fell (bucket middle).
  double Quantile(double q) const {
    const int64_t want = static_cast<int64_t>(q * static_cast<double>(count_));
    int64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
      seen += buckets_[static_cast<size_t>(b)];
      if (seen > want) return (b + 0.5) * kBucketNs;
    }
    return static_cast<double>(worst_);
  }
  double Worst() const { return static_cast<double>(worst_); }

 private:
  static constexpr int kBucketNs = 10;
  static constexpr int kBuckets = 20000;
  std::array<int64_t, kBuckets> buckets_{};
  int64_t worst_ = 0;
  int64_t count_ = 0;
};

// Runs `cycle` once per benchmark iteration, timing each call.
template <class F>
void TimeCycles(benchmark::State &state, CycleTimes &times, F cycle) {
  for (auto _ : state) {
    const auto t0 = CycleTimes::Clock::now();
    const bool ok = cycle();
    times.Add(CycleTimes::Clock::now() - t0);
    if (!ok) state.SkipWithError("regulation ended");
  }
}

void Report(benchmark::State &state, long before, const CycleTimes *times = nullptr) {
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (times) {
    state.counters["median_ns"] = times->Quantile(0.5);
    state.counters["p999_ns"] = times->Quantile(0.999);
    state.counters["worst_ns"] = times->Worst();
  }
}

void BM_HoldCycle(benchmark::State &state) {
  Rig rig;
  for (int i = 0; i < 100; ++i) rig.loop->Cycle();
  auto times = std::make_unique<CycleTimes>();
  const long before = allocations.load();
  TimeCycles(state, *times, [&] { return rig.loop->Cycle(); });
  Report(state, before, times.get());
}
BENCHMARK(BM_HoldCycle);

void BM_EncoderMoveCycle(benchmark::State &state) {
  Rig rig;
  // A slow move over the whole range: it is still under way at the end.
  rig.robot->SetParam(41, 50, -1);
  int32_t goal[8];
  rig.robot->GetEncodersRegulated(goal);
  goal[0] = static_cast<int32_t>(rig.dev.GetParam(50));
  goal[1] = static_cast<int32_t>(rig.dev.GetParam(42));
  rig.robot->MoveTo(goal, false);
  for (int i = 0; i < 100; ++i) rig.loop->Cycle();
  auto times = std::make_unique<CycleTimes>();
  const long before = allocations.load();
  TimeCycles(state, *times, [&] { return rig.loop->Cycle(); });
  if (tkrAccess::Impl(*rig.robot).flags.mode != TKR_MODE_ENC_MOVE) state.SkipWithError("the move ended");
  Report(state, before, times.get());
}
BENCHMARK(BM_EncoderMoveCycle);

// The transport's share: the exchanges of one hold cycle alone (simulated
// encoder update, motor write, encoder read, status read).
void BM_TransportOfACycle(benchmark::State &state) {
  Rig rig;
  int32_t enc[8];
  double t = 0.0;
  rig.dev.GetRawEnc(enc, &t);
  uint16_t mot[8];
  for (auto &m : mot) m = 0x8000;
  uint32_t status = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    t += 0.00025;
    rig.dev.SimulateSetEnc(enc, 0x7F, t);
    rig.dev.SetMot(mot, 0x7F);
    rig.dev.GetRawEnc(enc, &t);
    rig.dev.GetRawStatus(&status);
    benchmark::DoNotOptimize(status);
  }
  Report(state, before);
}
BENCHMARK(BM_TransportOfACycle);

}  // namespace

BENCHMARK_MAIN();
