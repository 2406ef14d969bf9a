/*
 * Maps encoder counts linearly to an opening angle and gap, with a scale taken from two values in
 * the device's memory. UpdateConfig turns those into Span, which the count conversions in both
 * directions use, so it has to run again whenever the device values change; SetConfig and SetParam
 * both trigger it. Positions are placed from the wrist point, with the thumb at that point and the
 * finger one gap away. Nothing is driven: forces and torques come out as zero and motor commands
 * as MotorZero.
 */
#include "haptic/mechanisms/tklPincherRWT.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklConvert.h"
#include "haptic/mechanisms/tklPincher.h"

namespace {

constexpr double kFullAngle = 0.5235987755982988;  // 30°, at encoder 32768
constexpr double kFullGap = 0.008;                 // m, at encoder 32768
// Must stay the quotient of the two constants above, 0.008 / 0.5235988 = 0.0152789. Otherwise the
// gap reached through the joint angle would differ from the one EncToPos computes directly.
constexpr double kRadius = 0.015278874536821955;   // kFullGap / kFullAngle

// Rounds into a local first, so the caller's enc keeps its old value when the conversion fails.
int CentredCount(double value, int32_t &enc) {
  int32_t c;
  if (!tklRoundCount(value, c)) return tklFail(TKL_GEOMETRY_ERROR);
  enc = c;
  return 0;
}

}  // namespace

// Device is initialised before the body runs, which matters because SetConfig reads the span
// through it. During construction the virtual DeviceParam resolves to this class's version, so a
// subclass with its own source has to call UpdateConfig afterwards.
tklPincherRWT::tklPincherRWT(TKL *device) : tklGripper(false), Device(device) { tklPincherRWT::SetConfig(0, 0x8000); }

double tklPincherRWT::DeviceParam(int id) const { return tklOwnerGetParam(Device, id); }

int tklPincherRWT::SetConfig(int type, uint16_t zero) {
  (void)type;
  MotorZero = zero;
  Mass = 0.0;
  UpdateConfig();
  return 0;
}

int tklPincherRWT::UpdateConfig() {
  // Encoder maximum ("TKL_EEPROM_ENCMAX6") minus preset ("TKL_EEPROM_ENCPRST6")
  // of the gripper channel. A span that is no number is no scale at all.
  const double span = DeviceParam(56) - DeviceParam(40);
  // Zero serves as the mark for an unknown span, which EncToJoint and EncToPos test before
  // dividing. A NaN or infinite value from the device ends up here as well.
  Span = std::isfinite(span) ? span : 0.0;
  return 0;
}

bool tklPincherRWT::HasParam(int) const { return false; }
double tklPincherRWT::GetParam(int) const { return 0.0; }
const std::string &tklPincherRWT::GetParamName(int) const { return tklParamNameUndefined; }
double tklPincherRWT::GetDefaultParam(int, int, uint16_t) const { return 0.0; }
double tklPincherRWT::GetLowerParam(int, int, uint16_t) const { return 0.0; }
double tklPincherRWT::GetUpperParam(int, int, uint16_t) const { return 0.0; }

// There is no parameter to store, so id and value are ignored. The call still reads the span
// again, which lets a change in the device's memory take effect.
int tklPincherRWT::SetParam(int, double) {
  UpdateConfig();
  return 0;
}

int tklPincherRWT::GetParamCount() const { return 0; }
int tklPincherRWT::GetAllParams(double *, int) const { return 0; }
int tklPincherRWT::SetAllParams(const double *, int) { return 0; }

double tklPincherRWT::GetFingerRadius() const { return kRadius; }

// While the span is unknown (zero) the opening reads closed rather than
// infinite.
int tklPincherRWT::EncToJoint(int32_t enc, double &q) const {
  // The opening shrinks as the count moves from 32768 towards 32768 + Span. With a span of 10000,
  // count 32768 gives 30 degrees, 37768 gives 15 and 42768 gives 0. Counts beyond these ends are
  // not clamped.
  q = Span == 0 ? 0.0 : (32768 + Span - static_cast<double>(enc)) * kFullAngle / Span;
  return 0;
}

int tklPincherRWT::EncToPos(int32_t enc, double &gap) const {
  // Same line as EncToJoint with the gap scale: at a span of 10000, count 37768 gives 0.004 m.
  gap = Span == 0 ? 0.0 : (32768 + Span - static_cast<double>(enc)) * kFullGap / Span;
  return 0;
}

int tklPincherRWT::JointToEnc(double q, int32_t &enc) const {
  // Solves the EncToJoint formula for the count. With a span of 10000 and half the full angle this
  // is 32768 + 10000 - 5000 = 37768.
  return CentredCount(32768 + Span - Span * q / kFullAngle, enc);
}

int tklPincherRWT::PosToEnc(double gap, int32_t &enc) const {
  return CentredCount(32768 + Span - Span * gap / kFullGap, enc);
}

int tklPincherRWT::JointToPos(double q, double &gap) const {
  // Needs no span, so angle and gap convert into each other even before the device values are
  // known.
  gap = q * kRadius;
  return 0;
}

int tklPincherRWT::PosToJoint(double gap, double &q) const {
  q = gap / kRadius;
  return 0;
}

// The thumb is the wrist point itself, so orientation has no influence. An identity matrix takes
// the place of the caller's R, which may therefore be null.
int tklPincherRWT::JointToThumb(double, double out[3], const double p[3], const double (*)[3]) const {
  const double zero[3] = {0, 0, 0};
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return tklGripperPlace(p, I, zero, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

int tklPincherRWT::JointToCG(double q, double out[3], const double p[3], const double R[3][3]) const {
  // The centre of gravity is taken to coincide with the thumb at any opening.
  return JointToThumb(q, out, p, R);
}

int tklPincherRWT::JointToFinger(double q, double out[3], const double p[3], const double R[3][3]) const {
  // The finger lies along the wrist's x axis, at the gap from the thumb.
  double gap;
  JointToPos(q, gap);
  // Unlike for the thumb, the offset here is turned by the wrist orientation, so R is required.
  if (!R) return tklFail(TKL_NULL_ARGUMENT);
  const double v[3] = {gap, 0, 0};
  return tklGripperPlace(p, R, v, out) ? 0 : tklFail(TKL_NULL_ARGUMENT);
}

// In the wrist's own frame the same point is the origin.
int tklPincherRWT::JointToCG(double, double out[3]) const {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  out[0] = out[1] = out[2] = 0.0;
  return 0;
}

// ------------------------------------------------------------ passive operations

int tklPincherRWT::EncToRot(int32_t enc, double &angle) const { return EncToJoint(enc, angle); }

int tklPincherRWT::RotToEnc(double angle, int32_t &enc) const { return JointToEnc(angle, enc); }

int tklPincherRWT::JointToRot(double q, double &angle) const {
  angle = q;
  return 0;
}

int tklPincherRWT::RotToJoint(double angle, double &q) const {
  q = angle;
  return 0;
}

// Equal limits of 0 tell the caller that no torque can be produced.
int tklPincherRWT::GetJointTrqExtrema(double, double &tMin, double &tMax) const {
  tMin = tMax = 0.0;
  return 0;
}

int tklPincherRWT::JointTrqGravity(double, double &trq, const double (*)[3], double) const {
  trq = 0.0;
  return 0;
}

int tklPincherRWT::FrcToJointTrq(double, double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherRWT::JointTrqToFrc(double, double, double &f) const {
  f = 0.0;
  return 0;
}

int tklPincherRWT::FrcToTrq(double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherRWT::TrqToFrc(double, double &f) const {
  f = 0.0;
  return 0;
}

int tklPincherRWT::MotToJointTrq(uint16_t, double, double &trq) const {
  trq = 0.0;
  return 0;
}

int tklPincherRWT::MotToTrq(uint16_t, int32_t, double &trq, const double (*)[3], double) const {
  trq = 0.0;
  return 0;
}

int tklPincherRWT::MotToFrc(uint16_t, int32_t, double &f, const double (*)[3], double) const {
  f = 0.0;
  return 0;
}

// The neutral command from the last SetConfig, independent of torque and opening.
int tklPincherRWT::JointTrqToMot(double, double, uint16_t &mot) const {
  mot = MotorZero;
  return 0;
}

int tklPincherRWT::TrqToMot(double, int32_t, uint16_t &mot, const double (*)[3], double) const {
  mot = MotorZero;
  return 0;
}

int tklPincherRWT::FrcToMot(double, int32_t, uint16_t &mot, const double (*)[3], double) const {
  mot = MotorZero;
  return 0;
}

// EncToJoint sets q even with an unknown span, so its status needs no check in this and the
// following methods.
int tklPincherRWT::EncToThumb(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToThumb(q, out, p, R);
}

int tklPincherRWT::EncToFinger(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToFinger(q, out, p, R);
}

int tklPincherRWT::EncToCG(int32_t enc, double out[3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out);
}

int tklPincherRWT::EncToCG(int32_t enc, double out[3], const double p[3], const double R[3][3]) const {
  double q;
  EncToJoint(enc, q);
  return JointToCG(q, out, p, R);
}
