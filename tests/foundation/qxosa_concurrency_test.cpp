// A thread handle reused for one thread after another while other threads
// ask it about the present one, as a robotic device's handle is: its
// regulation starts and stops while the application reads and sets the
// regulation's priority.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

struct Started {
  void *handle;
  std::atomic<int> reached{0};  // threads that found themselves in the handle
  std::atomic<int> ended{0};
};

// The thread asks the handle it was started on about itself.
void *selfQuery(void *arg) {
  auto *s = static_cast<Started *>(arg);
  if (qxoThreadGetPriority(s->handle) != -1) s->reached.fetch_add(1);
  s->ended.fetch_add(1);
  return nullptr;
}

TEST(QxoThreadConcurrency, AHandleIsReusedWhileOtherThreadsAskIt) {
  Started s{qxoThreadNew()};
  std::atomic<bool> stop{false};
  std::atomic<long> answers{0};
  std::thread asker([&] {
    while (!stop) {
      qxoThreadGetPriority(s.handle);
      answers.fetch_add(1);
    }
  });
  // At least n rounds, and as many more as the asker needs to ask a few
  // times while they run, however late a loaded machine lets it start.
  const int n = 200;
  const long asks = 20;
  const long before = answers.load();
  const tkltest::Deadline deadline;
  int rounds = 0, refused = 0;
  while ((rounds < n || answers.load() < before + asks) && !deadline.Passed()) {
    const int ended = s.ended.load();
    if (qxoThreadCreate(selfQuery, &s, s.handle) != 0) {
      ++refused;
      break;
    }
    ++rounds;
    while (s.ended.load() == ended) std::this_thread::yield();
  }
  stop = true;
  asker.join();
  ASSERT_EQ(refused, 0);
  EXPECT_GE(rounds, n);
  EXPECT_GE(answers.load() - before, asks) << "the asker hardly ran during " << rounds << " rounds";
  // Each thread could reach itself through its handle from its first
  // instruction on.
  EXPECT_EQ(s.reached.load(), rounds);
  // The handle outlives its threads: once they have ended it answers -1.
  while (qxoThreadGetPriority(s.handle) != -1) std::this_thread::yield();
  qxoThreadDelete(s.handle);
}

}  // namespace
