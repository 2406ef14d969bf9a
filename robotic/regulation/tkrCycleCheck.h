// Cycle-time and loop-rate checks of the regulation thread, as a plain
// class fed with the device's time stamps (and the monotonic time, for a
// device clock that stands still). No device, no lock, no allocation.
#ifndef TKR_ROBOTIC_CYCLECHECK_H
#define TKR_ROBOTIC_CYCLECHECK_H

#include <atomic>
#include <cstdint>

// Counters and limits shared with the robotic device's readers and
// parameter writers (robotic parameters 163-167); every field is an atomic
// that either side reads and writes without a lock.
struct TKRCycleCounters {
  std::atomic<double> minCycle{0.0};
  std::atomic<double> maxCycle{0.0};
  std::atomic<int64_t> cycleCount{0};
  std::atomic<int32_t> fastCount{0};
  std::atomic<int32_t> slowCount{0};
  std::atomic<bool> unstable{false};

  std::atomic<double> slowPeriod{0.002};
  std::atomic<double> unstablePeriod{0.6};
  std::atomic<int32_t> fastLimit{100};
  std::atomic<int32_t> slowLimit{100};
  std::atomic<bool> stopOnUnstable{false};
};

enum class TKRCycleVerdict {
  Regulate,     // a new time stamp: run the cycle
  Skip,         // the same time stamp as the previous cycle: do not regulate
  EndUnstable,  // unstable with stop-on-unstable set
  EndRate,      // loop rate below 500 Hz over more than half the window
  EndClock,     // the device clock went backwards, or stood still too long
};

class TKRCycleCheck {
 public:
  // Rate below which regulation ends (Hz), and the meter's window (s).
  static constexpr double kMinRate = 500.0;
  static constexpr double kWindow = 0.2;
  // Time stamps the meter keeps at most: 0.2 s at 40 kHz. At a faster loop
  // the oldest ones drop out early, which only shortens the measured span.
  static constexpr int kCapacity = 8192;

  explicit TKRCycleCheck(TKRCycleCounters &counters) : c_(counters) {}

  // Start of regulation: no previous time stamp, an empty meter, and the
  // counters as a fresh start has them.
  void Start();
  // One cycle whose encoders carry time stamp t, read at monotonic time now.
  TKRCycleVerdict Step(double t, double now);

  // Loop-rate meter, as of the last step.
  bool RateValid() const { return valid_; }
  double Rate() const { return rate_; }
  double Span() const { return span_; }

 private:
  double At(int i) const { return times_[(head_ + i) % kCapacity]; }
  // Appends t to the meter and updates span, rate and validity.
  void Append(double t);

  TKRCycleCounters &c_;
  double previous_ = -1.0;
  double frozenSince_ = -1.0;  // monotonic time of the first repeated stamp
  double times_[kCapacity];
  int head_ = 0;
  int count_ = 0;
  double span_ = 0.0;
  double rate_ = 0.0;
  bool valid_ = false;
};

#endif
