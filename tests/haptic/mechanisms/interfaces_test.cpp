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
  // The null passed to the base constructor is what InitialFields reads back from Device.
  StubBase() : tklTranslator(nullptr) {}
  // Index k holds the value of id 900 + k. The starting values differ from one another, so a block
  // copied one place off shows up in AllParamsUseTheStartOffset.
  double v[4] = {1, 2, 3, 4};
  // Counts calls to UpdateConfig, which lets SetMaxMotCapsAtMotorValMax tell an accepted change
  // from a refused one.
  int updates = 0;
  int SetConfig(int, uint16_t) override { return 0; }
  // The range is half open: 900 to 903 are valid and 904 is not. GetParam and SetParam rely on
  // this test before they index v, so it has to match the array size.
  bool HasParam(int id) const override { return id >= 900 && id < 904; }
  double GetParam(int id) const override { return HasParam(id) ? v[id - 900] : 0.0; }
  // The return type is a reference, so the stub hands out the shared constant; a string built here
  // would be destroyed before the caller could read it.
  const std::string &GetParamName(int) const override { return tklParamNameUndefined; }
  double GetDefaultParam(int, int, uint16_t) const override { return 0.0; }
  double GetLowerParam(int, int, uint16_t) const override { return 0.0; }
  double GetUpperParam(int, int, uint16_t) const override { return 0.0; }
  // An unknown id is refused before v is touched, because id - 900 would otherwise index outside
  // the array.
  int SetParam(int id, double x) override {
    if (!HasParam(id)) return -1;
    v[id - 900] = x;
    return 0;
  }
  // Has to agree with the size of v and with the range in HasParam.
  int GetParamCount() const override { return 4; }
  // Passes the first id of the block to the interface's own helper, so the copying and the null
  // check under test are the base's and not the stub's.
  int GetAllParams(double *values, int start) const override { return GetAllParamsFrom(900, values, start); }
  int SetAllParams(const double *values, int start) override { return SetAllParamsFrom(900, values, start); }
  // This and the following conversions exist so that the struct can be instantiated. They report
  // failure and leave their output arrays unwritten.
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
  // Reached through virtual dispatch when the base's SetMaxMot accepts new limits.
  int UpdateConfig() override {
    ++updates;
    return 0;
  }
};

TEST(TranslatorInterface, InitialFields) {
  StubBase b;
  EXPECT_EQ(b.Device, nullptr);
  EXPECT_EQ(b.MotorValMax, 0x7FFF);
  // The zero value sits in the middle of the 16-bit range: 32768 + 32767 = 65535 still fits in
  // uint16_t, and 32768 - 32767 = 1 stays above zero.
  EXPECT_EQ(b.MotorZeroVal, 0x8000);
  EXPECT_EQ(b.TrqToDac, 1.0);
  EXPECT_FALSE(b.InitPit);
  EXPECT_FALSE(b.Redundant);
  for (uint16_t m : b.MaxMot) EXPECT_EQ(m, 0x7FFF);
}

TEST(TranslatorInterface, RedundantDefaultsLeaveArraysUntouched) {
  StubBase b;
  const int32_t enc[3] = {1, 2, 3}, red[3] = {100000, -5, 0};
  // The qualified name switches off virtual dispatch, so the base's own version runs. It answers 1
  // although the first axis differs by 99999 counts, which shows that the default does not compare
  // the two arrays.
  EXPECT_EQ(b.tklTranslator::RedundantCheck(enc, red), 1);
  // The sevens are markers: they must survive the call, since the default reports -1 without
  // writing.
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
  // Lowered from 0x7FFF so that the cap lies within the test values: 100 passes below it, 2047
  // equals it and is kept, and 60000 is cut to 2047.
  b.MotorValMax = 2047;
  const uint16_t max[3] = {100, 2047, 60000};
  EXPECT_EQ(b.SetMaxMot(max), 0);
  EXPECT_EQ(b.MaxMot[0], 100);
  EXPECT_EQ(b.MaxMot[1], 2047);
  EXPECT_EQ(b.MaxMot[2], 2047);
  // One update for the whole call, not one per axis.
  EXPECT_EQ(b.updates, 1);

  // Clears the error first, so that the code read below must come from the null call.
  tklSetError(0);
  EXPECT_EQ(b.SetMaxMot(nullptr), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NULL_ARGUMENT);
  // The null pointer is refused before anything changes: the earlier limit of 100 is still there
  // and no further update has run.
  EXPECT_EQ(b.MaxMot[0], 100);
  EXPECT_EQ(b.updates, 1);
}

TEST(TranslatorInterface, AllParamsUseTheStartOffset) {
  StubBase b;
  // Five slots before the block, four parameters at indices 5 to 8, and three slots after it.
  double v[12];
  // Marks the slots, so that the checks at indices 4 and 9 catch a write just outside the block.
  for (double &x : v) x = -1;
  EXPECT_EQ(b.GetAllParams(v, 5), 4);
  EXPECT_EQ(v[4], -1);
  EXPECT_EQ(v[5], 1);
  EXPECT_EQ(v[8], 4);
  EXPECT_EQ(v[9], -1);

  // A second object takes the values, so b keeps its own. Index 5 carries 10 into id 900 and index
  // 8 carries 13 into id 903.
  StubBase c;
  for (int k = 0; k < 4; ++k) v[5 + k] = 10 + k;
  EXPECT_EQ(c.SetAllParams(v, 5), 4);
  EXPECT_EQ(c.GetParam(900), 10);
  EXPECT_EQ(c.GetParam(903), 13);

  tklSetError(0);
  EXPECT_EQ(b.GetAllParams(nullptr, 0), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NULL_ARGUMENT);
}

// A wrist and a gripper that implement nothing, to reach the interfaces'
// own operations.
struct StubWrist : tklRotator {
  // The flag passed to the base becomes Active, which the test expects to be true; StubGripper
  // passes false for the opposite case.
  StubWrist() : tklRotator(true) {}
  int updates = 0;
  int SetConfig(int, uint16_t) override { return 0; }
  // The wrist has no parameters, so HasParam, the count of 0 and the array calls below must tell
  // the same story. Copying zero values counts as success, hence 0 there and not -1.
  bool HasParam(int) const override { return false; }
  double GetParam(int) const override { return 0.0; }
  const std::string &GetParamName(int) const override { return tklParamNameUndefined; }
  double GetDefaultParam(int, int, uint16_t) const override { return 0.0; }
  double GetLowerParam(int, int, uint16_t) const override { return 0.0; }
  double GetUpperParam(int, int, uint16_t) const override { return 0.0; }
  int SetParam(int, double) override { return -1; }
  int GetParamCount() const override { return 0; }
  int GetAllParams(double *, int) const override { return 0; }
  int SetAllParams(const double *, int) override { return 0; }
  int EncToJoint(const int32_t *, double *) const override { return -1; }
  int JointToRot(const double *, double *) const override { return -1; }
  int JointToMatrix(const double *, double (*)[3]) const override { return -1; }
  int RotToJoint(const double *, double *) const override { return -1; }
  int JointToEnc(const double *, int32_t *) const override { return -1; }
  int JointToJacobian(const double *, double (*)[3]) const override { return -1; }
  int GetJointTrqExtrema(const double *, double *, double *) const override { return -1; }
  int JointTrqGravity(const double *, double *, const double *, double) const override { return -1; }
  int TrqToJointTrq(const double *, const double *, double *) const override { return -1; }
  int JointTrqToTrq(const double *, const double *, double *) const override { return -1; }
  int JointTrqToMot(const double *, const double *, uint16_t *) const override { return -1; }
  int MotToJointTrq(const uint16_t *, const double *, double *) const override { return -1; }
  int JointInertiaPre(const double *, double (*)[3], double (*)[3], double (*)[3]) const override { return -1; }
  int JointInertiaRR(const double *, const double (*)[3], double (*)[3]) const override { return -1; }
  int InertiaRR(const double *, const double (*)[3], double (*)[3], double (*)[3]) const override { return -1; }
  int EncToRot(const int32_t *, double *) const override { return -1; }
  int RotToEnc(const double *, int32_t *) const override { return -1; }
  int EncToMatrix(const int32_t *, double (*)[3]) const override { return -1; }
  int MotToTrq(const uint16_t *, const int32_t *, double *, const double *, double) const override { return -1; }
  int TrqToMot(const double *, const int32_t *, uint16_t *, const double *, double) const override { return -1; }
  // Counts the updates that the base's SetMaxMot triggers, as in StubBase.
  int UpdateConfig() override {
    ++updates;
    return 0;
  }
};

TEST(RotatorInterface, DefaultsAndLimits) {
  StubWrist w;
  EXPECT_TRUE(w.Active);
  EXPECT_FALSE(w.LeftHanded);
  // The default calibration does nothing with its argument that needs a valid pointer, so null is
  // accepted and 0 returned.
  EXPECT_EQ(w.Calibrate(nullptr), 0);
  // 60000 lies above 0x7FFF, so a cap like the translator's would change it. The 0 checks that a
  // zero limit is stored as given.
  const uint16_t max[3] = {60000, 0, 100};
  EXPECT_EQ(w.SetMaxMot(max), 0);
  EXPECT_EQ(w.MaxMot[0], 60000) << "the wrist keeps its limits unreduced";
  EXPECT_EQ(w.MaxMot[1], 0);
  EXPECT_EQ(w.updates, 1);
  EXPECT_EQ(w.SetMaxMot(nullptr), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_NULL_ARGUMENT);

  // Filled with ones so that the zeros expected below must have been written by GetOutputInertia,
  // in the 3 entries of cg as well as the 36 of I.
  double cg[3] = {1, 1, 1}, I[6][6];
  for (auto &row : I)
    for (double &x : row) x = 1;
  EXPECT_EQ(w.GetOutputInertia(cg, I), 0);
  for (double x : cg) EXPECT_EQ(x, 0.0);
  for (auto &row : I)
    for (double x : row) EXPECT_EQ(x, 0.0);
}

struct StubGripper : tklGripper {
  // Passes false, which Defaults reads back from Active.
  StubGripper() : tklGripper(false) {}
  int SetConfig(int, uint16_t) override { return 0; }
  bool HasParam(int) const override { return false; }
  double GetParam(int) const override { return 0.0; }
  const std::string &GetParamName(int) const override { return tklParamNameUndefined; }
  double GetDefaultParam(int, int, uint16_t) const override { return 0.0; }
  double GetLowerParam(int, int, uint16_t) const override { return 0.0; }
  double GetUpperParam(int, int, uint16_t) const override { return 0.0; }
  int SetParam(int, double) override { return -1; }
  int GetParamCount() const override { return 0; }
  int GetAllParams(double *, int) const override { return 0; }
  int SetAllParams(const double *, int) override { return 0; }
  // The gripper has a single joint, so values travel as scalars and results come back through
  // references, where the other two stubs use arrays of three.
  int EncToJoint(int32_t, double &) const override { return -1; }
  int JointToRot(double, double &) const override { return -1; }
  int JointToPos(double, double &) const override { return -1; }
  int JointToThumb(double, double *, const double *, const double (*)[3]) const override { return -1; }
  int JointToFinger(double, double *, const double *, const double (*)[3]) const override { return -1; }
  int JointToCG(double, double *, const double *, const double (*)[3]) const override { return -1; }
  // Both overloads of JointToCG have to be declared here; declaring one alone would hide the other
  // from calls made through this struct.
  int JointToCG(double, double *) const override { return -1; }
  int RotToJoint(double, double &) const override { return -1; }
  int PosToJoint(double, double &) const override { return -1; }
  int JointToEnc(double, int32_t &) const override { return -1; }
  int GetJointTrqExtrema(double, double &, double &) const override { return -1; }
  int JointTrqGravity(double, double &, const double (*)[3], double) const override { return -1; }
  int FrcToJointTrq(double, double, double &) const override { return -1; }
  int JointTrqToFrc(double, double, double &) const override { return -1; }
  int JointTrqToMot(double, double, uint16_t &) const override { return -1; }
  int MotToJointTrq(uint16_t, double, double &) const override { return -1; }
  int EncToRot(int32_t, double &) const override { return -1; }
  int RotToEnc(double, int32_t &) const override { return -1; }
  int MotToTrq(uint16_t, int32_t, double &, const double (*)[3], double) const override { return -1; }
  int TrqToMot(double, int32_t, uint16_t &, const double (*)[3], double) const override { return -1; }
  int EncToPos(int32_t, double &) const override { return -1; }
  int PosToEnc(double, int32_t &) const override { return -1; }
  int MotToFrc(uint16_t, int32_t, double &, const double (*)[3], double) const override { return -1; }
  int FrcToMot(double, int32_t, uint16_t &, const double (*)[3], double) const override { return -1; }
  int EncToThumb(int32_t, double *, const double *, const double (*)[3]) const override { return -1; }
  int EncToFinger(int32_t, double *, const double *, const double (*)[3]) const override { return -1; }
  int EncToCG(int32_t, double *) const override { return -1; }
  int EncToCG(int32_t, double *, const double *, const double (*)[3]) const override { return -1; }
  int FrcToTrq(double, double &) const override { return -1; }
  int TrqToFrc(double, double &) const override { return -1; }
};

TEST(GripperInterface, Defaults) {
  StubGripper g;
  EXPECT_FALSE(g.Active);
  EXPECT_EQ(g.Mass, 0.0);
  // A single limit here, not an array as in the translator and the wrist.
  EXPECT_EQ(g.MaxMot, 0x7FFF);
  EXPECT_EQ(g.GetFingerRadius(), 0.0);
  EXPECT_EQ(g.Calibrate(nullptr), 0);
  // StubGripper does not override UpdateConfig, unlike the other two stubs, so this call runs the
  // interface's own version, which succeeds.
  EXPECT_EQ(g.UpdateConfig(), 0);
}

// The text itself is pinned because other tests compare names of unknown ids with it.
TEST(MechanismNames, UndefinedText) { EXPECT_EQ(tklParamNameUndefined, "undefined"); }

}  // namespace
