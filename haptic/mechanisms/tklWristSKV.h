// One-joint wrist of device types 115 and 116: a single motorised joint about
// the z axis of the mount, presented through the three-axis wrist interface
// (joints 1 and 2 always zero, their motors at the zero value). No gravity and
// no inertia model. Parameters 375-387 ("TKL_EEPROM_WRISTSKV_...").
#ifndef TKL_MECHANISMS_WRISTSKV_H
#define TKL_MECHANISMS_WRISTSKV_H

#include "haptic/mechanisms/tklRotator.h"

// The protected members hold the parameters as set, and the public ones what UpdateConfig derives
// from them. The conversions are const and work on both, so writing a protected member directly
// leaves the two groups out of step until UpdateConfig runs.
class TKL_API tklWristSKV : public tklRotator {
 public:
  // The signature of the three-axis wrist; angle and mount are not used.
  tklWristSKV(double angle, const double mount[3][3], bool active);

  // Overwrites the thirteen parameters with the defaults for this type and zero value, so earlier
  // SetParam changes are lost.
  int SetConfig(int type, uint16_t zero) override;
  bool HasParam(int id) const override;
  double GetParam(int id) const override;
  const std::string &GetParamName(int id) const override;
  double GetDefaultParam(int id, int type, uint16_t zero) const override;
  double GetLowerParam(int id, int type, uint16_t zero) const override;
  double GetUpperParam(int id, int type, uint16_t zero) const override;
  // Recomputes the derived constants where needed, so the next conversion already uses the new
  // value.
  int SetParam(int id, double value) override;
  int GetParamCount() const override;
  int GetAllParams(double *values, int start) const override;
  int SetAllParams(const double *values, int start) override;

  int EncToJoint(const int32_t enc[3], double q[3]) const override;
  int JointToRot(const double q[3], double rot[3]) const override;
  int JointToMatrix(const double q[3], double R[3][3]) const override;
  int RotToJoint(const double rot[3], double q[3]) const override;
  int JointToEnc(const double q[3], int32_t enc[3]) const override;
  int JointToJacobian(const double q[3], double J[3][3]) const override;
  int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const override;
  int JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const override;
  int TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const override;
  int JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const override;
  int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const override;
  int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const override;
  int JointInertiaPre(const double q[3], double a[3][3], double b[3][3], double c[3][3]) const override;
  int JointInertiaRR(const double q[3], const double in[3][3], double out[3][3]) const override;
  int InertiaRR(const double q[3], const double m[3][3], double out[3][3], double jac[3][3]) const override;
  int EncToRot(const int32_t enc[3], double rot[3]) const override;
  int RotToEnc(const double rot[3], int32_t enc[3]) const override;
  int EncToMatrix(const int32_t enc[3], double R[3][3]) const override;
  int MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3], double g) const override;
  int TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3], double g) const override;

  // Also picks up the base angles and MaxMot of the base class, which it reads but does not watch
  // for changes.
  int UpdateConfig() override;

  // Derived constants (UpdateConfig).
  double RadPerCount = 0.0;
  // Leaves out DacSlope and DacOffset, which the motor conversions apply separately.
  double TrqToDac = 0.0;
  // Joint torque at the lower end of the motor range, with slope and offset already taken into
  // account. Kept no greater than TrqMax for either sign of the gains.
  double TrqMin = 0.0;
  double TrqMax = 0.0;
  // Rotation from the joint frame at angle zero to the base frame. Column 2 is the joint axis.
  double Mount[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

 protected:
  // A zero here or in Reduction makes RadPerCount zero, and conversions from or to encoder counts
  // then fail.
  double EncRes = 0;           // 375 (376 is Mass)
  double Reduction = 0;        // 377
  uint16_t MotorValMax = 0;    // 378
  // Motor count for no drive, and the value given to the two idle motors.
  uint16_t MotorZeroVal = 0;   // 379
  double DacValuePerVolt = 0;  // 380
  double MotorNmPerAmp = 0;    // 381
  double MotorVoltPerAmp = 0;  // 382
  double DacSlope = 0;         // 383
  double DacOffset = 0;        // 384
  double LockOffset = 0;       // 385
  double LockStep = 0;         // 386
  double AngRet = 0;           // 387

  // Computed on each call from the current members, not cached.
  uint16_t Limit() const;
};

#endif
