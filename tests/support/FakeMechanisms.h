// Mechanism stand-ins that declare a block of parameter ids and count the
// recomputations the device object asks for.
#ifndef TESTS_SUPPORT_FAKEMECHANISMS_H
#define TESTS_SUPPORT_FAKEMECHANISMS_H

#include <map>
#include <string>

#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The parameter protocol shared by the three stand-ins: a block of ids
// [First, Last] whose values live in a map, defaults id / 10.
template <class Mechanism>
class FakeParams : public Mechanism {
 public:
  // Takes whatever single argument the mechanism's own constructor wants: the owner pointer for
  // FakeBase, a bool for the other two. Values starts empty, so GetParam gives 0.0 for every id
  // until SetConfig or SetParam stores something.
  template <class Arg>
  FakeParams(Arg arg, int first, int last) : Mechanism(arg), First(first), Last(last) {}
  // Both ends belong to the block, so 120 and 183 describe 64 ids, not 63.
  int First, Last;
  // Keyed by the parameter id itself, not by its offset in the block. SetParam checks no range, so
  // ids outside [First, Last] can end up here too.
  std::map<int, double> Values;
  // Raised by UpdateConfig in the derived classes. SetConfig ends in UpdateConfig and so adds one;
  // SetParam and SetAllParams add none.
  int Updates = 0;
  // Counts values stored through SetParam. SetConfig writes the map directly and leaves this
  // alone, while SetAllParams adds one per id of the block.
  int Sets = 0;
  // Stays -1 until SetConfig runs, so a test can tell "never configured" from type 0.
  int ConfigType = -1;
  uint16_t ConfigZero = 0;

  // Puts the whole block back to its defaults, dropping values set earlier, and only then
  // recomputes, so UpdateConfig sees the new values. The explicit this-> is needed because
  // UpdateConfig comes from a base that depends on the template parameter.
  int SetConfig(int type, uint16_t zero) override {
    ConfigType = type;
    ConfigZero = zero;
    for (int id = First; id <= Last; ++id) Values[id] = GetDefaultParam(id, type, zero);
    return this->UpdateConfig();
  }
  bool HasParam(int id) const override { return id >= First && id <= Last; }
  // Looks the id up with find, since operator[] would insert a missing id and can't be used in a
  // const method. An id that was never stored reads as 0.0.
  double GetParam(int id) const override {
    auto it = Values.find(id);
    return it == Values.end() ? 0.0 : it->second;
  }
  // Returns a reference, so the name is a static that outlives the call. Every id in the block
  // shares it; ids outside give the undefined name.
  const std::string &GetParamName(int id) const override {
    static const std::string name = "FAKE";
    return HasParam(id) ? name : tklParamNameUndefined;
  }
  // Depends on the id alone: 120 gives 12.0 and 183 gives 18.3, whatever the type. Distinct values
  // per id let a mixed-up id show in a test.
  double GetDefaultParam(int id, int, uint16_t) const override { return HasParam(id) ? id / 10.0 : 0.0; }
  // The limits are -id and id, so the default always lies between them for the positive ids used
  // here: id 150 has -150 to 150 around 15.0. Unlike the default, they are given for ids outside
  // the block as well.
  double GetLowerParam(int id, int, uint16_t) const override { return -id; }
  double GetUpperParam(int id, int, uint16_t) const override { return id; }
  // Stores any value for any id without consulting the limits, and does not recompute: the caller
  // has to ask for UpdateConfig itself, which is what Updates then shows.
  int SetParam(int id, double value) override {
    ++Sets;
    Values[id] = value;
    return 0;
  }
  int GetParamCount() const override { return Last - First + 1; }
  // Copies the block into a larger array from index start on. With First 300, Last 356 and start
  // 64, id 300 goes to v[64] and id 356 to v[120], so v needs at least start + GetParamCount()
  // entries.
  int GetAllParams(double *v, int start) const override {
    for (int id = First; id <= Last; ++id) v[start + id - First] = GetParam(id);
    return GetParamCount();
  }
  // Reads the same layout GetAllParams writes, so the two round-trip with equal start. Each value
  // goes through SetParam and counts in Sets; no recomputation follows.
  int SetAllParams(const double *v, int start) override {
    for (int id = First; id <= Last; ++id) SetParam(id, v[start + id - First]);
    return GetParamCount();
  }
};

class FakeBase : public FakeParams<tklTranslator> {
 public:
  FakeBase(TKL *owner, int first = 120, int last = 183) : FakeParams(owner, first, last) {}

  // Derives EffectorMass afresh from the two masses rather than adding to it, so repeated calls do
  // not accumulate. Nothing else in this class refreshes it: a changed BaseMass or AddedMass shows
  // only after the next call.
  int UpdateConfig() override {
    ++Updates;
    EffectorMass = BaseMass + AddedMass;
    return 0;
  }
  // From here on the methods return 0 without touching their output arrays. A caller sees whatever
  // it had put there, so it must initialise them before reading them.
  int EncToJoint(const int32_t enc[3], double q[3]) const override { return 0; }
  int JointToPos(const double q[3], double p[3]) const override { return 0; }
  int PosToJoint(const double p[3], double q[3]) const override { return 0; }
  int JointToEnc(const double q[3], int32_t enc[3]) const override { return 0; }
  int JointToJacobian(const double q[3], double J[3][3], const void *cache) const override { return 0; }
  int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const override { return 0; }
  int JointTrqGravity(const double q[3], double trq[3], double g, void *cache) const override { return 0; }
  int FrcToJointTrq(const double f[3], const double q[3], double trq[3], const void *cache) const override { return 0; }
  int JointTrqToFrc(const double trq[3], const double q[3], double f[3], const void *cache) const override { return 0; }
  int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const override { return 0; }
  int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const override { return 0; }
  int JointInertiaTT(const double q[3], const double in[3][3], double out[3][3]) const override { return 0; }
  int JointInertiaTR(const double q[3], const double in[3][3], double out[3][3]) const override { return 0; }
  int InertiaTT(const double q[3], const double in[3][3], double out[3][3]) const override { return 0; }
  int InertiaTR(const double q[3], const double a[3][3], const double b[3][3], double out[3][3]) const override { return 0; }
  int EncToPos(const int32_t enc[3], double p[3]) const override { return 0; }
  int PosToEnc(const double p[3], int32_t enc[3], bool checkLimits) const override { return 0; }
  int MotToFrc(const uint16_t mot[3], const int32_t enc[3], double f[3], double g) const override { return 0; }
  int FrcToMot(const double f[3], const int32_t enc[3], uint16_t mot[3], double g) const override { return 0; }
};

class FakeWrist : public FakeParams<tklRotator> {
 public:
  // The default block holds 57 ids, with defaults from 30.0 to 35.6.
  FakeWrist(int first = 300, int last = 356) : FakeParams(true, first, last) {}

  int UpdateConfig() override {
    ++Updates;
    return 0;
  }
  // As in FakeBase, success is reported and the outputs, matrices included, keep the caller's
  // contents.
  int EncToJoint(const int32_t enc[3], double q[3]) const override { return 0; }
  int JointToRot(const double q[3], double rot[3]) const override { return 0; }
  int JointToMatrix(const double q[3], double R[3][3]) const override { return 0; }
  int RotToJoint(const double rot[3], double q[3]) const override { return 0; }
  int JointToEnc(const double q[3], int32_t enc[3]) const override { return 0; }
  int JointToJacobian(const double q[3], double J[3][3]) const override { return 0; }
  int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const override { return 0; }
  int JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const override { return 0; }
  int TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const override { return 0; }
  int JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const override { return 0; }
  int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const override { return 0; }
  int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const override { return 0; }
  int JointInertiaPre(const double q[3], double a[3][3], double b[3][3], double c[3][3]) const override { return 0; }
  int JointInertiaRR(const double q[3], const double in[3][3], double out[3][3]) const override { return 0; }
  int InertiaRR(const double q[3], const double m[3][3], double out[3][3], double jac[3][3]) const override { return 0; }
  int EncToRot(const int32_t enc[3], double rot[3]) const override { return 0; }
  int RotToEnc(const double rot[3], int32_t enc[3]) const override { return 0; }
  int EncToMatrix(const int32_t enc[3], double R[3][3]) const override { return 0; }
  int MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3], double g) const override { return 0; }
  int TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3], double g) const override { return 0; }
};

class FakeGripper : public FakeParams<tklGripper> {
 public:
  // The default block holds 27 ids, with defaults from 40.0 to 42.6.
  FakeGripper(int first = 400, int last = 426) : FakeParams(true, first, last) {}

  int UpdateConfig() override {
    ++Updates;
    return 0;
  }
  // The scalar results are reference parameters here, and they too are left as the caller set
  // them.
  int EncToJoint(int32_t enc, double &q) const override { return 0; }
  int JointToRot(double q, double &angle) const override { return 0; }
  int JointToPos(double q, double &gap) const override { return 0; }
  int JointToThumb(double q, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  int JointToFinger(double q, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  // Both overloads are declared because declaring only one would hide the other from calls made
  // through FakeGripper.
  int JointToCG(double q, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  int JointToCG(double q, double out[3]) const override { return 0; }
  int RotToJoint(double angle, double &q) const override { return 0; }
  int PosToJoint(double gap, double &q) const override { return 0; }
  int JointToEnc(double q, int32_t &enc) const override { return 0; }
  int GetJointTrqExtrema(double q, double &tMin, double &tMax) const override { return 0; }
  int JointTrqGravity(double q, double &trq, const double R[3][3], double g) const override { return 0; }
  int FrcToJointTrq(double f, double q, double &trq) const override { return 0; }
  int JointTrqToFrc(double trq, double q, double &f) const override { return 0; }
  int JointTrqToMot(double trq, double q, uint16_t &mot) const override { return 0; }
  int MotToJointTrq(uint16_t mot, double q, double &trq) const override { return 0; }
  int EncToRot(int32_t enc, double &angle) const override { return 0; }
  int RotToEnc(double angle, int32_t &enc) const override { return 0; }
  int MotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const override { return 0; }
  int TrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const override { return 0; }
  int EncToPos(int32_t enc, double &gap) const override { return 0; }
  int PosToEnc(double gap, int32_t &enc) const override { return 0; }
  int MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const override { return 0; }
  int FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const override { return 0; }
  int EncToThumb(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  int EncToFinger(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  int EncToCG(int32_t enc, double out[3]) const override { return 0; }
  int EncToCG(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override { return 0; }
  int FrcToTrq(double f, double &trq) const override { return 0; }
  int TrqToFrc(double trq, double &f) const override { return 0; }
};

#pragma GCC diagnostic pop

#endif
