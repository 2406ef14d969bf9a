// Gripper of device types 115 and 116: driven through a pulley against a
// preloaded spring; the gap is measured at the pulley and thumb, finger and
// centre of gravity are taken at the wrist centre (no gravity term).
// Parameters 820-831 ("TKL_EEPROM_PINCHERSKV_...").
#ifndef TKL_MECHANISMS_PINCHERSKV_H
#define TKL_MECHANISMS_PINCHERSKV_H

#include "haptic/mechanisms/tklGripper.h"

// Gripper conversions between encoder count, joint angle, gap, force and motor command, declared
// as overrides of tklGripper. Calibration sits in twelve protected fields, one per parameter id,
// and two public factors are derived from them. Rho and Spring read the fields directly and follow
// a change at once, whereas GapPerCount and TrqToDac keep their old values until UpdateConfig runs
// again.
class TKL_API tklPincherSKV : public tklGripper {
 public:
  // Explicit, so that a bare TKL pointer is not turned into a gripper by an implicit conversion.
  // The device has to outlive this object wherever Device is used.
  explicit tklPincherSKV(TKL *device);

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
  // Array parameters are plain pointers in C++: out and wristPos need three doubles and R three
  // rows of three, and the compiler does not check the lengths.
  int JointToThumb(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int JointToFinger(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int JointToCG(double q, double out[3], const double wristPos[3], const double R[3][3]) const override;
  int JointToCG(double q, double out[3]) const override;
  int RotToJoint(double angle, double &q) const override;
  int PosToJoint(double gap, double &q) const override;
  int JointToEnc(double q, int32_t &enc) const override;
  int GetJointTrqExtrema(double q, double &tMin, double &tMax) const override;
  int JointTrqGravity(double q, double &trq, const double R[3][3], double g) const override;
  int FrcToJointTrq(double f, double q, double &trq) const override;
  int JointTrqToFrc(double trq, double q, double &f) const override;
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

  TKL *Device;  // owning device object, not owned

  // Derived constants (UpdateConfig).
  double GapPerCount = 0.0;  // metres of gap per encoder count
  // Both factors start at zero and carry no usable scale before UpdateConfig has set them.
  double TrqToDac = 0.0;

 protected:
  // Sixteen signed bits hold at most 32767, which bounds the resolution that can be stored.
  int16_t EncRes = 0;          // 820
  double Reduction = 0;        // 821
  uint16_t MotorValMax = 0;    // 822
  uint16_t MotorZeroVal = 0;   // 823
  double DacValuePerVolt = 0;  // 824
  double MotorNmPerAmp = 0;    // 825
  double MotorVoltPerAmp = 0;  // 826
  double RPulley = 0;          // 827
  double DacSlope = 0;         // 828
  double DacOffset = 0;        // 829
  double KSpring = 0;          // 830
  // Spring force left at joint angle zero, where Spring gives FOffset * Rho().
  double FOffset = 0;          // 831

  bool Store(int id, double value);
  // Mirror factor for the hand, read from LeftHanded at the call, so a change of hand needs no
  // recomputation here.
  double Sigma() const { return LeftHanded ? -1.0 : 1.0; }
  // Lever arm seen from the joint. Spring uses it twice: to turn the angle into spring travel,
  // then the force into torque. With RPulley 0.01 and Reduction 0.5 it is 0.005; KSpring 1000,
  // FOffset 2 and x = 0.2 then give travel 0.001, force 3 and torque 0.015.
  double Rho() const { return RPulley * Reduction; }
  // Spring torque at joint angle x.
  double Spring(double x) const { return (KSpring * x * Rho() + FOffset) * Rho(); }
  uint16_t Limit() const;
};

#endif
