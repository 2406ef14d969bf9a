// Torque side of the three-arm base: motor commands, gravity, the two-stage
// saturation, inertia and the redundant-encoder check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklPyrix.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const int kTypes[] = {33,  34,  35,  36,  37,  60,  63,  101, 102, 103, 104, 105, 108, 109,
                      110, 111, 112, 113, 114, 115, 116, 117, 118, 121, 122, 207, 208};

std::unique_ptr<tklPyrix> Make(int type, uint16_t zero = 0x8000) {
  auto b = std::make_unique<tklPyrix>(nullptr);
  EXPECT_EQ(b->SetConfig(type, zero), 0);
  return b;
}

int LastError() { return *tklErrnoLocation(); }

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const double a[3]) { return std::sqrt(Dot(a, a)); }

// Encoder counts of a few configurations inside every type's workspace.
std::vector<std::array<int32_t, 3>> EncoderGrid(const tklPyrix &b) {
  std::vector<std::array<int32_t, 3>> out;
  const double v[] = {-0.3, 0.1, 0.5, 0.9};
  for (double x : v)
    for (double y : v)
      for (double z : v) {
        const double q[3] = {x, y, z};
        std::array<int32_t, 3> e;
        double p[3];
        if (b.JointToPos(q, p) != 0) continue;
        if (b.JointToEnc(q, e.data()) == 0) out.push_back(e);
      }
  return out;
}

bool WithinLimits(const tklPyrix &b, const uint16_t mot[3]) {
  for (int i = 0; i < 3; ++i) {
    const int l = std::min<int>(b.MotorValMax, b.MaxMot[i]);
    if (std::abs(int(mot[i]) - int(b.MotorZeroVal)) > l) return false;
  }
  return true;
}

// A base with plain gains: TrqToDac = 1000, no springs, no offsets.
std::unique_ptr<tklPyrix> PlainBase() {
  auto b = Make(104);
  b->SetParam(127, 1000);
  b->SetParam(129, 1);
  b->SetParam(128, 0.5);
  b->SetParam(124, 2);
  for (int id = 153; id <= 161; ++id) b->SetParam(id, 0);
  EXPECT_EQ(b->TrqToDac, 1000.0);
  return b;
}

// ---------------------------------------------------------------- torque <-> motor

TEST(PyrixTorque, ClampBoundary) {
  auto b = PlainBase();
  const uint16_t max[3] = {1000, 1000, 1000};
  b->SetMaxMot(max);
  const double q[3] = {0.1, 0.2, 0.3};
  struct Case {
    double a;  // converter value asked for on axis 0
    uint16_t want;
    int result;
  } cases[] = {{1000.0, 0x8000 + 1000, 0}, {1000.4, 0x8000 + 1000, 2},  {-1000.0, 0x8000 - 1000, 0},
               {-1000.4, 0x8000 - 1000, 2}, {999.5, 0x8000 + 1000, 0}, {1e9, 0x8000 + 1000, 2}};
  for (const Case &c : cases) {
    const double trq[3] = {-c.a / 1000.0, 0.0, 0.0};  // a higher command is a lower torque
    uint16_t mot[3];
    EXPECT_EQ(b->JointTrqToMot(trq, q, mot), c.result) << c.a;
    EXPECT_EQ(mot[0], c.want) << c.a;
    EXPECT_EQ(mot[1], 0x8000);
  }
}

TEST(PyrixTorque, MotorRoundTripWithinQuantisation) {
  std::mt19937 rng(4);
  for (int type : kTypes) {
    for (uint16_t zero : {uint16_t(0x8000), uint16_t(2048)}) {
      auto b = Make(type, zero);
      double lo[3], hi[3];
      const double q[3] = {0.2, 0.4, 0.3};
      ASSERT_EQ(b->GetJointTrqExtrema(q, lo, hi), 0);
      for (int i = 0; i < 3; ++i) ASSERT_LT(lo[i], hi[i]) << type;
      for (int n = 0; n < 50; ++n) {
        double trq[3];
        for (int i = 0; i < 3; ++i) trq[i] = std::uniform_real_distribution<double>(lo[i], hi[i])(rng);
        uint16_t mot[3];
        ASSERT_EQ(b->JointTrqToMot(trq, q, mot), 0) << type;
        double back[3];
        ASSERT_EQ(b->MotToJointTrq(mot, q, back), 0);
        for (int i = 0; i < 3; ++i)
          EXPECT_LE(std::fabs(back[i] - trq[i]), 0.5 / (b->DACSLOPE[i] * b->TrqToDac) * (1 + 1e-9)) << type;
      }
    }
  }
}

TEST(PyrixTorque, MaxMotIsNeverExceeded) {
  auto b = Make(108);
  const uint16_t max[3] = {1000, 32767, 50};
  b->SetMaxMot(max);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1e4, 1e4);
  for (const auto &e : EncoderGrid(*b)) {
    for (int n = 0; n < 5; ++n) {
      const double f[3] = {u(rng), u(rng), u(rng)};
      uint16_t mot[3];
      b->FrcToMot(f, e.data(), mot, 9.81);
      EXPECT_LE(std::abs(int(mot[0]) - 0x8000), 1000);
      EXPECT_LE(std::abs(int(mot[2]) - 0x8000), 50);
    }
  }
}

// A zero value off centre must not let a command wrap into a reversed force.
TEST(PyrixTorque, HalfRangeCappedAtZeroValue) {
  auto b = Make(108);
  b->SetParam(121, 1000);  // zero value far from the centre, MotorValMax 32767
  const double q[3] = {0.2, 0.2, 0.2};
  const double push[3] = {-1e6, 1e6, 0.0};
  uint16_t mot[3];
  EXPECT_EQ(b->JointTrqToMot(push, q, mot), 2);
  EXPECT_EQ(mot[0], 2000) << "upward command stays above the zero value";
  EXPECT_EQ(mot[1], 0) << "downward command stays below the zero value";
  double lo[3], hi[3];
  b->GetJointTrqExtrema(q, lo, hi);
  EXPECT_LT(lo[0], hi[0]);
}

TEST(PyrixTorque, ExtremaAreTheCommandsAtTheLimits) {
  for (int type : kTypes) {
    auto b = Make(type);
    const uint16_t max[3] = {30000, 1000, 20};
    b->SetMaxMot(max);
    const double q[3] = {0.3, -0.1, 0.6};
    double lo[3], hi[3];
    ASSERT_EQ(b->GetJointTrqExtrema(q, lo, hi), 0);
    for (int i = 0; i < 3; ++i) {
      const int l = std::min<int>(b->MotorValMax, max[i]);
      uint16_t m[3] = {b->MotorZeroVal, b->MotorZeroVal, b->MotorZeroVal};
      double t[3];
      m[i] = uint16_t(b->MotorZeroVal + l);
      b->MotToJointTrq(m, q, t);
      EXPECT_EQ(lo[i], t[i]);
      m[i] = uint16_t(b->MotorZeroVal - l);
      b->MotToJointTrq(m, q, t);
      EXPECT_EQ(hi[i], t[i]);
      EXPECT_LT(lo[i], hi[i]);
    }
  }
}

// ---------------------------------------------------------------- force <-> joint torque

TEST(PyrixTorque, ForceJointTorqueDuality) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int type : kTypes) {
    auto b = Make(type);
    for (const auto &e : EncoderGrid(*b)) {
      double q[3];
      b->EncToJoint(e.data(), q);
      const double f[3] = {u(rng), u(rng), u(rng)};
      double trq[3], back[3];
      ASSERT_EQ(b->FrcToJointTrq(f, q, trq, nullptr), 0);
      ASSERT_EQ(b->JointTrqToFrc(trq, q, back, nullptr), 0);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], f[i], 1e-9 * (1 + Norm(f))) << type;
    }
  }
}

TEST(PyrixTorque, ForceMotorRoundTrip) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int type : kTypes) {
    auto b = Make(type);
    for (const auto &e : EncoderGrid(*b)) {
      const double f[3] = {u(rng), u(rng), u(rng)};
      uint16_t mot[3];
      if (b->FrcToMot(f, e.data(), mot, 9.81) != 0) continue;
      double back[3];
      ASSERT_EQ(b->MotToFrc(mot, e.data(), back, 9.81), 0);
      // Half a count per axis, through the Jacobian.
      double q[3], J[3][3];
      b->EncToJoint(e.data(), q);
      b->JointToJacobian(q, J, nullptr);
      const double dt = 0.5 / b->TrqToDac;  // DACSLOPE is 1 in every default
      double d[3] = {back[0] - f[0], back[1] - f[1], back[2] - f[2]};
      // |J⁻ᵀ dτ| is bounded by |dτ| / σmin(J); a loose bound is enough here.
      double trq[3];
      b->FrcToJointTrq(d, q, trq, nullptr);
      for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(trq[i]), dt * (1 + 1e-6)) << type;
    }
  }
}

// ---------------------------------------------------------------- gravity

TEST(PyrixGravity, ZeroGravityIsExactlyZero) {
  for (int type : kTypes) {
    auto b = Make(type);
    for (const auto &e : EncoderGrid(*b)) {
      double q[3], trq[3] = {1, 1, 1};
      b->EncToJoint(e.data(), q);
      ASSERT_EQ(b->JointTrqGravity(q, trq, 0.0, nullptr), 0);
      for (double t : trq) EXPECT_EQ(t, 0.0) << type;
    }
  }
}

TEST(PyrixGravity, EffectorPartIsTheWorkOfTheWeight) {
  for (int type : {108, 104, 111, 121}) {
    auto b = Make(type);
    for (int id = 143; id <= 145; ++id) b->SetParam(id, 0.0);
    b->SetParam(126, 0.0);
    b->AddedMass = 0.3;
    b->UpdateConfig();
    const double m = b->EffectorMass, g = 9.81, h = 1e-6;
    for (const auto &e : EncoderGrid(*b)) {
      double q[3], trq[3];
      b->EncToJoint(e.data(), q);
      ASSERT_EQ(b->JointTrqGravity(q, trq, g, nullptr), 0);
      for (int i = 0; i < 3; ++i) {
        double qp[3] = {q[0], q[1], q[2]}, qm[3] = {q[0], q[1], q[2]}, pp[3], pm[3];
        qp[i] += h;
        qm[i] -= h;
        ASSERT_EQ(b->JointToPos(qp, pp), 0);
        ASSERT_EQ(b->JointToPos(qm, pm), 0);
        EXPECT_NEAR(trq[i], m * g * (pp[2] - pm[2]) / (2 * h), 1e-6) << type;
      }
    }
  }
}

TEST(PyrixGravity, NegativeGravityKeepsOnlyTheArmPart) {
  auto b = Make(108);
  const double q[3] = {0.3, 0.2, 0.5};
  double trq[3];
  ASSERT_EQ(b->JointTrqGravity(q, trq, -9.81, nullptr), 0);
  for (int i = 0; i < 3; ++i) {
    const double a = b->ARMBMASS[i] * (-9.81 / 2) * b->LENGTHA, c = -9.81 * b->ArmCoupleGravityPerG;
    const double g = b->ARMANGGRAVITY;
    const double arm = b->CosBaseY * b->CosThetaRoll[i] * (a * std::sin(q[i]) + c * std::sin(q[i] - g)) -
                       b->SinBaseY * (a * std::cos(q[i]) + c * std::cos(q[i] - g));
    EXPECT_NEAR(trq[i], arm, 1e-15);
  }
}

TEST(PyrixGravity, UnsolvableModelFailsAndFillsNothing) {
  auto b = Make(108);
  b->SetParam(137, 0.01);
  const double q[3] = {0.2, 0.2, 0.2};
  double trq[3] = {5, 5, 5}, cache[tklPyrix::JacobianCacheSize];
  std::fill(std::begin(cache), std::end(cache), 3.0);
  tklSetError(0);
  EXPECT_EQ(b->JointTrqGravity(q, trq, 9.81, cache), -1);
  EXPECT_EQ(LastError(), TKL_GEOMETRY_ERROR);
  EXPECT_EQ(trq[0], 5.0);
  EXPECT_EQ(cache[0], 3.0);
  // The force command falls back to zero joint torque (springs only) and
  // says that it could not render the request.
  const int32_t enc[3] = {0, 0, 0};
  const double f[3] = {1, 0, 0};
  uint16_t mot[3], spring[3];
  const double zero[3] = {0, 0, 0};
  double qe[3];
  b->EncToJoint(enc, qe);
  b->JointTrqToMot(zero, qe, spring);
  EXPECT_EQ(b->FrcToMot(f, enc, mot, 9.81), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mot[i], spring[i]);
}

// ---------------------------------------------------------------- saturation

// Output torque of a command at q.
void TorqueOf(const tklPyrix &b, const uint16_t mot[3], const double q[3], double out[3]) {
  b.MotToJointTrq(mot, q, out);
}

TEST(PyrixSaturation, GravityBeyondTheRangeIsScaledAsAWhole) {
  auto b = Make(108);
  const int32_t enc[3] = {30000, 90000, 150000};
  double q[3], tg[3], lo[3], hi[3];
  b->EncToJoint(enc, q);
  b->GetJointTrqExtrema(q, lo, hi);
  ASSERT_EQ(b->JointTrqGravity(q, tg, 9.81, nullptr), 0);
  // Pick g so that the most demanding axis needs exactly twice its bound.
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, tg[i] > 0 ? tg[i] / hi[i] : tg[i] / lo[i]);
  ASSERT_GT(worst, 0);
  const double g = 9.81 * 2 / worst;
  ASSERT_EQ(b->JointTrqGravity(q, tg, g, nullptr), 0);
  const double f[3] = {0, 0, 0};
  uint16_t mot[3];
  EXPECT_EQ(b->FrcToMot(f, enc, mot, g), 2);
  double out[3];
  TorqueOf(*b, mot, q, out);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], tg[i] / 2, 1.0 / b->TrqToDac) << i;
}

TEST(PyrixSaturation, ForceBeyondTheRemainingRangeKeepsItsDirection) {
  auto b = Make(108);
  const int32_t enc[3] = {30000, 90000, 150000};
  double q[3], lo[3], hi[3];
  b->EncToJoint(enc, q);
  b->GetJointTrqExtrema(q, lo, hi);
  const double dir[3] = {0.3, -0.5, 0.8};
  double t1[3];
  b->FrcToJointTrq(dir, q, t1, nullptr);
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, t1[i] > 0 ? t1[i] / hi[i] : t1[i] / lo[i]);
  const double k = 4 / worst;
  const double f[3] = {dir[0] * k, dir[1] * k, dir[2] * k};
  uint16_t mot[3];
  EXPECT_EQ(b->FrcToMot(f, enc, mot, 0.0), 2);
  double out[3];
  ASSERT_EQ(b->MotToFrc(mot, enc, out, 0.0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], f[i] / 4, 1e-3 * Norm(f)) << i;
}

// Over every type, hostile to ordinary requests: commands stay within the
// limits, and a force limited by the force stage stays parallel to the
// request and never grows.
TEST(PyrixSaturation, LimitsAndDirectionOverTheWorkspace) {
  std::mt19937 rng(21);
  std::normal_distribution<double> n(0, 1);
  for (int type : kTypes) {
    auto b = Make(type);
    const uint16_t max[3] = {20000, 8000, 30000};
    b->SetMaxMot(max);
    for (const auto &e : EncoderGrid(*b)) {
      // Where springs hold a joint's torque beyond what gravity needs, no
      // scale factor can fit the request; direction is checked elsewhere.
      double q[3], lo[3], hi[3], tg[3];
      b->EncToJoint(e.data(), q);
      b->GetJointTrqExtrema(q, lo, hi);
      ASSERT_EQ(b->JointTrqGravity(q, tg, 9.81, nullptr), 0);
      bool gravityFits = true;
      for (int i = 0; i < 3; ++i) gravityFits = gravityFits && tg[i] >= lo[i] && tg[i] <= hi[i];
      uint16_t mot[3];
      for (double mag : {1.0, 50.0, 1e4}) {
        double f[3] = {n(rng), n(rng), n(rng)};
        const double l = Norm(f);
        for (double &x : f) x *= mag / l;
        const int r = b->FrcToMot(f, e.data(), mot, 9.81);
        EXPECT_TRUE(r == 0 || r == 2);
        EXPECT_TRUE(WithinLimits(*b, mot)) << type;
        if (!gravityFits) continue;
        double out[3];
        ASSERT_EQ(b->MotToFrc(mot, e.data(), out, 9.81), 0);
        if (r == 0) {
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], f[i], 0.05) << type;
        } else {
          EXPECT_GT(Dot(out, f) / (Norm(out) * Norm(f)), 0.999) << type << " mag " << mag;
          EXPECT_LE(Norm(out), Norm(f) * 1.0001 + 0.05) << type;
        }
      }
    }
  }
}

// Springs can move a joint's torque range entirely below zero; the common
// gravity factor must then bottom out at zero rather than turn negative and
// reverse the compensation on the other joints.
TEST(PyrixSaturation, ScaleFactorsNeverReverseTorques) {
  auto b = Make(114);
  // One weak joint whose range the springs push off zero; the others keep
  // zero inside their range.
  const uint16_t low[3] = {32767, 8000, 32767};
  b->SetMaxMot(low);
  int seen = 0, checked = 0;
  for (double x = -0.6; x < 1.2; x += 0.15)
    for (double y = -0.6; y < 1.2; y += 0.15)
      for (double z = -0.6; z < 1.2; z += 0.15) {
        const double qa[3] = {x, y, z};
        int32_t e[3];
        double q[3], lo[3], hi[3], tg[3], p[3];
        if (b->JointToPos(qa, p) != 0) continue;
        b->JointToEnc(qa, e);
        b->EncToJoint(e, q);
        b->GetJointTrqExtrema(q, lo, hi);
        ASSERT_EQ(b->JointTrqGravity(q, tg, 9.81, nullptr), 0);
        bool excluded = false;
        for (int i = 0; i < 3; ++i) excluded = excluded || (hi[i] < 0 && tg[i] > 0) || (lo[i] > 0 && tg[i] < 0);
        if (!excluded) continue;
        ++seen;
        const double f[3] = {0, 0, 0};
        uint16_t mot[3];
        EXPECT_EQ(b->FrcToMot(f, e, mot, 9.81), 2);
        // Every joint whose range holds zero may only be pushed the way
        // gravity asks, or not at all.
        double out[3];
        b->MotToJointTrq(mot, q, out);
        for (int i = 0; i < 3; ++i) {
          if (lo[i] <= 0 && hi[i] >= 0 && std::fabs(tg[i]) > 0.01) ++checked;
          if (lo[i] <= 0 && hi[i] >= 0) {
            EXPECT_GE(out[i] * tg[i], -0.5 / b->TrqToDac * std::fabs(tg[i])) << "joint " << i << " reversed";
          }
        }
      }
  EXPECT_GT(seen, 10) << "no configuration exercises a range that excludes zero";
  EXPECT_GT(checked, 10);
}

// Where springs hold a joint beyond what the motor can cancel, even a zero
// request cannot be rendered: the command goes to the limit and says so.
TEST(PyrixSaturation, UnreachableZeroTorqueIsReported) {
  auto b = Make(114);
  const uint16_t max[3] = {32767, 8000, 32767};
  b->SetMaxMot(max);
  const double qa[3] = {-0.3, -0.3, -0.3};
  int32_t e[3];
  double q[3], lo[3], hi[3];
  b->JointToEnc(qa, e);
  b->EncToJoint(e, q);
  b->GetJointTrqExtrema(q, lo, hi);
  ASSERT_GT(lo[1], 0.0) << "fixture: joint 1 cannot reach zero torque";
  const double f[3] = {0, 0, 0};
  uint16_t mot[3];
  EXPECT_EQ(b->FrcToMot(f, e, mot, 0.0), 2);
  EXPECT_EQ(mot[1], 0x8000 + 8000);
  EXPECT_EQ(b->FrcToMot(f, e, mot, 9.81), 2);
}

// Hostile values through the whole force path never yield a command outside
// the limits nor a command that pushes against the request.
TEST(PyrixSaturation, HostileInputs) {
  struct Case {
    const char *what;
    int id;        // parameter to spoil, 0 for none
    double value;  // its value
    std::array<double, 3> f;
    double g;
    bool zeroCommand;  // expect exactly the zero value on every channel
  } cases[] = {
      {"NaN force", 0, 0, {kNaN, 1, 1}, 9.81, true},
      {"infinite force", 0, 0, {0, -kInf, 0}, 9.81, true},
      {"huge force", 0, 0, {1e30, -1e30, 1e30}, 9.81, false},
      {"largest force", 0, 0, {1.7e308, 1.7e308, -1.7e308}, 9.81, false},
      {"NaN gravity", 0, 0, {1, 1, 1}, kNaN, true},
      {"infinite gravity", 0, 0, {1, 1, 1}, kInf, false},
      {"huge gravity", 0, 0, {1, 1, 1}, 1e30, false},
      {"zero torque constant", 128, 0, {5, 5, 5}, 9.81, false},
      {"zero converter gain", 127, 0, {5, 5, 5}, 9.81, false},
      {"zero reduction", 124, 0, {5, 5, 5}, 9.81, true},
      {"zero encoder resolution", 125, 0, {5, 5, 5}, 9.81, true},
      {"zero DAC slope", 147, 0, {5, 5, 5}, 9.81, false},
      {"NaN arm mass", 143, kNaN, {5, 5, 5}, 9.81, false},
      {"zero lower arm", 137, 0, {5, 5, 5}, 9.81, false},
      {"huge DAC offset", 150, 1e30, {5, 5, 5}, 9.81, false},
  };
  for (const Case &c : cases) {
    auto b = Make(108);
    if (c.id) b->SetParam(c.id, c.value);
    const int32_t enc[3] = {30000, 90000, 150000};
    uint16_t mot[3] = {1, 1, 1};
    const int r = b->FrcToMot(c.f.data(), enc, mot, c.g);
    EXPECT_TRUE(r == 0 || r == 2) << c.what;
    EXPECT_TRUE(WithinLimits(*b, mot)) << c.what;
    if (c.zeroCommand) {
      for (uint16_t m : mot) EXPECT_EQ(m, b->MotorZeroVal) << c.what;
      EXPECT_EQ(r, 2) << c.what;
    }
    double f[3];
    b->MotToFrc(mot, enc, f, c.g);  // must not trip the sanitizers
  }
  // A huge force in a sound calibration is rendered in its own direction.
  auto b = Make(108);
  const int32_t enc[3] = {30000, 90000, 150000};
  const double f[3] = {1e30, -2e30, 0.5e30};
  uint16_t mot[3];
  EXPECT_EQ(b->FrcToMot(f, enc, mot, 0.0), 2);
  double out[3];
  b->MotToFrc(mot, enc, out, 0.0);
  EXPECT_GT(Dot(out, f) / (Norm(out) * Norm(f)), 0.999);
}

// ---------------------------------------------------------------- inertia

TEST(PyrixInertia, JointInertiaIsSymmetricAndInvertsBack) {
  for (int type : {104, 108, 33}) {
    auto b = Make(type);
    const double m[3][3] = {{0.5, 0.05, 0}, {0.05, 0.4, 0.02}, {0, 0.02, 0.6}};
    for (const auto &e : EncoderGrid(*b)) {
      double q[3], jt[3][3], J[3][3];
      b->EncToJoint(e.data(), q);
      ASSERT_EQ(b->JointInertiaTT(q, m, jt), 0);
      ASSERT_EQ(b->JointToJacobian(q, J, nullptr), 0);
      for (int i = 0; i < 3; ++i) {
        EXPECT_GT(jt[i][i], 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(jt[i][k], jt[k][i], 1e-15);
      }
      // Jᵀ · InertiaTT(m) · J gives m back.
      double c[3][3];
      ASSERT_EQ(b->InertiaTT(q, m, c), 0);
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
          double v = 0;
          for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) v += J[i][r] * c[i][k] * J[k][s];
          EXPECT_NEAR(v, m[r][s], 1e-9);
        }
      // JointInertiaTR = -Jᵀ b; InertiaTR(a = I) = -J⁻ᵀ b.
      const double bm[3][3] = {{1, 2, 3}, {0, 1, 0}, {-1, 0, 2}};
      const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      double tr[3][3], ctr[3][3];
      ASSERT_EQ(b->JointInertiaTR(q, bm, tr), 0);
      ASSERT_EQ(b->InertiaTR(q, id, bm, ctr), 0);
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
          double v = 0, w = 0;
          for (int i = 0; i < 3; ++i) {
            v -= J[i][r] * bm[i][s];
            w += J[i][r] * ctr[i][s];  // Jᵀ (-J⁻ᵀ b) = -b
          }
          EXPECT_NEAR(tr[r][s], v, 1e-12);
          EXPECT_NEAR(w, -bm[r][s], 1e-9);
        }
    }
  }
}

// ---------------------------------------------------------------- redundant encoders

std::map<int, double> gMemory;
double FromMemory(int id) {
  auto it = gMemory.find(id);
  return it == gMemory.end() ? 0.0 : it->second;
}

struct RedundantFixture : ::testing::Test {
  void SetUp() override {
    // Main encoders span 10000 counts, redundant ones 5000: ratio 2.
    gMemory = {{42, 100}, {43, 200}, {44, 300}, {45, 1000}, {46, 2000}, {47, 3000},
               {50, 10100}, {51, 10200}, {52, 10300}, {53, 6000}, {54, 7000}, {55, 8000}};
    tklOwnerSetParamSource(FromMemory);
  }
  void TearDown() override { tklOwnerSetParamSource(nullptr); }
};

TEST_F(RedundantFixture, ReferencesAndRatios) {
  auto b = Make(101);
  ASSERT_TRUE(b->Redundant);
  double ratio[3];
  ASSERT_EQ(b->GetRedundantRatio(ratio), 0);
  for (double r : ratio) EXPECT_EQ(r, 2.0);
  EXPECT_EQ(b->RedundantRef[3], 1000);
}

TEST_F(RedundantFixture, ToleranceTable) {
  auto b = Make(101);  // tolerance 50, mask 7
  struct Case {
    int off;  // disagreement in main-encoder counts on axis 1
    int mask;
    int want;
    int32_t diff;
  } cases[] = {{0, 7, 1, 0}, {50, 7, 1, 50}, {-50, 7, 1, -50}, {51, 7, 0, 51}, {-51, 7, 0, -51}, {5000, 5, 1, 0},
               {5000, 0, 1, 0}};
  for (const Case &c : cases) {
    b->SetParam(182, c.mask);
    // Redundant encoder at half the main encoder's travel.
    const int32_t enc[3] = {100 + 4000, 200 + 4000 + c.off, 300};
    const int32_t red[3] = {1000 + 2000, 2000 + 2000, 3000};
    EXPECT_EQ(b->RedundantCheck(enc, red), c.want) << c.off << " mask " << c.mask;
    int32_t err[3];
    ASSERT_EQ(b->GetRedundantErr(err), 0);
    EXPECT_EQ(err[1], c.diff) << c.off;
  }
}

TEST_F(RedundantFixture, ZeroSpanNeverPasses) {
  gMemory[53] = 1000;  // redundant channel 3 has no span: ratio is infinite
  auto b = Make(110);
  const int32_t enc[3] = {100, 200, 300};
  const int32_t red[3] = {1000, 2000, 3000};
  EXPECT_EQ(b->RedundantCheck(enc, red), 0);
  gMemory[53] = 6000;
  gMemory[50] = 100;  // main channel 0 has no span: ratio 0
  b->UpdateConfig();
  EXPECT_EQ(b->RedundantCheck(enc, red), 0);
}

TEST(PyrixRedundant, WithoutRedundantEncoders) {
  auto b = Make(108);
  int32_t err[3] = {7, 7, 7};
  double ratio[3] = {7, 7, 7};
  EXPECT_EQ(b->GetRedundantErr(err), -1);
  EXPECT_EQ(b->GetRedundantRatio(ratio), -1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(err[i], 0);
    EXPECT_EQ(ratio[i], 1.0);
  }
  const int32_t enc[3] = {1, 2, 3}, red[3] = {9, 9, 9};
  EXPECT_EQ(b->RedundantCheck(enc, red), 1) << "mask 0";
}

}  // namespace
