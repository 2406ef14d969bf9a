/*
 * Estimates value, velocity and acceleration per channel by fitting straight lines to recent
 * samples. Each new sample enters a ring, and a search widens a window back from the newest slot
 * until a sample strays from the line by more than the noise bound or the ring ends. The slope
 * becomes the rate, which goes into a second ring, where the same search yields the second
 * derivative. Init must size the rings first, and the first sample after it only seeds them.
 */
#include "haptic/core/tklEstimatorFOAW.h"

#include <cmath>

#include "haptic/core/tklError.h"

namespace {
constexpr double kMinWindow = 0.0005;  // three ring slots
constexpr double kMaxWindow = 3600.0;
}  // namespace

EstimatorFOAW::EstimatorFOAW() = default;
EstimatorFOAW::~EstimatorFOAW() = default;

int EstimatorFOAW::GetMode() { return 3; }

int EstimatorFOAW::Init(int channels, double window, double valueNoise, double rateNoise,
                        int fitMode) {
  // Infinite noise bounds pass: no residual exceeds them, so the search runs to the oldest slot.
  if (channels < 0 || !std::isfinite(window) || window < kMinWindow || window > kMaxWindow ||
      std::isnan(valueNoise) || std::isnan(rateNoise))
    return tklFail(TKL_NULL_ARGUMENT);
  // One slot per 0.25 ms plus the newest: a window of 0.01 s gives 40 + 1 = 41 slots.
  const int r = static_cast<int>(RingRate * window) + 1;
  {
    // Rings of the same shape are reused in place (a device preset resets
    // the estimators from the regulation cycle).
    std::lock_guard<std::mutex> guard(Lock);
    if (RestartRingsLocked(channels, r, R, SampleRing, RateRing, TimeRing)) {
      Window = window;
      ValueNoise = std::fabs(valueNoise);
      RateNoise = std::fabs(rateNoise);
      FitMode = fitMode;
      Newest = 0;
      return 0;
    }
  }
  // Declared before the guard below, so the old rings swapped into these are freed after the lock
  // is released.
  std::vector<double> samples, rates, times;
  if (AllocateRings(r, channels, samples, rates, times) < 0) return -1;
  if (Estimator::Init(channels) < 0) return -1;
  std::lock_guard<std::mutex> guard(Lock);
  Window = window;
  ValueNoise = std::fabs(valueNoise);
  RateNoise = std::fabs(rateNoise);
  FitMode = fitMode;
  R = r;
  Newest = 0;
  SampleRing.swap(samples);
  RateRing.swap(rates);
  TimeRing.swap(times);
  return 0;
}

int EstimatorFOAW::Reset() {
  int n, mode;
  double w, vn, rn;
  {
    // Init takes this non-recursive lock itself, so it is called only after this scope ends.
    std::lock_guard<std::mutex> guard(Lock);
    n = N;
    w = Window;
    vn = ValueNoise;
    rn = RateNoise;
    mode = FitMode;
  }
  return Init(n, w, vn, rn, mode);
}

int EstimatorFOAW::GetRingSize() {
  std::lock_guard<std::mutex> guard(Lock);
  return R;
}

bool EstimatorFOAW::Search(const std::vector<double> &ring, int channel, double bound,
                           double *value, double *slope) const {
  const double tN = TimeRing[Newest];
  const double yN = ring[Newest * N + channel];
  auto y = [&](int slot) { return ring[slot * N + channel]; };

  // Least squares over the m samples from the newest back, time origin t0.
  auto leastSquares = [&](int m, double t0, double *s, double *b) {
    // For u = 0, 1, 2 and y = 1, 3, 5 the sums are 3, 9, 13 and 5, so s = (27 - 39) / (9 - 15) = 2
    // and b = (9 - 6) / 3 = 1.
    double su = 0, sy = 0, suy = 0, suu = 0;
    for (int back = 0; back < m; ++back) {
      const int slot = Slot(back);
      const double u = TimeRing[slot] - t0;
      su += u;
      sy += y(slot);
      suy += u * y(slot);
      suu += u * u;
    }
    *s = (su * sy - m * suy) / (su * su - m * suu);
    *b = (sy - su * *s) / m;
  };

  double s = 0.0, b = 0.0;
  bool fitted = false;
  int fitJ = 0, fitK = 0;  // window of the line in s and b
  int j = Slot(1);
  int k = 1;
  // The first pass raises k to 2, so a line is tested on at least three samples; with R = 3 that
  // is the only pass.
  while (k < R - 1) {
    j = Slot(++k);
    const double tj = TimeRing[j];
    double ws, wb;
    if (FitMode == 2) {
      leastSquares(k + 1, tj, &ws, &wb);
    } else {
      ws = (yN - y(j)) / (tN - tj);
      wb = y(j);
    }
    // Samples sharing one time stamp give no line: widen the window.
    if (!std::isfinite(ws) || !std::isfinite(wb)) continue;
    s = ws;
    b = wb;
    fitted = true;
    fitJ = j;
    fitK = k;
    bool fails = false;
    for (int back = 0; back <= k && !fails; ++back) {
      const int slot = Slot(back);
      fails = std::fabs(b + s * (TimeRing[slot] - tj) - y(slot)) > bound;
    }
    if (fails) break;
  }
  if (!fitted) return false;
  // Uses fitJ because passes skipped for a non-finite line move j beyond the window that s and b
  // belong to.
  const double tj = TimeRing[fitJ];
  if (FitMode == 1) {
    double ls, lb;
    leastSquares(fitK + 1, tj, &ls, &lb);
    if (std::isfinite(ls) && std::isfinite(lb)) {
      s = ls;
      b = lb;
    }
  }
  *value = (tN - tj) * s + b;
  *slope = s;
  return std::isfinite(*value) && std::isfinite(*slope);
}

int EstimatorFOAW::Process(double time, const double *values) {
  std::lock_guard<std::mutex> guard(Lock);
  if (R == 0 || SampleRing.size() != static_cast<size_t>(R) * N) return tklFail(TKL_NULL_ARGUMENT);

  if (!Seeded) {
    SeedRingsLocked(time, values, R, SampleRing, RateRing, TimeRing);
    Newest = 0;
    return 0;
  }

  Newest = (Newest + 1) % R;
  TimeRing[Newest] = time;
  for (int i = 0; i < N; ++i) SampleRing[Newest * N + i] = values[i];
  for (int i = 0; i < N; ++i) {
    double value, slope;
    // Where no line fits (time stamps that do not advance), the sample is
    // taken as the value and the last rate is kept.
    if (Search(SampleRing, i, ValueNoise, &value, &slope)) {
      Val[i] = value;
      ValDot[i] = slope;
    } else {
      Val[i] = values[i];
    }
    // Must precede the second search, which reads this slot as its newest rate.
    RateRing[Newest * N + i] = ValDot[i];
    double unused, rateSlope;
    if (Search(RateRing, i, RateNoise, &unused, &rateSlope)) ValDotDot[i] = rateSlope;
  }
  LastTime = time;
  return 0;
}
