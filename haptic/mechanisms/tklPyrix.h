// The three-arm parallel base: three motorised upper arms carry, through
// three lower arms, an effector that only translates. Parameters 120-183.
//
// The model works in a mechanism frame (z along the axis of symmetry, motor
// axes in the plane z = 0, effector below) and reports positions in the
// device frame: p = BaseRot · (P + (0, 0, c)).
#ifndef TKL_MECHANISMS_PYRIX_H
#define TKL_MECHANISMS_PYRIX_H

#include "haptic/mechanisms/tklTranslator.h"

class tklPyrix : public tklTranslator {
 public:
  // Doubles in the block that JointTrqGravity fills and the Jacobian, force
  // and torque conversions reuse: t0-t2, s0-s2, then S⁻¹ row by row.
  static constexpr int JacobianCacheSize = 27;
  struct JacobianCache {
    double v[JacobianCacheSize];
  };

  static constexpr int FirstParam = 120;
  static constexpr int ParamCount = 64;

  explicit tklPyrix(TKL *owner);
  ~tklPyrix() override;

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
  int JointToPos(const double q[3], double p[3]) const override;
  int PosToJoint(const double p[3], double q[3]) const override;
  int JointToEnc(const double q[3], int32_t enc[3]) const override;
  // dp = J dq in the device frame. When the model cannot be evaluated at q
  // (no forward solution, singular lower-arm directions) J is set to zero
  // and -1 returned with error 8.
  int JointToJacobian(const double q[3], double J[3][3], const void *cache) const override;
  int GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const override;
  int JointTrqGravity(const double q[3], double trq[3], double g, void *cache) const override;
  int FrcToJointTrq(const double f[3], const double q[3], double trq[3], const void *cache) const override;
  int JointTrqToFrc(const double trq[3], const double q[3], double f[3], const void *cache) const override;
  int JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const override;
  int MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const override;
  int JointInertiaTT(const double q[3], const double m[3][3], double out[3][3]) const override;
  int JointInertiaTR(const double q[3], const double b[3][3], double out[3][3]) const override;
  int InertiaTT(const double q[3], const double m[3][3], double out[3][3]) const override;
  int InertiaTR(const double q[3], const double a[3][3], const double b[3][3], double out[3][3]) const override;
  int EncToPos(const int32_t enc[3], double p[3]) const override;
  int PosToEnc(const double p[3], int32_t enc[3], bool checkLimits) const override;
  int MotToFrc(const uint16_t mot[3], const int32_t enc[3], double f[3], double g) const override;
  int FrcToMot(const double f[3], const int32_t enc[3], uint16_t mot[3], double g) const override;

  int UpdateConfig() override;

  int RedundantCheck(const int32_t enc[3], const int32_t red[3]) override;
  int GetRedundantErr(int32_t err[3]) const override;
  int GetRedundantRatio(double ratio[3]) const override;

  // Fields, in declaration order.
  int32_t SystemType = 0;
  int16_t MotorRotationSign = 0;
  double MOTORVOLTMAX = 0.0;
  double MOTORREDUCTION = 0.0;
  double ENCODERINCREMENTS = 0.0;
  double ARMCOUPLEGRAVITY = 0.0;
  double DACVALUEPERVOLT = 0.0;
  double MOTORNMPERAMP = 0.0;
  double MOTORVOLTPERAMP = 0.0;
  double RADIUSRAC = 0.0;
  double ANGLEOFFSET = 0.0;
  double ORIGINDISTANCE = 0.0;
  double WORKSPACEXSIZE = 0.0;
  double WORKSPACEYSIZE = 0.0;
  double WORKSPACEZSIZE = 0.0;
  double LENGTHA = 0.0;
  double LENGTHB = 0.0;
  double THETA[3] = {};
  double ARMBMASS[3] = {};
  double ARMANGGRAVITY = 0.0;
  double DACSLOPE[3] = {};
  double DACOFFSET[3] = {};
  double KSPRING[3] = {};
  double RPULLEY[3] = {};
  double FOFFSET[3] = {};

  double CountsPerRev = 0.0;
  double CosTheta[3] = {};
  double SinTheta[3] = {};
  double TanTheta[3] = {};
  double RadPerCount = 0.0;
  double TwoRLa = 0.0;
  double SphereConst = 0.0;
  double RedundantRatio[3] = {};

  int32_t REDUNDANTTOL = 0;
  uint8_t REDUNDANTMASK = 0;
  double REDUNDANTRES = 0.0;

  int32_t RedundantDiff[3] = {};
  int32_t RedundantRef[6] = {};
  // Spans of the six encoder channels behind the ratios (0: unusable).
  int64_t RedundantSpan[6] = {};

  double DYNMASS = 0.0;

  double MotorInertia[3][3] = {};
  double ArmInertia[3][3] = {};
  double PlatformMass[3][3] = {};

  double ARMINERTIA[3] = {};
  double MOTORINERTIA[3] = {};
  double ANGLERET = 0.0;
  double ANGLEEXT = 0.0;

  double RollAngle = 0.0;
  double ArmCoupleGravityPerG = 0.0;
  double ROLLOFFSET = 0.0;
  double SinBaseY = 0.0;
  double CosBaseY = 0.0;
  double CosThetaRoll[3] = {};
  double BaseRot[3][3] = {};
  double BaseRotT[3][3] = {};

 private:
  // Elbow directions, lower-arm directions and S⁻¹ at q; false (error 8)
  // when there is no forward solution or S is singular.
  bool Model(const double q[3], double c[JacobianCacheSize]) const;
  // Forward kinematics in the mechanism frame.
  bool Forward(const double q[3], double P[3]) const;
  // Jacobian from an evaluated model (27 doubles as in JacobianCache);
  // false, with J zero, when the block holds no model (S⁻¹ zero).
  bool JacobianFrom(const double *c, double J[3][3]) const;
  double *DoubleSlot(int id);
  const double *DoubleSlot(int id) const { return const_cast<tklPyrix *>(this)->DoubleSlot(id); }
  // Half range of axis i: min(MotorValMax, MaxMot[i]) kept inside 0..65535.
  uint16_t HalfRange(int i) const;
  bool CountsUsable() const;
};

#endif
