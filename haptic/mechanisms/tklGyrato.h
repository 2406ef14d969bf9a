// Three-axis serial wrist (joints about x, y and z meeting at the wrist
// centre), passive (encoders only) or motorised, with its gravity, spring and
// inertia models. Parameters 300-356 ("TKL_EEPROM_GYRATO_..."); a passive
// wrist owns only 300-308.
#ifndef TKL_MECHANISMS_GYRATO_H
#define TKL_MECHANISMS_GYRATO_H

#include "haptic/mechanisms/tklRotator.h"

class TKL_API tklGyrato : public tklRotator {
 public:
  // axisOffset: mounting rotation about y (parameter 302); m: constant
  // output frame of the end-effector (identity when null).
  tklGyrato(double axisOffset, const double m[3][3], bool active);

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

  int EncToJoint(const int32_t enc[3], double q[3]) const override;
  int JointToRot(const double q[3], double rot[3]) const override;
  int JointToMatrix(const double q[3], double R[3][3]) const override;
  int RotToJoint(const double rot[3], double q[3]) const override;
  int JointToEnc(const double q[3], int32_t enc[3]) const override;
  int JointToJacobian(const double q[3], double J[3][3]) const override;
  int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const override;
  // cg may be null (no gripper: no gripper mass carried).
  int JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const override;
  int TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const override;
  int JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const override;
  int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const override;
  int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const override;
  // a, b, c may each be null (not computed).
  int JointInertiaPre(const double q[3], double a[3][3], double b[3][3], double c[3][3]) const override;
  int JointInertiaRR(const double q[3], const double in[3][3], double out[3][3]) const override;
  // jac may be null.
  int InertiaRR(const double q[3], const double m[3][3], double out[3][3], double jac[3][3]) const override;
  int EncToRot(const int32_t enc[3], double rot[3]) const override;
  int RotToEnc(const double rot[3], int32_t enc[3]) const override;
  int EncToMatrix(const int32_t enc[3], double R[3][3]) const override;
  int MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3], double g) const override;
  int TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3], double g) const override;

  int UpdateConfig() override;

  // Mass properties of the three links, for the inertia model.
  struct Inertia {
    double m[3];      // link masses, kg
    double c[3][3];   // centre of gravity of each link in its own frame, m
    double I[3][6];   // inertia about it: xx, xy, xz, yy, yz, zz, kg·m²
    double rotor[3];  // motor rotor inertias, kg·m²
  };

  // Derived constants (UpdateConfig).
  double RadPerCount[3] = {0, 0, 0};
  double TrqToDac[3] = {1, 1, 1};
  double JointOffset[3] = {0, 0, 0};
  double TrqMin[3] = {0, 0, 0};
  double TrqMax[3] = {0, 0, 0};
  double LinkCG[3][3] = {};
  double Mount[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double OutputFrame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double MotorInertia[3][3] = {};
  Inertia InertiaModel = {};

 protected:
  // Parameters, in id order.
  double EncRes = 0;               // 300
  double AxisOffset = 0;           // 302
  double MotorReduction[3] = {};   // 309-311
  uint16_t MotorValMax = 0;        // 312
  uint16_t MotorZeroVal = 0;       // 313
  double MotorVoltMax = 0;         // 314
  double DacValuePerVolt = 0;      // 315
  double MotorNmPerAmp[3] = {};    // 316, 353, 354
  double MotorVoltPerAmp[3] = {};  // 317, 355, 356
  double DacSlope[3] = {};         // 318-320
  double DacOffset[3] = {};        // 321-323
  int16_t EncRotSign[3] = {};      // 324-326
  int16_t MotRotSign[3] = {};      // 327-329
  double AngOffsetCG[3] = {};      // 330-332
  double RadOffsetCG[3] = {};      // 333-335
  double HOffsetCG[3] = {};        // 336-338
  double MassCG[3] = {};           // 339-341
  double AngArmZ = 0;              // 342
  double KSpring[3] = {};          // 343-345
  double FOffset[3] = {};          // 346-348
  double AngRet[3] = {};           // 349-351
  double AngArmX = 0;              // 352

  // Storage behind a parameter id, or false for ids the model keeps nothing
  // under (no checks of ownership or activity).
  bool Store(int id, double value);
  double Load(int id) const;
  // Usable half range of axis i.
  uint16_t Limit(int i) const;
  // Rotation of each link frame in the wrist base frame: F[0] = Rx(q0),
  // F[1] = F[0]·Ry(q1), F[2] = F[1]·Rz(q2).
  static void LinkFrames(const double q[3], double F[3][3][3]);
};

#endif
