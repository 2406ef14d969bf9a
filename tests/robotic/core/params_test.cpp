// Robotic parameters: routing by id, the values stored, and the answers to
// ids, indices and values that are out of range or not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "tkr.h"

namespace {

// Robotic parameters are set and read by numeric id on a simulated device, and the return value,
// the last error and the stored value are compared. One test walks a table of writes and gives
// each row a new device, and another does the same for reads on one device. The remaining tests
// write through SetParam and look through S() at the filters, regulator and cycle flags behind it.
// The error code is planted before the calls under test, so that a refusal that reports nothing
// differs from one that sets a code.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int kUntouched = 99;  // error code planted before each call

class Params : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A configured robotic device over a new simulated seven-axis device.
  void Fresh() {
    // The robot goes first because it was built on the raw pointer dev_.get(), which the next line
    // frees by replacing the device.
    r_.reset();
    dev_ = std::make_unique<TKL>();
    ASSERT_EQ(dev_->Simulate(104, -1), 0);
    r_ = std::make_unique<TKR>(dev_.get());
    ASSERT_EQ(r_->Open(), 0);
  }
  void TearDown() override {
    r_.reset();
    dev_.reset();
  }
  // The reference belongs to the present r_, so it must be fetched again after Fresh().
  TKR::ITKR &S() { return tkrAccess::Impl(*r_); }
  std::unique_ptr<TKL> dev_;
  std::unique_ptr<TKR> r_;
};

// One SetParam call. On a per-axis id, index -1 addresses every axis: 0.25 written to id 158 with
// -1 reads back on axis 1.
struct Op {
  int id;
  double value;
  int index;
};

// One row of the table. Values are compared exactly, and a NaN in stored skips the read, so no row
// can expect a stored NaN.
struct Case {
  std::string what;
  std::vector<Op> before;  // set first (each must succeed)
  Op set;
  int result;
  int error;             // last error after the call (kUntouched: unchanged)
  int readIndex;
  double stored;         // GetParam(set.id, readIndex) afterwards (NaN: not read)
};

// Limits come in groups of acceleration, velocity and jerk. A negative or NaN jerk is derived as
// acceleration squared over velocity: 4 * 4 / 2 = 8, or 0 when the velocity is 0. Negative or NaN
// accelerations and velocities are stored as 0, but infinity is kept. Whole-number parameters
// truncate toward zero, so 812.9 gives 812 and -1234.9 gives -1234; the switch 167 truncates
// first, so 0.4 is off and 2 reads as 1.
std::vector<Case> Cases() {
  // A refused write keeps the earlier value, or the default where the row sets nothing first, such
  // as 100 for id 165. The index is judged before the value: id 0 with NaN and index 8 leaves the
  // error untouched instead of giving TKL_INVALID.
  return {
      {"derived jerk", {{40, 4, -1}, {41, 2, -1}}, {42, -1, -1}, 0, kUntouched, 0, 8},
      {"derived jerk without velocity", {{40, 4, -1}, {41, 0, -1}}, {42, -1, -1}, 0, kUntouched, 0, 0},
      {"a NaN jerk is derived", {{50, 4, -1}, {51, 2, -1}}, {52, kNaN, -1}, 0, kUntouched, 0, 8},
      {"negative acceleration", {}, {40, -5, -1}, 0, kUntouched, 0, 0},
      {"NaN velocity", {}, {61, kNaN, -1}, 0, kUntouched, 0, 0},
      {"infinite acceleration is kept", {}, {70, kInf, 3}, 0, kUntouched, 0, kInf},
      {"gripper filter", {}, {110, 7, -1}, 0, kUntouched, 0, 7},
      {"rotation filter jerk", {}, {102, 12, -1}, 0, kUntouched, 2, 12},
      {"gap in a limit group", {}, {45, 1, -1}, -1, kUntouched, 0, 0},
      {"gap after the regulator", {}, {125, 1, -1}, -1, kUntouched, 0, 0},
      {"controller gain of one axis", {}, {11, 3.5, 2}, 0, kUntouched, 2, 3.5},
      {"controller gain, index out of range", {}, {11, 3.5, 8}, -1, kUntouched, 0, kNaN},
      {"gap in the controller's ids", {}, {5, 1, -1}, -1, kUntouched, 0, kNaN},
      {"motor zero of NaN refused", {{0, 2000, -1}}, {0, kNaN, -1}, -1, TKL_INVALID, 3, 2000},
      {"motor range of infinity refused", {{1, 1000, -1}}, {1, kInf, 2}, -1, TKL_INVALID, 2, 1000},
      {"motor zero beyond any integer refused", {{0, 2000, -1}}, {0, 1e19, 0}, -1, TKL_INVALID, 0, 2000},
      {"motor zero, index out of range", {{0, 2000, -1}}, {0, kNaN, 8}, -1, kUntouched, 0, 2000},
      {"velocity window NaN refused", {{15, 0.02, -1}}, {15, kNaN, -1}, -1, TKL_INVALID, 0, 0.02},
      {"negative velocity window refused", {{15, 0.02, -1}}, {15, -0.01, 4}, -1, TKL_INVALID, 0, 0.02},
      {"regulator window NaN refused", {{124, 0.02, 0}}, {124, kNaN, 0}, -1, TKL_INVALID, 0, 0.02},
      {"negative regulator window refused", {{124, 0.02, 0}}, {124, -1, 0}, -1, TKL_INVALID, 0, 0.02},
      {"regulator Kp", {}, {120, 1200, 0}, 0, kUntouched, 5, 1200},
      {"regulator window", {}, {124, 0.02, 0}, 0, kUntouched, 0, 0.02},
      {"recipe timeout", {}, {150, 60, -1}, 0, kUntouched, 0, 60},
      {"recipe velocity truncated", {}, {153, 812.9, -1}, 0, kUntouched, 0, 812},
      {"recipe integer NaN refused", {{152, 5, -1}}, {152, kNaN, -1}, -1, TKL_INVALID, 0, 5},
      {"recipe integer too large refused", {{154, 5, -1}}, {154, 1e12, -1}, -1, TKL_INVALID, 0, 5},
      {"delay of one axis", {}, {158, 0.5, 2}, 0, kUntouched, 2, 0.5},
      {"delay leaves other axes", {{158, 0.25, -1}}, {158, 0.5, 2}, 0, kUntouched, 1, 0.25},
      {"preset count truncated on every axis", {}, {159, 1234.9, -1}, 0, kUntouched, 7, 1234},
      {"negative count truncated toward zero", {}, {159, -1234.9, 0}, 0, kUntouched, 0, -1234},
      {"count of infinity refused", {{160, 3, -1}}, {160, kInf, 1}, -1, TKL_INVALID, 1, 3},
      {"per-axis index 8", {{161, 3, -1}}, {161, 9, 8}, -1, TKL_INVALID_INDEX, 7, 3},
      {"per-axis index -2", {}, {162, 9, -2}, -1, TKL_INVALID_INDEX, 0, 0},
      {"stop on unstable truncates 0.4", {}, {167, 0.4, 0}, 0, kUntouched, 0, 0},
      {"stop on unstable from 2", {}, {167, 2, 0}, 0, kUntouched, 0, 1},
      {"stop on unstable from NaN refused", {}, {167, kNaN, 0}, -1, TKL_INVALID, 0, 0},
      {"slow-cycle limit truncated", {}, {166, 12.7, 0}, 0, kUntouched, 0, 12},
      {"fast-cycle limit of infinity refused", {}, {165, -kInf, 0}, -1, TKL_INVALID, 0, 100},
      {"slow period", {}, {163, 0.003, 0}, 0, kUntouched, 0, 0.003},
      {"slow period NaN refused", {{163, 0.003, 0}}, {163, kNaN, 0}, -1, TKL_INVALID, 0, 0.003},
      {"unstable period NaN refused", {}, {164, kNaN, 0}, -1, TKL_INVALID, 0, 0.6},
      {"unstable period of infinity kept", {}, {164, kInf, 0}, 0, kUntouched, 0, kInf},
      {"constraint without one", {}, {135, 1, 0}, 0, kUntouched, 0, kNaN},
      {"joystick without one", {}, {140, 1, 7}, 0, kUntouched, 0, kNaN},
      {"id below range", {}, {-1, 1, 0}, -1, TKL_INVALID_INDEX, 0, kNaN},
      {"id above range", {}, {168, 1, 0}, -1, TKL_INVALID_INDEX, 0, kNaN},
  };
}

TEST_F(Params, SetAndReadBackFromATable) {
  for (const Case &c : Cases()) {
    // Each row gets its own device, since rows that set nothing first count on defaults.
    Fresh();
    for (const Op &b : c.before) ASSERT_EQ(r_->SetParam(b.id, b.value, b.index), 0) << c.what;
    // Planted after the preparing writes, so only the call under test can change it.
    tklSetError(kUntouched);
    EXPECT_EQ(r_->SetParam(c.set.id, c.set.value, c.set.index), c.result) << c.what;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.what;
    if (!std::isnan(c.stored)) {
      // Read last, because a failing GetParam sets the error code that was just compared.
      EXPECT_EQ(r_->GetParam(c.set.id, c.readIndex), c.stored) << c.what;
    }
  }
}

TEST_F(Params, ReadsOutsideTheirRangeFail) {
  struct Read {
    int id, index;
    double want;
    int error;
  } reads[] = {
      {168, 0, -1.0, TKL_INVALID_INDEX},  {-1, 0, -1.0, TKL_INVALID_INDEX},
      {45, 0, 0.0, kUntouched},           {127, 0, 0.0, kUntouched},
      {156, 8, -1.0, TKL_INVALID_INDEX},  {159, -1, -1.0, TKL_INVALID_INDEX},
      {11, -1, -1.0, TKL_INVALID_INDEX},  {12, 8, -1.0, TKL_INVALID_INDEX},
      {135, 0, -1.0, TKL_NOT_ENABLED},    {140, 0, -1.0, TKL_NOT_ENABLED},
      {110, 0, 30.0, kUntouched},         {90, 5, 1.0, kUntouched},
  };
  for (const Read &rd : reads) {
    tklSetError(kUntouched);
    EXPECT_EQ(r_->GetParam(rd.id, rd.index), rd.want) << rd.id << "/" << rd.index;
    EXPECT_EQ(tklErrorGetLast(), rd.error) << rd.id << "/" << rd.index;
  }
  // The velocity window is one value for all axes: any index answers.
  EXPECT_EQ(r_->GetParam(15, -1), r_->GetParam(15, 3));
  EXPECT_EQ(r_->GetParam(15, 99), r_->GetParam(15, 3));
}

TEST_F(Params, EncoderFilterLimitsChangeOnlyTheRegulatedAxes) {
  // 0x05 has bits 0 and 2 set, so a write with index -1 may reach axes 0 and 2 only.
  r_->SetRegMask(0x05);
  ASSERT_EQ(r_->SetParam(80, 1000, -1), 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(S().encoderFilter->profiles[i].Amax, (i == 0 || i == 2) ? 1000 : 1) << i;
  EXPECT_EQ(r_->GetParam(80, 3), 1000) << "any index reads axis 0";
  // Each axis derives its own jerk from its own limits.
  S().encoderFilter->profiles[2].Vmax = 4;
  // With velocities 1 and 4 the jerks must differ, 1000000 on axis 0 and 250000 on axis 2. Axis 1
  // is outside the mask and keeps 1.
  ASSERT_EQ(r_->SetParam(82, -1, -1), 0);
  EXPECT_EQ(S().encoderFilter->profiles[0].Jerk, 1000.0 * 1000 / 1);
  EXPECT_EQ(S().encoderFilter->profiles[2].Jerk, 1000.0 * 1000 / 4);
  EXPECT_EQ(S().encoderFilter->profiles[1].Jerk, 1);
}

TEST_F(Params, TranslationFilterLimitsReachAllThreeCoordinates) {
  ASSERT_EQ(r_->SetParam(91, 0.3, -1), 0);
  for (const AVPGenerator &p : S().translationFilter->profiles) EXPECT_EQ(p.Vmax, 0.3);
}

// The limit is MaxI / Ki, here 5 / 10 = 0.5. It is worked out again when Ki changes, and a Ki of 0
// gives 0 instead of a division by zero.
TEST_F(Params, RegulatorIntegratorLimitFollowsMaxIAndKi) {
  ASSERT_EQ(r_->SetParam(121, 10, 0), 0);
  ASSERT_EQ(r_->SetParam(123, 5, 0), 0);
  EXPECT_DOUBLE_EQ(S().constraintPID->integratorLimit, 0.5);
  ASSERT_EQ(r_->SetParam(121, 0, 0), 0);
  EXPECT_EQ(S().constraintPID->integratorLimit, 0.0);
}

TEST_F(Params, ParametersOfAnActiveJoystickAndConstraint) {
  const double centre[3] = {0, 0, 0};
  {
    // Installed as the regulation thread would find them.
    TKR::ITKR &s = S();
    // Placed directly into the state, with no regulation started. The pointers own both objects,
    // and with neither present a read of id 135 or 140 gives TKL_NOT_ENABLED.
    s.joystick.reset(new Joystick3(centre));
    s.constraint.reset(new ConstraintPoint(centre));
  }
  EXPECT_EQ(r_->SetParam(140, 500, 1), 0);
  EXPECT_EQ(r_->GetParam(140, 1), 500);
  tklSetError(kUntouched);
  // The joystick has three coordinates, so 3 is the first index past the end.
  EXPECT_EQ(r_->SetParam(140, 500, 3), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  EXPECT_EQ(r_->GetParam(140, -2), -1.0);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  EXPECT_EQ(r_->GetParam(140, -1), r_->GetParam(140, 0)) << "index -1 reads axis 0";
  tklSetError(kUntouched);
  EXPECT_EQ(r_->SetParam(145, 1, 0), -1) << "an id the joystick does not know";
  EXPECT_EQ(tklErrorGetLast(), kUntouched);
  // An active constraint answers an unknown id with 0.0, not with the -1.0 given when there is no
  // constraint.
  EXPECT_EQ(r_->GetParam(131, 0), 0.0) << "the point constraint knows no parameter";
}

// Each value must be in the atomic cycle flags as soon as SetParam returns, without a start of the
// regulation.
TEST_F(Params, CycleChecksReachTheRegulationAtOnce) {
  ASSERT_EQ(r_->SetParam(163, 0.004, 0), 0);
  ASSERT_EQ(r_->SetParam(164, 1.5, 0), 0);
  ASSERT_EQ(r_->SetParam(165, 7, 0), 0);
  ASSERT_EQ(r_->SetParam(166, 8, 0), 0);
  ASSERT_EQ(r_->SetParam(167, 1, 0), 0);
  EXPECT_EQ(S().flags.cycle.slowPeriod.load(), 0.004);
  EXPECT_EQ(S().flags.cycle.unstablePeriod.load(), 1.5);
  EXPECT_EQ(S().flags.cycle.fastLimit.load(), 7);
  EXPECT_EQ(S().flags.cycle.slowLimit.load(), 8);
  EXPECT_TRUE(S().flags.cycle.stopOnUnstable.load());
}

}  // namespace
