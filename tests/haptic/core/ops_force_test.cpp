// The force pipeline: limits, gravity ramp, pending and queued commands,
// exchanges per command, non-finite inputs, raw commands and brakes.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ops_support.h"

namespace {

// Sends force and motor requests through a device object that talks to a fake controller, then
// reads the fake's log to see which commands went out. Make places the encoders at mid-range
// first, because the conversion from force to command depends on the counts; Apply then sends one
// request and returns the newest logged command. Expected values come mainly from a second device
// given an already reduced request, or from ZeroForce, so the tests need not repeat the
// mechanism's geometry. The round trip at the end runs on simulated devices instead.
struct Sent {
  int rc;
  std::array<uint16_t, 8> mot;
  uint8_t mask;
};

class ForceTest : public OpsTest {
 protected:
  // A device of `type` on the fake, its encoders in mid-range.
  FakeCom *Make(TKL &t, int type, double guard = 0.0) {
    FakeCom *com = OnFake(t, type, guard);
    int32_t enc[8];
    CountsAt(t, 0.5, enc);
    for (int i = 0; i < 8; ++i) com->Encoders[i] = enc[i];
    return com;
  }
  // The record starts zeroed, so mot and mask stay 0 when no SetMot was logged. The newest log
  // entry may belong to an earlier call if this one sent nothing, so look at rc as well. The
  // default mask 0x7F selects channels 0 to 6.
  static Sent Apply(TKL &t, FakeCom *com, std::array<double, 8> f, uint8_t mask = 0x7F) {
    Sent s{};
    s.rc = t.SetOpFrc(f.data(), mask);
    auto calls = com->Calls(FakeCom::Op::SetMot);
    if (!calls.empty()) {
      s.mot = calls.back().mot;
      s.mask = calls.back().mask;
    }
    return s;
  }
  // The zero-force commands at the present counts.
  static std::array<uint16_t, 8> ZeroForce(TKL &t, FakeCom *com) {
    std::array<uint16_t, 8> z{};
    int32_t enc[8];
    // Counts are taken straight from the fake, not read through the device, so the helper adds no
    // encoder read to the log.
    for (int i = 0; i < 8; ++i) enc[i] = com->Encoders[i];
    double zero[8] = {};
    EXPECT_GE(t.OpFrcToMot(zero, enc, z.data()), 0);
    return z;
  }
};

// Each limited request must send exactly what the request it is reduced to
// sends without limits, with the same result.
TEST_F(ForceTest, ForceLimitsReduceTheRequestBeforeConversion) {
  struct Case {
    const char *name;
    std::function<void(TKL &)> limit;
    std::array<double, 8> request, equivalent;
  };
  // (3, 0, 4) has norm 5, so a limit of 2 scales it by 0.4 to (1.2, 0, 1.6) and keeps the
  // direction. The torque row has norm 0.05 and limit 0.01, a factor of 0.2. The gripper has a
  // single component, so its limit cuts the magnitude, -3 to -1.
  const Case cases[] = {
      {"norm limit scales the force", [](TKL &t) { t.SetMaxFrc(2.0); },
       {3, 0, 4, 0, 0, 0, 0, 0}, {1.2, 0, 1.6, 0, 0, 0, 0, 0}},
      {"limit 0 zeroes the force", [](TKL &t) { t.SetMaxFrc(0.0); },
       {5, -5, 5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a force under the limit passes", [](TKL &t) { t.SetMaxFrc(10.0); },
       {1, 2, 2, 0, 0, 0, 0, 0}, {1, 2, 2, 0, 0, 0, 0, 0}},
      {"torque norm limit", [](TKL &t) { t.SetMaxTrq(0.01); },
       {0, 0, 0, 0.03, 0, 0.04, 0, 0}, {0, 0, 0, 0.006, 0, 0.008, 0, 0}},
      {"gripper force keeps its sign", [](TKL &t) { t.SetMaxGripFrc(1.0); },
       {0, 0, 0, 0, 0, 0, -3, 0}, {0, 0, 0, 0, 0, 0, -1, 0}},
      {"negative limit removes it", [](TKL &t) { t.SetMaxFrc(2.0), t.SetMaxFrc(-5.0); },
       {3, 0, 4, 0, 0, 0, 0, 0}, {3, 0, 4, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh devices for each row keep one row's limit out of the next. Both sit at the same
    // counts, so their integer commands can be compared exactly.
    TKL limited, plain;
    FakeCom *lc = Make(limited, 104), *pc = Make(plain, 104);
    c.limit(limited);
    Sent a = Apply(limited, lc, c.request), b = Apply(plain, pc, c.equivalent);
    EXPECT_GE(a.rc, 0);
    EXPECT_EQ(a.rc, b.rc) << "the reduction alone does not make the result 2";
    EXPECT_EQ(a.mot, b.mot);
  }
  TKL t;
  Make(t, 104);
  t.SetMaxFrc(-5.0);
  EXPECT_EQ(t.GetMaxFrc(), -1.0);
}

TEST_F(ForceTest, MotorLimitsBoundEveryCommandAndLeaveTheLockChannel) {
  TKL t;
  FakeCom *com = Make(t, 108);  // lock motor on channel 7
  TKL::ITKL &d = Impl(t);
  // The numbers below rest on this half range: 32767 * 0.5 is 16383.5, cut to 16383.
  ASSERT_EQ(d.MotHalfRange, 32767);
  ASSERT_EQ(t.SetMaxMotRatio(0.5), 0);
  uint16_t lim[8];
  t.GetMaxMot(lim);
  const int motors = static_cast<int>(t.GetParam(3));
  for (int i = 0; i < 7; ++i) {
    if (motors & (1 << i)) {
      EXPECT_EQ(lim[i], 16383) << i;
    }
  }
  EXPECT_EQ(lim[7], 32767) << "the lock motor keeps its full range";
  // Any request stays inside the limit.
  Sent s = Apply(t, com, {1e6, -1e6, 1e6, 1e3, -1e3, 1e3, 1e3, 0});
  ASSERT_GE(s.rc, 0);
  // Commands are unsigned with zero at 0x8000, so the limit bounds the distance from 0x8000 on
  // both sides.
  for (int i = 0; i < 7; ++i) EXPECT_LE(std::abs(int(s.mot[i]) - 0x8000), 16383) << i;

  // A ratio above 1 is accepted but held at 1.0, which brings back the full 32767.
  EXPECT_EQ(t.SetMaxMotRatio(3.0), 0);
  EXPECT_EQ(t.GetMaxMotRatio(), 1.0);
  t.GetMaxMot(lim);
  EXPECT_EQ(lim[0], 32767);
  t.SetMaxMotRatio(-2.0);
  EXPECT_EQ(t.GetMaxMotRatio(), 1.0);

  uint16_t small[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  ASSERT_EQ(t.SetMaxMot(small), 0);
  t.GetMaxMot(lim);
  EXPECT_EQ(lim[0], 100);
  EXPECT_EQ(lim[7], 32767);
  EXPECT_EQ(t.SetMaxMot(nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
}

TEST_F(ForceTest, UsableLimitScalesTheBaseByOneRatio) {
  TKL t;
  FakeCom *com = Make(t, 104);
  uint16_t lim[8] = {1000, 1000, 1000, 32767, 32767, 32767, 32767, 32767};
  ASSERT_EQ(t.SetMaxUsableMot(lim), 0);
  ASSERT_TRUE(Impl(t).UsableMotLimited);
  auto z = ZeroForce(t, com);
  uint16_t want[8];
  for (int i = 0; i < 8; ++i) want[i] = z[i];
  // The limit is measured from the zero-force command, not from 0x8000. Channel 0 lies 4000 above
  // it with 1000 allowed, so the ratio is 0.25, and the whole base takes it: 4000 becomes 1000,
  // 2000 becomes 500 and channel 2 stays put. Clamping each channel alone would leave channel 1 at
  // 1000 and change the direction of the force.
  want[0] = static_cast<uint16_t>(z[0] + 4000);
  want[1] = static_cast<uint16_t>(z[1] + 2000);
  ASSERT_GE(t.SetMot(want, 0x07), 0);
  auto sent = com->Calls(FakeCom::Op::SetMot).back().mot;
  EXPECT_EQ(sent[0], z[0] + 1000);
  EXPECT_EQ(sent[1], z[1] + 500);
  EXPECT_EQ(sent[2], z[2]);

  // Preloaded commands take the same limits.
  ASSERT_EQ(t.PreloadMot(want, 0x07), 0);
  EXPECT_EQ(Impl(t).MotCmd[0], z[0] + 1000);
  // So do queued ones.
  ASSERT_EQ(t.SetComAsync(true), 0);
  ASSERT_EQ(t.SetMot(want, 0x07), 0);
  EXPECT_EQ(Impl(t).QueuedMot[0], z[0] + 1000);
  EXPECT_EQ(Impl(t).QueuedMot[1], z[1] + 500);
}

TEST_F(ForceTest, GravityRampAndItsReversal) {
  TKL t;
  Make(t, 104);
  TKL::ITKL &d = Impl(t);
  const double g = t.GetStandardGravity(), t0 = 100.0;
  // Time is passed in, so the ramp is tested without a clock. The fraction falls from 1 to 0 over
  // one second and then stays at 0.
  ASSERT_EQ(tklSetGravityCompensation(d, false, 1.0, t0), 0);
  EXPECT_NEAR(t.GetG(t0 + 0.5), g / 2, 1e-12);
  EXPECT_EQ(t.GetG(t0 + 1.0), 0.0);
  EXPECT_EQ(t.GetG(t0 + 5.0), 0.0);

  ASSERT_EQ(tklSetGravityCompensation(d, true, 1.0, t0), 0);
  EXPECT_NEAR(t.GetG(t0 + 0.25), g / 4, 1e-12);
  // Reversed at a quarter: back down from there.
  ASSERT_EQ(tklSetGravityCompensation(d, false, 1.0, t0 + 0.25), 0);
  // The reversal at t0 + 0.25 starts from fraction 0.25, so 0.1 s later it is 0.15. Reversed again
  // there, it climbs for 0.65 s to 0.8 at t0 + 1.0 and has reached 1 by t0 + 1.2. Restarting a
  // ramp from its end value instead would make the compensation jump.
  EXPECT_NEAR(t.GetG(t0 + 0.35), g * 0.15, 1e-12);
  ASSERT_EQ(tklSetGravityCompensation(d, true, 1.0, t0 + 0.35), 0);
  EXPECT_NEAR(t.GetG(t0 + 1.0), g * 0.8, 1e-12);
  EXPECT_EQ(t.GetG(t0 + 1.2), g);
  // The present state again changes nothing, not even the ramp time.
  ASSERT_EQ(tklSetGravityCompensation(d, true, 7.0, t0 + 2), 0);
  EXPECT_EQ(d.GravityRampTime, 1.0);
  // Immediate switches, and a new standard gravity.
  ASSERT_EQ(tklSetGravityCompensation(d, false, 0.0, t0 + 3), 0);
  EXPECT_EQ(t.GetG(t0 + 3), 0.0);
  // While compensation is off, a new standard gravity is stored without showing in GetG; once it
  // is on, a change shows at once.
  ASSERT_EQ(t.SetStandardGravity(9.0), 0);
  EXPECT_EQ(t.GetG(t0 + 4), 0.0);
  ASSERT_EQ(tklSetGravityCompensation(d, true, 0.0, t0 + 4), 0);
  EXPECT_EQ(t.GetG(t0 + 4), 9.0);
  ASSERT_EQ(t.SetStandardGravity(9.5), 0);
  EXPECT_EQ(t.GetG(t0 + 4), 9.5);
  EXPECT_EQ(t.SetStandardGravity(std::nan("")), -1);
  EXPECT_EQ(t.GetStandardGravity(), 9.5);
  // Whatever the time stamps, the fraction stays in 0..1.
  ASSERT_EQ(tklSetGravityCompensation(d, false, 1.0, t0 + 10), 0);
  for (double at : {t0 - 50, t0 + 9, std::nan(""), 1e300}) {
    // A NaN result would fail both comparisons, so the bounds also catch a NaN time stamp that
    // leaks through.
    double now = t.GetG(at);
    EXPECT_GE(now, 0.0);
    EXPECT_LE(now, 9.5);
  }
}

TEST_F(ForceTest, PreloadedChannelsGoOutWithTheNextWriteAndSurviveAFailedOne) {
  TKL t;
  FakeCom *com = Make(t, 104);
  uint16_t m[8] = {};
  m[6] = 0x9000;
  ASSERT_EQ(t.PreloadMot(m, 0x40), 0);
  EXPECT_EQ(com->Count(FakeCom::Op::SetMot), 0) << "nothing is sent by a preload";
  std::array<double, 8> f{};
  // Just the next write fails. The second Apply goes through with 0x07 | 0x40 = 0x47, and the
  // third is back to 0x07 because channel 6 is no longer pending once sent.
  com->FailOn(FakeCom::Op::SetMot, TKL_COM_ERROR, 0, 1);
  EXPECT_EQ(Apply(t, com, f, 0x07).rc, -1);
  Sent s = Apply(t, com, f, 0x07);
  EXPECT_EQ(s.mask, 0x47) << "a failed write keeps the preloaded channel pending";
  EXPECT_EQ(s.mot[6], 0x9000);
  EXPECT_EQ(Apply(t, com, f, 0x07).mask, 0x07);
}

TEST_F(ForceTest, QueuedCommandsAccumulateUntilTheExplicitWrite) {
  TKL t;
  FakeCom *com = Make(t, 114);
  ASSERT_EQ(t.SetComAsync(true), 0);
  com->ClearLog();
  double f[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_GE(t.SetOpFrc(f, 0x07), 0);
  ASSERT_EQ(t.SetVibration(100, 1.0, 0), 0);
  EXPECT_EQ(com->Count(FakeCom::Op::SetMot), 0);
  EXPECT_EQ(Exchanges(*com), 0) << "asynchronous setters stay off the wire";
  // 0x07 comes from the force and 0x80 from the vibration on channel 7, so a setter adds to the
  // queue and does not replace it.
  EXPECT_EQ(Impl(t).QueuedMotMask, 0x87);

  com->FailOn(FakeCom::Op::WriteMot, TKL_COM_ERROR, 0, 1);
  EXPECT_EQ(t.ComWrite(), -1);
  ASSERT_GE(t.ComWrite(), 0);
  auto writes = com->Calls(FakeCom::Op::WriteMot);
  // The fake logs a failed write too, so entry 0 is the failure and entry 1 the retry. Amplitude
  // 1.0 gives 0x8000 + 32767 = 0xFFFF on channel 7.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].mask, 0x87) << "the failed write left the queue whole";
  EXPECT_EQ(writes[1].mot[7], 0xFFFF);
  EXPECT_EQ(Impl(t).MotCmd[7], 0xFFFF);
  ASSERT_GE(t.ComRead(), 0);
  ASSERT_GE(t.ComWrite(), 0);
  EXPECT_EQ(com->Count(FakeCom::Op::WriteRequest), 1) << "an empty queue sends a bare request";
}

TEST_F(ForceTest, SwitchingAsynchronousModeOnAgainStartsAnEmptyQueue) {
  TKL t;
  FakeCom *com = Make(t, 114);
  ASSERT_EQ(t.SetComAsync(true), 0);
  double f[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_GE(t.SetOpFrc(f, 0x07), 0);
  // The failed write is what leaves forces in the queue when the mode is switched off. Carried
  // over, they would turn the final mask into 0x87.
  com->FailOn(FakeCom::Op::WriteMot, TKL_COM_ERROR, 0, 1);
  EXPECT_EQ(t.ComWrite(), -1);
  ASSERT_EQ(t.SetComAsync(false), 0);
  ASSERT_EQ(t.SetComAsync(true), 0);
  com->ClearLog();
  ASSERT_EQ(t.SetVibration(100, 1.0, 0), 0);
  ASSERT_GE(t.ComWrite(), 0);
  auto writes = com->Calls(FakeCom::Op::WriteMot);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].mask, 0x80) << "forces queued in the earlier period must not go out";
}

TEST_F(ForceTest, OneForceCommandIsOneExchange) {
  // A long guard serves reads inside it from the cache; without a guard
  // every read reaches the controller, and a command still reads once.
  for (double guard : {1.0, 0.0}) {
    for (bool usable : {false, true}) {
      SCOPED_TRACE(std::string(usable ? "usable limits" : "plain") + (guard > 0 ? ", guard" : ", no guard"));
      TKL t;
      FakeCom *com = Make(t, 104, guard);
      // A usable limit needs the zero-force commands as well as the requested ones, and both
      // depend on the counts, so one encoder read has to serve both conversions.
      if (usable) t.SetMaxUsableMotRatio(0.5);
      double f[8] = {0.5, 0.2, -0.1, 0, 0, 0, 0, 0};
      ASSERT_GE(t.SetOpFrc(f), 0);  // the first read of a period is a real one
      for (int i = 0; i < 5; ++i) {
        com->ClearLog();
        ASSERT_GE(t.SetOpFrc(f), 0);
        // GetEnc is logged once in either case. With the guard the cache answers it and the motor
        // write is the one exchange; without the guard the read adds a second.
        EXPECT_EQ(Exchanges(*com), guard > 0 ? 1 : 2);
        EXPECT_EQ(com->Count(FakeCom::Op::GetEnc), 1);
        EXPECT_EQ(com->Count(FakeCom::Op::SetMot), 1);
      }
    }
  }
}

TEST_F(ForceTest, HugeFiniteForcesAreScaledToTheLimitNotZeroed) {
  // Squaring these components overflows a double, whose largest value is near 1.8e308: even
  // 1.5e154 squared is 2.25e308. A norm built from plain squares would be infinite, and 2 /
  // infinity would zero the force. The ratio is still 3 to 4, so a limit of 2 must give (1.2, 0,
  // 1.6).
  const std::array<std::array<double, 8>, 3> huge = {{{3e200, 0, 4e200, 0, 0, 0, 0, 0},
                                                      {3e300, 0, 4e300, 0, 0, 0, 0, 0},
                                                      {1.5e154, 0, 2e154, 0, 0, 0, 0, 0}}};
  for (const auto &request : huge) {
    TKL limited, plain;
    FakeCom *lc = Make(limited, 104), *pc = Make(plain, 104);
    limited.SetMaxFrc(2.0);
    Sent a = Apply(limited, lc, request), b = Apply(plain, pc, {1.2, 0, 1.6, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.rc, b.rc) << request[0];
    EXPECT_EQ(a.mot, b.mot) << request[0];
  }
}

TEST_F(ForceTest, NonFiniteForcesAreNeverConverted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::array<double, 8> f;
    uint8_t zeroed;  // channels left at the zero-current command
  };
  // One bad component takes out its whole group: base 0x07, wrist 0x38 or gripper 0x40. Replacing
  // just that component with zero would send a force in a direction nobody asked for.
  const Case cases[] = {
      {{nan, 1, 1, 0.01, 0, 0, 0.5, 0}, 0x07},
      {{1, 1, inf, 0.01, 0, 0, 0.5, 0}, 0x07},
      {{1, 1, 1, 0.01, -inf, 0, 0.5, 0}, 0x38},
      {{1, 1, 1, 0.01, 0, 0, nan, 0}, 0x40},
      {{nan, nan, nan, nan, nan, nan, nan, nan}, 0x7F},
  };
  for (const Case &c : cases) {
    TKL t, ref;
    FakeCom *com = Make(t, 104), *rc = Make(ref, 104);
    // With the bad values set to 0, the reference gives the commands that the unaffected groups
    // must still receive.
    std::array<double, 8> clean = c.f;
    for (double &v : clean)
      if (!std::isfinite(v)) v = 0.0;
    tklSetError(0);
    Sent bad = Apply(t, com, c.f);
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
    ASSERT_EQ(com->Count(FakeCom::Op::SetMot), 1) << "the safe commands still go out";
    Sent good = Apply(ref, rc, clean);
    for (int i = 0; i < 7; ++i) {
      if (c.zeroed & (1 << i)) {
        EXPECT_EQ(bad.mot[i], 0x8000) << i;
      } else {
        EXPECT_EQ(bad.mot[i], good.mot[i]) << i;
      }
    }
  }
  // Joint torques alike.
  TKL t;
  FakeCom *com = Make(t, 104);
  double trq[8] = {0, 0, 0, nan, 0, 0, 0, 0}, q[8] = {};
  EXPECT_EQ(t.SetJointTrq(trq, q, 0x3F), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  auto sent = com->Calls(FakeCom::Op::SetMot).back().mot;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(sent[i], 0x8000);
  Impl(t).SetParam(507, 100.0, false);  // command units per N m of channel 7
  // A product out of range is clamped before it becomes a 16-bit command: at the top 0x8000 +
  // 32767 = 0xFFFF, at the bottom 0x8000 - 32767 = 1, not 0. In range, 1.0 times 100 gives 0x8000
  // + 100.
  double huge[8] = {0, 0, 0, 0, 0, 0, 0, 1e300};
  uint16_t mot[8];
  EXPECT_GE(t.JointTrqToMot(huge, q, mot, 0x80), 0);
  EXPECT_EQ(mot[7], 0xFFFF);
  huge[7] = -1e300;
  EXPECT_GE(t.JointTrqToMot(huge, q, mot, 0x80), 0);
  EXPECT_EQ(mot[7], 1);
  huge[7] = 1.0;
  EXPECT_GE(t.JointTrqToMot(huge, q, mot, 0x80), 0);
  EXPECT_EQ(mot[7], 0x8000 + 100);
}

TEST_F(ForceTest, SingleChannelCommandsCheckTheirIndex) {
  TKL t;
  FakeCom *com = Make(t, 104);
  // An index of 32 or more used as a shift count on an int is undefined in C++, so the range check
  // has to come before a mask is built from it.
  for (int index : {-1, 8, 9, 33, 1 << 30}) {
    tklSetError(0);
    EXPECT_EQ(t.SetMot(index, 0x9000), -1) << index;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  }
  EXPECT_EQ(com->Count(FakeCom::Op::SetMot), 0);
  uint16_t lim[8] = {500, 500, 500, 500, 500, 500, 500, 500};
  t.SetMaxMot(lim);
  ASSERT_EQ(t.SetMot(3, 0xF000), 0);
  auto call = com->Calls(FakeCom::Op::SetMot).back();
  EXPECT_EQ(call.mask, 0x08);
  EXPECT_EQ(call.mot[3], 0x8000 + 500);
}

TEST_F(ForceTest, BrakeOverloadsAndTheBrakeMask) {
  TKL t;
  FakeCom *com = Make(t, 104);
  // The literal is an int and picks the int overload, where 1 means stop. The casts below pick the
  // mask overload, so dropping a cast changes what 1 does.
  ASSERT_EQ(t.SetBrakes(1), 0);
  EXPECT_EQ(com->Count(FakeCom::Op::Stop), 1) << "SetBrakes(int 1) stops the device";
  ASSERT_EQ(t.SetBrakes(static_cast<uint8_t>(0x3F)), 0);
  ASSERT_EQ(t.SetBrakes(static_cast<uint8_t>(1)), 0);
  ASSERT_EQ(t.SetBrakes(0), 0);
  auto brakes = com->Calls(FakeCom::Op::SetBrakes);
  ASSERT_EQ(brakes.size(), 3u);
  EXPECT_EQ(brakes[0].value, 0x3F);
  EXPECT_EQ(brakes[1].value, 1) << "a mask of 1 is a mask, not a stop";
  EXPECT_EQ(brakes[2].value, 0);
  EXPECT_EQ(com->Count(FakeCom::Op::Stop), 1);

  com->Status = 0x22;
  uint8_t mask = 0;
  ASSERT_EQ(t.GetBrakes(&mask), 0);
  EXPECT_EQ(mask, 0xBF);
  com->FailOn(FakeCom::Op::GetStatus);
  mask = 0x55;
  EXPECT_EQ(t.GetBrakes(&mask), -1);
  EXPECT_EQ(mask, 0x55);
}

TEST_F(ForceTest, CommandsInForceAreZeroWhileForcesAreOff) {
  TKL t;
  FakeCom *com = Make(t, 104);
  double f[8] = {1, 1, 1, 0, 0, 0, 0, 0};
  ASSERT_GE(t.SetOpFrc(f), 0);
  uint16_t mot[8];
  com->Status = tklCom::StatusEncInit | tklCom::StatusForces;
  ASSERT_EQ(t.GetMot(mot, 0x07), 0);
  EXPECT_NE(mot[0], 0x8000);
  // Only the forces bit is dropped. The stored commands are unchanged and mot still holds the
  // earlier values, so the 0x8000s must come from this call.
  com->Status = tklCom::StatusEncInit;
  ASSERT_EQ(t.GetMot(mot, 0x07), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mot[i], 0x8000);
}

TEST_F(ForceTest, VibrationOnlyOnItsType) {
  TKL t, other;
  FakeCom *com = Make(t, 114);
  Make(other, 104);
  EXPECT_EQ(other.SetVibration(100, 1, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  // Nothing goes out yet: the channel 7 command waits and joins the next force write, hence 0x07 |
  // 0x80. Half amplitude is 0.5 * 32767, cut to 16383.
  ASSERT_EQ(t.SetVibration(100, 0.5, 0), 0);
  EXPECT_EQ(com->Count(FakeCom::Op::SetMot), 0);
  Sent s = Apply(t, com, {0, 0, 0, 0, 0, 0, 0, 0}, 0x07);
  EXPECT_EQ(s.mask, 0x87);
  EXPECT_EQ(s.mot[7], 0x8000 + 16383);
}

// On simulated devices of every family, the force the motors produce is the
// force asked for.
class ForceRoundTrip : public ForceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForceRoundTrip, TheForceProducedIsTheForceRequested) {
  TKL t;
  Simulated(t, GetParam());
  int32_t enc[8];
  CountsAt(t, 0.5, enc);
  ASSERT_GE(t.SimulateSetEnc(enc, 0xFF), 0);
  // Forces are enabled before the request, since commands in force read as zero while they are
  // off.
  ASSERT_EQ(t.SetFrcEnabled(true), 0);
  // The zero request comes second, so a force left over from the first would show.
  for (std::array<double, 8> f : {std::array<double, 8>{1.0, -0.5, 0.8, 0, 0, 0, 0, 0},
                                  std::array<double, 8>{0, 0, 0, 0, 0, 0, 0, 0}}) {
    ASSERT_GE(t.SetOpFrc(f.data()), 0);
    double out[8];
    ASSERT_EQ(t.GetOpFrc(out), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], f[i], 0.01) << "axis " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ForceRoundTrip, ::testing::Values(33, 35, 104, 108, 115));

}  // namespace
