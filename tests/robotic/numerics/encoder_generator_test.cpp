// The encoder move generator: planning from the regulated counts to a goal,
// the targets it gives along the way, and a plan it cannot make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "robotic/numerics/tkrMotion.h"

namespace {

// Bit i of the mask puts axis i into the move. Short initialisers fill the remaining counts with
// 0, so an axis that is not listed starts at 0 and has goal 0.
struct Case {
  const char *what;
  uint8_t mask;
  int32_t from[8];
  int32_t goal[8];
};

const Case kCases[] = {
    {"one axis forward", 0x01, {0}, {10000}},
    {"three axes, mixed directions", 0x07, {100, 200, 300}, {-5000, 7000, 300}},
    {"axes outside the mask keep what they had", 0x05, {0, 0, 0, 0}, {3000, 9999, -3000, 9999}},
    {"near the ends of the count range", 0x03, {2147480000, -2147480000}, {-2147480000, 2147480000}},
    {"a move of length zero", 0x7F, {5, 6, 7}, {5, 6, 7}},
};

// Each case is planned at time 2.0 and sampled every 0.0001 until the generator reports the end,
// so the checks cover the path as well as the last target.
TEST(EncoderGenerator, WalksTheStraightLineAndEndsOnTheGoal) {
  for (const Case &c : kCases) {
    EncoderGenerator g;
    g.axisMask = c.mask;
    // The limits are raised far above their defaults because the longest case covers about 6.07e9
    // counts and has to finish within the 100000 steps, or 10 time units, that the loop allows.
    g.profile.Amax = g.profile.Vmax = g.profile.Jerk = 1e9;
    ASSERT_EQ(g.Plan(2.0, c.from, c.goal), 0) << c.what;
    double length = 0;
    for (int i = 0; i < 8; ++i)
      if (c.mask & (1u << i)) length += std::pow(double(c.goal[i]) - c.from[i], 2);
    // The length is Euclidean over the masked axes only. For the mixed case the differences are
    // -5100, 6800 and 0, which gives 8500.
    EXPECT_DOUBLE_EQ(g.pathLength, std::sqrt(length)) << c.what;

    int32_t enc[8], previous[8];
    for (int i = 0; i < 8; ++i) enc[i] = previous[i] = -7;  // untouched outside the mask
    bool done = false;
    int steps = 0;
    for (double t = 2.0; !done && steps < 100000; t += 0.0001, ++steps) {
      ASSERT_EQ(g.Evaluate(t, enc, &done), 0) << c.what;
      for (int i = 0; i < 8; ++i) {
        if (!(c.mask & (1u << i))) {
          ASSERT_EQ(enc[i], -7) << c.what << " axis " << i;
          continue;
        }
        // Every target lies between start and goal and moves one way.
        const int64_t lo = std::min(c.from[i], c.goal[i]), hi = std::max(c.from[i], c.goal[i]);
        ASSERT_GE(enc[i], lo) << c.what << " axis " << i;
        ASSERT_LE(enc[i], hi) << c.what << " axis " << i;
        // The first sample has no predecessor, since previous still holds the filler -7.
        if (steps > 0) {
          // A step against the direction of travel makes the product negative, while a repeated
          // target gives 0 and passes. The 64-bit casts are needed because a span near the ends of
          // the range, 4294960000, does not fit in 32 bits.
          ASSERT_GE((int64_t(enc[i]) - previous[i]) * (int64_t(c.goal[i]) - c.from[i]), 0)
              << c.what << " axis " << i;
        }
        previous[i] = enc[i];
      }
    }
    // The loop also stops at the step limit, so done has to be checked before the final counts
    // mean anything.
    ASSERT_TRUE(done) << c.what;
    for (int i = 0; i < 8; ++i) {
      if (c.mask & (1u << i)) {
        EXPECT_EQ(enc[i], c.goal[i]) << c.what << " axis " << i;
      }
    }
  }
}

TEST(EncoderGenerator, APlanThatCannotBeMadeLeavesTheRunningOne) {
  EncoderGenerator g;
  g.axisMask = 0x03;
  const int32_t from[8] = {0, 0}, goal[8] = {1000, -1000}, other[8] = {50, 50};
  ASSERT_EQ(g.Plan(1.0, from, goal), 0);
  int32_t before[8] = {}, after[8] = {};
  bool done = false;
  // These targets serve twice: as the start of the refused plan and as the reference for the same
  // instant afterwards.
  g.Evaluate(1.01, before, &done);
  g.profile.Vmax = 0;
  EXPECT_EQ(g.Plan(1.01, before, other), -1);
  // The limit has to be back before the next Evaluate, because a zero limit during a move makes
  // Evaluate fail and end it.
  g.profile.Vmax = 20000;
  // Origin, span and start time still describe the first plan. Had the second one been taken,
  // moveStart would read 1.01 and the spans would lead to 50.
  EXPECT_EQ(g.origin[0], 0);
  EXPECT_EQ(g.span[0], 1000);
  EXPECT_EQ(g.span[1], -1000);
  EXPECT_EQ(g.moveStart, 1.0);
  g.Evaluate(1.01, after, &done);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
}

// A limit set to 0, by its digit: 0 Amax, 1 Vmax, 2 Jerk.
void ZeroLimit(EncoderGenerator &g, int which) {
  double *limits[] = {&g.profile.Amax, &g.profile.Vmax, &g.profile.Jerk};
  *limits[which] = 0.0;
}

// Start and goal are the same array, so there is no distance to time and a zero limit is no
// obstacle. The move is done at its own start time, and axis 3, outside the mask, keeps its 99.
TEST(EncoderGenerator, AMoveOfLengthZeroNeedsNoLimits) {
  for (int which = 0; which < 3; ++which) {
    EncoderGenerator g;
    g.axisMask = 0x07;
    ZeroLimit(g, which);
    const int32_t here[8] = {5, -6, 7};
    ASSERT_EQ(g.Plan(1.0, here, here), 0) << which;
    int32_t enc[8] = {0, 0, 0, 99};
    bool done = false;
    EXPECT_EQ(g.Evaluate(1.0, enc, &done), 0) << which;
    EXPECT_TRUE(done) << which;
    EXPECT_EQ(enc[0], 5);
    EXPECT_EQ(enc[1], -6);
    EXPECT_EQ(enc[2], 7);
    EXPECT_EQ(enc[3], 99);
  }
}

TEST(EncoderGenerator, ALimitSetToZeroDuringAMoveEndsItWhereItIs) {
  for (int which = 0; which < 3; ++which) {
    EncoderGenerator g;
    g.axisMask = 0x03;
    const int32_t from[8] = {0, 0}, goal[8] = {100000, -100000};
    ASSERT_EQ(g.Plan(1.0, from, goal), 0) << which;
    int32_t enc[8] = {};
    // done is preset to the opposite of the expected answer before each Evaluate, so a call that
    // left it alone would fail the check.
    bool done = true;
    // The move is surely still running here: 100000 counts at the default Vmax of 20000 take at
    // least 5 time units, and only 0.5 have passed.
    ASSERT_EQ(g.Evaluate(1.5, enc, &done), 0) << which;
    ASSERT_FALSE(done) << which;
    const int32_t there[2] = {enc[0], enc[1]};
    ASSERT_GT(there[0], 0) << which;
    ZeroLimit(g, which);
    done = false;
    // The failing call returns -1 and leaves enc as it was, so the axes hold the targets of time
    // 1.5.
    EXPECT_EQ(g.Evaluate(1.6, enc, &done), -1) << which;
    EXPECT_TRUE(done) << which << ": nothing would ever end the move";
    EXPECT_EQ(enc[0], there[0]) << which;
    EXPECT_EQ(enc[1], there[1]) << which;
  }
}

// Here -1 comes with done false, unlike a move cut short by a zero limit, where it comes with done
// true. A caller needs both results to tell the two apart.
TEST(EncoderGenerator, WithoutAPlanItAnswersNothing) {
  EncoderGenerator g;
  g.axisMask = 0xFF;
  int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bool done = true;
  EXPECT_EQ(g.Evaluate(0.5, enc, &done), -1);
  EXPECT_FALSE(done);
  EXPECT_EQ(enc[0], 1);
  EXPECT_EQ(g.profile.Amax, 20000);
  EXPECT_EQ(g.profile.Vmax, 20000);
  EXPECT_EQ(g.profile.Jerk, 20000);
}

}  // namespace
