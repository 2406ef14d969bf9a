// Gripper of device types 117 and 118: a finger on a circle of fixed radius
// facing a fixed thumb, a centre of gravity that swings between a closed and
// an open direction, and a plain converter gain. Parameters 840-850
// ("TKL_EEPROM_PINCHERPLN_...").
#ifndef TKL_MECHANISMS_PINCHERPLN_H
#define TKL_MECHANISMS_PINCHERPLN_H

#include "haptic/mechanisms/tklGripper.h"

class TKL_API tklPincherPLN : public tklGripper {
 public:
  tklPincherPLN();

  int SetConfig(int type, uint16_t zero) override;
  bool HasParam(int id) const override;
  double GetParam(int id) const override;
  const std::string &GetParamName(int id) const override;
  // The defaults of 848 and 849 follow this object's LeftHanded flag.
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
  // Truncates toward zero (not rounded).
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

  // Derived constants (UpdateConfig) and the two constants SetConfig sets.
  double RadPerCount = 0.0;
  double TrqToDac = 0.0;
  double TrqMin = 0.0;
  double TrqMax = 0.0;
  double OpenAngle = 0.0;    // joint angle at which the centre of gravity is in its open direction
  double GravityMass = 0.0;  // mass used by the gravity torque, kg

 protected:
  double EncRes = 0;          // 840, an int16 kept as a double
  double Reduction = 0;       // 841
  uint16_t MotorValMax = 0;   // 842
  uint16_t MotorZeroVal = 0;  // 843
  double DacPerNm = 0;        // 844
  double FingerRadius = 0;    // 845
  double CGRadius = 0;        // 846
  double CGOffsetZ = 0;       // 847
  double CGAngleOpen = 0;     // 848
  double CGAngleClosed = 0;   // 849 (850 is Mass)

  bool Store(int id, double value);
  double Phi(double q) const;
  uint16_t Limit() const;
};

#endif
