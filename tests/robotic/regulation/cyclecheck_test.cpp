// Cycle-time and loop-rate checks of the regulation thread, fed with
// sequences of device time stamps.
#include "robotic/regulation/tkrCycleCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using V = TKRCycleVerdict;

// Time steps that are exact in binary, so that "equal to the slow period"
// really is equal.
constexpr double kTick = 1.0 / 4096;  // 244 us

struct Stamp {
  double t;
  double now;
};

struct Case {
  std::string name;
  std::function<void(TKRCycleCounters &)> setup;
  std::vector<Stamp> stamps;
  // Expected verdict of every stamp but the last, and of the last.
  V steady;
  V last;
  bool unstable;
  int slow;
  int fast;
  // When given, the verdict of every stamp (steady and last are ignored).
  std::vector<V> verdicts = {};
};

std::vector<Stamp> Steps(double dt, int n, double start = 1.0) {
  std::vector<Stamp> v;
  for (int k = 0; k < n; ++k) v.push_back({start + k * dt, 0.0});
  return v;
}

std::vector<Stamp> Join(std::vector<Stamp> a, const std::vector<Stamp> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Case> Cases() {
  std::vector<Case> c;
  // 1.75 ms cycles (585 Hz) are slow against a 1.5 ms slow period while the
  // loop stays above 500 Hz.
  auto slowAt15ms = [](TKRCycleCounters &k) { k.slowPeriod = 6 * kTick; };
  c.push_back({"hundred slow cycles are tolerated", slowAt15ms, Steps(7 * kTick, 101),
               V::Regulate, V::Regulate, false, 100, 0});
  c.push_back({"the 101st slow cycle makes the loop unstable", slowAt15ms,
               Steps(7 * kTick, 102), V::Regulate, V::Regulate, true, 101, 0});
  c.push_back({"with stop on unstable the 101st slow cycle ends regulation",
               [&](TKRCycleCounters &k) {
                 slowAt15ms(k);
                 k.stopOnUnstable = true;
               },
               Steps(7 * kTick, 102), V::Regulate, V::EndUnstable, true, 101, 0});
  // One slow cycle (slow limit 0: unstable at once), then fast ones.
  auto oneSlow = Join(Steps(10 * kTick, 2), Steps(kTick, 100, 1.0 + 10 * kTick + kTick));
  c.push_back({"a hundred fast cycles after a slow one keep counting",
               [](TKRCycleCounters &k) { k.slowLimit = 0; }, oneSlow, V::Regulate,
               V::Regulate, true, 1, 100});
  c.push_back({"the 101st fast cycle resets both counters and clears unstable",
               [](TKRCycleCounters &k) { k.slowLimit = 0; },
               Join(oneSlow, {{oneSlow.back().t + kTick, 0.0}}), V::Regulate, V::Regulate, false,
               0, 0});
  c.push_back({"fast cycles before any slow one are not counted", nullptr, Steps(kTick, 200),
               V::Regulate, V::Regulate, false, 0, 0});
  c.push_back({"a cycle of exactly the slow period is neither slow nor fast",
               [](TKRCycleCounters &k) { k.slowPeriod = 8 * kTick; },
               Join(Steps(9 * kTick, 2), Steps(8 * kTick, 20, 1.0 + 9 * kTick + 8 * kTick)),
               V::Regulate, V::Regulate, false, 1, 0});
  c.push_back({"a cycle longer than the unstable period makes the loop unstable", nullptr,
               {{1.0, 0}, {1.0 + kTick, 0}, {1.7, 0}}, V::Regulate, V::Regulate, true, 1, 0});
  c.push_back({"a repeated stamp is skipped, not counted",
               nullptr, {{1.0, 0}, {1.0 + kTick, 0}, {1.0 + kTick, 0.001}}, V::Regulate, V::Skip,
               false, 0, 0});
  c.push_back({"regulation goes on once the clock moves again", nullptr,
               {{1.0, 0}, {1.0 + kTick, 0}, {1.0 + kTick, 0.1}, {1.0 + 2 * kTick, 0.2}},
               V::Regulate, V::Regulate, false, 0, 0,
               {V::Regulate, V::Regulate, V::Skip, V::Regulate}});
  c.push_back({"a clock frozen longer than the unstable period ends regulation", nullptr,
               {{1.0, 0}, {1.0 + kTick, 0}, {1.0 + kTick, 10.0}, {1.0 + kTick, 10.7}},
               V::Regulate, V::EndClock, true, 0, 0,
               {V::Regulate, V::Regulate, V::Skip, V::EndClock}});
  c.push_back({"a stamp that goes backwards ends regulation at once", nullptr,
               {{1.0, 0}, {1.0 + kTick, 0}, {1.0, 0}}, V::Regulate, V::EndClock, false, 0, 0});
  c.push_back({"a stamp that is not a number ends regulation", nullptr,
               {{1.0, 0}, {std::nan(""), 0}}, V::Regulate, V::EndClock, false, 0, 0});
  // 10/4096 s cycles: 409.6 Hz. The meter becomes valid once its span
  // exceeds 0.1 s, at the 41st cycle.
  c.push_back({"a loop below 500 Hz runs until the meter spans half its window", nullptr,
               Steps(10 * kTick, 41), V::Regulate, V::Regulate, false, 40, 0});
  c.push_back({"a loop below 500 Hz over more than 0.1 s ends regulation", nullptr,
               Steps(10 * kTick, 42), V::Regulate, V::EndRate, true, 41, 0});
  c.push_back({"a loop above 500 Hz never ends", nullptr, Steps(7 * kTick, 400), V::Regulate,
               V::Regulate, false, 0, 0});
  return c;
}

TEST(CycleCheck, VerdictsAndCountersFollowTheTimeStamps) {
  for (const Case &c : Cases()) {
    TKRCycleCounters counters;
    if (c.setup) c.setup(counters);
    TKRCycleCheck check(counters);
    check.Start();
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      const V got = check.Step(c.stamps[i].t, c.stamps[i].now);
      const bool last = i + 1 == c.stamps.size();
      const V want = !c.verdicts.empty() ? c.verdicts[i] : last ? c.last : c.steady;
      ASSERT_EQ(static_cast<int>(got), static_cast<int>(want))
          << c.name << ", stamp " << i;
    }
    EXPECT_EQ(counters.unstable.load(), c.unstable) << c.name;
    EXPECT_EQ(counters.slowCount.load(), c.slow) << c.name;
    EXPECT_EQ(counters.fastCount.load(), c.fast) << c.name;
  }
}

TEST(CycleCheck, CountsCyclesAndTheirExtremes) {
  TKRCycleCounters counters;
  TKRCycleCheck check(counters);
  check.Start();
  EXPECT_EQ(counters.minCycle.load(), 1.0);
  const double stamps[] = {1.0, 1.0 + kTick, 1.0 + 3 * kTick, 1.0 + 3 * kTick, 1.0 + 4 * kTick};
  for (double t : stamps) check.Step(t, 0.0);
  EXPECT_EQ(counters.cycleCount.load(), 3) << "the first stamp and the repeated one count nothing";
  EXPECT_EQ(counters.minCycle.load(), kTick);
  EXPECT_EQ(counters.maxCycle.load(), 2 * kTick);
}

TEST(CycleCheck, LimitsChangedBetweenCyclesTakeEffectAtOnce) {
  TKRCycleCounters counters;
  TKRCycleCheck check(counters);
  check.Start();
  double t = 1.0;
  for (int i = 0; i < 10; ++i) check.Step(t += 7 * kTick, 0.0);
  EXPECT_EQ(counters.slowCount.load(), 0);
  counters.slowPeriod = kTick;
  counters.slowLimit = 2;
  counters.stopOnUnstable = true;
  EXPECT_EQ(check.Step(t += 7 * kTick, 0.0), V::Regulate);
  EXPECT_EQ(check.Step(t += 7 * kTick, 0.0), V::Regulate);
  EXPECT_EQ(check.Step(t += 7 * kTick, 0.0), V::EndUnstable);
}

TEST(CycleCheck, AFastLoopNeverOverflowsTheMeter) {
  // 100 kHz for a second: far more stamps than the meter keeps.
  TKRCycleCounters counters;
  TKRCycleCheck check(counters);
  check.Start();
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(check.Step(1.0 + i * 1e-5, 0.0), V::Regulate) << i;
  EXPECT_GT(check.Rate(), 500.0);
}

TEST(CycleCheck, StartForgetsThePreviousRun) {
  TKRCycleCounters counters;
  TKRCycleCheck check(counters);
  check.Start();
  check.Step(5.0, 0.0);
  check.Step(5.0 + kTick, 0.0);
  check.Start();
  // An earlier stamp after a restart is a fresh beginning, not a clock
  // going backwards.
  EXPECT_EQ(check.Step(1.0, 0.0), V::Regulate);
  EXPECT_EQ(counters.cycleCount.load(), 0);
  EXPECT_FALSE(check.RateValid());
}

}  // namespace
