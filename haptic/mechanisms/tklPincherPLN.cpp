/*
 * Models an always motorised gripper whose finger turns in the wrist's x-y plane, converting
 * between counts, angle, gap, force, torque and motor command. SetConfig stores eleven consecutive
 * parameters plus two fixed constants, then UpdateConfig derives the gains and torque range.
 * Joint-based methods hold the geometry and the encoder-based ones feed them. A single torque gain
 * replaces a separate slope and offset, and the direction of the centre of gravity is interpolated
 * over the opening angle.
 */
#include "haptic/mechanisms/tklPincherPLN.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"
#include "haptic/mechanisms/tklPincher.h"

namespace {

constexpr int kFirst = 840;
constexpr int kCount = 11;
constexpr double kPi = 3.14159265358979323846;

const std::string &Name(int id) {
  static const std::string names[kCount] = {
      "TKL_EEPROM_PINCHERPLN_ENCRES",       "TKL_EEPROM_PINCHERPLN_REDUCTION",
      "TKL_EEPROM_PINCHERPLN_MOTORVALMAX",  "TKL_EEPROM_PINCHERPLN_MOTORZEROVAL",
      "TKL_EEPROM_PINCHERPLN_DACPERNM",     "TKL_EEPROM_PINCHERPLN_FINGERRADIUS",
      "TKL_EEPROM_PINCHERPLN_CGRADIUS",     "TKL_EEPROM_PINCHERPLN_CGOFFSETZ",
      "TKL_EEPROM_PINCHERPLN_CGANGLEZ_OPN", "TKL_EEPROM_PINCHERPLN_CGANGLEZ_CLS",
      "TKL_EEPROM_PINCHERPLN_MASS",
  };
  return names[id - kFirst];
}

}  // namespace

tklPincherPLN::tklPincherPLN() : tklGripper(true) { tklPincherPLN::SetConfig(0, 0x8000); }

// Narrows 840, 842 and 843 to 16-bit integers and leaves the derived constants alone; SetParam and
// SetConfig refresh them.
bool tklPincherPLN::Store(int id, double v) {
  switch (id) {
    case 840: EncRes = tklParamTruncWrap<int16_t>(v); return true;
    case 841: Reduction = v; return true;
    case 842: MotorValMax = tklParamTruncWrap<uint16_t>(v); return true;
    case 843: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); return true;
    case 844: DacPerNm = v; return true;
    case 845: FingerRadius = v; return true;
    case 846: CGRadius = v; return true;
    case 847: CGOffsetZ = v; return true;
    case 848: CGAngleOpen = v; return true;
    case 849: CGAngleClosed = v; return true;
    case 850: Mass = v; return true;
    default: return false;
  }
}

int tklPincherPLN::SetConfig(int type, uint16_t zero) {
  // The defaults of 848 and 849 depend on LeftHanded, so the stored angles belong to the hand in
  // force at this moment and need loading again if the hand changes.
  for (int id = kFirst; id < kFirst + kCount; ++id) Store(id, GetDefaultParam(id, type, zero));
  // 20 degrees in radians; Phi divides by it, so it must not be zero.
  OpenAngle = 0.3490658503988659;
  // The mass that JointTrqGravity uses. It is separate from parameter 850, so writing 850 does not
  // alter the gravity torque.
  GravityMass = 0.02;
  return UpdateConfig();
}

bool tklPincherPLN::HasParam(int id) const { return id >= kFirst && id < kFirst + kCount; }

double tklPincherPLN::GetParam(int id) const {
  switch (id) {
    case 840: return EncRes;
    case 841: return Reduction;
    case 842: return MotorValMax;
    case 843: return MotorZeroVal;
    case 844: return DacPerNm;
    case 845: return FingerRadius;
    case 846: return CGRadius;
    case 847: return CGOffsetZ;
    case 848: return CGAngleOpen;
    case 849: return CGAngleClosed;
    case 850: return Mass;
    default: return 0.0;
  }
}

const std::string &tklPincherPLN::GetParamName(int id) const {
  return HasParam(id) ? Name(id) : tklParamNameUndefined;
}

double tklPincherPLN::GetDefaultParam(int id, int type, uint16_t zero) const {
  (void)type;
  switch (id) {
    case 840: return 4000;
    case 841: return 18.08;
    case 842: return zero - 1.0;
    case 843: return zero;
    // The two gains differ by a factor of 16, chosen by whether the zero value is 0x8000.
    case 844: return zero == 0x8000 ? 1469282.0114285713 : 91830.1257142857;
    case 845: return 0.05;
    case 846: return 0.034;
    case 847: return -0.0035;
    // Each left-handed angle is 2π minus the right-handed one: 6.2832 - 2.825 = 3.4582.
    case 848: return LeftHanded ? 3.458185307179586 : 2.825;
    case 849: return LeftHanded ? 3.1131853071795863 : 3.17;
    case 850: return 0.1;
    default: return 0.0;
  }
}

double tklPincherPLN::GetLowerParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  // Mass has an absolute margin of 0.1, which with the upper bound gives 0 to 0.2; 20 % would give
  // only 0.08 to 0.12.
  return id == 850 ? d - 0.1 : d - 0.2 * d;
}

double tklPincherPLN::GetUpperParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  return id == 850 ? d + 0.1 : d + 0.2 * d;
}

int tklPincherPLN::SetParam(int id, double value) {
  // An unknown id is ignored and still answers 0.
  if (!Store(id, value)) return 0;
  switch (id) {
    // 843, the zero value, bounds the usable half range, hence the extrema.
    case 840: case 841: case 842: case 843: case 844: return UpdateConfig();
    default: return 0;
  }
}

int tklPincherPLN::GetParamCount() const { return kCount; }

int tklPincherPLN::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklPincherPLN::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

uint16_t tklPincherPLN::Limit() const {
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot);
}

int tklPincherPLN::UpdateConfig() {
  // The defaults give 4000 · 18.08 = 72320 counts per joint turn, about 8.688e-5 rad each.
  RadPerCount = 2.0 * kPi / (EncRes * Reduction);
  // Counts per unit of joint torque: 1469282 / 18.08 is about 81266 for zero 0x8000.
  TrqToDac = DacPerNm / Reduction;
  const double l = Limit();
  const double lo = -l / TrqToDac, hi = l / TrqToDac;
  // Keeps the range ordered even when the gain is negative, where lo is the larger value.
  TrqMin = lo < hi ? lo : hi;
  TrqMax = lo < hi ? hi : lo;
  return 0;
}

// ------------------------------------------------------------ geometry

double tklPincherPLN::GetFingerRadius() const { return FingerRadius; }

int tklPincherPLN::EncToJoint(int32_t enc, double &q) const {
  // Centred on 32768 and subtracted in double, so extreme counts cannot overflow an integer.
  q = (static_cast<double>(enc) - 32768) * RadPerCount;
  return 0;
}

int tklPincherPLN::EncToRot(int32_t enc, double &angle) const { return EncToJoint(enc, angle); }

int tklPincherPLN::JointToRot(double q, double &angle) const {
  angle = q;
  return 0;
}

int tklPincherPLN::RotToJoint(double angle, double &q) const {
  q = angle;
  return 0;
}

int tklPincherPLN::JointToPos(double q, double &gap) const {
  gap = q * FingerRadius;
  return 0;
}

int tklPincherPLN::PosToJoint(double gap, double &q) const {
  q = gap / FingerRadius;
  return 0;
}

int tklPincherPLN::EncToPos(int32_t enc, double &gap) const {
  gap = (static_cast<double>(enc) - 32768) * RadPerCount * FingerRadius;
  return 0;
}

int tklPincherPLN::JointToEnc(double q, int32_t &enc) const {
  return tklCentredCount(q / RadPerCount, enc) ? 0 : tklFail(TKL_GEOMETRY_ERROR);
}

int tklPincherPLN::RotToEnc(double angle, int32_t &enc) const { return JointToEnc(angle, enc); }

int tklPincherPLN::PosToEnc(double gap, int32_t &enc) const {
  // Uses a different count helper from JointToEnc, so the two may give different counts for the
  // same finger position.
  return tklCentredTruncCount(gap / (RadPerCount * FingerRadius), enc) ? 0 : tklFail(TKL_GEOMETRY_ERROR);
}

int tklPincherPLN::JointToThumb(double q, double out[3], const double p[3], const double R[3][3]) const {
  (void)q;
  // The thumb position is a constant here, not a parameter; only the hand selects its side in y.
  const double v[3] = {0.0, LeftHanded ? 0.02 : -0.02, 0.0};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincherPLN::EncToThumb(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  // The status needs no check because EncToJoint in this class returns 0 for any count.
  EncToJoint(enc, q);
  return JointToThumb(q, out, p, R);
}

int tklPincherPLN::JointToFinger(double q, double out[3], const double p[3], const double R[3][3]) const {
  // A circle of radius FingerRadius centred at x = FingerRadius, so the fingertip sits at the
  // wrist origin for q = 0. At 20 degrees with radius 0.05 it is at about (0.0030, 0.0171, 0).
  const double v[3] = {FingerRadius * (1.0 - std::cos(q)), FingerRadius * std::sin(q), 0.0};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincherPLN::EncToFinger(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToFinger(q, out, p, R);
}

double tklPincherPLN::Phi(double q) const {
  // The centre of gravity turns from its closed direction at q = 0 to its
  // open one at OpenAngle (and on, linearly, beyond).
  const double t = (OpenAngle - q) / OpenAngle;
  // Halfway open, right-handed, t = 0.5 gives a = (3.17 + 2.825) / 2 = 2.9975, and phi = 0.1745 +
  // 2.9975 = 3.172.
  const double a = t * CGAngleClosed + (1.0 - t) * CGAngleOpen;
  return LeftHanded ? q - a : q + a;
}

// Gives the point in the wrist frame; the longer overload adds the wrist pose.
int tklPincherPLN::JointToCG(double q, double cg[3]) const {
  if (!cg) return tklFail(TKL_NULL_ARGUMENT);
  const double phi = Phi(q);
  cg[0] = CGRadius * std::cos(phi);
  cg[1] = CGRadius * std::sin(phi);
  cg[2] = CGOffsetZ;
  return 0;
}

int tklPincherPLN::JointToCG(double q, double out[3], const double p[3], const double R[3][3]) const {
  double cg[3];
  if (JointToCG(q, cg) < 0) return -1;
  return tklGripperPlace(p, R, cg, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincherPLN::EncToCG(int32_t enc, double out[3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out);
}

int tklPincherPLN::EncToCG(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out, p, R);
}

// ------------------------------------------------------------ torques

int tklPincherPLN::GetJointTrqExtrema(double q, double &tMin, double &tMax) const {
  (void)q;
  tMin = TrqMin;
  tMax = TrqMax;
  return 0;
}

int tklPincherPLN::JointTrqGravity(double q, double &trq, const double R[3][3], double g) const {
  if (!R) {
    trq = 0.0;
    return 0;
  }
  const double phi = Phi(q);
  // The z component of gravity is not needed: it runs along the pivot axis and has no moment about
  // it. An upright wrist therefore gives zero torque.
  const double g0 = -g * R[2][0], g1 = -g * R[2][1];
  trq = GravityMass * CGRadius * (std::cos(phi) * g1 - std::sin(phi) * g0);
  return 0;
}

int tklPincherPLN::FrcToJointTrq(double f, double q, double &trq) const {
  (void)q;
  return FrcToTrq(f, trq);
}

int tklPincherPLN::FrcToTrq(double f, double &trq) const {
  // The radius is a constant lever arm, so the force conversions do not depend on the joint angle.
  trq = f * FingerRadius;
  return 0;
}

int tklPincherPLN::JointTrqToFrc(double trq, double q, double &f) const {
  (void)q;
  return TrqToFrc(trq, f);
}

int tklPincherPLN::TrqToFrc(double trq, double &f) const {
  f = trq / FingerRadius;
  return 0;
}

int tklPincherPLN::JointTrqToMot(double trq, double q, uint16_t &mot) const {
  (void)q;
  // A torque of 0.1 with the defaults for zero 0x8000 asks for about 8127 counts above zero;
  // larger requests are held within the half range.
  return tklMotRoundClamp(trq * TrqToDac, MotorZeroVal, Limit(), mot);
}

int tklPincherPLN::MotToJointTrq(uint16_t mot, double q, double &trq) const {
  (void)q;
  // The inverse gain alone, with no offset to remove; a clamped command reads back as the limited
  // torque.
  trq = (static_cast<int32_t>(mot) - static_cast<int32_t>(MotorZeroVal)) / TrqToDac;
  return 0;
}

int tklPincherPLN::MotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const {
  // No passive branch is needed, since the constructor passes true to the base class.
  return GravityMotToTrq(mot, enc, trq, R, g);
}

int tklPincherPLN::TrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const {
  return GravityTrqToMot(trq, enc, mot, R, g);
}

int tklPincherPLN::MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const {
  double trq;
  // Tests the status, not the torque, which may rightly be negative.
  if (MotToTrq(mot, enc, trq, R, g) < 0) return -1;
  f = trq / FingerRadius;
  return 0;
}

int tklPincherPLN::FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const {
  // Goes through torque so that the gravity handling of TrqToMot also applies to force commands.
  return TrqToMot(f * FingerRadius, enc, mot, R, g);
}
