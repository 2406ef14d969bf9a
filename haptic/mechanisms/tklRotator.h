// Interface of a wrist mechanism: the part that orients the end-effector
// (encoder and motor channels 3-5). Result conventions as in tklTranslator.h.
#ifndef TKL_MECHANISMS_ROTATOR_H
#define TKL_MECHANISMS_ROTATOR_H

#include "haptic/mechanisms/tklMechanism.h"

class TKL_API tklRotator {
 public:
  explicit tklRotator(bool active);
  virtual ~tklRotator();

  tklRotator(const tklRotator &) = delete;
  tklRotator &operator=(const tklRotator &) = delete;

  // Parameter protocol, with the calibration hook after SetConfig.
  virtual int SetConfig(int type, uint16_t zero) = 0;
  // Given the device's transport; wrists have nothing to calibrate there.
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

  // Conversions (angles rad, torques N·m, g in m/s²; cg is the gripper's
  // centre of gravity in the frame of the last wrist link).
  virtual int EncToJoint(const int32_t enc[3], double q[3]) const = 0;
  virtual int JointToRot(const double q[3], double rot[3]) const = 0;
  virtual int JointToMatrix(const double q[3], double R[3][3]) const = 0;
  virtual int RotToJoint(const double rot[3], double q[3]) const = 0;
  virtual int JointToEnc(const double q[3], int32_t enc[3]) const = 0;
  virtual int JointToJacobian(const double q[3], double J[3][3]) const = 0;
  virtual int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const = 0;
  virtual int JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const = 0;
  virtual int TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const = 0;
  virtual int JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const = 0;
  virtual int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const = 0;
  virtual int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const = 0;
  virtual int JointInertiaPre(const double q[3], double a[3][3], double b[3][3], double c[3][3]) const = 0;
  virtual int JointInertiaRR(const double q[3], const double in[3][3], double out[3][3]) const = 0;
  virtual int InertiaRR(const double q[3], const double m[3][3], double out[3][3], double jac[3][3]) const = 0;
  // Centre of gravity and 6x6 inertia of whatever the wrist carries at its
  // output; the interface reports none (zeros).
  virtual int GetOutputInertia(double cg[3], double I[6][6]) const;
  virtual int EncToRot(const int32_t enc[3], double rot[3]) const = 0;
  virtual int RotToEnc(const double rot[3], int32_t enc[3]) const = 0;
  virtual int EncToMatrix(const int32_t enc[3], double R[3][3]) const = 0;
  virtual int MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3], double g) const = 0;
  virtual int TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3], double g) const = 0;

  // Recomputes the derived constants; the interface has none.
  virtual int UpdateConfig();

  // Stores the three limits unchanged; then UpdateConfig.
  int SetMaxMot(const uint16_t max[3]);

  double Mass = 0.0;
  double GripperMass = 0.0;
  bool Active;
  bool LeftHanded = false;
  double BaseAngleX = 0.0;
  double BaseAngleY = 0.0;
  double BaseAngleZ = 0.0;
  uint16_t MaxMot[3] = {0x7FFF, 0x7FFF, 0x7FFF};

 protected:
  // GetAllParams / SetAllParams over the block first .. first + count - 1.
  int GetAllParamsFrom(int first, double *values, int start) const;
  int SetAllParamsFrom(int first, const double *values, int start);
};

#endif
