// Waiting for another thread of a test to have done its part, on a state it
// leaves (a counter, a flag), never on a time. The bound is there for a
// thread that never runs at all (a broken build or a deadlock): it is long
// enough that no loaded machine reaches it, and reaching it fails the test.
#ifndef TKL_TESTS_SUPPORT_THREADHANDSHAKE_H
#define TKL_TESTS_SUPPORT_THREADHANDSHAKE_H

#include <atomic>
#include <chrono>
#include <thread>

namespace tkltest {

constexpr std::chrono::seconds kBound{60};

// True once cond holds; false when it still did not after the bound.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::steady_clock::duration bound = kBound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::yield();
  }
  return true;
}

// The bound from its making on, for a loop that goes on as long as another
// thread works.
class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::duration bound = kBound)
      : end_(std::chrono::steady_clock::now() + bound) {}
  bool Passed() const { return std::chrono::steady_clock::now() > end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// The passes a thread has made through its loop. Another thread takes a
// mark and waits until a whole pass has been made after it (two ends of
// a pass past the mark: the pass under way at the mark may have done its
// calls before).
class Passes {
 public:
  void Count() { n_.fetch_add(1); }
  long Mark() const { return n_.load(); }
  bool WholePassSince(long mark, std::chrono::steady_clock::duration bound = kBound) const {
    return WaitUntil([&] { return n_.load() >= mark + 2; }, bound);
  }
  // At least one pass made at all.
  bool Started(std::chrono::steady_clock::duration bound = kBound) const {
    return WaitUntil([&] { return n_.load() > 0; }, bound);
  }

 private:
  std::atomic<long> n_{0};
};

}  // namespace tkltest

#endif
