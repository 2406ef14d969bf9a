// The defaults of the abstract mechanism interfaces, through minimal models.
#include <gtest/gtest.h>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"

namespace {

// Answers the protocol with a block of four ids starting at 900 and leaves
// every conversion unimplemented.
struct StubBase : tklTranslator {
  StubBase() : tklTranslator(nullptr) {}
  double v[4] = {1, 2, 3, 4};
  int updates = 0;
  int SetConfig(int, uint16_t) override { return 0; }
  bool HasParam(int id) const override { return id >= 900 && id < 904; }
  double GetParam(int id) const override { return HasParam(id) ? v[id - 900] : 0.0; }
  const std::string &GetParamName(int) const override { return tklParamNameUndefined; }
  double GetDefaultParam(int, int, uint16_t) const override { return 0.0; }
  double GetLowerParam(int, int, uint16_t) const override { return 0.0; }
  double GetUpperParam(int, int, uint16_t) const override { return 0.0; }
  int SetParam(int id, double x) override {
    if (!HasParam(id)) return -1;
    v[id - 900] = x;
    return 0;
  }
  int GetParamCount() const override { return 4; }
  int GetAllParams(double *values, int start) const override { return GetAllParamsFrom(900, values, start); }
  int SetAllParams(const double *values, int start) override { return SetAllParamsFrom(900, values, start); }
  int EncToJoint(const int32_t *, double *) const override { return -1; }
  int JointToPos(const double *, double *) const override { return -1; }
  int PosToJoint(const double *, double *) const override { return -1; }
  int JointToEnc(const double *, int32_t *) const override { return -1; }
  int JointToJacobian(const double *, double (*)[3], const void *) const override { return -1; }
  int GetJointTrqExtrema(const double *, double *, double *) const override { return -1; }
  int JointTrqGravity(const double *, double *, double, void *) const override { return -1; }
  int FrcToJointTrq(const double *, const double *, double *, const void *) const override { return -1; }
  int JointTrqToFrc(const double *, const double *, double *, const void *) const override { return -1; }
  int JointTrqToMot(const double *, const double *, uint16_t *) const override { return -1; }
  int MotToJointTrq(const uint16_t *, const double *, double *) const override { return -1; }
  int JointInertiaTT(const double *, const double (*)[3], double (*)[3]) const override { return -1; }
  int JointInertiaTR(const double *, const double (*)[3], double (*)[3]) const override { return -1; }
  int InertiaTT(const double *, const double (*)[3], double (*)[3]) const override { return -1; }
  int InertiaTR(const double *, const double (*)[3], const double (*)[3], double (*)[3]) const override {
    return -1;
  }
  int EncToPos(const int32_t *, double *) const override { return -1; }
  int PosToEnc(const double *, int32_t *, bool) const override { return -1; }
  int MotToFrc(const uint16_t *, const int32_t *, double *, double) const override { return -1; }
  int FrcToMot(const double *, const int32_t *, uint16_t *, double) const override { return -1; }
  int UpdateConfig() override {
    ++updates;
    return 0;
  }
};

TEST(TranslatorInterface, InitialFields) {
  StubBase b;
  EXPECT_EQ(b.Device, nullptr);
  EXPECT_EQ(b.MotorValMax, 0x7FFF);
  EXPECT_EQ(b.MotorZeroVal, 0x8000);
  EXPECT_EQ(b.TrqToDac, 1.0);
  EXPECT_FALSE(b.InitPit);
  EXPECT_FALSE(b.Redundant);
  for (uint16_t m : b.MaxMot) EXPECT_EQ(m, 0x7FFF);
}

TEST(TranslatorInterface, RedundantDefaultsLeaveArraysUntouched) {
  StubBase b;
  const int32_t enc[3] = {1, 2, 3}, red[3] = {100000, -5, 0};
  EXPECT_EQ(b.tklTranslator::RedundantCheck(enc, red), 1);
  int32_t err[3] = {7, 7, 7};
  EXPECT_EQ(b.GetRedundantErr(err), -1);
  EXPECT_EQ(err[0], 7);
  EXPECT_EQ(err[2], 7);
  double ratio[3] = {9, 9, 9};
  EXPECT_EQ(b.GetRedundantRatio(ratio), -1);
  EXPECT_EQ(ratio[1], 9);
}

TEST(TranslatorInterface, SetMaxMotCapsAtMotorValMax) {
  StubBase b;
  b.MotorValMax = 2047;
  const uint16_t max[3] = {100, 2047, 60000};
  EXPECT_EQ(b.SetMaxMot(max), 0);
  EXPECT_EQ(b.MaxMot[0], 100);
  EXPECT_EQ(b.MaxMot[1], 2047);
  EXPECT_EQ(b.MaxMot[2], 2047);
  EXPECT_EQ(b.updates, 1);

  tklSetError(0);
  EXPECT_EQ(b.SetMaxMot(nullptr), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(b.MaxMot[0], 100);
  EXPECT_EQ(b.updates, 1);
}

TEST(TranslatorInterface, AllParamsUseTheStartOffset) {
  StubBase b;
  double v[12];
  for (double &x : v) x = -1;
  EXPECT_EQ(b.GetAllParams(v, 5), 4);
  EXPECT_EQ(v[4], -1);
  EXPECT_EQ(v[5], 1);
  EXPECT_EQ(v[8], 4);
  EXPECT_EQ(v[9], -1);

  StubBase c;
  for (int k = 0; k < 4; ++k) v[5 + k] = 10 + k;
  EXPECT_EQ(c.SetAllParams(v, 5), 4);
  EXPECT_EQ(c.GetParam(900), 10);
  EXPECT_EQ(c.GetParam(903), 13);

  tklSetError(0);
  EXPECT_EQ(b.GetAllParams(nullptr, 0), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NULL_ARGUMENT);
}

TEST(MechanismNames, UndefinedText) { EXPECT_EQ(tklParamNameUndefined, "undefined"); }

}  // namespace
