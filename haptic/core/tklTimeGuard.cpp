#include "haptic/core/tklTimeGuard.h"

#include <cmath>
#include <limits>

namespace {
constexpr double kSlack = 0.001;  // starts timers a little past expiry
constexpr auto kRelaxed = std::memory_order_relaxed;

// A last start from which more than `period` has passed at `now`. For a
// period so long that the subtraction loses the slack, the start lies
// before every time.
double ExpiredStart(double now, double period) {
  const double start = now - period - kSlack;
  return now - start > period ? start : -std::numeric_limits<double>::infinity();
}
}  // namespace

tklTimeGuard::tklTimeGuard() {
  const double now = tklMonotonicNow();
  for (int i = 0; i < TimerCount; ++i) {
    const double p = (i == 3) ? ButtonPeriod : DefaultPeriod;
    Period[i].store(p, kRelaxed);
    LastStart[i].store(now - p - kSlack, kRelaxed);
  }
}

tklTimeGuard::~tklTimeGuard() = default;

int tklTimeGuard::EnableTimeGuard(double period) {
  if (period == 0.0) return DisableTimeGuard();
  // Negative, infinite or not-a-number periods fall back to the default
  // rather than leaving a guard that never or always lets requests through.
  if (!(period > 0.0) || std::isinf(period)) period = DefaultPeriod;
  const double now = tklMonotonicNow();
  for (int i = 0; i < TimerCount; ++i) {
    const double p = (i == 3) ? ButtonPeriod : period;
    Period[i].store(p, kRelaxed);
    LastStart[i].store(ExpiredStart(now, p), kRelaxed);
  }
  Enabled.store(true, std::memory_order_release);
  return 0;
}

int tklTimeGuard::DisableTimeGuard() {
  Enabled.store(false, std::memory_order_release);
  return 0;
}

double tklTimeGuard::GetTimeGuard() const {
  return Enabled.load(std::memory_order_acquire) ? Period[0].load(kRelaxed) : 0.0;
}

bool tklTimeGuard::QueryTimer(int timer, double now) {
  if (!Enabled.load(std::memory_order_acquire) || !Valid(timer)) return true;
  double start = LastStart[timer].load(kRelaxed);
  if (now - start > Period[timer].load(kRelaxed)) {
    // Only one of two racing queries may pass for the same period.
    return LastStart[timer].compare_exchange_strong(start, now, kRelaxed);
  }
  return false;
}

double tklTimeGuard::ResetTimer(int timer, double now) {
  if (!Valid(timer)) return 0.0;
  return now - LastStart[timer].exchange(now, kRelaxed);
}

double tklTimeGuard::GetTimer(int timer, double now) const {
  if (!Valid(timer)) return 0.0;
  return now - LastStart[timer].load(kRelaxed);
}

double tklTimeGuard::GetPeriod(int timer) const {
  return Valid(timer) ? Period[timer].load(kRelaxed) : 0.0;
}
