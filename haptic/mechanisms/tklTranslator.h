// Interface of a base mechanism: the part of a device that carries the
// end-effector in translation (encoder and motor channels 0-2; redundant
// encoders, where a base has them, on channels 3-5).
//
// Conventions shared by every mechanism: operations return 0, or -1 with the
// thread's last error (8 no solution or singular matrix, 6 operation not
// available, 17 null array); conversions to motor commands return 2 when a
// command was clamped or a torque scaled. Arrays are caller-owned, matrices
// row by row.
#ifndef TKL_MECHANISMS_TRANSLATOR_H
#define TKL_MECHANISMS_TRANSLATOR_H

#include "haptic/mechanisms/tklMechanism.h"

class TKL_API tklTranslator {
 public:
  explicit tklTranslator(TKL *owner);
  virtual ~tklTranslator();

  tklTranslator(const tklTranslator &) = delete;
  tklTranslator &operator=(const tklTranslator &) = delete;

  // Parameter protocol.
  virtual int SetConfig(int type, uint16_t zero) = 0;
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

  // Kinematics, torques and inertia (angles rad, positions m, torques N·m,
  // forces N, g in m/s²).
  virtual int EncToJoint(const int32_t enc[3], double q[3]) const = 0;
  virtual int JointToPos(const double q[3], double p[3]) const = 0;
  virtual int PosToJoint(const double p[3], double q[3]) const = 0;
  virtual int JointToEnc(const double q[3], int32_t enc[3]) const = 0;
  virtual int JointToJacobian(const double q[3], double J[3][3], const void *cache) const = 0;
  virtual int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const = 0;
  virtual int JointTrqGravity(const double q[3], double trq[3], double g, void *cache) const = 0;
  virtual int FrcToJointTrq(const double f[3], const double q[3], double trq[3], const void *cache) const = 0;
  virtual int JointTrqToFrc(const double trq[3], const double q[3], double f[3], const void *cache) const = 0;
  virtual int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const = 0;
  virtual int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const = 0;
  virtual int JointInertiaTT(const double q[3], const double in[3][3], double out[3][3]) const = 0;
  virtual int JointInertiaTR(const double q[3], const double in[3][3], double out[3][3]) const = 0;
  virtual int InertiaTT(const double q[3], const double in[3][3], double out[3][3]) const = 0;
  virtual int InertiaTR(const double q[3], const double a[3][3], const double b[3][3], double out[3][3]) const = 0;
  virtual int EncToPos(const int32_t enc[3], double p[3]) const = 0;
  virtual int PosToEnc(const double p[3], int32_t enc[3], bool checkLimits) const = 0;
  virtual int MotToFrc(const uint16_t mot[3], const int32_t enc[3], double f[3], double g) const = 0;
  virtual int FrcToMot(const double f[3], const int32_t enc[3], uint16_t mot[3], double g) const = 0;

  // Recomputes the derived constants; the interface has none.
  virtual int UpdateConfig();

  // Redundant encoders: 1 when red[] agrees with enc[], 0 when not. A base
  // without redundant encoders is always consistent.
  virtual int RedundantCheck(const int32_t enc[3], const int32_t red[3]);
  // Differences of the last check and the encoder ratios; -1 (no error code,
  // array untouched) without redundant encoders.
  virtual int GetRedundantErr(int32_t err[3]) const;
  virtual int GetRedundantRatio(double ratio[3]) const;

  // Each limit becomes min(max[i], MotorValMax); then UpdateConfig.
  int SetMaxMot(const uint16_t max[3]);

  TKL *Device;
  double BaseAngleX = 0.0;
  double BaseAngleY = 0.0;
  double BaseAngleZ = 0.0;
  double BaseMass = 0.0;
  double AddedMass = 0.0;
  double EffectorMass = 0.0;
  bool InitPit = false;
  bool Redundant = false;
  uint16_t MotorValMax = 0x7FFF;
  uint16_t MotorZeroVal = 0x8000;
  double TrqToDac = 1.0;
  uint16_t MaxMot[3] = {0x7FFF, 0x7FFF, 0x7FFF};

 protected:
  // GetAllParams / SetAllParams over the block first .. first + count - 1.
  int GetAllParamsFrom(int first, double *values, int start) const;
  int SetAllParamsFrom(int first, const double *values, int start);
};

#endif
