// A clock for the robotic procedures that steps its time instead of
// sleeping: every pause moves it on by its length at once, after a moment
// that lets the regulation thread run. For simulated devices, whose
// mechanics settle at once; install it on a robotic device with
// SteppedClock::On and keep it alive as long as the device uses it.
#ifndef TKL_TESTS_SUPPORT_STEPPEDCLOCK_H
#define TKL_TESTS_SUPPORT_STEPPEDCLOCK_H

#include <atomic>
#include <chrono>
#include <thread>

#include "robotic/core/tkrClock.h"
#include "robotic/core/tkrITKR.h"

class SteppedClock : public tkrClock {
 public:
  double Now() override { return now_.load(); }
  void Pause(double seconds) override {
    double t = now_.load();
    while (!now_.compare_exchange_weak(t, t + seconds)) {
    }
    paused_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // The time paused so far (s), and the number of pauses.
  double Elapsed() const { return now_.load(); }
  long Pauses() const { return paused_.load(); }

  // This clock on the robotic device r.
  void On(TKR &r) { tkrAccess::Impl(r).clock = this; }

 private:
  std::atomic<double> now_{0.0};
  std::atomic<long> paused_{0};
};

#endif
