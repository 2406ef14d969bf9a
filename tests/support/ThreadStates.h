// Waiting for another thread to reach a state: the tests that race two
// threads make sure the interleaving they aim at happened, instead of
// hoping a sleep or a fixed number of rounds gave the other thread time to
// run. The waits are bounded by a minute, longer than the busiest machine
// keeps a runnable thread from its core, so that a thread that never gets
// there fails the test instead of hanging it.
#ifndef TESTS_SUPPORT_THREADSTATES_H
#define TESTS_SUPPORT_THREADSTATES_H

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tkltest {

// How long a test waits for another thread before it calls it stuck.
constexpr double kStuckAfter = 60.0;

// A point in time `seconds` from its construction.
class Deadline {
 public:
  explicit Deadline(double seconds = kStuckAfter)
      : until_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))) {}
  bool Passed() const { return std::chrono::steady_clock::now() > until_; }

 private:
  std::chrono::steady_clock::time_point until_;
};

// Waits until `ready` holds, at most `seconds`; returns ready().
inline bool AwaitState(const std::function<bool()> &ready, double seconds = kStuckAfter) {
  const Deadline deadline(seconds);
  while (!ready()) {
    if (deadline.Passed()) return ready();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The passes a thread has made through its loop. Another thread takes a
// mark and waits until a whole pass has been made after it (two ends of a
// pass past the mark: the pass under way at the mark may have made its
// calls before).
class Passes {
 public:
  void Count() { n_.fetch_add(1); }
  long Mark() const { return n_.load(); }
  bool WholePassSince(long mark) const {
    return AwaitState([&] { return n_.load() >= mark + 2; });
  }
  // At least one pass made at all.
  bool Started() const {
    return AwaitState([&] { return n_.load() > 0; });
  }

 private:
  std::atomic<long> n_{0};
};

// The calling thread's id in the kernel, for AsleepIn.
inline pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process sleeps in system call `call`
// (SYS_futex for a lock or a condition, SYS_recvfrom for a socket read):
// the kernel names the call only of a thread that is off its core, blocked
// there, and says "running" otherwise.
inline bool AsleepIn(pid_t tid, long call) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == call;
}

}  // namespace tkltest

#endif
