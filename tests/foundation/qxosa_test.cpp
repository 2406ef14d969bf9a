/*
 * Checks the operating-system layer: version, date stamps, system description, beep, locks,
 * condition variables, semaphores, sleeps, clocks and threads. Pure calculations such as deadlines
 * and sleep plans are tested with tables of exact values, while calls that really wait are held to
 * a lower bound and, where a wake-up is expected, to a generous upper one. Threads started through
 * a handle are detached and cannot be joined, so the thread tests poll the handle or shared
 * atomics to learn what happened. Those atomics are shared between tests, and a test sets them
 * before it starts a thread that uses them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/qxosaInternal.h"
#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(QxoVersion, NumbersAndText) {
  int major = 0, minor = 0, release = 0, revision = 0;
  qxoGetVersion(&major, &minor, &release, &revision);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 3);
  EXPECT_EQ(release, 1);
  // The same value appears as hexadecimal digits after the g in the text below.
  EXPECT_EQ(revision, 0x27fe3033);
  EXPECT_STREQ(qxoGetVersionStr(false), "1.3.1-pre+g27fe3033-dirty");
  qxoGetVersion(nullptr, nullptr, nullptr, nullptr);  // null outputs are skipped
}

TEST(QxoDateStamp, FormatsByFlags) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 must come out as 2024 and 03.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 9;
  // The eight rows are the eight combinations of the flags. sep adds dashes and colons, iso puts a
  // T between date and time, and utc adds a suffix, which is Z with iso and GMT without. The hour
  // stays 04 throughout: the formatter labels the time it is given and does not convert it.
  struct {
    bool utc, iso, sep;
    const char *text;
  } cases[] = {
      {false, false, false, "20240307040509"},       {true, true, true, "2024-03-07T04:05:09Z"},
      {true, false, false, "20240307040509GMT"},     {false, false, true, "2024-03-0704:05:09"},
      {false, true, false, "20240307T040509"},       {true, true, false, "20240307T040509Z"},
      {true, false, true, "2024-03-0704:05:09GMT"},  {false, true, true, "2024-03-07T04:05:09"},
  };
  for (auto &c : cases) {
    // The longest stamp in the table, 2024-03-0704:05:09GMT, has 21 characters, so the size must
    // leave room for 22 with the terminator.
    char out[qxoDateStampSize];
    EXPECT_STREQ(qxoFormatDateStamp(t, c.utc, c.iso, c.sep, out), c.text)
        << c.utc << c.iso << c.sep;
  }
}

TEST(QxoDateStamp, CurrentTimeHasTheShape) {
  // The present time cannot be compared with a fixed text, so only the form is checked: four
  // digits of year and five pairs make 14.
  EXPECT_TRUE(std::regex_match(qxoGetDateStamp(false, false, false), std::regex("[0-9]{14}")));
  EXPECT_TRUE(std::regex_match(qxoGetDateStamp(true, true, true),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
}

TEST(QxoOSDesc, CutToBufferAndTerminated) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string full = std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
  char big[512];
  ASSERT_EQ(qxoGetOSDesc(big, sizeof big), 0);
  EXPECT_EQ(full, big);

  char small[9];
  // The buffer is one byte larger than the size passed below. That ninth byte serves as a guard
  // and must still hold its x afterwards.
  std::memset(small, 'x', sizeof small);
  ASSERT_EQ(qxoGetOSDesc(small, 8), 0);
  // Of the 8 bytes allowed, one goes to the terminator, which leaves the first 7 characters of the
  // description.
  EXPECT_EQ(std::string(small), full.substr(0, 7));
  EXPECT_EQ(small[8], 'x');  // nothing written past the given size
}

TEST(QxoOSDesc, NoRoomFailsAndLeavesBufferUntouched) {
  char b[4] = {'a', 'b', 'c', 0};
  EXPECT_EQ(qxoGetOSDesc(b, 0), -1);
  EXPECT_EQ(qxoGetOSDesc(b, -5), -1);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(qxoGetOSDesc(nullptr, 10), -1);
}

// Puts a stand-in "beep" first on the search path that records its
// arguments, one per line.
class QxoBeep : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array and not a literal.
    char tmpl[] = "/tmp/qxobeepXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char *p = std::getenv("PATH");
    // Copied into a string because a later setenv may invalidate the pointer from getenv. An unset
    // variable is kept as an empty one.
    oldPath_ = p ? p : "";
  }
  // rmdir removes only an empty directory, so both files go first. Where a test never created
  // them, the removals merely fail and nothing depends on that.
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::remove((dir_ + "/beep").c_str());
    std::remove((dir_ + "/args").c_str());
    rmdir(dir_.c_str());
  }
  void installFakeBeep() {
    std::ofstream s(dir_ + "/beep");
    // The quoted "$@" keeps each argument whole, so an argument that held a blank would still take
    // one line, and splitting or joining would show in the recorded text.
    s << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << dir_ << "/args'\n";
    // The script must be flushed and closed before it is run; the system may refuse to execute a
    // file that is still open for writing.
    s.close();
    chmod((dir_ + "/beep").c_str(), 0755);
  }
  std::string recordedArgs() {
    std::ifstream s(dir_ + "/args");
    std::stringstream b;
    b << s.rdbuf();
    return b.str();
  }
  std::string dir_, oldPath_;
};

TEST_F(QxoBeep, RunsTheProgramWithUnsignedArgumentsAndNoShell) {
  installFakeBeep();
  setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  // 4294967295 is the largest 32-bit unsigned value and would be printed as -1 if it passed
  // through a signed int. The arguments are read right after the call, so this also relies on the
  // program having ended when qxoBeep returns.
  ASSERT_EQ(qxoBeep(4294967295u, 250), 0);
  // Large values stay unsigned and whole; each is a single argument.
  EXPECT_EQ(recordedArgs(), "-f\n4294967295\n-l\n250\n");
}

TEST_F(QxoBeep, MissingProgramIsReported) {
  // With no other directory on the path, a beep program installed on the machine cannot be found
  // and turn the expected failure into a success.
  setenv("PATH", dir_.c_str(), 1);  // an empty directory
  EXPECT_EQ(qxoBeep(440, 10), -1);
}

TEST(QxoLock, RecursiveHoldBlocksOthersUntilLastRelease) {
  void *lock = qxoLockNew();
  ASSERT_NE(lock, nullptr);
  const int n = 3;
  // Three acquisitions by one thread must not deadlock, and they need three releases: after the
  // first two the lock is still held twice and then once.
  for (int i = 0; i < n; i++) ASSERT_TRUE(qxoLockAcquire(lock));
  std::atomic<bool> got{false};
  // Stays 0 until the other thread has stored its own id. The poll below tests for that before it
  // asks about the thread's state.
  std::atomic<pid_t> id{0};
  std::thread other([&] {
    id = tkltest::ThreadId();
    qxoLockAcquire(lock);
    got = true;
    qxoLockRelease(lock);
  });
  for (int i = 0; i < n - 1; i++) {
    EXPECT_EQ(qxoLockRelease(lock), 0);
    // The other thread sleeps on the lock, or takes it if it is free (a
    // release that freed it woke the thread).
    EXPECT_TRUE(tkltest::AwaitState([&] { return got || (id.load() && tkltest::AsleepIn(id.load(), SYS_futex)); }));
    EXPECT_FALSE(got) << "lock free after " << i + 1 << " of " << n << " releases";
  }
  // The last of the three releases frees the lock. The other thread can then take it, so the join
  // that follows returns.
  EXPECT_EQ(qxoLockRelease(lock), 0);
  other.join();
  EXPECT_TRUE(got);
  // Releasing a lock the caller does not hold is refused.
  EXPECT_NE(qxoLockRelease(lock), 0);
  qxoLockDelete(lock);
}

TEST(QxoLock, NullHandleIsRefused) {
  EXPECT_FALSE(qxoLockAcquire(nullptr));
  EXPECT_NE(qxoLockRelease(nullptr), 0);
  qxoLockDelete(nullptr);
}

TEST(QxoDeadline, CarriesNanosecondsIntoSeconds) {
  // In the second row 900000000 + 250000000 ns is 1150000000 ns, which becomes one more second and
  // 150000000 ns. Time-outs that are zero, negative or not a number leave the present time as it
  // is.
  struct {
    long sec, nsec;
    double timeout;
    long expSec, expNsec;
  } cases[] = {
      {10, 0, 0.25, 10, 250000000},
      {10, 900000000, 0.25, 11, 150000000},          // carry
      {10, 999999999, 0.000000001, 11, 0},           // carry to exactly zero
      {10, 500000000, 2.75, 13, 250000000},          // whole seconds and carry
      {10, 123, 0.0, 10, 123},                       // no time-out: now
      {10, 123, -1.0, 10, 123},                      // negative: now
      {10, 123, std::nan(""), 10, 123},              // not a number: now
  };
  for (auto &c : cases) {
    timespec now{c.sec, c.nsec};
    timespec d = qxoDeadlineAfter(now, c.timeout);
    EXPECT_EQ(d.tv_sec, c.expSec) << c.timeout;
    // Fractions are truncated to nanoseconds: allow the rounding of the double.
    EXPECT_NEAR(d.tv_nsec, c.expNsec, 1) << c.timeout;
    // POSIX timed waits reject a timespec whose nanoseconds fall outside 0 to 999999999, so a
    // missed carry would make the wait fail at once.
    EXPECT_GE(d.tv_nsec, 0);
    EXPECT_LE(d.tv_nsec, 999999999);
  }
  // Huge and infinite time-outs give a valid, far deadline instead of overflowing.
  for (double t : {1e300, std::numeric_limits<double>::infinity()}) {
    // Neither value fits into a seconds field, so no exact result is expected, only a valid time
    // more than 1000000 seconds ahead.
    timespec d = qxoDeadlineAfter(timespec{10, 0}, t);
    EXPECT_GT(d.tv_sec, 1000000);
    EXPECT_LE(d.tv_nsec, 999999999);
  }
}

TEST(QxoCondVar, TimedWaitGivesUpAtTheDeadline) {
  void *cv = qxoCondVarNew();
  void *lock = qxoLockNew();
  // The wait is entered with the lock held and returns with it held again, so a single release
  // follows it.
  qxoLockAcquire(lock);
  auto t0 = Clock::now();
  qxoCondVarTimedWait(cv, lock, 0.25);
  double waited = secondsSince(t0);
  qxoLockRelease(lock);
  EXPECT_GE(waited, 0.245);
  qxoCondVarDelete(cv);
  qxoLockDelete(lock);
}

TEST(QxoCondVar, SignalEndsTheWait) {
  void *cv = qxoCondVarNew();
  void *lock = qxoLockNew();
  // A plain bool is enough here: the thread writes it and the loop reads it while holding the
  // lock.
  bool flag = false;
  std::thread t([&] {
    qxoLockAcquire(lock);
    flag = true;
    qxoCondVarSignal(cv);
    qxoLockRelease(lock);
  });
  // The signal may come before this thread waits. The loop then finds flag already true and does
  // not wait, and it also waits again after a wake-up without a cause.
  qxoLockAcquire(lock);
  auto t0 = Clock::now();
  while (!flag && secondsSince(t0) < 30) qxoCondVarTimedWait(cv, lock, 30.0);
  qxoLockRelease(lock);
  t.join();
  EXPECT_TRUE(flag);
  // Well under the 30 s time-out of the wait, so a signal that was lost shows as a failure and
  // does not pass as a slow success.
  EXPECT_LT(secondsSince(t0), 10.0);
  qxoCondVarDelete(cv);
  qxoLockDelete(lock);
}

TEST(QxoSem, TimedWaitTimesOutAtTheDeadlineWithoutTakingAnything) {
  void *sem = qxoSemNew(0, 0);
  ASSERT_NE(sem, nullptr);
  auto t0 = Clock::now();
  // The time-out is in milliseconds: 100 must take about 0.1 s, and the bound below allows a
  // little for rounding.
  EXPECT_EQ(qxoSemTimedWait(sem, 100), -1);
  EXPECT_GE(secondsSince(t0), 0.095);
  EXPECT_EQ(qxoSemTimedWait(sem, 0), -1);  // zero: try once
  qxoSemDelete(sem);
}

TEST(QxoSem, TimedWaitTakesTheCount) {
  // The count starts at 2. A zero time-out still takes a unit that is there, so the third try is
  // the first to fail.
  void *sem = qxoSemNew(2, 0);
  EXPECT_EQ(qxoSemTimedWait(sem, 1000), 0);
  EXPECT_EQ(qxoSemTimedWait(sem, 0), 0);
  EXPECT_EQ(qxoSemTimedWait(sem, 0), -1);  // both units taken
  // The delay makes it likely that the main thread is already waiting. The outcome does not depend
  // on it, since a post made earlier is kept in the count.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qxoSemPost(sem);
  });
  auto t0 = Clock::now();
  EXPECT_EQ(qxoSemTimedWait(sem, 20000), 0);
  EXPECT_LT(secondsSince(t0), 10.0);
  poster.join();
  qxoSemDelete(sem);
}

TEST(QxoSem, WaitAndPost) {
  void *sem = qxoSemNew(1, 0);
  EXPECT_TRUE(qxoSemWait(sem));
  EXPECT_EQ(qxoSemPost(sem), 0);
  EXPECT_TRUE(qxoSemWait(sem));
  qxoSemDelete(sem);
  // A negative count is refused with a null handle and not turned into a huge unsigned one.
  EXPECT_EQ(qxoSemNew(-1, 0), nullptr);
}

TEST(QxoSleep, SplitsLongSleepsIntoWholeSeconds) {
  // A sleep of 2.5 s is planned as 2 whole seconds and a rest of 500000000 ns. Exactly 1.0 s stays
  // in the rest, so the rest may reach a full 1000000000. Negative, infinite and undefined lengths
  // plan no sleep.
  struct {
    double s;
    unsigned long whole, rest;
  } cases[] = {
      {2.5, 2, 500000000},
      {1.0, 0, 1000000000},  // one single sleep of a second
      {0.25, 0, 250000000},
      {0.0, 0, 0},
      {-3.0, 0, 0},
      {std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
  };
  for (auto &c : cases) {
    // Preset to a value no row expects, so an output left unwritten is noticed.
    unsigned long whole = 99, rest = 99;
    qxoSleepPlan(c.s, &whole, &rest);
    EXPECT_EQ(whole, c.whole) << c.s;
    EXPECT_NEAR(static_cast<double>(rest), static_cast<double>(c.rest), 1.0) << c.s;
  }
}

TEST(QxoSleep, SleepsAtLeastAsAsked) {
  auto t0 = Clock::now();
  qxoSleepMs(20);
  // A sleep may overrun on a busy machine, so only the lower bound is tested, half a millisecond
  // short of the request.
  EXPECT_GE(secondsSince(t0), 0.0195);
  t0 = Clock::now();
  qxoSleepUs(15000);
  EXPECT_GE(secondsSince(t0), 0.0145);
  t0 = Clock::now();
  qxoSleepMonotonic(0.02);
  EXPECT_GE(secondsSince(t0), 0.0195);
  t0 = Clock::now();
  qxoSleepMonotonic(-1.0);
  qxoSleepMonotonic(std::nan(""));
  qxoSleepMonotonic(-std::numeric_limits<double>::infinity());
  // One bound covers the three odd lengths together: none of them may turn into a real sleep.
  EXPECT_LT(secondsSince(t0), 1.0);
}

TEST(QxoTime, MonotonicClock) {
  double a = qxoGetTimeMonotonic();
  double b = qxoGetTimeRaw();
  double c = qxoGetTimeMonotonic();
  // Reading one clock between two readings of the other shows that both run on the same time base;
  // differing bases would break the order.
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
  EXPECT_GT(qxoGetTimeResolution(), 0.0);
  EXPECT_LT(qxoGetTimeResolution(), 0.01);
  EXPECT_EQ(qxoSetTimeResolution(1), -1);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  EXPECT_NEAR(qxoGetTimeMonotonic(), ts.tv_sec + ts.tv_nsec * 1e-9, 1.0);
}

// Thread routines and their shared state.
std::atomic<int> g_ran{0};
// Adds the int that arg points to, so that int must live until the thread has run. The caller
// ensures this by waiting for the sum before it leaves.
void *countRun(void *arg) {
  g_ran += *static_cast<int *>(arg);
  return nullptr;
}
// Keeps the blocking routines in their loops while true. A test sets it before starting such a
// thread and clears it so that the thread can end.
std::atomic<bool> g_block{true};
void *blockRun(void *) {
  while (g_block) qxoSleepMs(1);  // a cancellation point
  return nullptr;
}

// Polls about every millisecond. The condition is tested before the time, so one that has come
// true is accepted even when the limit has passed. Returns false only after the limit with the
// condition still unmet.
bool waitUntil(const std::function<bool()> &cond, double seconds = 10) {
  auto t0 = Clock::now();
  while (!cond()) {
    if (secondsSince(t0) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(QxoThread, CreateRunsTheRoutineDetached) {
  void *h = qxoThreadNew();
  int add = 5;
  g_ran = 0;
  ASSERT_EQ(qxoThreadCreate(countRun, &add, h), 0);
  EXPECT_TRUE(waitUntil([] { return g_ran == 5; }));
  // Once it has ended, the handle no longer reaches it.
  EXPECT_TRUE(waitUntil([&] { return qxoThreadGetPriority(h) == -1; }));
  EXPECT_EQ(qxoThreadKill(h), -1);
  EXPECT_EQ(qxoThreadSetPriority(h, 20), -1);
  qxoThreadDelete(h);
}

TEST(QxoThread, EmptyOrNullHandles) {
  void *h = qxoThreadNew();
  EXPECT_EQ(qxoThreadKill(h), -1);
  EXPECT_EQ(qxoThreadGetPriority(h), -1);
  EXPECT_EQ(qxoThreadCreate(nullptr, nullptr, h), -1);
  // countRun would dereference its null argument, so the missing handle must be noticed before a
  // thread is started.
  EXPECT_EQ(qxoThreadCreate(countRun, nullptr, nullptr), -1);
  EXPECT_EQ(qxoThreadKill(nullptr), -1);
  qxoThreadDelete(h);
  qxoThreadDelete(nullptr);
  EXPECT_EQ(qxoThreadYield(), 0);
}

TEST(QxoThread, KillCancelsARunningThread) {
  g_block = true;
  void *h = qxoThreadNew();
  ASSERT_EQ(qxoThreadCreate(blockRun, nullptr, h), 0);
  EXPECT_GE(qxoThreadGetPriority(h), 0);
  EXPECT_EQ(qxoThreadKill(h), 0);
  // Cancelling is a request that takes effect when the thread reaches its sleep, so the first kill
  // may return earlier. Once the thread has ended, the handle answers -1.
  EXPECT_TRUE(waitUntil([&] { return qxoThreadKill(h) == -1; }));
  qxoThreadDelete(h);
  g_block = false;
}

TEST(QxoThread, DeletingTheHandleLeavesTheThreadRunning) {
  g_block = true;
  g_ran = 0;
  void *h = qxoThreadNew();
  // The routine is a lambda without captures, as it must convert to a plain function pointer, so
  // it can reach only static objects. A static also stays valid however late the detached thread
  // reads it.
  static int one = 1;
  ASSERT_EQ(qxoThreadCreate(
                [](void *) -> void * {
                  while (g_block) qxoSleepMs(1);
                  g_ran += one;
                  return nullptr;
                },
                nullptr, h),
            0);
  // The thread is still held in its loop here, so the handle goes while it runs. The count
  // reaching 1 afterwards proves that it survived.
  qxoThreadDelete(h);
  g_block = false;
  EXPECT_TRUE(waitUntil([] { return g_ran == 1; }));
}

// Reads how much memory this process has locked, in kB, or -1 if the line is absent. The number
// begins after the six characters of "VmLck:", and strtol skips the blanks before it.
long lockedMemoryKb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmLck:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Real-time priority may or may not be granted here: either outcome is
// accepted, but a refused priority must leave memory unlocked.
TEST(QxoThread, PriorityOutsideTheRangeIsRefusedAndLocksNothing) {
  long before = lockedMemoryKb();
  int results[3] = {};
  std::thread t([&] {
    // 0, 100 and -7 all lie outside the range from 20 to 99 given by the priority constants.
    results[0] = qxoThreadSetPriority(nullptr, 0);
    results[1] = qxoThreadSetPriority(nullptr, 100);
    results[2] = qxoThreadSetPriority(nullptr, -7);
  });
  // The join comes before the results are read, which makes the writes of the other thread visible
  // here.
  t.join();
  for (int r : results) EXPECT_EQ(r, -1);
  EXPECT_EQ(lockedMemoryKb(), before);
}

TEST(QxoThread, PriorityOfAnotherThreadReadsBack) {
  g_block = true;
  void *h = qxoThreadNew();
  ASSERT_EQ(qxoThreadCreate(blockRun, nullptr, h), 0);
  int r = qxoThreadSetPriority(h, QXO_THREAD_PRIORITY_LOW);
  if (r == 0)
    EXPECT_EQ(qxoThreadGetPriority(h), QXO_THREAD_PRIORITY_LOW);
  else
    EXPECT_EQ(r, -1);
  // The thread must end before the test does: if it were still looping when another test set
  // g_block to true again, it would be held there further.
  g_block = false;
  EXPECT_TRUE(waitUntil([&] { return qxoThreadGetPriority(h) == -1; }));
  qxoThreadDelete(h);
}

TEST(QxoThread, PriorityConstants) {
  EXPECT_EQ(QXO_THREAD_PRIORITY_MAX, 99);
  EXPECT_EQ(QXO_THREAD_PRIORITY_HIGH, 75);
  EXPECT_EQ(QXO_THREAD_PRIORITY_DEFAULT, 50);
  EXPECT_EQ(QXO_THREAD_PRIORITY_LOW, 35);
  EXPECT_EQ(QXO_THREAD_PRIORITY_MIN, 20);
}

}  // namespace
