// Precision clock and threads.
#include "scene/Clock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace {
std::atomic<double> g_fixedStep{0.0};
// Linux tops SCHED_FIFO at 99, so the haptics thread asks for 99 - 19 = 80.
constexpr int kHapticsBelowTop = 19;
}

double cClock::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void cClock::setFixedStep(double dt) { g_fixedStep.store(dt > 0 ? dt : 0.0); }
double cClock::getFixedStep() { return g_fixedStep.load(); }

void cClock::reset(double t) {
  m_base = t;
  m_fixedRun = 0;
  m_startAt = now();
}

double cClock::start(bool resetTime) {
  if (resetTime) m_base = 0;
  if (!m_on) {
    m_startAt = now();
    m_fixedRun = 0;
    m_on = true;
  }
  return getCurrentTimeSeconds();
}

double cClock::stop() {
  // Read before m_on is cleared; afterwards the read would return the old m_base and lose the run.
  double t = getCurrentTimeSeconds();
  m_base = t;
  m_fixedRun = 0;
  m_on = false;
  return t;
}

// In fixed-step mode the read itself moves the clock, including the reads inside start() and
// stop(): with a step of 0.001, start(true) on a stopped clock returns 0.001 and the next read
// 0.002.
double cClock::getCurrentTimeSeconds() {
  if (!m_on) return m_base;
  double step = g_fixedStep.load();
  if (step > 0) {
    m_fixedRun += step;
    return m_base + m_fixedRun;
  }
  return m_base + (now() - m_startAt);
}

cThread::~cThread() { join(); }

void cThread::join() {
  // A thread cannot wait for itself, so a call from inside the running function returns at once.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool cThread::start(void (*function)(), cThreadPriority priority) {
  if (!function) return false;
  return start([](void *f) { reinterpret_cast<void (*)()>(f)(); }, priority, reinterpret_cast<void *>(function));
}

bool cThread::start(void (*function)(void *), cThreadPriority priority, void *argument) {
  // joinable() stays true after the function has returned, so a second start needs join() first.
  if (!function || m_thread.joinable()) return false;
  m_thread = std::thread([this, function, priority, argument] {
    if (priority == CTHREAD_PRIORITY_HAPTICS) {
      sched_param p{};
      // A real-time level below the robotic layer's regulation thread
      // (which runs at the top level while it regulates).
      p.sched_priority = sched_get_priority_max(SCHED_FIFO) - kHapticsBelowTop;
      m_realTime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0);
    }
    function(argument);
  });
  return true;
}
