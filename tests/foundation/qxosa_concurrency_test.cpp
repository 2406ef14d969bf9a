// A thread handle reused for one thread after another while other threads
// ask it about the present one, as a robotic device's handle is: its
// regulation starts and stops while the application reads and sets the
// regulation's priority.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qxosa.h"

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
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    const int before = s.ended.load();
    ASSERT_EQ(qxoThreadCreate(selfQuery, &s, s.handle), 0);
    while (s.ended.load() == before) std::this_thread::yield();
  }
  stop = true;
  asker.join();
  EXPECT_GT(answers.load(), 0);
  // Each thread could reach itself through its handle from its first
  // instruction on.
  EXPECT_EQ(s.reached.load(), n);
  // The handle outlives its threads: once they have ended it answers -1.
  while (qxoThreadGetPriority(s.handle) != -1) std::this_thread::yield();
  qxoThreadDelete(s.handle);
}

}  // namespace
