// Standard gripper: a motorised finger turning about a pivot fixed to the
// wrist output, facing a fixed thumb. Parameters 400-426
// ("TKL_EEPROM_PINCHER_..."); a passive gripper owns only 400-421.
#ifndef TKL_MECHANISMS_PINCHER_H
#define TKL_MECHANISMS_PINCHER_H

#include "haptic/mechanisms/tklGripper.h"

// Point of the wrist-frame vector v in the device frame: out = p + R·v.
// Shared by the gripper models; false when an array is missing.
inline bool tklGripperPlace(const double p[3], const double R[3][3], const double v[3], double out[3]) {
  // Checks the three caller-supplied arrays but not v, which must be valid.
  if (!p || !R || !out) return false;
  // All three sums are finished before out is written, so out may be the same array as p or v
  // without spoiling later terms.
  const double o0 = p[0] + R[0][0] * v[0] + R[0][1] * v[1] + R[0][2] * v[2];
  const double o1 = p[1] + R[1][0] * v[0] + R[1][1] * v[1] + R[1][2] * v[2];
  const double o2 = p[2] + R[2][0] * v[0] + R[2][1] * v[1] + R[2][2] * v[2];
  out[0] = o0;
  out[1] = o1;
  out[2] = o2;
  return true;
}

// Keeps two layers of state: the protected parameters as stored, and the public constants derived
// from them. Conversions read both, so code that writes a parameter field directly must follow
// with UpdateConfig or counts and torques no longer match it. Lengths, angles and offsets used
// only by the geometry take effect at the next call.
class TKL_API tklPincher : public tklGripper {
 public:
  explicit tklPincher(bool active);

  // Overwrites every parameter that has a field, so individually set values have to be applied
  // again afterwards.
  int SetConfig(int type, uint16_t zero) override;
  bool HasParam(int id) const override;
  double GetParam(int id) const override;
  const std::string &GetParamName(int id) const override;
  double GetDefaultParam(int id, int type, uint16_t zero) const override;
  double GetLowerParam(int id, int type, uint16_t zero) const override;
  double GetUpperParam(int id, int type, uint16_t zero) const override;
  int SetParam(int id, double value) override;
  int GetParamCount() const override;
  int GetAllParams(double *values, int start) const override;
  int SetAllParams(const double *values, int start) override;

  double GetFingerRadius() const override;
  int EncToJoint(int32_t enc, double &q) const override;
  int JointToRot(double q, double &angle) const override;
  int JointToPos(double q, double &gap) const override;
  int JointToThumb(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int JointToFinger(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  // This overload returns a point in the device frame and needs the wrist pose; the shorter one
  // below stays in the wrist frame.
  int JointToCG(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int JointToCG(double q, double out[3]) const override;
  int RotToJoint(double angle, double &q) const override;
  int PosToJoint(double gap, double &q) const override;
  int JointToEnc(double q, int32_t &enc) const override;
  int GetJointTrqExtrema(double q, double &tMin, double &tMax) const override;
  int JointTrqGravity(double q, double &trq, const double R[3][3], double g) const override;
  int FrcToJointTrq(double f, double q, double &trq) const override;
  int JointTrqToFrc(double trq, double q, double &f) const override;
  // Takes no orientation and so leaves gravity out; TrqToMot is the counterpart that includes it.
  int JointTrqToMot(double trq, double q, uint16_t &mot) const override;
  int MotToJointTrq(uint16_t mot, double q, double &trq) const override;
  int EncToRot(int32_t enc, double &angle) const override;
  int RotToEnc(double angle, int32_t &enc) const override;
  int MotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const override;
  int TrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const override;
  int EncToPos(int32_t enc, double &gap) const override;
  int PosToEnc(double gap, int32_t &enc) const override;
  int MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const override;
  int FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const override;
  int EncToThumb(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int EncToFinger(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int EncToCG(int32_t enc, double out[3]) const override;
  int EncToCG(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int FrcToTrq(double f, double &trq) const override;
  int TrqToFrc(double trq, double &f) const override;

  int UpdateConfig() override;

  // Derived constants (UpdateConfig; MotorSign by SetConfig).
  double RadPerCount = 0.0;
  // Has no parameter id, so SetParam cannot change it; -1 for types 102 and 103, otherwise 1.
  double MotorSign = 1.0;
  // Carries MotorSign but not DacSlope, which the conversions multiply in separately.
  double TrqToDac = 0.0;
  double TrqMin = 0.0;  // the extrema are kept ordered whatever the motor sign
  double TrqMax = 0.0;

 protected:
  // Narrowed on storing, so a resolution above 32767 does not fit.
  int16_t EncRes = 0;          // 400
  double Reduction = 0;        // 401
  uint16_t MotorValMax = 0;    // 402
  uint16_t MotorZeroVal = 0;   // 403
  double MotorVoltMax = 0;     // 404
  double DacValuePerVolt = 0;  // 405
  double MotorNmPerAmp = 0;    // 406
  double MotorVoltPerAmp = 0;  // 407
  double PivotAngleY = 0;      // 408
  double PivotAngleZ = 0;      // 409
  double PivotOffsetX = 0;     // 410
  double PivotOffsetZ = 0;     // 411
  // Also a divisor in PosToJoint and TrqToFrc, so it must not be zero.
  double FingerRadius = 0;     // 412
  double AngleMin = 0;         // 413
  // Finger direction at q = 0, measured before the pivot angle is added.
  double AngleMax = 0;         // 414
  double Thumb[3] = {};        // 415-417
  // Divides in MotToJointTrq and in the torque range, hence must be non-zero; a negative slope
  // reverses the command like MotorSign.
  double DacSlope = 0;         // 420
  double DacOffset = 0;        // 421
  // Added to PivotOffsetZ; in the group A and B defaults the two cancel, leaving the finger at
  // height 0 in its plane frame.
  double FingerOffsetZ = 0;    // 422
  double CGRadius = 0;         // 423
  double CGOffsetZ = 0;        // 424
  // Angle from the finger's direction to that of its centre of gravity, reversed for the left
  // hand.
  double CGAngleZ = 0;         // 425 (426 is Mass)

  // Returns false for 418, 419 and ids outside the block, and leaves the derived constants
  // untouched.
  bool Store(int id, double value);
  // Finger-plane angles with the left hand applied: A, Zp and Cz.
  void HandAngles(double &a, double &zp, double &cz) const;
  uint16_t Limit() const;
};

#endif
