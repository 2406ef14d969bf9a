// One thread runs the force loop on a device while another changes its
// settings through the C interface (limits, gravity, mass, mounting angles,
// time guard, velocity windows, motor limits, brakes, button emulation,
// parameters) and reads the getters. Every command the loop leaves with the
// controller stays finite in force and inside the motor range. The settings
// thread begins once the loop has, and the loop keeps going while it
// changes settings; a thread that never gets going fails the test after a
// minute instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#include "capi_support.h"
#include "support/ThreadStates.h"
#include "tkl.h"
#include "tklc.h"

namespace {

constexpr int kCycles = 1500;

using Device = ScopedDevice;

bool Finite(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// One cycle of the user's loop; false when a call failed or gave a
// non-finite value. `seven` picks the seven-axis form.
bool Cycle(signed char id, bool seven, int i) {
  double p[3], v[3], R[3][3];
  if (tklGetPosition(&p[0], &p[1], &p[2], id) < 0 || !Finite(p, 3)) return false;
  if (tklGetLinearVelocity(&v[0], &v[1], &v[2], id) < 0 || !Finite(v, 3)) return false;
  // Alternate a gentle spring with a saturating push so the limits bite.
  const double k = (i & 1) ? -50.0 : 1e4;
  int r;
  if (seven) {
    if (tklGetOrientationFrame(R, id) < 0 || !Finite(&R[0][0], 9)) return false;
    r = tklSetForceAndTorqueAndGripperForce(k * p[0] + 1, k * p[1], k * p[2] - 2, 0.01 * R[1][2],
                                            (i & 1) ? 0.01 : 5.0, 0.01 * R[0][1], (i & 1) ? 0.5 : 40.0, id);
  } else {
    r = tklSetForce(k * p[0] + 1, k * p[1], k * p[2] - 2, id);
  }
  // 0, or 2 when a limit cut the command.
  return r == 0 || r == 2;
}

// What the controller last received: force finite, commands in range.
bool CommandSane(TKL *t) {
  double f[8];
  if (t->SimulateGetFrc(f) < 0) return false;
  if (!Finite(f, 8)) return false;
  uint16_t mot[8];
  return t->GetMot(mot, 0xFF) == 0;  // any uint16 is in range; the read must work
}

// The settings thread: a table of changes, each undone or varied by the
// iteration count, plus every getter. Counts the calls that failed.
void ChangeSettings(signed char id, bool seven, int i, std::atomic<int> &failures) {
  auto expect0 = [&](int r) {
    if (r != 0) ++failures;
  };
  const double s = (i % 7) / 6.0;  // 0..1
  expect0(tklSetMaxForce((i % 5 == 0) ? -1.0 : 1.0 + 10 * s, id));
  if (seven) {
    expect0(tklSetMaxTorque((i % 4 == 0) ? -1.0 : 0.05 + 0.2 * s, id));
    expect0(tklSetMaxGripperForce((i % 3 == 0) ? -1.0 : 2.0 * s, id));
  }
  expect0(tklSetGravityCompensation(i & 1, id));
  expect0(tklSetStandardGravity(9.0 + s, id));
  expect0(tklSetEffectorMass(0.1 + 0.3 * s, id));
  expect0(tklSetBaseAngleXDeg(-20.0 + 40.0 * s, id));
  expect0(tklSetBaseAngleZDeg(-30.0 + 60.0 * s, id));
  expect0(tklSetDeviceAngleDeg(-10.0 + 20.0 * s, id));
  expect0(tklConfigLinearVelocity(5 + i % 40, 0, id));
  if (seven) {
    expect0(tklConfigAngularVelocity(5 + i % 40, 0, id));
    expect0(tklConfigGripperVelocity(5 + i % 40, 0, id));
  }
  if (seven) expect0(tklEmulateButton(static_cast<unsigned char>(i & 1), id));
  expect0(tklSetTimeGuard((i % 3 == 0) ? 0 : 500 + 100 * (i % 5), id));
  expect0(tklSetVelocityThreshold(static_cast<uint32_t>(10 + i % 200), id));
  // Motor limits: a ratio, explicit limits, usable limits, back to none.
  switch (i % 4) {
    case 0: expect0(tklSetMaxMotRatio(0.2 + 0.6 * s, id)); break;
    case 1: {
      uint16_t lim[8];
      for (int c = 0; c < 8; ++c) lim[c] = static_cast<uint16_t>(1000 + 3000 * s + c);
      expect0(tklSetMaxMot(lim, id));
      break;
    }
    case 2: expect0(tklSetMaxUsableMotRatio(0.3 + 0.5 * s, id)); break;
    default: expect0(tklSetMaxMotRatio(1.0, id)); break;
  }
  if (i % 10 == 5) {
    uint16_t lim[8];
    for (int c = 0; c < 8; ++c) lim[c] = static_cast<uint16_t>(2000 + c);
    expect0(tklSetMaxUsableMot(lim, id));
  }
  // Getters: every answer finite.
  double g[6] = {tklGetMaxForce(id), tklGetMaxTorque(id), tklGetMaxGripperForce(id),
                 tklGetMaxMotRatio(id), tklGetMaxUsableMotRatio(id), 0.0};
  if (tklGetEffectorMass(&g[5], id) != 0 || !Finite(g, 6)) ++failures;
  double a[3];
  if (tklGetBaseAngleXRad(&a[0], id) != 0 || tklGetBaseAngleZRad(&a[1], id) != 0 ||
      tklGetDeviceAngleRad(&a[2], id) != 0 || !Finite(a, 3))
    ++failures;
  uint16_t lim[8];
  if (tklGetMaxMot(lim, id) != 0 || tklGetMaxUsableMot(lim, id) != 0) ++failures;
  uint32_t threshold;
  if (tklGetVelocityThreshold(&threshold, id) != 0) ++failures;
  int status[TKL_STATUS_SIZE];
  if (tklGetStatus(status, id) != 0) ++failures;
  (void)tklGetButton(0, id);
}

struct Case {
  int type;
  bool seven;
};

class CapiSettingsConcurrency : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

TEST_P(CapiSettingsConcurrency, SettingsChangedWhileTheForceLoopRuns) {
  const Case c = GetParam();
  Device d(c.type);
  ASSERT_GE(d.id, 0);
  ASSERT_EQ(tklEnableExpertMode(), 0);
  ASSERT_EQ(tklEnableForce(1, d.id), 0);
  std::atomic<int> loopFailures{0}, badCommands{0}, settingFailures{0};
  std::atomic<bool> changing{true};
  std::atomic<bool> started{false};
  bool gaveUp = false, began = false;
  std::thread loop([&] {
    started = true;
    const tkltest::Deadline bound;
    for (int i = 0; i < kCycles || changing; ++i) {
      if (bound.Passed()) {
        gaveUp = true;
        break;
      }
      if (!Cycle(d.id, c.seven, i)) ++loopFailures;
      if (i % 8 == 0 && !CommandSane(d.t)) ++badCommands;
    }
  });
  std::thread ui([&] {
    began = tkltest::AwaitState([&] { return started.load(); });
    const double lower = d.t->GetParam(42);
    for (int i = 0; began && i < 300; ++i) {
      ChangeSettings(d.id, c.seven, i, settingFailures);
      // A calibration value the conversions read, and a DAC gain that is
      // written through to the controller (transport locks before the
      // device lock: no inversion against the loop's encoder callback).
      if (d.t->SetParam(42, lower - (i % 3)) < 0) ++settingFailures;
      if (d.t->SetParam(18, 100 + i % 10) < 0) ++settingFailures;
    }
    d.t->SetParam(42, lower);
    changing = false;
  });
  loop.join();
  ui.join();
  ASSERT_TRUE(began) << "the force loop did not start for a minute";
  EXPECT_FALSE(gaveUp) << "the settings changes did not end within a minute";
  EXPECT_EQ(loopFailures.load(), 0);
  EXPECT_EQ(badCommands.load(), 0);
  EXPECT_EQ(settingFailures.load(), 0);
  EXPECT_TRUE(CommandSane(d.t));
  EXPECT_EQ(tklStop(d.id), 0);
}

// Brakes and force enabling toggled by the other thread: the loop's calls
// may then be refused, but never leave a non-finite force behind.
TEST_P(CapiSettingsConcurrency, BrakesAndForceToggledWhileTheForceLoopRuns) {
  const Case c = GetParam();
  Device d(c.type);
  ASSERT_GE(d.id, 0);
  ASSERT_EQ(tklEnableExpertMode(), 0);
  ASSERT_EQ(tklEnableForce(1, d.id), 0);
  std::atomic<int> badCommands{0}, failures{0};
  std::atomic<bool> changing{true}, started{false};
  bool gaveUp = false, began = false;
  std::thread loop([&] {
    started = true;
    const tkltest::Deadline bound;
    for (int i = 0; i < kCycles || changing; ++i) {
      if (bound.Passed()) {
        gaveUp = true;
        break;
      }
      (void)Cycle(d.id, c.seven, i);
      if (i % 8 == 0 && !CommandSane(d.t)) ++badCommands;
    }
  });
  std::thread ui([&] {
    began = tkltest::AwaitState([&] { return started.load(); });
    for (int i = 0; began && i < 200; ++i) {
      switch (i % 4) {
        case 0: if (tklSetBrakes(1, d.id) != 0) ++failures; break;
        case 1: if (tklSetBrakes(0, d.id) != 0) ++failures; break;
        case 2: if (tklSetBrk(static_cast<unsigned char>(i & 0x7), d.id) != 0) ++failures; break;
        default: if (tklEnableForce(static_cast<unsigned char>(i & 1), d.id) != 0) ++failures; break;
      }
      double f[3];
      if (tklGetForce(&f[0], &f[1], &f[2], d.id) != 0 || !Finite(f, 3)) ++failures;
    }
    changing = false;
  });
  loop.join();
  ui.join();
  ASSERT_TRUE(began) << "the force loop did not start for a minute";
  EXPECT_FALSE(gaveUp) << "the toggles did not end within a minute";
  EXPECT_EQ(badCommands.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(tklEnableForce(1, d.id), 0);
  ASSERT_EQ(tklSetBrakes(0, d.id), 0);
  EXPECT_TRUE(Cycle(d.id, c.seven, 1));
  EXPECT_TRUE(CommandSane(d.t));
}

INSTANTIATE_TEST_SUITE_P(Types, CapiSettingsConcurrency,
                         ::testing::Values(Case{104, true}, Case{33, false}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return info.param.seven ? std::string("SevenAxis") : std::string("BaseOnly");
                         });

}  // namespace
