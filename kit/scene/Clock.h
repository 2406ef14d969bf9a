// Time and threads for the kit's programs: a precision clock on the
// monotonic clock (or on a fixed step, for tests and benchmarks) and a
// thread that runs a program's loop at the haptics or graphics priority.
#ifndef KIT_SCENE_CLOCK_H
#define KIT_SCENE_CLOCK_H

#include <atomic>
#include <thread>

// A stopwatch: reset() sets its time, start() runs it, stop() holds it.
// Not shared between threads.
class cClock {
 public:
  cClock() = default;
  // Sets the time (seconds) without changing whether the clock runs.
  void reset(double timeSeconds = 0);
  // Starts the clock (from 0 when `resetTime`); returns the time then.
  double start(bool resetTime = false);
  // Stops the clock; returns the time it shows.
  double stop();
  bool on() const { return m_on; }
  // The time shown: the time set plus what has run since.
  double getCurrentTimeSeconds();

  // Every running clock of the process advances by `dt` seconds per read
  // instead of with real time (0 goes back to real time). For tests and
  // benchmarks that need repeatable time steps.
  static void setFixedStep(double dt);
  static double getFixedStep();
  // Seconds on the monotonic clock.
  static double now();

 private:
  double m_base = 0;    // time shown when last started or reset
  double m_startAt = 0; // monotonic time of the start
  double m_fixedRun = 0;
  bool m_on = false;
};

enum cThreadPriority { CTHREAD_PRIORITY_GRAPHICS = 0, CTHREAD_PRIORITY_HAPTICS = 1 };

// A thread that runs one function. The haptics priority asks for real-time
// scheduling at a level below the robotic layer's regulation thread; when
// the system refuses it, the thread runs at the normal priority
// (getRealTime() says which).
class cThread {
 public:
  cThread() = default;
  // Joins the thread if it still runs: the function must have been told to
  // return first.
  ~cThread();
  cThread(const cThread &) = delete;
  cThread &operator=(const cThread &) = delete;

  // False when a thread was already started.
  bool start(void (*function)(), cThreadPriority priority);
  bool start(void (*function)(void *), cThreadPriority priority, void *argument);
  // Waits for the function to return.
  void join();
  bool getRealTime() const { return m_realTime.load(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_realTime{false};
};

#endif
