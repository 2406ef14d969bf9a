// What every motorised model owes its caller whatever the calibration says:
// torque extrema that follow the motor zero value, and commands that stay
// inside zero ± limit when a gain or offset is zero, NaN or huge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"
#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklPincher.h"
#include "haptic/mechanisms/tklPincherPLN.h"
#include "haptic/mechanisms/tklPincherSKV.h"
#include "haptic/mechanisms/tklPyrix.h"
#include "haptic/mechanisms/tklWristSKV.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double I3[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

int LastError() { return *tklErrnoLocation(); }

// A one-channel view of the motorised models, enough to drive their force
// path and read back what the commands mean.
struct Channel {
  std::string name;
  std::function<int(int, double)> setParam;
  std::function<uint16_t()> zero;       // present motor zero value
  std::function<uint16_t()> limit;      // min(MOTORVALMAX, MaxMot) before the wrap cap
  std::function<void(double &, double &)> extrema;
  std::function<double(uint16_t)> torqueOf;  // joint torque of a command
  std::function<int(double, uint16_t &)> command;  // request to command, full path
};

Channel GyratoChannel(std::shared_ptr<tklGyrato> g) {
  static const int32_t enc[3] = {0x8000 + 200, 0x8000 - 300, 0x8000 + 400};
  return {"tklGyrato",
          [g](int id, double v) { return g->SetParam(id, v); },
          [g] { return uint16_t(g->GetParam(313)); },
          [g] { return std::min<uint16_t>(uint16_t(g->GetParam(312)), g->MaxMot[0]); },
          [g](double &lo, double &hi) {
            const double q[3] = {0, 0, 0};
            double a[3], b[3];
            g->GetJointTrqExtrema(q, a, b);
            lo = a[0];
            hi = b[0];
          },
          [g](uint16_t m) {
            const uint16_t z = uint16_t(g->GetParam(313));
            const uint16_t mot[3] = {m, z, z};
            const double q[3] = {0, 0, 0};
            double t[3];
            g->MotToJointTrq(mot, q, t);
            return t[0];
          },
          [g](double f, uint16_t &m) {
            const double t[3] = {f, -f / 2, f / 3}, cg[3] = {0.01, 0, 0.02};
            uint16_t mot[3] = {1, 1, 1};
            const int r = g->TrqToMot(t, enc, mot, cg, 9.81);
            const uint16_t z = uint16_t(g->GetParam(313));
            for (int i = 1; i < 3 && r >= 0; ++i) {
              const int l = tklMotHalfRange(z, uint16_t(g->GetParam(312)), g->MaxMot[i]);
              EXPECT_LE(std::abs(int(mot[i]) - int(z)), l) << "axis " << i;
            }
            m = mot[0];
            return r;
          }};
}

Channel WristSKVChannel(std::shared_ptr<tklWristSKV> w) {
  return {"tklWristSKV",
          [w](int id, double v) { return w->SetParam(id, v); },
          [w] { return uint16_t(w->GetParam(379)); },
          [w] { return std::min<uint16_t>(uint16_t(w->GetParam(378)), w->MaxMot[0]); },
          [w](double &lo, double &hi) {
            const double q[3] = {0, 0, 0};
            double a[3], b[3];
            w->GetJointTrqExtrema(q, a, b);
            lo = a[0];
            hi = b[0];
          },
          [w](uint16_t m) {
            const uint16_t mot[3] = {m, m, m};
            const double q[3] = {0, 0, 0};
            double t[3];
            w->MotToJointTrq(mot, q, t);
            return t[0];
          },
          [w](double f, uint16_t &m) {
            const int32_t enc[3] = {32768 + 500, 0, 0};
            const double t[3] = {0, 0, f};
            uint16_t mot[3];
            const int r = w->TrqToMot(t, enc, mot, nullptr, 9.81);
            m = mot[0];
            return r;
          }};
}

template <typename G>
Channel GripperChannel(const char *name, std::shared_ptr<G> p, int valMaxId, int zeroId) {
  return {name,
          [p](int id, double v) { return p->SetParam(id, v); },
          [p, zeroId] { return uint16_t(p->GetParam(zeroId)); },
          [p, valMaxId] { return std::min<uint16_t>(uint16_t(p->GetParam(valMaxId)), p->MaxMot); },
          [p](double &lo, double &hi) { p->GetJointTrqExtrema(0.1, lo, hi); },
          [p](uint16_t m) {
            double t;
            p->MotToJointTrq(m, 0.1, t);
            return t;
          },
          [p](double f, uint16_t &m) { return p->FrcToMot(f, 33000, m, I3, 9.81); }};
}

std::vector<Channel> Channels(int which = -1) {
  auto gyrato = std::make_shared<tklGyrato>(0.0, nullptr, true);
  gyrato->SetConfig(104, 0x8000);
  auto wrist = std::make_shared<tklWristSKV>(0.0, nullptr, true);
  wrist->SetConfig(115, 0x8000);
  auto pincher = std::make_shared<tklPincher>(true);
  pincher->SetConfig(102, 0x8000);  // negative motor sign
  auto skv = std::make_shared<tklPincherSKV>(nullptr);
  skv->SetConfig(115, 0x8000);
  auto pln = std::make_shared<tklPincherPLN>();
  pln->SetConfig(117, 0x8000);
  std::vector<Channel> all = {GyratoChannel(gyrato), WristSKVChannel(wrist),
                              GripperChannel("tklPincher", pincher, 402, 403),
                              GripperChannel("tklPincherSKV", skv, 822, 823),
                              GripperChannel("tklPincherPLN", pln, 842, 843)};
  if (which < 0) return all;
  return {all[which]};
}

// A zero value set on its own (by the caller or from controller memory)
// moves the usable half range; the extrema must follow at once, or the
// saturation would fit torques into a range the commands cannot reach.
TEST(MechanismCalibration, ExtremaFollowTheMotorZeroValue) {
  const int zeroIds[] = {313, 379, 403, 823, 843};
  for (int k = 0; k < 5; ++k) {
    for (double zero : {1000.0, 64535.0, 0x8000 + 0.0}) {
      Channel c = Channels(k)[0];
      ASSERT_EQ(c.setParam(zeroIds[k], zero), 0) << c.name;
      ASSERT_EQ(c.zero(), uint16_t(zero));
      const uint16_t l = tklMotHalfRange(c.zero(), c.limit());
      const double a = c.torqueOf(uint16_t(c.zero() + l)), b = c.torqueOf(uint16_t(c.zero() - l));
      double lo, hi;
      c.extrema(lo, hi);
      EXPECT_LE(lo, hi) << c.name;
      EXPECT_NEAR(lo, std::min(a, b), 1e-9 * std::fabs(a)) << c.name << " zero " << zero;
      EXPECT_NEAR(hi, std::max(a, b), 1e-9 * std::fabs(a)) << c.name << " zero " << zero;
    }
  }
}

// Spoiled calibration (zero, non-finite or huge gains and offsets) must
// never yield a command outside zero ± limit, a wrapped command, or
// undefined behaviour in the conversions (the suite runs under UBSan too).
TEST(MechanismCalibration, HostileGainsKeepCommandsInRange) {
  struct Spoil {
    int model;  // index into Channels()
    int id;
  } spoils[] = {
      // tklGyrato: resolution, reduction, converter gain, torque constant,
      // amplifier gain, slope, offset, motor sign.
      {0, 300}, {0, 309}, {0, 315}, {0, 316}, {0, 317}, {0, 318}, {0, 321}, {0, 327},
      // tklWristSKV
      {1, 375}, {1, 377}, {1, 380}, {1, 381}, {1, 383}, {1, 384},
      // tklPincher
      {2, 400}, {2, 401}, {2, 405}, {2, 406}, {2, 412}, {2, 420}, {2, 421}, {2, 423},
      // tklPincherSKV
      {3, 820}, {3, 821}, {3, 824}, {3, 825}, {3, 827}, {3, 828}, {3, 829},
      // tklPincherPLN
      {4, 840}, {4, 841}, {4, 844}, {4, 845}, {4, 846},
  };
  for (const Spoil &s : spoils) {
    for (double bad : {0.0, kNaN, kInf, -kInf, 1e30, -1e30}) {
      Channel c = Channels(s.model)[0];
      c.setParam(s.id, bad);
      const uint16_t l = tklMotHalfRange(c.zero(), c.limit());
      for (double f : {0.0, 0.5, -0.5, 1e6, -1e6, kNaN, kInf, -kInf}) {
        uint16_t m = 1;
        tklSetError(0);
        const int r = c.command(f, m);
        const std::string what = c.name + " id " + std::to_string(s.id) + " = " + std::to_string(bad) +
                                 ", request " + std::to_string(f);
        if (r < 0) {
          // Only a conversion with no encoder scale may refuse.
          EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR) << what;
          continue;
        }
        EXPECT_TRUE(r == 0 || r == 2) << what;
        EXPECT_LE(std::abs(int(m) - int(c.zero())), int(l)) << what;
        if (!std::isfinite(f) && s.model != 0) {
          EXPECT_EQ(m, c.zero()) << what;
        }
      }
      double lo, hi;
      c.extrema(lo, hi);
      EXPECT_FALSE(lo > hi) << c.name << " id " << s.id << " = " << bad;
    }
  }
}

// The base's torque and inertia conversions keep going after the Jacobian
// refuses a missing joint array: they must not read an unwritten matrix.
TEST(MechanismCalibration, BaseWithoutJointAnglesAnswersZeros) {
  tklPyrix b(nullptr);
  ASSERT_EQ(b.SetConfig(108, 0x8000), 0);
  double J[3][3];
  for (auto &row : J) row[0] = row[1] = row[2] = 9.0;
  tklSetError(0);
  EXPECT_EQ(b.JointToJacobian(nullptr, J, nullptr), -1);
  EXPECT_EQ(LastError(), TKL_NULL_ARGUMENT);
  for (auto &row : J)
    for (double x : row) EXPECT_EQ(x, 0.0);
  const double f[3] = {1, 2, 3};
  double trq[3] = {9, 9, 9}, back[3] = {9, 9, 9};
  EXPECT_EQ(b.FrcToJointTrq(f, nullptr, trq, nullptr), -1);
  for (double x : trq) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(b.JointTrqToFrc(f, nullptr, back, nullptr), -1);
  for (double x : back) EXPECT_EQ(x, 0.0);
}

}  // namespace
