/*
 * Converts between encoder counts, joint angle, gap, force, torque and motor command for a single
 * turning finger, and places the thumb, finger and centre of gravity in space. Parameter values
 * enter through Store, and UpdateConfig turns them into the count, torque and range constants that
 * the conversions read, so it has to run after a change to any value it uses. Encoder-based
 * methods first obtain the joint angle and then share the joint-based geometry. Commands that take
 * a wrist orientation go through the gravity helpers of the base class. A passive gripper answers
 * zero torque and the motor zero value.
 */
#include "haptic/mechanisms/tklPincher.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"

namespace {

constexpr int kFirst = 400;
constexpr int kCount = 27;
constexpr int kLastPassive = 421;
constexpr double kPi = 3.14159265358979323846;

// Indexes the table by id - 400 without a bounds check, so the id must lie in 400-426;
// GetParamName ensures this by asking HasParam first.
const std::string &Name(int id) {
  static const std::string names[kCount] = {
      "TKL_EEPROM_PINCHER_ENCRES",        "TKL_EEPROM_PINCHER_REDUCTION",
      "TKL_EEPROM_PINCHER_MOTORVALMAX",   "TKL_EEPROM_PINCHER_MOTORZEROVAL",
      "TKL_EEPROM_PINCHER_MOTORVOLTMAX",  "TKL_EEPROM_PINCHER_DACVALUEPERVOLT",
      "TKL_EEPROM_PINCHER_MOTORNMPERAMP", "TKL_EEPROM_PINCHER_MOTORVOLTPERAMP",
      "TKL_EEPROM_PINCHER_PIVOTANGLEY",   "TKL_EEPROM_PINCHER_PIVOTANGLEZ",
      "TKL_EEPROM_PINCHER_PIVOTOFFSETX",  "TKL_EEPROM_PINCHER_PIVOTOFFSETZ",
      "TKL_EEPROM_PINCHER_FINGERRADIUS",  "TKL_EEPROM_PINCHER_ANGLEMIN",
      "TKL_EEPROM_PINCHER_ANGLEMAX",      "TKL_EEPROM_PINCHER_THUMBX",
      "TKL_EEPROM_PINCHER_THUMBY",        "TKL_EEPROM_PINCHER_THUMBZ",
      "TKL_EEPROM_PINCHER_ENCMIN",        "TKL_EEPROM_PINCHER_ENCMAX",
      "TKL_EEPROM_PINCHER_DACSLOPE",      "TKL_EEPROM_PINCHER_DACOFFSET",
      "TKL_EEPROM_PINCHER_FINGEROFFSETZ", "TKL_EEPROM_PINCHER_CGRADIUS",
      "TKL_EEPROM_PINCHER_CGOFFSETZ",     "TKL_EEPROM_PINCHER_CGANGLEZ",
      "TKL_EEPROM_PINCHER_MASS",
  };
  return names[id - kFirst];
}

enum Group { kOther, kA, kB };

// Selects the column of defaults for a device type. Types 102 and 103 share group A with others
// here, but SetConfig also gives them a reversed motor sign.
Group GroupOf(int type) {
  switch (type) {
    case 102: case 103: case 104: case 105: case 207: case 208: return kA;
    case 108: case 109: case 121: case 122: return kB;
    default: return kOther;
  }
}

// Ids whose value enters the derived constants; the motor zero value (403)
// bounds the usable half range, hence the torque extrema.
bool FeedsDerived(int id) {
  switch (id) {
    // 404 is absent because UpdateConfig does not read MotorVoltMax. Geometry values are read
    // afresh by each conversion and need no refresh either.
    case 400: case 401: case 402: case 403: case 405: case 406: case 407: case 420: case 421: return true;
    default: return false;
  }
}

}  // namespace

// Loads the defaults of type 0 with mid-scale zero 0x8000, so the derived constants are usable
// before the caller picks a real device type.
tklPincher::tklPincher(bool active) : tklGripper(active) { tklPincher::SetConfig(0, 0x8000); }

// ------------------------------------------------------------ parameters

bool tklPincher::Store(int id, double v) {
  // Only writes the field: the caller must run UpdateConfig when the id feeds a derived constant.
  // Ids 400, 402 and 403 are narrowed to 16-bit integers, so fractions are not kept.
  switch (id) {
    case 400: EncRes = tklParamTruncWrap<int16_t>(v); return true;
    case 401: Reduction = v; return true;
    case 402: MotorValMax = tklParamTruncWrap<uint16_t>(v); return true;
    case 403: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); return true;
    case 404: MotorVoltMax = v; return true;
    case 405: DacValuePerVolt = v; return true;
    case 406: MotorNmPerAmp = v; return true;
    case 407: MotorVoltPerAmp = v; return true;
    case 408: PivotAngleY = v; return true;
    case 409: PivotAngleZ = v; return true;
    case 410: PivotOffsetX = v; return true;
    case 411: PivotOffsetZ = v; return true;
    case 412: FingerRadius = v; return true;
    case 413: AngleMin = v; return true;
    case 414: AngleMax = v; return true;
    case 415: case 416: case 417: Thumb[id - 415] = v; return true;
    case 420: DacSlope = v; return true;
    case 421: DacOffset = v; return true;
    case 422: FingerOffsetZ = v; return true;
    case 423: CGRadius = v; return true;
    case 424: CGOffsetZ = v; return true;
    case 425: CGAngleZ = v; return true;
    case 426: Mass = v; return true;
    default: return false;  // 418, 419 (kept by the controller memory) and foreign ids
  }
}

int tklPincher::SetConfig(int type, uint16_t zero) {
  // Lists 25 of the 27 ids, leaving out 418 and 419, which Store does not keep. The defaults below
  // depend only on type and zero, so the sequence does not affect the result.
  static const int order[] = {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412,
                              422, 415, 416, 417, 420, 421, 413, 414, 426, 423, 424, 425};
  for (int id : order) Store(id, GetDefaultParam(id, type, zero));
  // Must precede UpdateConfig, which folds this sign into TrqToDac and orders the torque range
  // accordingly.
  MotorSign = (type == 102 || type == 103) ? -1.0 : 1.0;
  return UpdateConfig();
}

bool tklPincher::HasParam(int id) const {
  // 418 and 419 count as owned although no field holds them; GetParam answers 0 for both.
  return id >= kFirst && id <= (Active ? kFirst + kCount - 1 : kLastPassive);
}

double tklPincher::GetParam(int id) const {
  // A passive gripper answers -1 above 421, whereas other ids without a field fall through to 0.
  if (!Active && id > kLastPassive) return -1.0;
  switch (id) {
    case 400: return EncRes;
    case 401: return Reduction;
    case 402: return MotorValMax;
    case 403: return MotorZeroVal;
    case 404: return MotorVoltMax;
    case 405: return DacValuePerVolt;
    case 406: return MotorNmPerAmp;
    case 407: return MotorVoltPerAmp;
    case 408: return PivotAngleY;
    case 409: return PivotAngleZ;
    case 410: return PivotOffsetX;
    case 411: return PivotOffsetZ;
    case 412: return FingerRadius;
    case 413: return AngleMin;
    case 414: return AngleMax;
    case 415: case 416: case 417: return Thumb[id - 415];
    case 420: return DacSlope;
    case 421: return DacOffset;
    case 422: return FingerOffsetZ;
    case 423: return CGRadius;
    case 424: return CGOffsetZ;
    case 425: return CGAngleZ;
    case 426: return Mass;
    default: return 0.0;
  }
}

const std::string &tklPincher::GetParamName(int id) const {
  return HasParam(id) ? Name(id) : tklParamNameUndefined;
}

double tklPincher::GetDefaultParam(int id, int type, uint16_t zero) const {
  const Group g = GroupOf(type);
  // Picks the value for group A, group B or the remaining types, in that order.
  auto col = [g](double a, double b, double other) { return g == kA ? a : g == kB ? b : other; };
  switch (id) {
    case 400: return 4000;
    case 401: return col(14.63, 26.362, 14.63);
    // The largest command offset is one less than the zero value: zero 0x8000 gives 32767, zero
    // 2048 gives 2047.
    case 402: return zero - 1.0;
    case 403: return zero;
    case 404: return 0;
    case 405: return zero == 0x8000 ? 32768 : 2048;
    case 406: return col(0.044, 0.028, 0.044);
    case 407: return col(1, 1.25549, 1);
    case 408: return col(0, -1.570796, 0);
    case 409: return col(0.471, 0.512657, 0.6108652381980153);
    case 410: return col(0.053, 0.061163, 0.053);
    case 411: return col(0.0251, 0.052, 0);
    case 412: return col(0.053, 0.0533, 0.053);
    case 413: return col(2.333, 2.361901, 2.157226955464991);
    case 414: return col(2.851, 2.628936, 2.6633724385433464);
    case 415: return 0;
    case 416: return col(-0.02, -0.01, -0.02);
    case 417: return 0;
    case 420: return 1;
    case 421: return 0;
    case 422: return col(-0.0251, -0.052, 0);
    case 423: return col(0.0437, 0.060209, 0);
    case 424: return col(-0.00393, -0.025992, 0);
    case 425: return col(0.1386, 0.128587, 0);
    case 426: return col(0.0249, 0.047, 0.1);
    default: return 0.0;
  }
}

double tklPincher::GetLowerParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  // Slope and offset have fixed bounds. The default offset is 0, so the 20 % rule at the end would
  // leave it a range of zero width.
  if (id == 420) return 0.8;
  if (id == 421) return zero == 0x8000 ? -3200 : -200;
  if (id == 426) return d - 0.1;
  return d - 0.2 * d;
}

double tklPincher::GetUpperParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  if (id == 420) return 1.2;
  if (id == 421) return zero == 0x8000 ? 3200 : 200;
  if (id == 426) return d + 0.1;
  return d + 0.2 * d;
}

// Returns -1 only for ids a passive gripper does not own. An id that Store does not know is
// ignored with 0, so success does not prove that a value was kept.
int tklPincher::SetParam(int id, double value) {
  if (!Active && id > kLastPassive) return -1;
  if (!Store(id, value)) return 0;
  return FeedsDerived(id) ? UpdateConfig() : 0;
}

// Gives 27 for active and passive grippers alike, while HasParam stops at 421 for a passive one.
int tklPincher::GetParamCount() const { return kCount; }

int tklPincher::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklPincher::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

// ------------------------------------------------------------ derived

uint16_t tklPincher::Limit() const {
  // Shared by UpdateConfig and JointTrqToMot, so the reported torque range and the clamp on
  // commands rest on the same limit.
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot);
}

int tklPincher::UpdateConfig() {
  // Angle of the joint per encoder count. With 4000 counts and a reduction of 14.63, one joint
  // turn is 58520 counts, hence about 1.0737e-4 rad per count.
  RadPerCount = 2.0 * kPi / (static_cast<double>(EncRes) * Reduction);
  // Command counts per unit of joint torque, before DacSlope. The type 0 defaults with zero 0x8000
  // give 32768 / (14.63 · 0.044), about 50904.
  TrqToDac = MotorSign * DacValuePerVolt * MotorVoltPerAmp / (Reduction * MotorNmPerAmp);
  const double l = Limit();
  // Inverts the command formula of JointTrqToMot at both ends of the half range: offset removed
  // first, then the gain divided out. With a half range of 32767 and the type 0 defaults the ends
  // are about -0.644 and 0.644.
  const double lo = (-l - DacOffset) / (TrqToDac * DacSlope);
  const double hi = (l - DacOffset) / (TrqToDac * DacSlope);
  // With a negative motor sign the lower command gives the higher torque:
  // report the range ordered.
  TrqMin = lo < hi ? lo : hi;
  TrqMax = lo < hi ? hi : lo;
  return 0;
}

// Negates all three finger-plane angles for the left hand. The joint angle is not negated, so a
// left-handed finger at q is the mirror image, in y, of a right-handed one at -q.
void tklPincher::HandAngles(double &a, double &zp, double &cz) const {
  const double s = LeftHanded ? -1.0 : 1.0;
  a = s * AngleMax;
  zp = s * PivotAngleZ;
  cz = s * CGAngleZ;
}

// ------------------------------------------------------------ geometry

double tklPincher::GetFingerRadius() const { return FingerRadius; }

int tklPincher::EncToJoint(int32_t enc, double &q) const {
  // Count 32768 is the zero angle; with the type 0 defaults 33768 gives about 0.107 rad.
  // Subtracting in double keeps counts near the int32 minimum from overflowing.
  q = (static_cast<double>(enc) - 32768) * RadPerCount;
  return 0;
}

int tklPincher::EncToRot(int32_t enc, double &angle) const { return EncToJoint(enc, angle); }

int tklPincher::JointToRot(double q, double &angle) const {
  angle = q;
  return 0;
}

int tklPincher::RotToJoint(double angle, double &q) const {
  q = angle;
  return 0;
}

int tklPincher::JointToPos(double q, double &gap) const {
  // The gap is the arc travelled by the fingertip, not the straight distance: 0.107 rad at radius
  // 0.053 gives about 0.0057.
  gap = q * FingerRadius;
  return 0;
}

int tklPincher::PosToJoint(double gap, double &q) const {
  q = gap / FingerRadius;
  return 0;
}

int tklPincher::EncToPos(int32_t enc, double &gap) const {
  gap = (static_cast<double>(enc) - 32768) * RadPerCount * FingerRadius;
  return 0;
}

namespace {

// Encoder count centred on 32768 for a count offset; a gain of zero or a
// non-finite value has no count to give.
int CentredCount(double offset, int32_t &enc) {
  return tklCentredCount(offset, enc) ? 0 : tklFail(TKL_GEOMETRY_ERROR);
}

}  // namespace

int tklPincher::JointToEnc(double q, int32_t &enc) const { return CentredCount(q / RadPerCount, enc); }

int tklPincher::RotToEnc(double angle, int32_t &enc) const { return JointToEnc(angle, enc); }

int tklPincher::PosToEnc(double gap, int32_t &enc) const {
  // Divides by the same product that EncToPos multiplies by, so the two are inverse up to the
  // rounding of the count.
  return CentredCount(gap / (RadPerCount * FingerRadius), enc);
}

int tklPincher::JointToThumb(double q, double out[3], const double p[3], const double R[3][3]) const {
  (void)q;
  // The thumb is fixed to the wrist, so only the hand matters: left-handed use mirrors it in y.
  const double v[3] = {Thumb[0], LeftHanded ? -Thumb[1] : Thumb[1], Thumb[2]};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincher::EncToThumb(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  (void)enc;
  // Any angle would do here, since JointToThumb ignores it.
  return JointToThumb(0.0, out, p, R);
}

int tklPincher::JointToFinger(double q, double out[3], const double p[3], const double R[3][3]) const {
  double a, zp, cz;
  HandAngles(a, zp, cz);
  // Direction of the finger in its plane. It starts at AngleMax plus the pivot angle for q = 0 and
  // turns back as q grows.
  const double th = a - q + zp;
  // Pivot position plus finger arm, in plane coordinates. For type 102 at q = 0, right-handed, th
  // = 2.851 + 0.471 = 3.322, giving u of about -0.0049 and v of about 0.0145; w is 0 because the
  // two z offsets cancel.
  const double u = PivotOffsetX * std::cos(zp) + FingerRadius * std::cos(th);
  const double v = PivotOffsetX * std::sin(zp) + FingerRadius * std::sin(th);
  const double w = PivotOffsetZ + FingerOffsetZ;
  const double cy = std::cos(PivotAngleY), sy = std::sin(PivotAngleY);
  // Turns the plane about y by PivotAngleY. At -π/2, close to the group B default, (u, v, w)
  // becomes (-w, v, u).
  const double f[3] = {u * cy + w * sy, v, w * cy - u * sy};
  return tklGripperPlace(p, R, f, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincher::EncToFinger(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToFinger(q, out, p, R);
}

// Follows the same construction as JointToFinger, with its own radius and z offset and the
// direction turned by a further CGAngleZ. The result stays in the wrist frame, relative to the
// wrist position.
int tklPincher::JointToCG(double q, double cg[3]) const {
  if (!cg) return tklFail(TKL_NULL_ARGUMENT);
  double a, zp, cz;
  HandAngles(a, zp, cz);
  const double phi = a - q + zp + cz;
  const double u = PivotOffsetX * std::cos(zp) + CGRadius * std::cos(phi);
  const double v = PivotOffsetX * std::sin(zp) + CGRadius * std::sin(phi);
  const double w = PivotOffsetZ + CGOffsetZ;
  const double cy = std::cos(PivotAngleY), sy = std::sin(PivotAngleY);
  cg[0] = u * cy + w * sy;
  cg[1] = v;
  cg[2] = w * cy - u * sy;
  return 0;
}

int tklPincher::JointToCG(double q, double out[3], const double p[3], const double R[3][3]) const {
  double cg[3];
  // A null out is caught by tklGripperPlace, because the intermediate result goes to a local
  // array.
  if (JointToCG(q, cg) < 0) return -1;
  return tklGripperPlace(p, R, cg, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincher::EncToCG(int32_t enc, double out[3]) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToCG(q, out);
}

int tklPincher::EncToCG(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToCG(q, out, p, R);
}

// ------------------------------------------------------------ torques

int tklPincher::GetJointTrqExtrema(double q, double &tMin, double &tMax) const {
  (void)q;
  // The range does not vary with the joint angle; a passive gripper reports an empty one, 0 to 0.
  tMin = Active ? TrqMin : 0.0;
  tMax = Active ? TrqMax : 0.0;
  return 0;
}

int tklPincher::JointTrqGravity(double q, double &trq, const double R[3][3], double g) const {
  // Without a wrist orientation the direction of gravity is unknown, so no weight is accounted
  // for.
  if (!Active || !R) {
    trq = 0.0;
    return 0;
  }
  double a, zp, cz;
  HandAngles(a, zp, cz);
  const double phi = a - q + zp + cz;
  // Gravity in the wrist frame: Rᵀ·(0, 0, -g).
  const double g0 = -g * R[2][0], g1 = -g * R[2][1], g2 = -g * R[2][2];
  const double cy = std::cos(PivotAngleY), sy = std::sin(PivotAngleY);
  // Moment of the weight about the pivot axis: only the arm CGRadius counts, and the bracket's
  // last factor is gravity along the plane's u axis. Since phi falls as q rises, the result is the
  // torque along q that holds the finger up, not the pull of the weight. With PivotAngleY = 0 and
  // an unrotated wrist the axis is vertical and the torque is 0.
  trq = Mass * CGRadius * (std::cos(phi) * g1 - std::sin(phi) * (g0 * cy - g2 * sy));
  return 0;
}

int tklPincher::FrcToJointTrq(double f, double q, double &trq) const {
  (void)q;
  return FrcToTrq(f, trq);
}

int tklPincher::FrcToTrq(double f, double &trq) const {
  // The lever arm is the same at every angle, which is why FrcToJointTrq can ignore q. One unit of
  // force at radius 0.053 gives a torque of 0.053.
  trq = Active ? f * FingerRadius : 0.0;
  return 0;
}

int tklPincher::JointTrqToFrc(double trq, double q, double &f) const {
  (void)q;
  return TrqToFrc(trq, f);
}

int tklPincher::TrqToFrc(double trq, double &f) const {
  f = Active ? trq / FingerRadius : 0.0;
  return 0;
}

int tklPincher::JointTrqToMot(double trq, double q, uint16_t &mot) const {
  (void)q;
  if (!Active) {
    mot = MotorZeroVal;
    return 0;
  }
  // Clamped while still a double: a huge or non-finite torque never wraps
  // into a command of the other sign.
  return tklMotRoundClamp(trq * TrqToDac * DacSlope + DacOffset, MotorZeroVal, Limit(), mot);
}

int tklPincher::MotToJointTrq(uint16_t mot, double q, double &trq) const {
  (void)q;
  // Undoes JointTrqToMot up to rounding, but a command that was clamped yields the limited torque,
  // not the one requested.
  trq = Active ? (static_cast<int32_t>(mot) - static_cast<int32_t>(MotorZeroVal) - DacOffset) / (DacSlope * TrqToDac)
               : 0.0;
  return 0;
}

int tklPincher::MotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3], double g) const {
  if (!Active) {
    trq = 0.0;
    return 0;
  }
  // The base helper combines the motor torque with the gravity model; MotToJointTrq alone leaves
  // gravity out.
  return GravityMotToTrq(mot, enc, trq, R, g);
}

int tklPincher::TrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3], double g) const {
  if (!Active) {
    mot = MotorZeroVal;
    return 0;
  }
  return GravityTrqToMot(trq, enc, mot, R, g);
}

int tklPincher::MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const {
  if (!Active) {
    f = 0.0;
    return 0;
  }
  double trq;
  // The test is on the status code; a negative torque is a valid result and passes through.
  if (MotToTrq(mot, enc, trq, R, g) < 0) return -1;
  f = trq / FingerRadius;
  return 0;
}

int tklPincher::FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const {
  if (!Active) {
    mot = MotorZeroVal;
    return 0;
  }
  // Converts to torque first so that gravity is handled once, inside TrqToMot.
  return TrqToMot(f * FingerRadius, enc, mot, R, g);
}
