// The clock of a robotic device's procedures and waits: the monotonic time
// they measure their time-outs on, and the pauses in which they leave the
// mechanism to settle (pins dropping into their holes, a probe coming to
// rest, a motor command taking effect). The device holds the real clock;
// tests of simulated devices, whose mechanics settle at once, give it one
// that steps its time instead of sleeping. The regulation thread and the
// waits for its ticks keep to real time.
#ifndef TKR_ROBOTIC_CLOCK_H
#define TKR_ROBOTIC_CLOCK_H

#include <atomic>

class tkrClock {
 public:
  virtual ~tkrClock() = default;
  // Monotonic time, s.
  virtual double Now() = 0;
  // A pause of that many seconds.
  virtual void Pause(double seconds) = 0;
  // The same, ended early once `stop` is set: the real clock looks at it
  // every few milliseconds. A clock that does not sleep pauses whole.
  virtual void PauseUnless(double seconds, const std::atomic<bool> &stop) {
    if (!stop) Pause(seconds);
  }
};

// The real clock: qxoGetTimeMonotonic and qxoSleepMonotonic. One for the
// process, never destroyed.
tkrClock &tkrRealClock();

#endif
