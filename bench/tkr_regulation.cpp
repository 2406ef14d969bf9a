// Cost of one regulation cycle of a robotic device on a simulated seven-axis
// controller without communication delay, in hold and in encoder-move mode,
// beside the transport calls alone; and the heap allocations per cycle
// (counted by replacing operator new in this program). The cycles run on
// the benchmark's thread through the regulation body the thread uses.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "robotic/tkrITKR.h"
#include "robotic/tkrRegulation.h"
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
    s.running = true;
    loop = std::make_unique<TKRRegulation>(s);
    loop->StartUp();
  }
  ~Rig() {
    TKR::ITKR &s = tkrAccess::Impl(*robot);
    s.running = false;
    loop.reset();
  }
};

void Report(benchmark::State &state, long before) {
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HoldCycle(benchmark::State &state) {
  Rig rig;
  for (int i = 0; i < 100; ++i) rig.loop->Cycle();
  const long before = allocations.load();
  for (auto _ : state)
    if (!rig.loop->Cycle()) state.SkipWithError("regulation ended");
  Report(state, before);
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
  const long before = allocations.load();
  for (auto _ : state)
    if (!rig.loop->Cycle()) state.SkipWithError("regulation ended");
  if (tkrAccess::Impl(*rig.robot).mode != TKR_MODE_ENC_MOVE) state.SkipWithError("the move ended");
  Report(state, before);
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
