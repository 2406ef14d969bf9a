// Readers resolve device IDs while another thread opens and closes devices
// into the table: the slot storage must never move under them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "haptic/core/tklTable.h"
#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

char g_devices[tklMaxDevices];
TKL *dev(int i) { return reinterpret_cast<TKL *>(&g_devices[i]); }

TEST(TableRace, ReadersWhileSlotsFillAndEmpty) {
  qxoLockAcquire(tklLock);
  tkl.clear();
  tkl.insert(dev(0));
  qxoLockRelease(tklLock);
  _DeviceID = 0;

  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  tkltest::Passes passes[3];
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++)
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        // Device 0 stays open throughout.
        if (tklResolve(0) != dev(0)) bad++;
        for (int id = 1; id < tklMaxDevices; id++) {
          TKL *p = tklResolve(static_cast<signed char>(id));
          if (p && p != dev(id)) bad++;
        }
        passes[r].Count();
      }
    });
  // A round begins only once every reader has made a whole pass since the
  // previous one began.
  long marks[3] = {-1, -1, -1};
  int round = 0;
  for (; round < 200; round++) {
    bool met = true;
    for (int r = 0; r < 3; r++) met = met && passes[r].WholePassSince(marks[r]);
    if (!met) break;
    for (int r = 0; r < 3; r++) marks[r] = passes[r].Mark();
    qxoLockAcquire(tklLock);
    // Nested, as the robotic layer does around its own open.
    qxoLockAcquire(tklLock);
    for (int i = 1; i < tklMaxDevices; i++) tkl.put(static_cast<unsigned>(i), dev(i));
    qxoLockRelease(tklLock);
    for (int i = 1; i < tklMaxDevices; i += 1 + round % 3) tkl.take(static_cast<unsigned>(i));
    qxoLockRelease(tklLock);
  }
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(round, 200) << "a reader made no pass for a minute before round " << round;
  EXPECT_EQ(bad.load(), 0);
  qxoLockAcquire(tklLock);
  tkl.clear();
  qxoLockRelease(tklLock);
}

TEST(TableRace, ErrorsStayWithTheirThread) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Every thread has set its error before any reads it back, and then they
  // set and read theirs at the same time, however they are scheduled.
  std::atomic<int> ready{0};
  std::atomic<int> late{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      if (tklErrorGetLast() != 0) wrong++;
      tklSetError(t + 1);
      ++ready;
      if (!tkltest::AwaitState([&] { return ready.load() == 4; })) late++;
      if (tklErrorGetLast() != t + 1) wrong++;
      for (int i = 0; i < 1000; i++) {
        tklSetError(t + 1);
        if (tklErrorGetLast() != t + 1) wrong++;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(late.load(), 0) << "a thread did not start for a minute";
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
