#include "haptic/core/tklEstimatorWindow.h"

#include <cmath>

#include "haptic/core/tklError.h"

namespace {
bool ValidWindow(double w) { return std::isfinite(w) && w >= 0.0; }
// Longest window a ring is built for: an hour of samples at the ring rate
// is far beyond any use and keeps the slot count within int.
constexpr double kMaxWindow = 3600.0;
}  // namespace

EstimatorWindow::EstimatorWindow() = default;
EstimatorWindow::~EstimatorWindow() = default;

int EstimatorWindow::GetMode() { return 0; }

int EstimatorWindow::Init(int channels, double velWindow, double accWindow) {
  if (channels < 0 || !ValidWindow(velWindow) || !ValidWindow(accWindow))
    return tklFail(TKL_NULL_ARGUMENT);
  const double largest = velWindow > accWindow ? velWindow : accWindow;
  if (largest > kMaxWindow) return tklFail(TKL_NULL_ARGUMENT);
  const int r = static_cast<int>(RingRate * largest) + 1;
  {
    // The encoder controller starts its window over on every hold, inside
    // the regulation cycle: rings of the same shape are reused in place.
    std::lock_guard<std::mutex> guard(Lock);
    if (RestartRingsLocked(channels, r, R, SampleRing, RateRing, TimeRing)) {
      VelWindow = velWindow;
      AccWindow = accWindow;
      LargestWindow = largest;
      Newest = 0;
      Inversions = 0;
      VelBack = AccBack = 1;
      return 0;
    }
  }
  std::vector<double> samples, rates, times;
  if (AllocateRings(r, channels, samples, rates, times) < 0) return -1;
  if (Estimator::Init(channels) < 0) return -1;
  std::lock_guard<std::mutex> guard(Lock);
  VelWindow = velWindow;
  AccWindow = accWindow;
  LargestWindow = largest;
  R = r;
  Newest = 0;
  SampleRing.swap(samples);
  RateRing.swap(rates);
  TimeRing.swap(times);
  Inversions = 0;
  VelBack = AccBack = 1;
  return 0;
}

int EstimatorWindow::Reset() {
  int n;
  double v, a;
  {
    std::lock_guard<std::mutex> guard(Lock);
    n = N;
    v = VelWindow;
    a = AccWindow;
  }
  return Init(n, v, a);
}

int EstimatorWindow::SetVelWindow(double window) {
  if (!ValidWindow(window)) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::mutex> guard(Lock);
  VelWindow = window;
  LargestWindow = VelWindow > AccWindow ? VelWindow : AccWindow;
  if (Seeded) VelBack = SearchLocked(VelWindow);
  return 0;
}

int EstimatorWindow::SetAccWindow(double window) {
  if (!ValidWindow(window)) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::mutex> guard(Lock);
  AccWindow = window;
  LargestWindow = VelWindow > AccWindow ? VelWindow : AccWindow;
  if (Seeded) AccBack = SearchLocked(AccWindow);
  return 0;
}

double EstimatorWindow::GetVelWindow() {
  std::lock_guard<std::mutex> guard(Lock);
  return VelWindow;
}

double EstimatorWindow::GetAccWindow() {
  std::lock_guard<std::mutex> guard(Lock);
  return AccWindow;
}

int EstimatorWindow::GetRingSize() {
  std::lock_guard<std::mutex> guard(Lock);
  return R;
}

// Step back from the slot before the newest to the first slot at least
// `window` older than the newest; never beyond the oldest slot.
int EstimatorWindow::SearchLocked(double window) const {
  if (R <= 2) return 1;
  const double newest = TimeRing[Newest];
  int back = 1;
  while (back < R - 1 && !(newest - TimeRing[Slot(back)] >= window)) ++back;
  return back;
}

// While times never decrease along the ring, "at least `window` older" holds
// for every slot from some distance on. The slot picked for the previous
// sample (now one step further back) still qualifies, so the answer can only
// move towards the newest slot.
int EstimatorWindow::AdvanceLocked(int previous, double window) const {
  if (R <= 2) return 1;
  int back = previous + 1;
  if (back > R - 1) back = R - 1;
  const double newest = TimeRing[Newest];
  while (back > 1 && newest - TimeRing[Slot(back - 1)] >= window) --back;
  return back;
}

int EstimatorWindow::Process(double time, const double *values) {
  std::lock_guard<std::mutex> guard(Lock);
  // Rings sized for another channel count (a base-class Init through a
  // base pointer) cannot be used safely.
  if (R == 0 || SampleRing.size() != static_cast<size_t>(R) * N) return tklFail(TKL_NULL_ARGUMENT);

  if (!Seeded) {
    // A history of constant samples every 0.25 ms up to `time`.
    SeedRingsLocked(time, values, R, SampleRing, RateRing, TimeRing);
    Newest = 0;
    // Neighbouring pairs from the oldest slot (1) round to the newest (0);
    // the step from the newest back to the oldest is not one of them.
    Inversions = 0;
    for (int k = 1; k < R; ++k) Inversions += Inversion(k, (k + 1) % R) ? 1 : 0;
    VelBack = SearchLocked(VelWindow);
    AccBack = SearchLocked(AccWindow);
    return 0;
  }

  const int previous = Newest;
  const int next = (Newest + 1) % R;
  if (R >= 2) {
    // `next` (the oldest slot) is overwritten: its pair with the following
    // slot leaves the ring, the pair (previous newest, new sample) enters.
    Inversions -= Inversion(next, (next + 1) % R) ? 1 : 0;
  }
  Newest = next;
  TimeRing[Newest] = time;
  for (int i = 0; i < N; ++i) SampleRing[Newest * N + i] = values[i];
  if (R >= 2) Inversions += Inversion(previous, Newest) ? 1 : 0;

  if (Inversions == 0) {
    VelBack = AdvanceLocked(VelBack, VelWindow);
    AccBack = AdvanceLocked(AccBack, AccWindow);
  } else {
    VelBack = SearchLocked(VelWindow);
    AccBack = SearchLocked(AccWindow);
  }
  const int v = Slot(VelBack);
  const int a = Slot(AccBack);
  const double dtv = time - TimeRing[v];
  const double dta = time - TimeRing[a];
  for (int i = 0; i < N; ++i) {
    Val[i] = values[i];
    // Equal or decreasing time stamps keep the last derivatives rather
    // than dividing by zero.
    if (dtv > 0.0) ValDot[i] = (values[i] - SampleRing[v * N + i]) / dtv;
    RateRing[Newest * N + i] = ValDot[i];
    if (dta > 0.0) ValDotDot[i] = (ValDot[i] - RateRing[a * N + i]) / dta;
  }
  LastTime = time;
  return 0;
}
