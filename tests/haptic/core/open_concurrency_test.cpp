// Opens and closes through the C interface on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "haptic/core/tklTable.h"
#include "qxosa.h"
#include "support/ThreadStates.h"
#include "tkl.h"

namespace {

TEST(OpenCloseConcurrency, ThreadsOpenAndCloseTheirOwnDevices) {
  const int threads = 4, rounds = 25;
  std::atomic<int> failures{0};
  // A reader walks the table meanwhile: the threads begin once it has made
  // a pass, and it goes on until they are all done.
  std::atomic<bool> done{false};
  tkltest::Passes walks;
  std::thread reader([&] {
    while (!done) {
      for (int i = 0; i < tkl.size(); ++i) (void)tkl.at(static_cast<unsigned>(i));
      (void)tklGetDeviceID();
      walks.Count();
    }
  });
  std::atomic<int> unwalked{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      if (!walks.Started()) {
        ++unwalked;
        return;
      }
      for (int r = 0; r < rounds; ++r) {
        void *handle = nullptr;
        int id = tklTestOpen(33, &handle);
        if (id < 0 || tkl.at(static_cast<unsigned>(id)) != handle) {
          ++failures;
          continue;
        }
        if (tklClose(static_cast<signed char>(id)) != 0) ++failures;
      }
    });
  }
  for (auto &th : pool) th.join();
  done = true;
  reader.join();
  EXPECT_EQ(unwalked.load(), 0) << "the reader made no pass for a minute";
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < tkl.size(); ++i) EXPECT_EQ(tkl.at(static_cast<unsigned>(i)), nullptr);
}

TEST(OpenCloseConcurrency, NestedOpenUnderTheLockAgainstOtherThreads) {
  std::atomic<bool> stop{false};
  tkltest::Passes opens;
  std::thread other([&] {
    while (!stop) {
      int id = tklTestOpen(33);
      if (id >= 0) tklClose(static_cast<signed char>(id));
      opens.Count();
    }
  });
  // Each nested open comes once the other thread has made a whole open and
  // close since the previous one: the two go on at the same time.
  long mark = -1;
  for (int i = 0; i < 10; ++i) {
    if (!opens.WholePassSince(mark)) {
      ADD_FAILURE() << "the other thread made no open for a minute before round " << i;
      break;
    }
    mark = opens.Mark();
    qxoLockAcquire(tklLock);
    int id = tklTestOpen(34);
    EXPECT_GE(id, 0);
    EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
    qxoLockRelease(tklLock);
  }
  stop = true;
  other.join();
}

}  // namespace
