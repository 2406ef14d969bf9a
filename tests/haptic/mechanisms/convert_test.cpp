/*
 * Checks the conversions from double to encoder counts, 16-bit motor commands and integer
 * parameters at their rounding, saturation and non-finite edges. The count conversions refuse bad
 * input with a false return, while the motor conversions store a command even for NaN and return 2
 * for a clamp or 0 otherwise. The parameter conversions have no error channel, so their answer for
 * bad input is itself a value. The tests share only two constants and can run in any order.
 */
#include "haptic/mechanisms/tklConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The range limit applies to the rounded value: 2147483647.4 is above INT32_MAX but rounds down to
// it and is accepted, while 2147483647.5, tested below, is refused.
TEST(ConvertCount, RoundsHalfAwayFromZero) {
  struct Case {
    double x;
    int32_t want;
  } cases[] = {{0.5, 1},   {-0.5, -1},  {1.49999, 1}, {-1.5, -2},
               {2.5, 3},   {-2.5, -3},  {0.0, 0},     {2147483647.4, 2147483647},
               {-2147483648.4, -2147483647 - 1}};
  for (const Case &c : cases) {
    int32_t out = 12345;
    ASSERT_TRUE(tklRoundCount(c.x, out)) << c.x;
    EXPECT_EQ(out, c.want) << c.x;
  }
}

TEST(ConvertCount, TruncatesTowardZero) {
  int32_t out = 0;
  ASSERT_TRUE(tklTruncCount(10.7, out));
  EXPECT_EQ(out, 10);
  ASSERT_TRUE(tklTruncCount(-10.7, out));
  EXPECT_EQ(out, -10);
}

TEST(ConvertCount, RefusesNonFiniteAndOutOfRange) {
  for (double x : {kNaN, kInf, -kInf, 1e30, -1e30, 2147483647.5, -2147483648.5}) {
    // The marker 77 proves that a refused conversion leaves the output alone, so the caller keeps
    // its earlier count.
    int32_t out = 77;
    EXPECT_FALSE(tklRoundCount(x, out)) << x;
    EXPECT_EQ(out, 77) << "output written for " << x;
  }
  for (double x : {kNaN, kInf, -1e30, 2147483648.0}) {
    int32_t out = 77;
    EXPECT_FALSE(tklTruncCount(x, out)) << x;
    EXPECT_EQ(out, 77);
  }
}

// The limit is compared before rounding, so 1000.4 would round to 1000 and still returns 2. A huge
// finite request saturates at the limit, but an infinite one falls back to the zero value, as NaN
// does.
TEST(ConvertMotor, ClampTestsUnroundedValue) {
  struct Case {
    double a;
    uint16_t want;
    int result;
  } cases[] = {
      {1000.0, 0x8000 + 1000, 0},      {1000.4, 0x8000 + 1000, 2}, {-1000.0, 0x8000 - 1000, 0},
      {-1000.4, 0x8000 - 1000, 2},     {0.5, 0x8001, 0},           {-0.5, 0x7FFF, 0},
      {1e30, 0x8000 + 1000, 2},        {-1e30, 0x8000 - 1000, 2},  {kInf, 0x8000, 2},
      {-kInf, 0x8000, 2},              {kNaN, 0x8000, 2},
  };
  for (const Case &c : cases) {
    uint16_t mot = 0;
    EXPECT_EQ(tklMotClampRound(c.a, 0x8000, 1000, mot), c.result) << c.a;
    EXPECT_EQ(mot, c.want) << c.a;
  }
}

// Here rounding comes first: 100.3 becomes 100 and counts as unclamped, while 100.5 becomes 101
// and is clamped.
TEST(ConvertMotor, RoundThenClampReportsOnlyRealClamps) {
  uint16_t mot = 0;
  EXPECT_EQ(tklMotRoundClamp(100.3, 0x8000, 100, mot), 0);
  EXPECT_EQ(mot, 0x8000 + 100);
  EXPECT_EQ(tklMotRoundClamp(100.5, 0x8000, 100, mot), 2);
  EXPECT_EQ(mot, 0x8000 + 100);
  EXPECT_EQ(tklMotRoundClamp(-500.0, 0x8000, 100, mot), 2);
  EXPECT_EQ(mot, 0x8000 - 100);
  EXPECT_EQ(tklMotRoundClamp(kNaN, 0x8000, 100, mot), 2);
  EXPECT_EQ(mot, 0x8000);
}

// A zero value off centre must not let zero ± limit wrap around 0..65535:
// a wrapped command would be a full force in the opposite direction.
TEST(ConvertMotor, HalfRangeNeverWraps) {
  // The answer is the smallest of limit, zero and 65535 - zero. With zero 65500 only 35 counts
  // remain above it, so 35 holds for both directions.
  struct Case {
    uint16_t zero, limit, want;
  } cases[] = {{0x8000, 0x7FFF, 0x7FFF}, {0x8000, 0xFFFF, 0x7FFF}, {2048, 2047, 2047},
               {100, 0x7FFF, 100},       {65500, 0x7FFF, 35},      {0, 500, 0}};
  for (const Case &c : cases) EXPECT_EQ(tklMotHalfRange(c.zero, c.limit), c.want);

  // A limit of 0xFFFF leaves only the wrap cap to protect the command. Without it, 65500 + 70000
  // would wrap to 4428, on the wrong side of zero.
  for (uint16_t zero : {uint16_t(0), uint16_t(100), uint16_t(0x8000), uint16_t(65500), uint16_t(65535)}) {
    for (double a : {-1e9, -70000.0, -1.0, 0.0, 1.0, 70000.0, 1e9}) {
      uint16_t mot = 0;
      uint16_t mot2 = 0;
      tklMotClampRound(a, zero, 0xFFFF, mot);
      tklMotRoundClamp(a, zero, 0xFFFF, mot2);
      if (a > 0) {
        EXPECT_GE(mot, zero) << zero << " " << a;
        EXPECT_GE(mot2, zero) << zero << " " << a;
      } else if (a < 0) {
        EXPECT_LE(mot, zero) << zero << " " << a;
        EXPECT_LE(mot2, zero) << zero << " " << a;
      }
    }
  }
}

TEST(ConvertParam, TruncatesAndSaturates) {
  EXPECT_EQ(tklParamTrunc<int16_t>(-1.9), -1);
  EXPECT_EQ(tklParamTrunc<uint16_t>(32767.9), 32767);
  EXPECT_EQ(tklParamTrunc<uint16_t>(-5.0), 0);
  EXPECT_EQ(tklParamTrunc<uint16_t>(1e30), 65535);
  EXPECT_EQ(tklParamTrunc<int32_t>(-1e30), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(tklParamTrunc<uint8_t>(kNaN), 0);
  EXPECT_EQ(tklParamTrunc<uint8_t>(kInf), 255);
}

// Only the low bits survive: 40000 - 65536 is -25536, and 65537.7 is cut to 65537, which leaves 1.
// A double as large as 1e30 is a multiple of 65536, so it gives 0.
TEST(ConvertParam, WrapKeepsLowBits) {
  EXPECT_EQ(tklParamTruncWrap<int16_t>(40000.0), -25536);
  EXPECT_EQ(tklParamTruncWrap<uint16_t>(65537.7), 1);
  EXPECT_EQ(tklParamTruncWrap<int16_t>(-1.5), -1);
  EXPECT_EQ(tklParamTruncWrap<int16_t>(kNaN), 0);
  EXPECT_EQ(tklParamTruncWrap<uint16_t>(1e30), 0);
}

}  // namespace
