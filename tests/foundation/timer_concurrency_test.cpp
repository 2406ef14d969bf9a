// Periodic timers stopped and deleted while other threads wait on them,
// raced many times. A lost wake-up shows as a hang, caught by a watchdog.
// The rounds that aim at threads asleep in a wait make sure they are.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

// Runs `body` and fails the whole process if it does not finish in time,
// so that a hang is reported instead of stalling the suite. The time is
// longer than a round's wait for another thread (tkltest::kStuckAfter).
template <class F>
void withWatchdog(double seconds, F body) {
  std::promise<void> done;
  std::thread dog([&, f = done.get_future()]() mutable {
    if (f.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
      std::fprintf(stderr, "timer race hung\n");
      std::_Exit(2);
    }
  });
  body();
  done.set_value();
  dog.join();
}

constexpr int kWaiters = 3;

TEST(QxoTimerRace, StopAgainstWaiters) {
  withWatchdog(2 * tkltest::kStuckAfter, [] {
    void *t = qxoTimerNew();
    for (int round = 0; round < 200; round++) {
      qxoTimerStart(t, 0.0005);
      std::atomic<bool> stop{false};
      std::atomic<pid_t> ids[kWaiters] = {};
      std::vector<std::thread> waiters;
      for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&, i] {
          ids[i] = tkltest::ThreadId();
          while (!stop.load()) qxoTimerWait(t);
          qxoTimerWait(t);  // after the stop: returns at once
        });
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
      // Odd rounds stop the timer under waiters all asleep in a wait; even
      // ones may stop it before some have come to it.
      if (round % 2) {
        const bool asleep = tkltest::AwaitState([&] {
          for (auto &id : ids)
            if (!id.load() || !tkltest::AsleepIn(id.load(), SYS_futex)) return false;
          return true;
        });
        EXPECT_TRUE(asleep) << "round " << round << ": the waiters never all waited at once";
      }
      qxoTimerStop(t);
      stop = true;
      for (auto &w : waiters) w.join();
    }
    qxoTimerDelete(t);
  });
}

TEST(QxoTimerRace, DeleteAgainstWaiters) {
  withWatchdog(2 * tkltest::kStuckAfter, [] {
    for (int round = 0; round < 200; round++) {
      void *t = qxoTimerNew();
      qxoTimerStart(t, 0.0005);
      std::atomic<int> inside{0};
      std::vector<std::thread> waiters;
      for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&] {
          inside++;
          qxoTimerWait(t);
          qxoTimerWait(t);
        });
      while (inside.load() < kWaiters && round % 2) std::this_thread::yield();
      qxoTimerDelete(t);
      for (auto &w : waiters) w.join();
    }
  });
}

TEST(QxoTimerRace, StartAndStopFromManyThreads) {
  withWatchdog(2 * tkltest::kStuckAfter, [] {
    void *t = qxoTimerNew();
    constexpr int kThreads = 4, kRounds = 50, kSeen = 5;
    // Each thread makes its rounds, and more until every other one has made
    // a few: however late a loaded machine starts a thread, the others'
    // rounds still run beside its own.
    std::atomic<int> made[kThreads] = {};
    auto othersBehind = [&](int self) {
      for (int j = 0; j < kThreads; j++)
        if (j != self && made[j].load() < kSeen) return true;
      return false;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
      threads.emplace_back([&, i] {
        const tkltest::Deadline deadline;
        for (int round = 0; (round < kRounds || othersBehind(i)) && !deadline.Passed(); round++) {
          if ((round + i) % 3 == 0)
            qxoTimerStop(t);
          else if ((round + i) % 3 == 1)
            qxoTimerStart(t, 0.0005);
          else
            qxoTimerWait(t);
          made[i].fetch_add(1);
        }
      });
    for (auto &th : threads) th.join();
    for (int i = 0; i < kThreads; i++) EXPECT_GE(made[i].load(), kRounds) << "thread " << i;
    qxoTimerDelete(t);
  });
}

TEST(QxoTimerRace, TimersCreatedAndDeletedWhileOthersWait) {
  withWatchdog(2 * tkltest::kStuckAfter, [] {
    void *steady = qxoTimerNew();
    qxoTimerStart(steady, 0.0005);
    std::atomic<bool> stop{false};
    std::atomic<long> woken{0};
    std::thread waiter([&] {
      while (!stop.load()) {
        qxoTimerWait(steady);
        woken.fetch_add(1);
      }
    });
    // At least 100 rounds, and more until the waiter has come back from a
    // few waits during them.
    const long before = woken.load();
    const tkltest::Deadline deadline;
    int round = 0;
    for (; (round < 100 || woken.load() < before + 3) && !deadline.Passed(); round++) {
      void *t = qxoTimerNew();
      if (round % 2) qxoTimerStart(t, 0.0002);
      qxoTimerDelete(t);
    }
    stop = true;
    waiter.join();
    EXPECT_GE(woken.load() - before, 3) << "the waiter hardly waited during " << round << " rounds";
    qxoTimerDelete(steady);
  });
}

}  // namespace
