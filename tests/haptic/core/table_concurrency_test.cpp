// Readers resolve device IDs while another thread opens and closes devices
// into the table: the slot storage must never move under them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "haptic/core/tklTable.h"
#include "qxosa.h"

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
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Device 0 stays open throughout.
        if (tklResolve(0) != dev(0)) bad++;
        for (int id = 1; id < tklMaxDevices; id++) {
          TKL *p = tklResolve(static_cast<signed char>(id));
          if (p && p != dev(id)) bad++;
        }
      }
    });
  for (int round = 0; round < 200; round++) {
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
  EXPECT_EQ(bad.load(), 0);
  qxoLockAcquire(tklLock);
  tkl.clear();
  qxoLockRelease(tklLock);
}

TEST(TableRace, ErrorsStayWithTheirThread) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      if (tklErrorGetLast() != 0) wrong++;
      for (int i = 0; i < 1000; i++) {
        tklSetError(t + 1);
        if (tklErrorGetLast() != t + 1) wrong++;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
