// Interface of a one-axis gripper (encoder and motor channel 6). q is the
// gripper joint angle in rad, R the wrist's orientation matrix, wristPos the
// wrist centre in m. Result conventions as in tklTranslator.h.
#ifndef TKL_MECHANISMS_GRIPPER_H
#define TKL_MECHANISMS_GRIPPER_H

#include "haptic/mechanisms/tklMechanism.h"

class TKL_API tklGripper {
 public:
  explicit tklGripper(bool active);
  virtual ~tklGripper();

  tklGripper(const tklGripper &) = delete;
  tklGripper &operator=(const tklGripper &) = delete;

  // Parameter protocol, with the calibration hook after SetConfig.
  virtual int SetConfig(int type, uint16_t zero) = 0;
  // Given the device's transport; grippers have nothing to calibrate there.
  virtual int Calibrate(tklCom *com);
  virtual bool HasParam(int id) const = 0;
  virtual double GetParam(int id) const = 0;
  virtual const std::string &GetParamName(int id) const = 0;
  virtual double GetDefaultParam(int id, int type, uint16_t zero) const = 0;
  virtual double GetLowerParam(int id, int type, uint16_t zero) const = 0;
  virtual double GetUpperParam(int id, int type, uint16_t zero) const = 0;
  virtual int SetParam(int id, double value) = 0;
  virtual int GetParamCount() const = 0;
  virtual int GetAllParams(double *values, int start) const = 0;
  virtual int SetAllParams(const double *values, int start) = 0;

  // Radius at which the gap is measured, m; the interface has none.
  virtual double GetFingerRadius() const;
  virtual int EncToJoint(int32_t enc, double &q) const = 0;
  virtual int JointToRot(double q, double &angle) const = 0;
  virtual int JointToPos(double q, double &gap) const = 0;
  virtual int JointToThumb(double q, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  virtual int JointToFinger(double q, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  // Centre of gravity in the device frame ...
  virtual int JointToCG(double q, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  // ... and in the frame of the last wrist link.
  virtual int JointToCG(double q, double out[3]) const = 0;
  virtual int RotToJoint(double angle, double &q) const = 0;
  virtual int PosToJoint(double gap, double &q) const = 0;
  virtual int JointToEnc(double q, int32_t &enc) const = 0;
  virtual int GetJointTrqExtrema(double q, double &tMin, double &tMax) const = 0;
  virtual int JointTrqGravity(double q, double &trq, const double R[3][3], double g) const = 0;
  virtual int FrcToJointTrq(double f, double q, double &trq) const = 0;
  virtual int JointTrqToFrc(double trq, double q, double &f) const = 0;
  virtual int JointTrqToMot(double trq, double q, uint16_t &mot) const = 0;
  virtual int MotToJointTrq(uint16_t mot, double q, double &trq) const = 0;
  virtual int EncToRot(int32_t enc, double &angle) const = 0;
  virtual int RotToEnc(double angle, int32_t &enc) const = 0;
  virtual int MotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const = 0;
  virtual int TrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const = 0;
  virtual int EncToPos(int32_t enc, double &gap) const = 0;
  virtual int PosToEnc(double gap, int32_t &enc) const = 0;
  virtual int MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const = 0;
  virtual int FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const = 0;
  virtual int EncToThumb(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  virtual int EncToFinger(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  // Centre of gravity in the frame of the last wrist link ...
  virtual int EncToCG(int32_t enc, double out[3]) const = 0;
  // ... and in the device frame.
  virtual int EncToCG(int32_t enc, double out[3], const double wristPos[3], const double R[3][3]) const = 0;
  virtual int FrcToTrq(double f, double &trq) const = 0;
  virtual int TrqToFrc(double trq, double &f) const = 0;

  // Recomputes the derived constants; the interface has none.
  virtual int UpdateConfig();

  bool Active;
  double Mass = 0.0;
  bool LeftHanded = false;
  uint16_t MaxMot = 0x7FFF;

 protected:
  // GetAllParams / SetAllParams over the block first .. first + count - 1.
  int GetAllParamsFrom(int first, double *values, int start) const;
  int SetAllParamsFrom(int first, const double *values, int start);
  // MotToTrq and TrqToMot of a gripper with a gravity model, built on its
  // joint conversions: the joint torque of a command at the encoder's angle
  // less the gravity torque (g > 0), and the command of a torque with the
  // gravity torque added.
  int GravityMotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const;
  int GravityTrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const;
};

#endif
