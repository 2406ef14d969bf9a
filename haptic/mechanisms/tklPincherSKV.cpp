/*
 * Converts between encoder counts, gap, joint angle, torque and motor commands for a motor-driven
 * gripper with a pulley and a spring. Position runs from count to gap by the pulley's
 * circumference and from gap to joint angle by Rho(); torque runs to a motor command through the
 * gain TrqToDac, with the spring's share compensated. Store writes raw parameters, and
 * UpdateConfig then derives GapPerCount and TrqToDac, so it has to follow a change to any
 * parameter they use. Sigma() enters both directions of a conversion as a sign.
 */
#include "haptic/mechanisms/tklPincherSKV.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"

namespace {

// Ids 820 to 831, contiguous; the switches in Store, GetParam and GetDefaultParam repeat these
// numbers and have to stay in step.
constexpr int kFirst = 820;
constexpr int kCount = 12;
constexpr double kPi = 3.14159265358979323846;

// No range check here: GetParamName asks HasParam before indexing.
const std::string &Name(int id) {
  static const std::string names[kCount] = {
      "TKL_EEPROM_PINCHERSKV_ENCRES",          "TKL_EEPROM_PINCHERSKV_REDUCTION",
      "TKL_EEPROM_PINCHERSKV_MOTORVALMAX",     "TKL_EEPROM_PINCHERSKV_MOTORZEROVAL",
      "TKL_EEPROM_PINCHERSKV_DACVALUEPERVOLT", "TKL_EEPROM_PINCHERSKV_MOTORNMPERAMP",
      "TKL_EEPROM_PINCHERSKV_MOTORVOLTPERAMP", "TKL_EEPROM_PINCHERSKV_RPULLEY",
      "TKL_EEPROM_PINCHERSKV_DACSLOPE",        "TKL_EEPROM_PINCHERSKV_DACOFFSET",
      "TKL_EEPROM_PINCHERSKV_KSPRING",         "TKL_EEPROM_PINCHERSKV_FOFFSET",
  };
  return names[id - kFirst];
}

int CentredCount(double offset, int32_t &enc) {
  return tklCentredCount(offset, enc) ? 0 : tklFail(TKL_GEOMETRY_ERROR);
}

}  // namespace

tklPincherSKV::tklPincherSKV(TKL *device) : tklGripper(true), Device(device) { tklPincherSKV::SetConfig(0, 0x8000); }

// Writes the raw value and nothing else, leaving the derived constants stale until the caller runs
// UpdateConfig. False means the id is unknown and nothing was written.
bool tklPincherSKV::Store(int id, double v) {
  switch (id) {
    // Ids 820, 822 and 823 are held as 16-bit integers, so GetParam can return something other
    // than the value that was set; a fraction, for one, is lost.
    case 820: EncRes = tklParamTruncWrap<int16_t>(v); return true;
    case 821: Reduction = v; return true;
    case 822: MotorValMax = tklParamTruncWrap<uint16_t>(v); return true;
    case 823: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); return true;
    case 824: DacValuePerVolt = v; return true;
    case 825: MotorNmPerAmp = v; return true;
    case 826: MotorVoltPerAmp = v; return true;
    case 827: RPulley = v; return true;
    case 828: DacSlope = v; return true;
    case 829: DacOffset = v; return true;
    case 830: KSpring = v; return true;
    case 831: FOffset = v; return true;
    default: return false;
  }
}

int tklPincherSKV::SetConfig(int type, uint16_t zero) {
  // All twelve values go in before the constants are derived once, so UpdateConfig does not see a
  // mix of old and new parameters.
  for (int id = kFirst; id < kFirst + kCount; ++id) Store(id, GetDefaultParam(id, type, zero));
  return UpdateConfig();
}

bool tklPincherSKV::HasParam(int id) const { return id >= kFirst && id < kFirst + kCount; }

double tklPincherSKV::GetParam(int id) const {
  switch (id) {
    case 820: return EncRes;
    case 821: return Reduction;
    case 822: return MotorValMax;
    case 823: return MotorZeroVal;
    case 824: return DacValuePerVolt;
    case 825: return MotorNmPerAmp;
    case 826: return MotorVoltPerAmp;
    case 827: return RPulley;
    case 828: return DacSlope;
    case 829: return DacOffset;
    case 830: return KSpring;
    case 831: return FOffset;
    default: return 0.0;
  }
}

const std::string &tklPincherSKV::GetParamName(int id) const {
  return HasParam(id) ? Name(id) : tklParamNameUndefined;
}

double tklPincherSKV::GetDefaultParam(int id, int type, uint16_t zero) const {
  (void)type;
  switch (id) {
    case 820: return 4000;
    case 821: return 5;
    // One below the motor zero: 32767 for a zero of 0x8000.
    case 822: return zero - 1.0;
    case 823: return zero;
    // The converter scale follows the motor zero: 32768 per volt for a zero of 0x8000, 2048 for
    // any other.
    case 824: return zero == 0x8000 ? 32768 : 2048;
    case 825: return 0.0452;
    case 826: return 1;
    case 827: return 0.003725;
    case 828: return 1;
    case 829: return 0;
    case 830: return 50;
    case 831: return 0.6;
    default: return 0.0;
  }
}

double tklPincherSKV::GetLowerParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  // The bounds lie 20 percent either side of the default: a default reduction of 5 allows 4 to 6.
  // A default of 0, as for 829, gives 0 for both.
  return d - 0.2 * d;
}

double tklPincherSKV::GetUpperParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  return d + 0.2 * d;
}

int tklPincherSKV::SetParam(int id, double value) {
  if (!Store(id, value)) return 0;
  // The motor zero is read directly at each conversion and enters neither derived constant, so 823
  // needs no recalculation.
  return id == 823 ? 0 : UpdateConfig();
}

int tklPincherSKV::GetParamCount() const { return kCount; }

int tklPincherSKV::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklPincherSKV::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

// Largest distance from the motor zero that a command may have. JointTrqToMot clamps to it and
// GetJointTrqExtrema evaluates at it, so the reported torque range matches what can be commanded.
uint16_t tklPincherSKV::Limit() const {
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot);
}

// With the defaults a pulley turn is 2 * 0.003725 * pi = 0.0234 m, and over 4000 counts that makes
// about 5.85e-6 m per count.
int tklPincherSKV::UpdateConfig() {
  // One pulley turn per ENCRES counts. The encoder span of the gripper
  // channel would cancel out of this gain, so it is not read: the gain holds
  // before the controller memory is known (or while it is blank).
  GapPerCount = 2.0 * RPulley * kPi / static_cast<double>(EncRes);
  // Converter counts per unit of joint torque: torque over reduction and motor constant gives the
  // current, which the other two factors turn into volts and counts. The defaults at a zero of
  // 0x8000 give 32768 / (0.0452 * 5), about 144991.
  TrqToDac = DacValuePerVolt * MotorVoltPerAmp / (MotorNmPerAmp * Reduction);
  return 0;
}

double tklPincherSKV::GetFingerRadius() const { return Rho(); }

int tklPincherSKV::EncToPos(int32_t enc, double &gap) const {
  // Count 32768 is gap zero. At the default scale, 1000 counts away from it is a gap of about 5.85
  // mm in magnitude. The subtraction is done in double, so no count can overflow it.
  gap = Sigma() * (static_cast<double>(enc) - 32768) * GapPerCount;
  return 0;
}

int tklPincherSKV::PosToEnc(double gap, int32_t &enc) const {
  // Multiplying by Sigma() again, rather than dividing, inverts EncToPos as long as its square is
  // 1.
  return CentredCount(Sigma() * gap / GapPerCount, enc);
}

int tklPincherSKV::JointToPos(double q, double &gap) const {
  gap = q * Rho();
  return 0;
}

int tklPincherSKV::PosToJoint(double gap, double &q) const {
  q = gap / Rho();
  return 0;
}

// The encoder follows the pulley, so the gap comes first and the angle is derived from it with
// Rho(). JointToEnc goes the same way backwards.
int tklPincherSKV::EncToJoint(int32_t enc, double &q) const {
  double gap;
  EncToPos(enc, gap);
  q = gap / Rho();
  return 0;
}

int tklPincherSKV::JointToEnc(double q, int32_t &enc) const {
  double gap;
  JointToPos(q, gap);
  return PosToEnc(gap, enc);
}

int tklPincherSKV::EncToRot(int32_t enc, double &angle) const { return EncToJoint(enc, angle); }

int tklPincherSKV::RotToEnc(double angle, int32_t &enc) const { return JointToEnc(angle, enc); }

int tklPincherSKV::JointToRot(double q, double &angle) const {
  angle = q;
  return 0;
}

int tklPincherSKV::RotToJoint(double angle, double &q) const {
  q = angle;
  return 0;
}

namespace {

// The wrist orientation is not used by the callers, so a null R is acceptable to them, while a
// null out or p is refused before anything is written.
int AtWrist(double out[3], const double p[3]) {
  if (!out || !p) return tklFail(TKL_NULL_ARGUMENT);
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
  return 0;
}

}  // namespace

// Thumb, finger and centre of gravity are all reported at the wrist point, whatever the opening.
int tklPincherSKV::JointToThumb(double, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::JointToFinger(double, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::JointToCG(double, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::JointToCG(double, double out[3]) const {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  out[0] = out[1] = out[2] = 0.0;
  return 0;
}

int tklPincherSKV::EncToThumb(int32_t, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::EncToFinger(int32_t, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::EncToCG(int32_t enc, double out[3]) const { (void)enc;
  // The joint angle is ignored by JointToCG, so a constant 0 stands in for it and the count is not
  // converted.
  return JointToCG(0.0, out); }

int tklPincherSKV::EncToCG(int32_t, double out[3], const double p[3], const double (*)[3]) const {
  return AtWrist(out, p);
}

int tklPincherSKV::JointTrqGravity(double, double &trq, const double (*)[3], double) const {
  trq = 0.0;
  return 0;
}

int tklPincherSKV::FrcToJointTrq(double f, double, double &trq) const { return FrcToTrq(f, trq); }

int tklPincherSKV::FrcToTrq(double f, double &trq) const {
  // The pulley radius is the lever arm: 10 N at the default 0.003725 m is 0.03725 Nm. The joint
  // angle plays no part, which is why FrcToJointTrq can forward here.
  trq = f * RPulley;
  return 0;
}

int tklPincherSKV::JointTrqToFrc(double trq, double, double &f) const { return TrqToFrc(trq, f); }

int tklPincherSKV::TrqToFrc(double trq, double &f) const {
  f = trq / RPulley;
  return 0;
}

int tklPincherSKV::MotToJointTrq(uint16_t mot, double q, double &trq) const {
  const double s = Sigma();
  // Removes motor zero and offset, divides by the gain to get the drive torque, then takes off the
  // spring's share. With the defaults at a zero of 0x8000, command 47267 is 14499 above zero, or
  // about 0.1 Nm before the spring is subtracted.
  trq = s * ((static_cast<int32_t>(mot) - static_cast<int32_t>(MotorZeroVal) - DacOffset) / (DacSlope * TrqToDac) -
             Spring(s * q));
  return 0;
}

int tklPincherSKV::JointTrqToMot(double trq, double q, uint16_t &mot) const {
  const double s = Sigma();
  // Exact reverse of MotToJointTrq: the spring torque is added so that the joint is left with the
  // torque asked for. The factors and the offset have to stay matched in both methods.
  const double c = (Spring(s * q) + s * trq) * TrqToDac * DacSlope + DacOffset;
  // The command is formed in double and brought into range only here, so an excessive torque ends
  // at the limit instead of wrapping round in 16 bits.
  return tklMotRoundClamp(c, MotorZeroVal, Limit(), mot);
}

int tklPincherSKV::GetJointTrqExtrema(double q, double &tMin, double &tMax) const {
  // The joint torques of the two outermost commands, through the same
  // conversion as any command: ordered, and right for either hand.
  const uint16_t l = Limit();
  double a, b;
  // With a motor zero of 32768 and a limit of 32767, the two commands are 1 and 65535.
  MotToJointTrq(static_cast<uint16_t>(MotorZeroVal - l), q, a);
  MotToJointTrq(static_cast<uint16_t>(MotorZeroVal + l), q, b);
  // With a negative Sigma() the higher command yields the lower torque, so the two results have to
  // be sorted.
  tMin = a < b ? a : b;
  tMax = a < b ? b : a;
  return 0;
}

// The count is needed because the spring's share depends on the opening. Orientation and gravity
// are accepted for the interface but do not enter the result.
int tklPincherSKV::MotToTrq(uint16_t mot, int32_t enc, double &trq, const double (*)[3], double) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  return MotToJointTrq(mot, q, trq);
}

int tklPincherSKV::TrqToMot(double trq, int32_t enc, uint16_t &mot, const double (*)[3], double) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  return JointTrqToMot(trq, q, mot);
}

int tklPincherSKV::MotToFrc(uint16_t mot, int32_t enc, double &f, const double R[3][3], double g) const {
  double trq;
  // On failure f is left untouched and -1 is passed on.
  if (MotToTrq(mot, enc, trq, R, g) < 0) return -1;
  f = trq / Rho();
  return 0;
}

int tklPincherSKV::FrcToMot(double f, int32_t enc, uint16_t &mot, const double R[3][3], double g) const {
  // Turns the force into a torque with the same Rho() that MotToFrc divides by, so the two undo
  // each other apart from rounding and clamping of the command.
  return TrqToMot(f * Rho(), enc, mot, R, g);
}
