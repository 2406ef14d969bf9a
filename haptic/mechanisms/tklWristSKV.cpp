/*
 * Converts between encoder counts, joint angle, rotation, torque and motor counts for a single
 * rotating joint described by numbered parameters. SetConfig and SetParam store parameters, and
 * UpdateConfig turns them into the scale factors, torque range and mount matrix that the
 * conversions read. The composite methods at the end go through joint space by chaining the basic
 * ones and stop at the first failure. The base angles and the motor maximum come from the base
 * class, so UpdateConfig has to run again after they change.
 */
#include "haptic/mechanisms/tklWristSKV.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"

namespace {

constexpr int kFirst = 375;
constexpr int kCount = 13;
constexpr double kPi = 3.14159265358979323846;

// Indexes without a range check, so the caller must have tested the id: 375 gives entry 0 and 387
// entry 12. The order of the list is therefore the order of the ids. Static storage keeps the
// returned reference valid after the call.
const std::string &Name(int id) {
  static const std::string names[kCount] = {
      "TKL_EEPROM_WRISTSKV_ENCRES",          "TKL_EEPROM_WRISTSKV_MASS",
      "TKL_EEPROM_WRISTSKV_REDUCTION",       "TKL_EEPROM_WRISTSKV_MOTORVALMAX",
      "TKL_EEPROM_WRISTSKV_MOTORZEROVAL",    "TKL_EEPROM_WRISTSKV_DACVALUEPERVOLT",
      "TKL_EEPROM_WRISTSKV_MOTORNMPERAMP",   "TKL_EEPROM_WRISTSKV_MOTORVOLTPERAMP",
      "TKL_EEPROM_WRISTSKV_DACSLOPE",        "TKL_EEPROM_WRISTSKV_DACOFFSET",
      "TKL_EEPROM_WRISTSKV_LOCKOFFSET",      "TKL_EEPROM_WRISTSKV_LOCKSTEP",
      "TKL_EEPROM_WRISTSKV_ANGRET",
  };
  return names[id - kFirst];
}

}  // namespace

tklWristSKV::tklWristSKV(double angle, const double mount[3][3], bool active) : tklRotator(active) {
  (void)angle;
  (void)mount;
  // The qualified call makes it plain that no further override runs during construction. Type 0
  // and zero value 0x8000 give usable scales before the real device type is known.
  tklWristSKV::SetConfig(0, 0x8000);
}

int tklWristSKV::SetConfig(int type, uint16_t zero) {
  for (int id = kFirst; id < kFirst + kCount; ++id) {
    // Members are set directly rather than through SetParam, so the derived constants are computed
    // once from a complete set and not from a half-filled one.
    const double v = GetDefaultParam(id, type, zero);
    switch (id) {
      case 375: EncRes = v; break;
      case 376: Mass = v; break;
      case 377: Reduction = v; break;
      case 378: MotorValMax = tklParamTruncWrap<uint16_t>(v); break;
      case 379: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); break;
      case 380: DacValuePerVolt = v; break;
      case 381: MotorNmPerAmp = v; break;
      case 382: MotorVoltPerAmp = v; break;
      case 383: DacSlope = v; break;
      case 384: DacOffset = v; break;
      case 385: LockOffset = v; break;
      case 386: LockStep = v; break;
      case 387: AngRet = v; break;
    }
  }
  return UpdateConfig();
}

bool tklWristSKV::HasParam(int id) const { return id >= kFirst && id < kFirst + kCount; }

double tklWristSKV::GetParam(int id) const {
  switch (id) {
    case 375: return EncRes;
    case 376: return Mass;
    case 377: return Reduction;
    case 378: return MotorValMax;
    case 379: return MotorZeroVal;
    case 380: return DacValuePerVolt;
    case 381: return MotorNmPerAmp;
    case 382: return MotorVoltPerAmp;
    case 383: return DacSlope;
    case 384: return DacOffset;
    case 385: return LockOffset;
    case 386: return LockStep;
    case 387: return AngRet;
    default: return 0.0;
  }
}

const std::string &tklWristSKV::GetParamName(int id) const {
  // The range test has to come before Name, which would index outside its table for a foreign id.
  return HasParam(id) ? Name(id) : tklParamNameUndefined;
}

double tklWristSKV::GetDefaultParam(int id, int type, uint16_t zero) const {
  switch (id) {
    case 375: return 4000;
    case 376: return 0.67;
    case 377: return 9.72;
    // The top of the motor range defaults to one below the zero value: 0x8000 gives 32767, and
    // 2048 gives 2047.
    case 378: return zero - 1.0;
    case 379: return zero;
    case 380: return zero == 0x8000 ? 32768 : 2048;
    case 381: return 0.0452;
    case 382: return 1;
    case 383: return 1;
    case 384: return 0;
    case 385: return 0;
    case 386: return 1296;
    case 387: return type == 115 ? -60.3 : -110.3;
    default: return 0.0;
  }
}

// Lower bound, upper bound and default are the same number, so the reported range of a parameter
// is a single point.
double tklWristSKV::GetLowerParam(int id, int type, uint16_t zero) const { return GetDefaultParam(id, type, zero); }

double tklWristSKV::GetUpperParam(int id, int type, uint16_t zero) const { return GetDefaultParam(id, type, zero); }

// Parameters that enter a derived constant end in UpdateConfig. Mass, LockOffset, LockStep and
// AngRet do not, so they are just stored. An unknown id is ignored and still returns 0.
int tklWristSKV::SetParam(int id, double v) {
  switch (id) {
    case 375: EncRes = v; return UpdateConfig();
    case 376: Mass = v; return 0;
    case 377: Reduction = v; return UpdateConfig();
    case 378: MotorValMax = tklParamTruncWrap<uint16_t>(v); return UpdateConfig();
    // The zero value bounds the usable half range, hence the torque extrema.
    case 379: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); return UpdateConfig();
    case 380: DacValuePerVolt = v; return UpdateConfig();
    case 381: MotorNmPerAmp = v; return UpdateConfig();
    case 382: MotorVoltPerAmp = v; return UpdateConfig();
    case 383: DacSlope = v; return UpdateConfig();
    case 384: DacOffset = v; return UpdateConfig();
    case 385: LockOffset = v; return 0;
    case 386: LockStep = v; return 0;
    case 387: AngRet = v; return 0;
    default: return 0;
  }
}

int tklWristSKV::GetParamCount() const { return kCount; }

int tklWristSKV::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklWristSKV::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

// Largest distance from the zero value, in motor counts. UpdateConfig and JointTrqToMot both take
// it from here, so the reported torque range and the clamping follow the same rule.
uint16_t tklWristSKV::Limit() const {
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot[0]);
}

int tklWristSKV::UpdateConfig() {
  // Zero marks an unusable geometry, which the encoder conversions test for. With the defaults a
  // joint turn is 4000 * 9.72 = 38880 counts, about 0.0001616 rad per count.
  RadPerCount = (EncRes != 0 && Reduction != 0) ? 2.0 * kPi / (EncRes * Reduction) : 0.0;
  const double cx = std::cos(BaseAngleX), sx = std::sin(BaseAngleX);
  const double cy = std::cos(BaseAngleY), sy = std::sin(BaseAngleY);
  const double cz = std::cos(BaseAngleZ), sz = std::sin(BaseAngleZ);
  // Product Rz * Ry * Rx of the base angles: the rotation about x is applied first. Zero angles
  // give the identity.
  const double m[3][3] = {{cz * cy, cz * sy * sx - sz * cx, sz * sx + cz * cx * sy},
                          {sz * cy, sz * sy * sx + cz * cx, sz * cx * sy - cz * sx},
                          {-sy, sx * cy, cx * cy}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Mount[r][c] = m[r][c];
  // Motor counts per unit of joint torque. The defaults at zero value 0x8000 give 32768 / (9.72 *
  // 0.0452), about 74584.
  TrqToDac = DacValuePerVolt * MotorVoltPerAmp / (Reduction * MotorNmPerAmp);
  // Ordered whatever the sign of the gains.
  const double l = Limit();
  // Inverts the formula of JointTrqToMot at both ends of the motor range. The offset shifts the
  // range: with a limit of 32767, an offset of 1000 and the default gains, it runs from about
  // -0.453 to 0.426. A negative DacSlope swaps the two ends, hence the comparison below.
  const double lo = (-l - DacOffset) / (TrqToDac * DacSlope);
  const double hi = (l - DacOffset) / (TrqToDac * DacSlope);
  TrqMin = lo < hi ? lo : hi;
  TrqMax = lo < hi ? hi : lo;
  return 0;
}

int tklWristSKV::EncToJoint(const int32_t enc[3], double q[3]) const {
  if (!enc || !q) return tklFail(TKL_NULL_ARGUMENT);
  if (RadPerCount == 0) return tklFail(TKL_GEOMETRY_ERROR);
  // Count 32768 is the zero angle. With the defaults, 42488 lies 9720 counts above it, a quarter
  // turn.
  q[0] = (static_cast<double>(enc[0]) - 32768) * RadPerCount;
  q[1] = q[2] = 0.0;
  return 0;
}

int tklWristSKV::JointToEnc(const double q[3], int32_t enc[3]) const {
  if (!q || !enc) return tklFail(TKL_NULL_ARGUMENT);
  if (RadPerCount == 0) return tklFail(TKL_GEOMETRY_ERROR);
  // Inverse of EncToJoint. A count that the helper rejects becomes a geometry error, and enc[1]
  // and enc[2] are then left as they were.
  if (!tklCentredCount(q[0] / RadPerCount, enc[0])) return tklFail(TKL_GEOMETRY_ERROR);
  enc[1] = enc[2] = 32768;
  return 0;
}

int tklWristSKV::JointToRot(const double q[3], double rot[3]) const {
  if (!q || !rot) return tklFail(TKL_NULL_ARGUMENT);
  // Read before rot is written, so the same array may serve as input and output; otherwise
  // clearing rot[0] would lose the angle.
  const double q0 = q[0];
  rot[0] = rot[1] = 0.0;
  rot[2] = q0;
  return 0;
}

int tklWristSKV::RotToJoint(const double rot[3], double q[3]) const {
  if (!rot || !q) return tklFail(TKL_NULL_ARGUMENT);
  const double r2 = rot[2];
  q[0] = r2;
  q[1] = q[2] = 0.0;
  return 0;
}

int tklWristSKV::JointToMatrix(const double q[3], double R[3][3]) const {
  if (!q || !R) return tklFail(TKL_NULL_ARGUMENT);
  const double c = std::cos(q[0]), s = std::sin(q[0]);
  for (int r = 0; r < 3; ++r) {
    const double m0 = Mount[r][0], m1 = Mount[r][1], m2 = Mount[r][2];
    // Mount times a rotation about z by q[0]. The first two columns mix, while the third is the
    // joint axis and does not depend on the angle.
    R[r][0] = m0 * c + m1 * s;
    R[r][1] = -m0 * s + m1 * c;
    R[r][2] = m2;
  }
  return 0;
}

int tklWristSKV::JointToJacobian(const double q[3], double J[3][3]) const {
  if (!q || !J) return tklFail(TKL_NULL_ARGUMENT);
  for (int r = 0; r < 3; ++r) {
    // The joint axis in the base frame, taken from the third column of Mount. The angle does not
    // matter, and q is merely checked for null.
    J[r][0] = Mount[r][2];
    J[r][1] = J[r][2] = 0.0;
  }
  return 0;
}

int tklWristSKV::GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const {
  (void)q;
  if (!tMin || !tMax) return tklFail(TKL_NULL_ARGUMENT);
  // Values cached by UpdateConfig, valid for the whole travel of the joint, which is why q may be
  // null here.
  tMin[0] = TrqMin;
  tMax[0] = TrqMax;
  tMin[1] = tMin[2] = tMax[1] = tMax[2] = 0.0;
  return 0;
}

int tklWristSKV::JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const {
  (void)q;
  (void)cg;
  (void)g;
  if (!trq) return tklFail(TKL_NULL_ARGUMENT);
  trq[0] = trq[1] = trq[2] = 0.0;
  return 0;
}

int tklWristSKV::TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const {
  (void)q;
  if (!t || !trq) return tklFail(TKL_NULL_ARGUMENT);
  const double t2 = t[2];
  trq[0] = t2;
  trq[1] = trq[2] = 0.0;
  return 0;
}

int tklWristSKV::JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const {
  (void)q;
  if (!trq || !t) return tklFail(TKL_NULL_ARGUMENT);
  // Copied first for the same reason as in JointToRot: trq and t may be one array.
  const double t0 = trq[0];
  t[0] = t[1] = 0.0;
  t[2] = t0;
  return 0;
}

int tklWristSKV::JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const {
  (void)q;
  if (!trq || !mot) return tklFail(TKL_NULL_ARGUMENT);
  const double x = TrqToDac * trq[0] * DacSlope + DacOffset;
  // The result is kept until the two idle motors are set, so they get the zero value even if the
  // clamp reports an error. With the defaults, a torque of 0.1 asks for about 7458 counts above
  // zero.
  const int r = tklMotClampRound(x, MotorZeroVal, Limit(), mot[0]);
  mot[1] = mot[2] = MotorZeroVal;
  return r;
}

int tklWristSKV::MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const {
  (void)q;
  if (!mot || !trq) return tklFail(TKL_NULL_ARGUMENT);
  // Undoes the offset before the gains, the reverse of the order in JointTrqToMot. The casts to
  // signed let values below the zero value give a negative difference.
  trq[0] = (static_cast<int32_t>(mot[0]) - static_cast<int32_t>(MotorZeroVal) - DacOffset) / (DacSlope * TrqToDac);
  trq[1] = trq[2] = 0.0;
  return 0;
}

int tklWristSKV::JointInertiaPre(const double *, double (*)[3], double (*)[3], double (*)[3]) const {
  return tklFail(TKL_NOT_AVAILABLE);
}

int tklWristSKV::JointInertiaRR(const double *, const double (*)[3], double (*)[3]) const {
  return tklFail(TKL_NOT_AVAILABLE);
}

int tklWristSKV::InertiaRR(const double *, const double (*)[3], double (*)[3], double (*)[3]) const {
  return tklFail(TKL_NOT_AVAILABLE);
}

int tklWristSKV::EncToRot(const int32_t enc[3], double rot[3]) const {
  double q[3];
  // The inner call has already recorded the error, so the bare -1 just passes the failure on.
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToRot(q, rot);
}

int tklWristSKV::RotToEnc(const double rot[3], int32_t enc[3]) const {
  double q[3];
  if (RotToJoint(rot, q) < 0) return -1;
  return JointToEnc(q, enc);
}

int tklWristSKV::EncToMatrix(const int32_t enc[3], double R[3][3]) const {
  double q[3];
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToMatrix(q, R);
}

int tklWristSKV::MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3],
                          double g) const {
  (void)cg;
  (void)g;
  double q[3], trq[3];
  // The angle does not affect the torque of this joint, but the encoder is still converted, so a
  // null enc or an unusable geometry fails here too.
  if (EncToJoint(enc, q) < 0) return -1;
  if (MotToJointTrq(mot, q, trq) < 0) return -1;
  return JointTrqToTrq(trq, q, t);
}

int tklWristSKV::TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3],
                          double g) const {
  (void)cg;
  (void)g;
  double q[3], trq[3];
  if (EncToJoint(enc, q) < 0) return -1;
  if (TrqToJointTrq(t, q, trq) < 0) return -1;
  // Hands on the result of the clamp, so the caller sees the same return value as from a direct
  // JointTrqToMot call.
  return JointTrqToMot(trq, q, mot);
}
