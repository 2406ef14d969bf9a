// Passive gripper of device type 114: an opening of 0-30 degrees (0-8 mm of
// gap) read on the gripper encoder channel and scaled by the channel's encoder
// span held in controller memory. No parameters of its own; force, torque and
// motor operations answer zeros and the motor zero value.
#ifndef TKL_MECHANISMS_PINCHERRWT_H
#define TKL_MECHANISMS_PINCHERRWT_H

#include "haptic/mechanisms/tklGripper.h"

class TKL_API tklPincherRWT : public tklGripper {
 public:
  explicit tklPincherRWT(TKL *device);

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

  TKL *Device;          // owning device object, not owned
  double Span = 0.0;    // encoder maximum minus preset of the gripper channel
  uint16_t MotorZero = 0;

 protected:
  // Controller-memory value through the device object (0 without one).
  virtual double DeviceParam(int id) const;
};

#endif
