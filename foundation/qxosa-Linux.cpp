// Linux implementation of the operating-system services: OS description,
// beep, console keys, locks, semaphores, condition variables, threads,
// time, sleeps and periodic timers.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/qxosaInternal.h"
#include "qxosa.h"

extern char **environ;

// The sanitizers reserve terabytes of shadow memory; locking it all would
// exhaust the machine, so sanitized builds leave memory unlocked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QXO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QXO_SANITIZED 1
#endif
#endif

/* ================================================================ system */

int qxoGetOSDesc(char *buffer, int size) {
  if (!buffer || size <= 0) return -1;
  struct utsname u;
  if (uname(&u) != 0) return -1;
  std::snprintf(buffer, static_cast<size_t>(size), "%s %s (%s)", u.sysname, u.release, u.machine);
  return 0;
}

// The beep program is started directly with an argument vector: no shell
// ever parses the numbers, and they are formatted as the unsigned values
// they are.
int qxoBeep(unsigned int frequency, unsigned int duration) {
  char f[16], l[16];
  std::snprintf(f, sizeof f, "%u", frequency);
  std::snprintf(l, sizeof l, "%u", duration);
  char prog[] = "beep", optF[] = "-f", optL[] = "-l";
  char *argv[] = {prog, optF, f, optL, l, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "beep", nullptr, nullptr, argv, environ) != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

/* ================================================================ console */

namespace {
struct ConsoleState {
  bool terminal = false;
  termios saved{};
  termios raw{};
  int flags = -1;
};

ConsoleState captureConsole() {
  ConsoleState s;
  s.terminal = tcgetattr(STDIN_FILENO, &s.saved) == 0;
  if (s.terminal) {
    s.raw = s.saved;
    s.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    s.raw.c_cc[VMIN] = 1;
    s.raw.c_cc[VTIME] = 0;
  }
  s.flags = fcntl(STDIN_FILENO, F_GETFL);
  return s;
}
}  // namespace

bool qxoKbHit() {
  static const ConsoleState s = captureConsole();
  if (s.flags != -1) fcntl(STDIN_FILENO, F_SETFL, s.flags | O_NONBLOCK);
  if (s.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &s.raw);
  int c = std::getchar();
  if (c != EOF)
    std::ungetc(c, stdin);
  else
    std::clearerr(stdin);  // "nothing yet" must not stick as an error or end of input
  if (s.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
  if (s.flags != -1) fcntl(STDIN_FILENO, F_SETFL, s.flags);
  return c != EOF;
}

int qxoKbGet() {
  static const ConsoleState s = captureConsole();
  int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags != -1) fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
  if (s.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &s.raw);
  int c = std::getchar();
  if (c == EOF && std::ferror(stdin)) std::clearerr(stdin);  // an interrupted read may be retried
  if (s.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
  if (flags != -1) fcntl(STDIN_FILENO, F_SETFL, flags);
  return c == EOF ? -1 : c;
}

/* ================================================================ locks */

void *qxoLockNew() {
  auto *m = new (std::nothrow) pthread_mutex_t;
  if (!m) return nullptr;
  pthread_mutexattr_t a;
  bool ok = pthread_mutexattr_init(&a) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE) == 0 &&
         pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT) == 0 &&
         pthread_mutex_init(m, &a) == 0;
    pthread_mutexattr_destroy(&a);
  }
  if (!ok) {
    delete m;
    return nullptr;
  }
  return m;
}

void qxoLockDelete(void *lock) {
  if (!lock) return;
  auto *m = static_cast<pthread_mutex_t *>(lock);
  pthread_mutex_destroy(m);
  delete m;
}

bool qxoLockAcquire(void *lock) {
  return lock && pthread_mutex_lock(static_cast<pthread_mutex_t *>(lock)) == 0;
}

int qxoLockRelease(void *lock) {
  if (!lock) return EINVAL;
  return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock));
}

/* ================================================================ semaphores */

void *qxoSemNew(int count, int) {
  auto *s = new (std::nothrow) sem_t;
  if (!s) return nullptr;
  if (count < 0 || sem_init(s, 0, static_cast<unsigned>(count)) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void qxoSemDelete(void *sem) {
  if (!sem) return;
  sem_destroy(static_cast<sem_t *>(sem));
  delete static_cast<sem_t *>(sem);
}

bool qxoSemWait(void *sem) { return sem && sem_wait(static_cast<sem_t *>(sem)) == 0; }

int qxoSemTimedWait(void *sem, int timeoutMs) {
  if (!sem) return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline = qxoDeadlineAfter(now, timeoutMs > 0 ? timeoutMs / 1000.0 : 0.0);
  int r;
  // A signal does not end the wait early: the deadline is absolute.
  while ((r = sem_clockwait(static_cast<sem_t *>(sem), CLOCK_MONOTONIC, &deadline)) != 0 &&
         errno == EINTR) {
  }
  return r == 0 ? 0 : -1;
}

int qxoSemPost(void *sem) { return sem && sem_post(static_cast<sem_t *>(sem)) == 0 ? 0 : -1; }

/* ================================================================ conditions */

void *qxoCondVarNew() {
  auto *c = new (std::nothrow) pthread_cond_t;
  if (!c) return nullptr;
  pthread_condattr_t a;
  bool ok = pthread_condattr_init(&a) == 0;
  if (ok) {
    ok = pthread_condattr_setpshared(&a, PTHREAD_PROCESS_PRIVATE) == 0 &&
         pthread_condattr_setclock(&a, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &a) == 0;
    pthread_condattr_destroy(&a);
  }
  if (!ok) {
    delete c;
    return nullptr;
  }
  return c;
}

void qxoCondVarDelete(void *cond) {
  if (!cond) return;
  pthread_cond_destroy(static_cast<pthread_cond_t *>(cond));
  delete static_cast<pthread_cond_t *>(cond);
}

int qxoCondVarWait(void *cond, void *lock) {
  if (!cond || !lock) return EINVAL;
  return pthread_cond_wait(static_cast<pthread_cond_t *>(cond), static_cast<pthread_mutex_t *>(lock));
}

timespec qxoDeadlineAfter(const timespec &now, double seconds) {
  // About 31 years: far beyond any real time-out, far below overflow.
  constexpr double maxSeconds = 1e9;
  timespec d = now;
  if (!(seconds > 0)) return d;
  if (seconds > maxSeconds) seconds = maxSeconds;
  double whole = std::floor(seconds);
  d.tv_sec += static_cast<time_t>(whole);
  d.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  while (d.tv_nsec > 999999999L) {
    d.tv_nsec -= 1000000000L;
    d.tv_sec += 1;
  }
  return d;
}

void qxoCondVarTimedWait(void *cond, void *lock, double seconds) {
  if (!cond || !lock) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline = qxoDeadlineAfter(now, seconds);
  pthread_cond_timedwait(static_cast<pthread_cond_t *>(cond), static_cast<pthread_mutex_t *>(lock),
                         &deadline);
}

int qxoCondVarSignal(void *cond) {
  return cond ? pthread_cond_signal(static_cast<pthread_cond_t *>(cond)) : EINVAL;
}

int qxoCondVarBroadcast(void *cond) {
  return cond ? pthread_cond_broadcast(static_cast<pthread_cond_t *>(cond)) : EINVAL;
}

/* ================================================================ threads */

const int QXO_THREAD_PRIORITY_MAX = 99;
const int QXO_THREAD_PRIORITY_HIGH = 75;
const int QXO_THREAD_PRIORITY_DEFAULT = 50;
const int QXO_THREAD_PRIORITY_LOW = 35;
const int QXO_THREAD_PRIORITY_MIN = 20;

namespace {
// Threads are detached, so their identifiers become invalid the moment they
// end. Each started thread shares this record with its handle and marks
// itself ended (under the record's lock) on its way out, whether it returns,
// exits or is cancelled; cancelling or inspecting it through the handle
// happens under the same lock, so it never reaches an ended thread.
struct ThreadState {
  std::mutex lock;
  pthread_t id{};
  bool alive = false;
  void *(*routine)(void *) = nullptr;
  void *arg = nullptr;
};

// A handle is reused for later threads while other threads ask it about
// the present one: the record it holds is swapped and read under its lock.
struct ThreadHandle {
  std::mutex lock;
  std::shared_ptr<ThreadState> state;

  std::shared_ptr<ThreadState> Get() {
    std::lock_guard<std::mutex> g(lock);
    return state;
  }
  std::shared_ptr<ThreadState> Swap(std::shared_ptr<ThreadState> next) {
    std::lock_guard<std::mutex> g(lock);
    state.swap(next);
    return next;
  }
};

void *threadMain(void *p) {
  std::shared_ptr<ThreadState> st = std::move(*static_cast<std::shared_ptr<ThreadState> *>(p));
  delete static_cast<std::shared_ptr<ThreadState> *>(p);
  struct Ended {
    ThreadState &s;
    ~Ended() {
      std::lock_guard<std::mutex> g(s.lock);
      s.alive = false;
    }
  } ended{*st};
  return st->routine(st->arg);
}

void lockMemory() {
#ifndef QXO_SANITIZED
  mlockall(MCL_CURRENT | MCL_FUTURE);
#endif
}
}  // namespace

void *qxoThreadNew() { return new ThreadHandle; }

void qxoThreadDelete(void *thread) { delete static_cast<ThreadHandle *>(thread); }

int qxoThreadCreate(void *(*routine)(void *), void *arg, void *thread) {
  if (!routine || !thread) return -1;
  auto st = std::make_shared<ThreadState>();
  st->routine = routine;
  st->arg = arg;
  pthread_attr_t a;
  if (pthread_attr_init(&a) != 0) return -1;
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  auto *ref = new std::shared_ptr<ThreadState>(st);
  // The handle names the new thread before it runs, so that the thread can
  // already reach itself through it; a thread that cannot be started
  // leaves the handle as it was.
  auto *handle = static_cast<ThreadHandle *>(thread);
  std::shared_ptr<ThreadState> previous = handle->Swap(st);
  int rc;
  {
    std::lock_guard<std::mutex> g(st->lock);
    st->alive = true;
    rc = pthread_create(&st->id, &a, threadMain, ref);
    if (rc != 0) st->alive = false;
  }
  pthread_attr_destroy(&a);
  if (rc != 0) {
    delete ref;
    handle->Swap(std::move(previous));
    return -1;
  }
  return 0;
}

void qxoThreadExit(int) { pthread_exit(nullptr); }

int qxoThreadKill(void *thread) {
  if (!thread) return -1;
  auto st = static_cast<ThreadHandle *>(thread)->Get();
  if (!st) return -1;
  std::lock_guard<std::mutex> g(st->lock);
  if (!st->alive) return -1;
  return pthread_cancel(st->id) == 0 ? 0 : -1;
}

namespace {
// Runs f(pthread_t) on the handle's thread (null: the caller) while that
// thread cannot end; -1 when there is no such thread.
template <class F>
int withThread(void *thread, F f) {
  if (!thread) return f(pthread_self());
  auto st = static_cast<ThreadHandle *>(thread)->Get();
  if (!st) return -1;
  std::lock_guard<std::mutex> g(st->lock);
  if (!st->alive) return -1;
  return f(st->id);
}
}  // namespace

int qxoThreadSetPriority(void *thread, int priority) {
  int r = withThread(thread, [priority](pthread_t t) {
    int policy;
    sched_param sp{};
    if (pthread_getschedparam(t, &policy, &sp) != 0) return -1;
    sp.sched_priority = priority;
    if (pthread_setschedparam(t, SCHED_FIFO, &sp) != 0) return -1;
    return 0;
  });
  if (r == 0) lockMemory();
  return r;
}

int qxoThreadGetPriority(void *thread) {
  return withThread(thread, [](pthread_t t) {
    int policy;
    sched_param sp{};
    if (pthread_getschedparam(t, &policy, &sp) != 0) return -1;
    return sp.sched_priority;
  });
}

int qxoThreadYield() {
  sched_yield();
  return 0;
}

/* ================================================================ time */

static inline double monotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double qxoGetTimeMonotonic() { return monotonicSeconds(); }

double qxoGetTimeRaw() { return monotonicSeconds(); }

double qxoGetTimeResolution() {
  timespec r;
  if (clock_getres(CLOCK_MONOTONIC, &r) != 0) return -1.0;
  return static_cast<double>(r.tv_sec) + static_cast<double>(r.tv_nsec) * 1e-9;
}

int qxoSetTimeResolution(unsigned long) { return -1; }

static void sleepFor(unsigned long sec, unsigned long ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_nsec = static_cast<long>(ns);
  clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

void qxoSleepNs(unsigned long ns) { sleepFor(ns / 1000000000UL, ns % 1000000000UL); }

void qxoSleepUs(unsigned long us) { sleepFor(us / 1000000UL, (us % 1000000UL) * 1000UL); }

void qxoSleepMs(unsigned long ms) { sleepFor(ms / 1000UL, (ms % 1000UL) * 1000000UL); }

void qxoSleepPlan(double seconds, unsigned long *wholeSeconds, unsigned long *restNs) {
  // Roughly 3000 years: a cap that keeps the conversions defined.
  constexpr double maxSeconds = 1e11;
  *wholeSeconds = 0;
  *restNs = 0;
  if (!std::isfinite(seconds) || seconds <= 0) return;
  if (seconds > maxSeconds) seconds = maxSeconds;
  if (seconds > 1) {
    double whole = std::floor(seconds);
    *wholeSeconds = static_cast<unsigned long>(whole);
    *restNs = static_cast<unsigned long>((seconds - whole) * 1e9);
  } else {
    *restNs = static_cast<unsigned long>(seconds * 1e9);
  }
}

void qxoSleepMonotonic(double seconds) {
  unsigned long whole, rest;
  qxoSleepPlan(seconds, &whole, &rest);
  for (unsigned long i = 0; i < whole; i++) qxoSleepNs(1000000000UL);
  if (whole == 0 || rest > 0) qxoSleepNs(rest);
}

/* ================================================================ timers */

namespace {
// One record per timer. The handle is the address of `descriptor`.
// `running`, `generation` and `threadIn` are guarded by the wait lock;
// `control` serialises start, stop and delete of one timer so that a timer
// never has two threads.
struct qxiTimerParam {
  int descriptor = -1;
  double period = 0.0;
  void *thread = nullptr;
  void *condition = nullptr;
  void *waitLock = nullptr;
  void *runLock = nullptr;
  bool running = false;
  unsigned long generation = 0;  // counts expiries, so waits ignore spurious wake-ups
  bool threadIn = false;         // the timer thread holds the run lock
  std::mutex control;

  ~qxiTimerParam() {
    qxoThreadDelete(thread);
    qxoCondVarDelete(condition);
    qxoLockDelete(waitLock);
    qxoLockDelete(runLock);
    if (descriptor >= 0) close(descriptor);
  }
};

using TimerRef = std::shared_ptr<qxiTimerParam>;

// The record table. A waiter keeps its own reference to the record while it
// waits, so a timer deleted meanwhile is freed only after the last waiter
// has left. The table lock is never held during a wait. Left allocated at
// exit: detached timer threads may still run then.
struct TimerTable {
  std::mutex lock;
  std::map<void *, TimerRef> records;
};
TimerTable &qxiTimerInfo() {
  static TimerTable *t = new TimerTable;
  return *t;
}

TimerRef findTimer(void *handle) {
  if (!handle) return nullptr;
  TimerTable &t = qxiTimerInfo();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.records.find(handle);
  return it == t.records.end() ? nullptr : it->second;
}

void armTimer(int fd, double period) {
  itimerspec spec{};
  if (period > 0) {
    // Capped first, so that an infinite or huge period converts to defined
    // seconds and nanoseconds (about 136 years).
    if (period > 4294967295.0) period = 4294967295.0;
    const double whole = std::floor(period);
    spec.it_value.tv_sec = static_cast<time_t>(static_cast<uint32_t>(whole));
    long ns = static_cast<long>((period - whole) * 1e9);
    if (ns > 999999999L) ns = 999999999L;
    // All zeros would disarm the descriptor and leave every waiter hanging.
    if (spec.it_value.tv_sec == 0 && ns == 0) ns = 1;
    spec.it_value.tv_nsec = ns;
    spec.it_interval = spec.it_value;
  }
  timerfd_settime(fd, 0, &spec, nullptr);
}

// Clears running and waits until the timer thread has left. Called with
// `control` held.
void stopTimer(qxiTimerParam &t) {
  qxoLockAcquire(t.waitLock);
  t.running = false;
  if (t.threadIn) {
    // Make the thread's pending read return now rather than a period later.
    itimerspec soon{};
    soon.it_value.tv_nsec = 1;
    timerfd_settime(t.descriptor, 0, &soon, nullptr);
  }
  qxoCondVarBroadcast(t.condition);
  qxoLockRelease(t.waitLock);
  qxoLockAcquire(t.runLock);
  qxoLockRelease(t.runLock);
}

void waitExpiry(qxiTimerParam &t, unsigned long seen) {
  while (t.running && t.generation == seen) qxoCondVarWait(t.condition, t.waitLock);
}
}  // namespace

void *qxoTimerNew() {
  auto t = std::make_shared<qxiTimerParam>();
  t->descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  t->thread = qxoThreadNew();
  t->condition = qxoCondVarNew();
  t->waitLock = qxoLockNew();
  t->runLock = qxoLockNew();
  if (t->descriptor < 0 || !t->condition || !t->waitLock || !t->runLock) return nullptr;
  void *handle = &t->descriptor;
  TimerTable &table = qxiTimerInfo();
  std::lock_guard<std::mutex> g(table.lock);
  table.records[handle] = std::move(t);
  return handle;
}

void *_qxoTimerRun(void *record) {
  auto &t = *static_cast<qxiTimerParam *>(record);
  qxoLockAcquire(t.runLock);
  qxoLockAcquire(t.waitLock);
  t.threadIn = true;
  bool go = t.running;
  if (go) armTimer(t.descriptor, t.period);
  qxoCondVarBroadcast(t.condition);
  qxoLockRelease(t.waitLock);
  while (go) {
    uint64_t expiries;
    ssize_t r;
    while ((r = read(t.descriptor, &expiries, sizeof expiries)) < 0 && errno == EINTR) {
    }
    qxoLockAcquire(t.waitLock);
    if (r != static_cast<ssize_t>(sizeof expiries)) t.running = false;
    t.generation++;
    qxoCondVarBroadcast(t.condition);
    go = t.running;
    qxoLockRelease(t.waitLock);
  }
  armTimer(t.descriptor, 0.0);
  qxoLockAcquire(t.waitLock);
  t.threadIn = false;
  t.generation++;
  qxoCondVarBroadcast(t.condition);
  qxoLockRelease(t.waitLock);
  qxoLockRelease(t.runLock);
  return nullptr;
}

void qxoTimerStart(void *timer, double period) {
  TimerRef ref = findTimer(timer);
  if (!ref) return;
  qxiTimerParam &t = *ref;
  unsigned long seen;
  {
    std::lock_guard<std::mutex> g(t.control);
    stopTimer(t);
    t.period = period;
    if (!(period > 0)) return;  // nothing to pace: the timer stays stopped
    qxoLockAcquire(t.waitLock);
    t.running = true;
    seen = t.generation;
    qxoLockRelease(t.waitLock);
    if (qxoThreadCreate(_qxoTimerRun, &t, t.thread) != 0) {
      qxoLockAcquire(t.waitLock);
      t.running = false;
      qxoLockRelease(t.waitLock);
      return;
    }
    qxoThreadSetPriority(t.thread, QXO_THREAD_PRIORITY_MAX);
    // Until the thread holds the run lock, a stop could not wait for it.
    qxoLockAcquire(t.waitLock);
    while (!t.threadIn && t.generation == seen) qxoCondVarWait(t.condition, t.waitLock);
    qxoLockRelease(t.waitLock);
  }
  qxoLockAcquire(t.waitLock);
  waitExpiry(t, seen);
  qxoLockRelease(t.waitLock);
}

void qxoTimerWait(void *timer) {
  TimerRef ref = findTimer(timer);
  if (!ref) return;
  qxiTimerParam &t = *ref;
  qxoLockAcquire(t.waitLock);
  waitExpiry(t, t.generation);
  qxoLockRelease(t.waitLock);
}

void qxoTimerStop(void *timer) {
  TimerRef ref = findTimer(timer);
  if (!ref) return;
  std::lock_guard<std::mutex> g(ref->control);
  stopTimer(*ref);
}

void qxoTimerDelete(void *timer) {
  if (!timer) return;
  TimerRef ref;
  {
    TimerTable &table = qxiTimerInfo();
    std::lock_guard<std::mutex> g(table.lock);
    auto it = table.records.find(timer);
    if (it == table.records.end()) return;
    ref = std::move(it->second);
    table.records.erase(it);
  }
  {
    std::lock_guard<std::mutex> g(ref->control);
    stopTimer(*ref);
  }
  // The record goes with the last reference: here, or when the last
  // waiter woken by the stop leaves.
}
