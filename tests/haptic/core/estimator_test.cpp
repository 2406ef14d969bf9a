/*
 * Checks the three estimators, which turn time-stamped samples into a value, a rate and an
 * acceleration per channel, and the frequency meter. A test calls Init, feeds samples through
 * Update and reads the results back through the getters; the first sample after Init or Reset
 * seeds the history. For the window estimator, a plain reference model is fed the same samples and
 * must agree to the last bit. Other tests use ramps, parabolas and outliers whose result can be
 * worked out by hand. Repeated, backward and NaN times are covered as well, since a derivative
 * divides by elapsed time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklEstimator.h"
#include "haptic/core/tklEstimatorFOAW.h"
#include "haptic/core/tklEstimatorWindow.h"

// Reaches the lookup state: the incremental lookup must be the one in use
// whenever time stamps never decrease.
struct EstimatorWindowProbe {
  // Zero means no time in the ring is earlier than the one before it; a backward step counts until
  // the samples from before it have been overwritten.
  static int Inversions(EstimatorWindow &e) { return e.Inversions; }
};

namespace {

// Plain transcription of the window estimator with a backward search over
// the whole ring for every sample: the reference the incremental lookup
// must match exactly.
struct ReferenceWindow {
  // There are r slots of n channels: slot k has its time in times[k] and its channels from index k
  // * n in samples and rates. These sizes are declared before the vectors because the constructor
  // uses them to size those.
  int n, r;
  double vw, aw;
  std::vector<double> samples, rates, times;
  int newest = 0;
  bool seeded = false;
  std::vector<double> val, dot, dotdot;

  // The ring has 4000 slots per second of the longer window, plus one: 0.02 s gives 81. It must
  // match the estimator's own size, because the ring limits how far back a search can go.
  ReferenceWindow(int channels, double v, double a)
      : n(channels), r(static_cast<int>(4000.0 * std::max(v, a)) + 1), vw(v), aw(a),
        samples(r * n), rates(r * n), times(r), val(n), dot(n), dotdot(n) {}

  // Returns how many slots to go back from the newest to reach a sample at least w older, stopping
  // at r - 1 if none is old enough. With one slot, going back 1 lands on the newest itself, so the
  // elapsed time is zero and the derivatives stay as they are.
  int Back(double w) const {
    if (r <= 2) return 1;
    int back = 1;
    while (back < r - 1 && !(times[newest] - times[(newest - back + r) % r] >= w)) ++back;
    return back;
  }

  void Process(double t, const double *x) {
    if (!seeded) {
      // The first value fills every slot, with times 0.00025 apart that end at t. In a ring of 81,
      // slot 0 is the newest, slot 1 the oldest at t - 0.02 and slot 80 is at t - 0.00025, so the
      // next sample overwrites the oldest.
      for (int k = 0; k < r; ++k) {
        for (int i = 0; i < n; ++i) samples[k * n + i] = x[i], rates[k * n + i] = 0;
        times[k] = k == 0 ? t : t - (r - k) * 0.00025;
      }
      for (int i = 0; i < n; ++i) val[i] = x[i], dot[i] = 0, dotdot[i] = 0;
      seeded = true;
      return;
    }
    newest = (newest + 1) % r;
    times[newest] = t;
    for (int i = 0; i < n; ++i) samples[newest * n + i] = x[i];
    // Both lookups come after the new time is stored, because Back measures age from
    // times[newest].
    const int v = (newest - Back(vw) + r) % r, a = (newest - Back(aw) + r) % r;
    for (int i = 0; i < n; ++i) {
      val[i] = x[i];
      // If no time has passed, or the clock went back, the old rate stays, which avoids a division
      // by zero.
      if (t - times[v] > 0) dot[i] = (x[i] - samples[v * n + i]) / (t - times[v]);
      // Stored even when the rate was only kept: later accelerations are differences between these
      // stored rates, so each slot needs one.
      rates[newest * n + i] = dot[i];
      if (t - times[a] > 0) dotdot[i] = (dot[i] - rates[a * n + i]) / (t - times[a]);
    }
  }
};

// Starts from -7, so a getter that writes nothing cannot pass for one that wrote zeros.
std::vector<double> Read(Estimator &e, int (Estimator::*get)(double *), int n) {
  std::vector<double> out(n, -7.0);
  (e.*get)(out.data());
  return out;
}

TEST(Estimator, GettersBeforeFirstSampleZeroAndReturnOne) {
  std::vector<std::unique_ptr<Estimator>> all;
  all.push_back(std::make_unique<Estimator>());
  all.push_back(std::make_unique<EstimatorWindow>());
  all.push_back(std::make_unique<EstimatorFOAW>());
  ASSERT_EQ(0, all[0]->Init(3));
  ASSERT_EQ(0, static_cast<EstimatorWindow &>(*all[1]).Init(3, 0.02, 0));
  ASSERT_EQ(0, static_cast<EstimatorFOAW &>(*all[2]).Init(3, 0.005, 0.01, 0.01, 0));
  for (auto &e : all) {
    double out[3] = {5, 5, 5};
    EXPECT_EQ(1, e->GetVal(out));
    EXPECT_EQ(1, e->GetValDot(out));
    EXPECT_EQ(1, e->GetValDotDot(out));
    EXPECT_EQ(0.0, out[0] + out[1] + out[2]);
    // Cleared first, so the code read below can only come from the null call.
    tklSetError(0);
    EXPECT_EQ(-1, e->GetVal(nullptr));
    EXPECT_EQ(TKL_NULL_ARGUMENT, tklErrorGetLast());
  }
}

TEST(Estimator, UpdateBeforeInitDoesNothing) {
  EstimatorWindow e;
  // Eight values are supplied although no channel count has been set; both the double and the int
  // overload must ignore them.
  const double x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int xi[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, e.Update(1.0, x));
  EXPECT_EQ(0, e.Update(1.0, xi));
  EXPECT_FALSE(e.IsSeeded());
}

TEST(Estimator, FirstSampleGivesValueAndZeroDerivativesInEveryClass) {
  Estimator plain;
  EstimatorWindow window;
  EstimatorFOAW foaw;
  plain.Init(2);
  window.Init(2, 0.02, 0.0);
  foaw.Init(2, 0.005, 0.01, 0.01, 2);
  for (Estimator *e : {static_cast<Estimator *>(&plain), static_cast<Estimator *>(&window),
                       static_cast<Estimator *>(&foaw)}) {
    // Integer samples go through the int overload and must come out as the same doubles.
    const int x[2] = {12, -3};
    e->Update(5.0, x);
    EXPECT_EQ((std::vector<double>{12, -3}), Read(*e, &Estimator::GetVal, 2)) << e->GetMode();
    EXPECT_EQ((std::vector<double>{0, 0}), Read(*e, &Estimator::GetValDot, 2));
    EXPECT_EQ((std::vector<double>{0, 0}), Read(*e, &Estimator::GetValDotDot, 2));
  }
  EXPECT_EQ(2, plain.GetMode());
  EXPECT_EQ(0, window.GetMode());
  EXPECT_EQ(3, foaw.GetMode());
}

TEST(Estimator, FiniteDifferencesAndEqualTimeUpdatesValueOnly) {
  Estimator e;
  e.Init(1);
  double x = 1.0;
  e.Update(1.0, &x);
  x = 1.5;
  e.Update(1.5, &x);  // rate 1, acceleration (1 - 0) / 0.5
  EXPECT_DOUBLE_EQ(1.0, Read(e, &Estimator::GetValDot, 1)[0]);
  EXPECT_DOUBLE_EQ(2.0, Read(e, &Estimator::GetValDotDot, 1)[0]);
  // The time stays at 1.5, so only the value may move; the rate and acceleration keep the results
  // of the previous step.
  x = 9.0;
  e.Update(1.5, &x);
  EXPECT_EQ(9.0, Read(e, &Estimator::GetVal, 1)[0]);
  EXPECT_DOUBLE_EQ(1.0, Read(e, &Estimator::GetValDot, 1)[0]);
  EXPECT_DOUBLE_EQ(2.0, Read(e, &Estimator::GetValDotDot, 1)[0]);
}

TEST(Estimator, ResetUnseedsAndKeepsSettings) {
  EstimatorWindow e;
  e.Init(2, 0.03, 0.01);
  const double x[2] = {1, 2};
  e.Update(0.0, x);
  ASSERT_TRUE(e.IsSeeded());
  EXPECT_EQ(0, e.Reset());
  EXPECT_FALSE(e.IsSeeded());
  EXPECT_EQ(2, e.GetChannelCount());
  EXPECT_EQ(0.03, e.GetVelWindow());
  EXPECT_EQ(0.01, e.GetAccWindow());
  // The longer window decides: 4000 * 0.03 + 1 = 121.
  EXPECT_EQ(121, e.GetRingSize());
}

// Initialising an estimator again with the same shape (which reuses its
// storage) leaves nothing of its past: it answers exactly as a new one fed
// the same samples, in every class, also after a change of settings.
TEST(Estimator, InitAgainWithTheSameShapeForgetsEverything) {
  struct Kind {
    const char *name;
    std::function<std::unique_ptr<Estimator>(bool)> make;  // true: used, then Init again
  } kinds[] = {
      {"window", [](bool used) {
         auto e = std::make_unique<EstimatorWindow>();
         // The used estimator starts with 17 slots and drops to 9 at the second Init, so this case
         // also covers a shrinking ring.
         e->Init(3, used ? 0.004 : 0.002, 0.001);
         if (used) {
           for (int k = 0; k < 50; ++k) {
             // Large values at widely spaced times, far from the samples compared later, so that
             // anything left over would show in the results.
             const double x[3] = {k * 7.0, -k * 1.5, 1e6};
             e->Update(0.5 + 0.0003 * k * k, x);
           }
           e->Init(3, 0.002, 0.001);
         }
         return std::unique_ptr<Estimator>(std::move(e));
       }},
      {"window, ring of the same size", [](bool used) {
         auto e = std::make_unique<EstimatorWindow>();
         e->Init(3, 0.002, 0.001);
         if (used) {
           for (int k = 0; k < 50; ++k) {
             const double x[3] = {k * 7.0, -k * 1.5, 1e6};
             e->Update(0.5 + 0.0003 * k * k, x);
           }
           // Swapping the windows keeps the longer one at 0.002, so the ring stays at 9 slots
           // through all three calls while the windows themselves change and change back.
           e->Init(3, 0.001, 0.002);
           e->Init(3, 0.002, 0.001);
         }
         return std::unique_ptr<Estimator>(std::move(e));
       }},
      {"first-order adaptive window", [](bool used) {
         auto e = std::make_unique<EstimatorFOAW>();
         // The window stays at 0.003 while the third setting and the fit mode differ, so the
         // second Init must replace both.
         e->Init(3, 0.003, used ? 0.5 : 1e-3, 1e-3, used ? 0 : 2);
         if (used) {
           for (int k = 0; k < 50; ++k) {
             const double x[3] = {k * 7.0, -k * 1.5, 1e6};
             e->Update(0.5 + 0.0003 * k * k, x);
           }
           e->Init(3, 0.003, 1e-3, 1e-3, 2);
         }
         return std::unique_ptr<Estimator>(std::move(e));
       }},
      {"plain", [](bool used) {
         auto e = std::make_unique<Estimator>();
         e->Init(3);
         if (used) {
           const double x[3] = {5, 6, 7};
           e->Update(1.0, x);
           e->Update(1.5, x);
           e->Init(3);
         }
         return e;
       }},
  };
  for (const Kind &k : kinds) {
    auto fresh = k.make(false), again = k.make(true);
    EXPECT_FALSE(again->IsSeeded()) << k.name;
    // Compared before any sample too, when the getters should have nothing but zeros to give.
    EXPECT_EQ(Read(*again, &Estimator::GetVal, 3), Read(*fresh, &Estimator::GetVal, 3)) << k.name;
    // Thirty samples go round each of these rings more than once, so the comparison covers both
    // the seeded history and a fully replaced one.
    for (int n = 0; n < 30; ++n) {
      const double t = 10.0 + 0.00025 * n;
      const double x[3] = {std::sin(40 * t), t * t, -3.0 * t};
      fresh->Update(t, x);
      again->Update(t, x);
      EXPECT_EQ(Read(*again, &Estimator::GetVal, 3), Read(*fresh, &Estimator::GetVal, 3)) << k.name << n;
      EXPECT_EQ(Read(*again, &Estimator::GetValDot, 3), Read(*fresh, &Estimator::GetValDot, 3))
          << k.name << n;
      EXPECT_EQ(Read(*again, &Estimator::GetValDotDot, 3), Read(*fresh, &Estimator::GetValDotDot, 3))
          << k.name << n;
    }
  }
}

// The size is 4000 times the longer window, cut to a whole number, plus one, so two zero windows
// still give one slot. Negative, NaN and infinite windows, a negative channel count and a window
// of 1e12, whose slot count would not fit an int, are refused and leave the size at 0.
TEST(EstimatorWindow, RingSizes) {
  struct Case {
    int n;
    double vel, acc;
    int result, ring;
  } cases[] = {
      {3, 0.02, 0.02, 0, 81},  {1, 0.02, 0.1, 0, 401},      {1, 0.0005, 0, 0, 3},
      {1, 0, 0, 0, 1},         {8, 0.1, 0.0, 0, 401},       {1, -0.01, 0, -1, 0},
      {1, 0.02, NAN, -1, 0},   {1, INFINITY, 0, -1, 0},     {-1, 0.02, 0, -1, 0},
      {1, 1e12, 0, -1, 0},
  };
  for (const Case &c : cases) {
    EstimatorWindow e;
    tklSetError(0);
    EXPECT_EQ(c.result, e.Init(c.n, c.vel, c.acc)) << c.n << " " << c.vel << " " << c.acc;
    EXPECT_EQ(c.ring, e.GetRingSize()) << c.vel << " " << c.acc;
    if (c.result < 0) {
      EXPECT_EQ(TKL_NULL_ARGUMENT, tklErrorGetLast());
    }
  }
}

TEST(EstimatorWindow, RampGivesSlopeOnceWindowIsFull) {
  const double w = 0.02, t0 = 3.0;
  EstimatorWindow e;
  e.Init(2, w, 0.0);
  const double slope[2] = {2.0, -0.5};
  auto sample = [&](double t) {
    double x[2] = {slope[0] * t, slope[1] * t};
    e.Update(t, x);
  };
  sample(t0);
  sample(t0 + 0.001);
  // The seeded history holds the first value: the first rate spans the
  // window back to it.
  const std::vector<double> early = Read(e, &Estimator::GetValDot, 2);
  EXPECT_NEAR(slope[0] * 0.001 / w, early[0], 0.01 * std::fabs(early[0]));
  EXPECT_NEAR(slope[1] * 0.001 / w, early[1], 0.01 * std::fabs(early[1]));
  // At 40 ms the 20 ms window lies wholly within real samples, so the seeded history no longer
  // pulls the rate down from the slope.
  for (int k = 2; k <= 40; ++k) sample(t0 + 0.001 * k);
  const std::vector<double> rate = Read(e, &Estimator::GetValDot, 2);
  EXPECT_NEAR(2.0, rate[0], 1e-9);
  EXPECT_NEAR(-0.5, rate[1], 1e-9);
  EXPECT_NEAR(0.0, Read(e, &Estimator::GetValDotDot, 2)[0], 1e-6);
}

TEST(EstimatorWindow, WindowLongerThanRingUsesOldestSlot) {
  EstimatorWindow e;
  e.Init(1, 0.02, 0.0);  // 81 slots
  const double dt = 0.001;
  for (int k = 0; k <= 200; ++k) {
    const double t = k * dt, x = t * t;
    e.Update(t, &x);
  }
  // A longer window set later does not enlarge the ring, so the lookup stops at the oldest slot.
  ASSERT_EQ(0, e.SetVelWindow(1.0));
  EXPECT_EQ(81, e.GetRingSize());
  const double t = 201 * dt, x = t * t;
  e.Update(t, &x);
  const double oldT = (201 - 80) * dt;  // the oldest of 81 slots
  // For x = t * t this quotient equals t + oldT, here 0.201 + 0.121 = 0.322.
  EXPECT_NEAR((x - oldT * oldT) / (t - oldT), Read(e, &Estimator::GetValDot, 1)[0], 1e-9);
  EXPECT_EQ(1.0, e.GetVelWindow());
  tklSetError(0);
  // Refused windows must leave the 1.0 in force, as the last check confirms.
  EXPECT_EQ(-1, e.SetVelWindow(-1.0));
  EXPECT_EQ(-1, e.SetAccWindow(NAN));
  EXPECT_EQ(1.0, e.GetVelWindow());
}

// Random windows and time stamps with jitter, repeated stamps and jumps
// backwards and forwards: the incremental lookup gives the very same numbers
// as a full search, and no time pattern produces a NaN or an infinity.
TEST(EstimatorWindow, MatchesFullSearchAndStaysFiniteForAnyTimeStamps) {
  // The fixed seed repeats the same sequence on each run, so a failing sample number can be
  // reproduced.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // These give rings of 81, 21, 1, 401 and 3 slots, including the small sizes that Back treats
  // apart.
  const double windows[][2] = {{0.02, 0.0}, {0.005, 0.002}, {0.0, 0.0}, {0.1, 0.02}, {0.0005, 0.0}};
  for (const auto &win : windows) {
    EstimatorWindow e;
    ASSERT_EQ(0, e.Init(3, win[0], win[1]));
    ReferenceWindow ref(3, win[0], win[1]);
    double t = 10.0;
    for (int k = 0; k < 3000; ++k) {
      const double p = unit(rng);
      if (p < 0.05) {
        // repeated time stamp
      } else if (p < 0.07) {
        t -= 0.05 * unit(rng);  // clock stepping back
      } else if (p < 0.08) {
        t += 5.0 * unit(rng);  // long gap
      } else {
        t += 0.00025 * (0.5 + unit(rng));
      }
      // The random channel differs from slot to slot, so picking even a neighbouring slot changes
      // the rate.
      const double x[3] = {std::sin(t), 100.0 * unit(rng), static_cast<double>(k)};
      e.Update(t, x);
      ref.Process(t, x);
      const auto dot = Read(e, &Estimator::GetValDot, 3);
      const auto dotdot = Read(e, &Estimator::GetValDotDot, 3);
      for (int i = 0; i < 3; ++i) {
        // Exact equality, not a tolerance: the estimator must choose the same slots and also do
        // the arithmetic in the same order as the reference.
        ASSERT_EQ(ref.dot[i], dot[i]) << "window " << win[0] << " sample " << k;
        ASSERT_EQ(ref.dotdot[i], dotdot[i]) << "window " << win[0] << " sample " << k;
        ASSERT_TRUE(std::isfinite(dot[i]) && std::isfinite(dotdot[i]));
      }
    }
  }
}

TEST(EstimatorWindow, IncrementalLookupInUseWhileTimesIncrease) {
  EstimatorWindow e;
  e.Init(1, 0.001, 0.0);  // 5 slots
  double x = 0.0, t = 1.0;
  e.Update(t, &x);
  EXPECT_EQ(0, EstimatorWindowProbe::Inversions(e));  // the seeded history
  for (int k = 0; k < 7; ++k) e.Update(t += 0.001, &x);
  EXPECT_EQ(0, EstimatorWindowProbe::Inversions(e));
  e.Update(t -= 0.5, &x);  // the clock steps back
  EXPECT_EQ(1, EstimatorWindowProbe::Inversions(e));
  // The step leaves four earlier samples in the five slots. Three more updates leave one of them,
  // so the backward pair is still in the ring and the count stays 1.
  for (int k = 0; k < 3; ++k) e.Update(t += 0.001, &x);
  EXPECT_EQ(1, EstimatorWindowProbe::Inversions(e));
  e.Update(t += 0.001, &x);  // the sample before the step has left the ring
  EXPECT_EQ(0, EstimatorWindowProbe::Inversions(e));
}

TEST(EstimatorWindow, EqualTimeStampsKeepTheLastDerivative) {
  EstimatorWindow e;
  e.Init(1, 0.0, 0.0);  // both windows on the previous slot
  double x = 0.0;
  e.Update(1.0, &x);
  x = 1.0;
  e.Update(1.001, &x);
  const double rate = Read(e, &Estimator::GetValDot, 1)[0];
  ASSERT_TRUE(std::isfinite(rate));
  // The stamp 1.001 repeats, so the value moves to 5 while the rate must stay identical.
  x = 5.0;
  e.Update(1.001, &x);
  EXPECT_EQ(5.0, Read(e, &Estimator::GetVal, 1)[0]);
  EXPECT_EQ(rate, Read(e, &Estimator::GetValDot, 1)[0]);
  EXPECT_TRUE(std::isfinite(Read(e, &Estimator::GetValDotDot, 1)[0]));
}

// The slot rule is the window estimator's, but at least three slots are needed: 0.0004 would give
// two and is refused, 0.0005 gives three. A negative third argument does not make Init fail.
TEST(EstimatorFOAW, InitChecksWindow) {
  EstimatorFOAW e;
  EXPECT_EQ(-1, e.Init(1, 0.0004, 0.1, 0.1, 0));
  EXPECT_EQ(-1, e.Init(1, NAN, 0.1, 0.1, 0));
  EXPECT_EQ(0, e.Init(1, 0.0005, -0.1, 0.1, 0));
  EXPECT_EQ(3, e.GetRingSize());
  EXPECT_EQ(0, e.Init(2, 0.005, 0.1, 0.1, 0));
  EXPECT_EQ(21, e.GetRingSize());
}

TEST(EstimatorFOAW, LineGivesItsSlopeInEveryFitMode) {
  for (int mode : {0, 1, 2}) {
    EstimatorFOAW e;
    e.Init(1, 0.005, 1e-6, 1e-6, mode);  // 21 slots
    // With 41 samples in 21 slots, the seeded history is gone and every stored sample lies on the
    // line, so the slope is 3 whichever window the search settles on. The newest value is 3 * 2.04
    // + 1 = 7.12.
    for (int k = 0; k <= 40; ++k) {
      const double t = 2.0 + 0.001 * k, x = 3.0 * t + 1.0;
      e.Update(t, &x);
    }
    EXPECT_NEAR(3.0, Read(e, &Estimator::GetValDot, 1)[0], 1e-6) << "mode " << mode;
    EXPECT_NEAR(3.0 * 2.04 + 1.0, Read(e, &Estimator::GetVal, 1)[0], 1e-9) << "mode " << mode;
  }
}

TEST(EstimatorFOAW, OutlierEndsTheSearchAtTheFirstWindowHoldingIt) {
  EstimatorFOAW e;
  e.Init(1, 0.005, 0.01, 0.01, 0);
  std::vector<double> ts, xs;
  for (int k = 0; k <= 40; ++k) {
    const double t = 0.001 * k;
    double x = 3.0 * t;
    if (k == 35) x += 1.0;  // five samples before the newest
    e.Update(t, &x);
    ts.push_back(t);
    xs.push_back(x);
  }
  // The rate is taken over the window that first reaches the outlier, not the last one before it:
  // (0.12 - 1.105) / 0.005 = -197, where the shorter windows would give 3.
  const double expected = (xs[40] - xs[35]) / (ts[40] - ts[35]);
  EXPECT_NEAR(expected, Read(e, &Estimator::GetValDot, 1)[0], 1e-9);
}

TEST(EstimatorFOAW, RepeatedTimeStampsStayFinite) {
  EstimatorFOAW e;
  e.Init(1, 0.002, 0.01, 0.01, 2);
  for (int k = 0; k < 50; ++k) {
    const double x = k;
    // After nine samples each slot holds the time 1.0, so no pair of samples has an elapsed time
    // to divide by.
    e.Update(1.0, &x);  // never advances
    for (double v : {Read(e, &Estimator::GetVal, 1)[0], Read(e, &Estimator::GetValDot, 1)[0],
                     Read(e, &Estimator::GetValDotDot, 1)[0]})
      ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Frequency, RateAndValidity) {
  {
    tklFrequency f;
    // A single time is accepted but spans no interval, so the frequency is 0 and not valid.
    EXPECT_TRUE(f.Update(1.0));
    EXPECT_EQ(0.0, f.GetFrequency());
    EXPECT_FALSE(f.IsValid());
    EXPECT_FALSE(f.Update(1.0));  // not later than the newest
    EXPECT_FALSE(f.Update(0.5));
    EXPECT_FALSE(f.Update(NAN));
  }
  {
    tklFrequency f;  // 1 kHz over 0.3 s: the window keeps the last 0.2 s
    for (int k = 0; k <= 300; ++k) f.Update(100.0 + 0.001 * k);
    EXPECT_NEAR(1000.0, f.GetFrequency(), 1.0);
    EXPECT_TRUE(f.IsValid());
    // The tolerance is just over one 1 ms period, because the edge of the window can fall between
    // two samples.
    EXPECT_NEAR(0.2, f.GetSpan(), 0.0011);
  }
  {
    tklFrequency f;  // a fast loop, but only 0.1 s of it: not yet valid
    for (int k = 0; k <= 1000; ++k) f.Update(0.0001 * k);
    EXPECT_NEAR(10000.0, f.GetFrequency(), 1.0);
    EXPECT_FALSE(f.IsValid());
  }
  {
    tklFrequency f;  // a 0.3 s gap leaves one time in the window
    f.Update(0.0);
    f.Update(0.001);
    // The window now starts at 0.101, so both earlier times drop out and no interval is left to
    // measure.
    f.Update(0.301);
    EXPECT_EQ(0.0, f.GetFrequency());
    EXPECT_FALSE(f.IsValid());
  }
}

}  // namespace
