// Cost of one haptic cycle on a simulated device: position read plus force
// command, and the force command alone with usable limits in force.
#include <benchmark/benchmark.h>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklITKL.h"
#include "tkl.h"

namespace {

void Open(TKL &dev, int type) {
  TKL::ITKL::DeviceBuilder = [](TKL::ITKL &d, int t) {
    return tklBuildDevice(d.Owner, t, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                          &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
  };
  dev.Simulate(type, 0.0);
  int32_t enc[8];
  dev.GetRawEnc(enc);
  dev.Preset(enc, 0xFF);
  dev.SetFrcEnabled(true);
}

void BM_PositionAndForce(benchmark::State &state) {
  TKL dev;
  Open(dev, static_cast<int>(state.range(0)));
  double pos[8], f[8] = {0.5, -0.2, 0.1, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    dev.GetOpPos(pos);
    benchmark::DoNotOptimize(dev.SetOpFrc(f));
  }
}
BENCHMARK(BM_PositionAndForce)->Arg(33)->Arg(108)->Arg(115);

void BM_ForceWithUsableLimits(benchmark::State &state) {
  TKL dev;
  Open(dev, 108);
  dev.SetMaxUsableMotRatio(0.5);
  double f[8] = {0.5, -0.2, 0.1, 0, 0, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(dev.SetOpFrc(f));
}
BENCHMARK(BM_ForceWithUsableLimits);

}  // namespace

BENCHMARK_MAIN();
