#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "haptic/memory/tklMemoryDynMM.h"
#include "haptic/memory/tklMemoryNoMem.h"

// Devices may be opened from several threads at once: building memory
// objects concurrently must not race on the process-wide hand-sensor maps.
TEST(MemoryConcurrency, ConstructorsOnManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if ((t + i) % 2) {
          tklMemoryDynMM m(nullptr);
          EXPECT_STREQ(QXHandSensorVersionMap.at(4), "1.0.0");
        } else {
          tklMemoryNoMem m(nullptr);
          EXPECT_STREQ(QXHandSensorFullVersionMap.at(6), "1.2.0+g43c46e2");
        }
      }
    });
  for (auto &th : threads) th.join();
}
