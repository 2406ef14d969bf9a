// Request throttling shared by every transport: four timers that let a
// request through at most once per period while the guard is enabled.
// Timer 0 guards encoder reads, 2 status reads, 3 button reads (always
// 10 ms); timer 1 is kept for symmetry and unused by the transports.
//
// The fields are atomics so that a monitoring thread may read the period or
// a timer while the owning transport runs an exchange on another thread.
// Writers are expected to be serialised by the transport itself.
#ifndef TKL_CORE_TIMEGUARD_H
#define TKL_CORE_TIMEGUARD_H

#include <atomic>
#include <ctime>

// Seconds on the monotonic clock (the clock every device time stamp uses).
inline double tklMonotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class tklTimeGuard {
 public:
  static constexpr int TimerCount = 4;
  static constexpr double DefaultPeriod = 0.002;  // s, timers 0-2
  static constexpr double ButtonPeriod = 0.01;    // s, timer 3

  tklTimeGuard();
  virtual ~tklTimeGuard();

  tklTimeGuard(const tklTimeGuard &) = delete;
  tklTimeGuard &operator=(const tklTimeGuard &) = delete;

  // Enables the guard with the given period in seconds (timers 0-2; timer 3
  // keeps 10 ms) and restarts every timer in the expired state. 0 disables
  // the guard; a negative period means the 2 ms default. Returns 0.
  int EnableTimeGuard(double period);
  // Disables the guard; periods and timer starts are kept. Returns 0.
  int DisableTimeGuard();
  // The period of timer 0 while enabled, 0 while disabled.
  double GetTimeGuard() const;
  bool TimeGuardEnabled() const { return Enabled.load(std::memory_order_relaxed); }

  // True when a request may go to the controller: always while disabled
  // (timer untouched); while enabled, only when strictly more than the period
  // has passed since the timer's last start, which then becomes `now`.
  bool QueryTimer(int timer, double now);
  // Restarts a timer at `now`; returns the time since its previous start.
  double ResetTimer(int timer, double now);
  // Time since the timer's last start, changing nothing.
  double GetTimer(int timer, double now) const;
  // The period of one timer in seconds (0 for an index outside 0-3).
  double GetPeriod(int timer) const;

 private:
  static bool Valid(int timer) { return timer >= 0 && timer < TimerCount; }

  std::atomic<bool> Enabled{false};
  std::atomic<double> LastStart[TimerCount];
  std::atomic<double> Period[TimerCount];
};

#endif
