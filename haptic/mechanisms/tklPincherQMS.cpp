/*
 * Turns a gripper encoder count into a finger opening and back, with no motor behind it. A count
 * becomes a ruler travel, the travel an angle through an arctangent, and that angle a joint
 * opening, from which the gap and the thumb and finger positions follow; the encoder-based methods
 * run EncToJoint and hand over to their joint-based twins. Force and torque conversions give zero,
 * and motor conversions give the zero value stored by SetConfig. PivotDistance is derived from two
 * of the pivot offsets, so UpdateConfig has to run after either changes.
 */
#include "haptic/mechanisms/tklPincherQMS.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"
#include "haptic/mechanisms/tklPincher.h"

namespace {

// Ids run without a gap from 800 to 810. The switches below spell out the same numbers, so a
// change here has to be carried into each of them.
constexpr int kFirst = 800;
constexpr int kCount = 11;

// Indexes without a range check, so the id must have passed HasParam first, as in GetParamName.
// The table is static, which keeps the returned reference valid after the call.
const std::string &Name(int id) {
  static const std::string names[kCount] = {
      "TKL_EEPROM_PINCHERQMS_MASS",         "TKL_EEPROM_PINCHERQMS_ENCRES",
      "TKL_EEPROM_PINCHERQMS_PIVOTOFFSETX", "TKL_EEPROM_PINCHERQMS_PIVOTOFFSETY",
      "TKL_EEPROM_PINCHERQMS_PIVOTOFFSETZ", "TKL_EEPROM_PINCHERQMS_FINGERRADIUS",
      "TKL_EEPROM_PINCHERQMS_RULEROFFSET",  "TKL_EEPROM_PINCHERQMS_RULERANGLE",
      "TKL_EEPROM_PINCHERQMS_CGOFFSETX",    "TKL_EEPROM_PINCHERQMS_CGOFFSETY",
      "TKL_EEPROM_PINCHERQMS_CGOFFSETZ",
  };
  return names[id - kFirst];
}

}  // namespace

// Loads the defaults at once, so the conversions have a full geometry before any caller configures
// the object.
tklPincherQMS::tklPincherQMS() : tklGripper(false) { tklPincherQMS::SetConfig(0, 0x8000); }

int tklPincherQMS::SetConfig(int type, uint16_t zero) {
  MotorZero = zero;
  for (int id = kFirst; id < kFirst + kCount; ++id) {
    const double v = GetDefaultParam(id, type, zero);
    switch (id) {
      case 800: Mass = v; break;
      case 801: EncRes = v; break;
      // The subtraction maps 802, 803 and 804 to components 0, 1 and 2; id 803, for instance,
      // lands in PivotOffset[1].
      case 802: case 803: case 804: PivotOffset[id - 802] = v; break;
      case 805: FingerRadius = v; break;
      case 806: RulerOffset = v; break;
      case 807: RulerAngle = v; break;
      // The loop bounds leave just 808 to 810 for this branch, so the index stays within 0 to 2.
      default: CGOffset[id - 808] = v; break;
    }
  }
  // Runs after the loop because the pivot distance needs both 803 and 804 in place.
  return UpdateConfig();
}

int tklPincherQMS::UpdateConfig() {
  // Component 0 plays no part. With the defaults 0.014766 and 0 the distance is 0.014766.
  PivotDistance = std::sqrt(PivotOffset[1] * PivotOffset[1] + PivotOffset[2] * PivotOffset[2]);
  return 0;
}

bool tklPincherQMS::HasParam(int id) const { return id >= kFirst && id < kFirst + kCount; }

double tklPincherQMS::GetParam(int id) const {
  switch (id) {
    case 800: return Mass;
    case 801: return EncRes;
    case 802: case 803: case 804: return PivotOffset[id - 802];
    case 805: return FingerRadius;
    case 806: return RulerOffset;
    case 807: return RulerAngle;
    case 808: case 809: case 810: return CGOffset[id - 808];
    default: return 0.0;
  }
}

const std::string &tklPincherQMS::GetParamName(int id) const {
  return HasParam(id) ? Name(id) : tklParamNameUndefined;
}

// Type and motor zero are ignored: the same geometry is the default for every device type.
double tklPincherQMS::GetDefaultParam(int id, int, uint16_t) const {
  switch (id) {
    case 800: return 0.0816;
    case 801: return 69368.493;
    case 802: return 0.043343;
    case 803: return 0.014766;
    case 804: return 0;
    case 805: return 0.055;
    case 806: return 0.002616;
    case 807: return 0.17534;
    case 808: return 0.003;
    case 809: return 0;
    case 810: return 0;
    default: return 0.0;
  }
}

// Lower and upper bound both equal the default, so the permitted range has zero width.
double tklPincherQMS::GetLowerParam(int id, int type, uint16_t zero) const { return GetDefaultParam(id, type, zero); }

double tklPincherQMS::GetUpperParam(int id, int type, uint16_t zero) const { return GetDefaultParam(id, type, zero); }

int tklPincherQMS::SetParam(int id, double v) {
  switch (id) {
    case 800: Mass = v; return 0;
    case 801: EncRes = v; return 0;
    // Stored without a recalculation, since this component does not enter PivotDistance; the next
    // two do.
    case 802: PivotOffset[0] = v; return 0;
    case 803: case 804: PivotOffset[id - 802] = v; return UpdateConfig();
    case 805: FingerRadius = v; return 0;
    case 806: RulerOffset = v; return 0;
    case 807: RulerAngle = v; return 0;
    case 808: case 809: case 810: CGOffset[id - 808] = v; return 0;
    // An unknown id changes nothing and still returns 0.
    default: return 0;
  }
}

int tklPincherQMS::GetParamCount() const { return kCount; }

int tklPincherQMS::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklPincherQMS::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

double tklPincherQMS::GetFingerRadius() const { return FingerRadius; }

// The ruler travel is the opposite side, and the pivot distance the adjacent
// side, of the linkage angle; the opening is twice that angle less the
// ruler's angle offset.
int tklPincherQMS::EncToJoint(int32_t enc, double &q) const {
  // A zero distance would divide by zero below, so the gripper reads as closed instead.
  if (PivotDistance == 0) {
    q = 0.0;
    return 0;
  }
  // The count is centred on 32768 and scaled to a travel. With the defaults, count 32768 gives x =
  // 0.002616, and atan(0.002616 / 0.014766) is about 0.17534, which RulerAngle cancels: the
  // opening is practically 0.
  const double x = (static_cast<double>(enc) - 32768) / EncRes + RulerOffset;
  q = 2.0 * (std::atan(x / PivotDistance) - RulerAngle);
  return 0;
}

int tklPincherQMS::JointToEnc(double q, int32_t &enc) const {
  // Undoes EncToJoint step by step: halve the opening, add the ruler angle back, take the tangent,
  // then remove the ruler offset and scale to counts. A result that cannot be made a count is
  // reported as TKL_GEOMETRY_ERROR.
  const double x = std::tan(q / 2 + RulerAngle) * PivotDistance;
  return tklCentredCount((x - RulerOffset) * EncRes, enc) ? 0 : tklFail(TKL_GEOMETRY_ERROR);
}

int tklPincherQMS::JointToPos(double q, double &gap) const {
  // Arc length rather than chord: with the default radius 0.055, an opening of 0.1 rad gives
  // 0.0055 m.
  gap = q * FingerRadius;
  return 0;
}

int tklPincherQMS::PosToJoint(double gap, double &q) const {
  // Without a radius no angle can be derived from a gap, so 0 is returned instead of a division by
  // zero.
  q = FingerRadius == 0 ? 0.0 : gap / FingerRadius;
  return 0;
}

int tklPincherQMS::EncToPos(int32_t enc, double &gap) const {
  double q;
  // The status can be dropped because EncToJoint returns 0 on both of its paths and sets q on
  // each.
  EncToJoint(enc, q);
  return JointToPos(q, gap);
}

int tklPincherQMS::PosToEnc(double gap, int32_t &enc) const {
  double q;
  PosToJoint(gap, q);
  return JointToEnc(q, enc);
}

int tklPincherQMS::JointToThumb(double q, double out[3], const double p[3], const double R[3][3]) const {
  // Each jaw takes half the opening. With the defaults and q = 0, side is 0.014766 and the first
  // coordinate 0.043343 - 0.055 = -0.011657.
  const double side = PivotOffset[1] + FingerRadius * std::sin(q / 2);
  const double v[3] = {PivotOffset[0] - FingerRadius * std::cos(q / 2), LeftHanded ? side : -side, PivotOffset[2]};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincherQMS::JointToFinger(double q, double out[3], const double p[3], const double R[3][3]) const {
  const double side = PivotOffset[1] + FingerRadius * std::sin(q / 2);
  // Same point as the thumb with the sideways sign reversed, so the two stay mirror images and
  // swap sides with LeftHanded. A change to one formula belongs in both.
  const double v[3] = {PivotOffset[0] - FingerRadius * std::cos(q / 2), LeftHanded ? -side : side, PivotOffset[2]};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

// The centre of gravity does not move with the opening. This overload gives it in the wrist's own
// frame, without rotation or wrist position.
int tklPincherQMS::JointToCG(double, double out[3]) const {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) out[i] = CGOffset[i];
  return 0;
}

int tklPincherQMS::JointToCG(double, double out[3], const double p[3], const double R[3][3]) const {
  return tklGripperPlace(p, R, CGOffset, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

// ------------------------------------------------------------ passive operations

int tklPincherQMS::EncToRot(int32_t enc, double &angle) const { return EncToJoint(enc, angle); }

int tklPincherQMS::RotToEnc(double angle, int32_t &enc) const { return JointToEnc(angle, enc); }

int tklPincherQMS::JointToRot(double q, double &angle) const {
  angle = q;
  return 0;
}

int tklPincherQMS::RotToJoint(double angle, double &q) const {
  q = angle;
  return 0;
}

// With no motor, the reachable torque range collapses to the single value 0.
int tklPincherQMS::GetJointTrqExtrema(double, double &tMin, double &tMax) const {
  tMin = tMax = 0.0;
  return 0;
}

int tklPincherQMS::JointTrqGravity(double, double &trq, const double (*)[3], double) const {
  trq = 0.0;
  return 0;
}

int tklPincherQMS::FrcToJointTrq(double, double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherQMS::JointTrqToFrc(double, double, double &f) const {
  f = 0.0;
  return 0;
}

int tklPincherQMS::FrcToTrq(double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherQMS::TrqToFrc(double, double &f) const {
  f = 0.0;
  return 0;
}

int tklPincherQMS::MotToJointTrq(uint16_t, double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherQMS::MotToTrq(uint16_t, int32_t, double &trq, const double (*)[3], double) const {
  trq = 0.0;
  return 0;
}

int tklPincherQMS::MotToFrc(uint16_t, int32_t, double &f, const double (*)[3], double) const {
  f = 0.0;
  return 0;
}

// Whatever torque is asked for, the answer is the neutral command, so a caller that sends it on
// drives nothing.
int tklPincherQMS::JointTrqToMot(double, double, uint16_t &mot) const {
  mot = MotorZero;
  return 0;
}

int tklPincherQMS::TrqToMot(double, int32_t, uint16_t &mot, const double (*)[3], double) const {
  mot = MotorZero;
  return 0;
}

int tklPincherQMS::FrcToMot(double, int32_t, uint16_t &mot, const double (*)[3], double) const {
  mot = MotorZero;
  return 0;
}

int tklPincherQMS::EncToThumb(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToThumb(q, out, p, R);
}

int tklPincherQMS::EncToFinger(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToFinger(q, out, p, R);
}

// The opening has no effect on the result here; the call keeps the same encoder-to-joint route as
// the thumb and finger.
int tklPincherQMS::EncToCG(int32_t enc, double out[3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out);
}

int tklPincherQMS::EncToCG(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out, p, R);
}
