// Cycle-time and loop-rate checks of the regulation thread.
#include "robotic/regulation/tkrCycleCheck.h"

#include <cmath>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

// Negative values mark that there is no previous stamp and no freeze under way; the periods and
// limits keep what their writers set.
void TKRCycleCheck::Start() {
  previous_ = -1.0;
  frozenSince_ = -1.0;
  head_ = 0;
  count_ = 0;
  span_ = 0.0;
  rate_ = 0.0;
  valid_ = false;
  c_.maxCycle.store(0.0, kRelaxed);
  // Starts high so that the first cycle shorter than a second replaces it.
  c_.minCycle.store(1.0, kRelaxed);
  c_.unstable.store(false, kRelaxed);
  c_.cycleCount.store(0, kRelaxed);
  c_.fastCount.store(0, kRelaxed);
  c_.slowCount.store(0, kRelaxed);
}

void TKRCycleCheck::Append(double t) {
  if (count_ == kCapacity) {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  times_[(head_ + count_) % kCapacity] = t;
  ++count_;
  // After a gap longer than the window only the new stamp is left, and the rate turns invalid.
  while (count_ > 0 && t - kWindow > At(0)) {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  if (count_ < 2) {
    span_ = 0.0;
    rate_ = 0.0;
    valid_ = false;
    return;
  }
  span_ = t - At(0);
  // Stamps bound one interval fewer than their count: 35 stamps 3 ms apart span 0.102 s, about 333
  // Hz. Step appends only rising stamps, so the span is above zero here.
  rate_ = (count_ - 1) / span_;
  valid_ = span_ > kWindow / 2;
}

TKRCycleVerdict TKRCycleCheck::Step(double t, double now) {
  if (!std::isfinite(t)) return TKRCycleVerdict::EndClock;
  if (previous_ > 0.0) {
    const double dt = t - previous_;
    if (dt < 0.0) return TKRCycleVerdict::EndClock;
    if (dt == 0.0) {
      // The controller answered with the stamp of the previous reply: there
      // is nothing new to regulate on. A clock that stays frozen longer than
      // an unstable cycle ends regulation.
      if (frozenSince_ < 0.0) {
        frozenSince_ = now;
      } else if (now - frozenSince_ > c_.unstablePeriod.load(kRelaxed)) {
        c_.unstable.store(true, kRelaxed);
        return TKRCycleVerdict::EndClock;
      }
      return TKRCycleVerdict::Skip;
    }
    frozenSince_ = -1.0;
    if (dt < c_.minCycle.load(kRelaxed)) c_.minCycle.store(dt, kRelaxed);
    if (dt > c_.maxCycle.load(kRelaxed)) c_.maxCycle.store(dt, kRelaxed);
    c_.cycleCount.fetch_add(1, kRelaxed);
    const double slow = c_.slowPeriod.load(kRelaxed);
    // Fast cycles count only once a slow one has been seen, and a later slow cycle does not reset
    // them.
    if (c_.slowCount.load(kRelaxed) != 0 && dt < slow)
      c_.fastCount.fetch_add(1, kRelaxed);
    else if (dt > slow)
      c_.slowCount.fetch_add(1, kRelaxed);
    if (dt > c_.unstablePeriod.load(kRelaxed) ||
        c_.slowCount.load(kRelaxed) > c_.slowLimit.load(kRelaxed)) {
      c_.unstable.store(true, kRelaxed);
      if (c_.stopOnUnstable.load(kRelaxed)) return TKRCycleVerdict::EndUnstable;
    }
    // With a limit of 100, the 101st fast cycle forgives the slow ones and clears the unstable
    // mark.
    if (c_.fastCount.load(kRelaxed) > c_.fastLimit.load(kRelaxed)) {
      c_.fastCount.store(0, kRelaxed);
      c_.slowCount.store(0, kRelaxed);
      c_.unstable.store(false, kRelaxed);
    }
  }
  // A previous stamp of zero or less bypasses the comparisons above, so a repeated or earlier
  // stamp can still arrive here; it stays out of the meter.
  if (count_ > 0 && !(t > At(count_ - 1))) {
    if (valid_ && rate_ < kMinRate) {
      c_.unstable.store(true, kRelaxed);
      return TKRCycleVerdict::EndRate;
    }
  } else {
    Append(t);
    if (valid_ && rate_ < kMinRate) {
      c_.unstable.store(true, kRelaxed);
      return TKRCycleVerdict::EndRate;
    }
  }
  previous_ = t;
  return TKRCycleVerdict::Regulate;
}
