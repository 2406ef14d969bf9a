// Periodic timers stopped and deleted while other threads wait on them,
// raced many times. A lost wake-up shows as a hang, caught by a watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "qxosa.h"

namespace {

// Runs `body` and fails the whole process if it does not finish in time,
// so that a hang is reported instead of stalling the suite.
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
  withWatchdog(60, [] {
    void *t = qxoTimerNew();
    for (int round = 0; round < 200; round++) {
      qxoTimerStart(t, 0.0005);
      std::atomic<bool> stop{false};
      std::vector<std::thread> waiters;
      for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&] {
          while (!stop.load()) qxoTimerWait(t);
          qxoTimerWait(t);  // after the stop: returns at once
        });
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
      qxoTimerStop(t);
      stop = true;
      for (auto &w : waiters) w.join();
    }
    qxoTimerDelete(t);
  });
}

TEST(QxoTimerRace, DeleteAgainstWaiters) {
  withWatchdog(60, [] {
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
  withWatchdog(60, [] {
    void *t = qxoTimerNew();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
      threads.emplace_back([&, i] {
        for (int round = 0; round < 50; round++) {
          if ((round + i) % 3 == 0)
            qxoTimerStop(t);
          else if ((round + i) % 3 == 1)
            qxoTimerStart(t, 0.0005);
          else
            qxoTimerWait(t);
        }
      });
    for (auto &th : threads) th.join();
    qxoTimerDelete(t);
  });
}

TEST(QxoTimerRace, TimersCreatedAndDeletedWhileOthersWait) {
  withWatchdog(60, [] {
    void *steady = qxoTimerNew();
    qxoTimerStart(steady, 0.0005);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
      while (!stop.load()) qxoTimerWait(steady);
    });
    for (int round = 0; round < 100; round++) {
      void *t = qxoTimerNew();
      if (round % 2) qxoTimerStart(t, 0.0002);
      qxoTimerDelete(t);
    }
    stop = true;
    waiter.join();
    qxoTimerDelete(steady);
  });
}

}  // namespace
