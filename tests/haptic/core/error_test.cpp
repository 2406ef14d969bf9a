/*
 * Checks the lookup from error code to text, including codes past both ends of the valid range,
 * and that the last error is kept per thread: what one thread sets, another neither sees nor
 * overwrites.
 */
#include <gtest/gtest.h>

#include <thread>

#include "haptic/core/tklError.h"

TEST(Error, TextsByCode) {
  struct {
    int code;
    const char *text;
  } cases[] = {{0, "no error"},
               {5, "no device found"},
               {22, "robotic regulation is not running"},
               {23, "invalid error code"},
               {-1, "invalid error code"},
               {1000, "invalid error code"}};
  for (auto &c : cases) EXPECT_STREQ(tklErrorGetStr(c.code), c.text) << c.code;
}

TEST(Error, LastErrorIsPerThread) {
  tklSetError(8);
  int seen = -1;
  std::thread t([&] {
    seen = tklErrorGetLast();
    tklSetError(5);
  });
  t.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(tklErrorGetLast(), 8);
  EXPECT_STREQ(tklErrorGetLastStr(), "geometric error");
}

TEST(Error, LastStrOfOutOfRangeCodeIsFallback) {
  *tklErrnoLocation() = 99;
  EXPECT_STREQ(tklErrorGetLastStr(), "invalid error code");
  // Clears the 99, so later tests on this thread start without an error.
  tklSetError(0);
}
