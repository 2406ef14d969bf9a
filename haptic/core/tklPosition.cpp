// Device operations of position, orientation and joint space: encoder
// reads, the conversions between encoder counts, joint angles and the
// operational vector over the mechanisms' channel slices, mounting angles,
// effector mass and velocities.
#include <cmath>
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklCom.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

using Hold = qxoHold;

void Identity(double m[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// Encoders to operational vector and frame (either may be null).
int EncToOp(const TKL::ITKL &d, const int32_t *enc, double *op, double frame[3][3]) {
  Hold h(d.Lock);  // mechanism parameters change under it
  // Clearing first means that entries of a missing mechanism read 0, as does op[7], which belongs
  // to none. Base, wrist and gripper then fill op[0..2], op[3..5] and op[6]; a failure returns at
  // once and leaves the later entries at 0.
  if (op) {
    for (int i = 0; i < 8; ++i) op[i] = 0.0;
  }
  if (frame) Identity(frame);
  if (op) {
    if (d.Base && d.Base->EncToPos(enc, op) < 0) return -1;
    if (d.Wrist && d.Wrist->EncToRot(enc + 3, op + 3) < 0) return -1;
    if (d.Gripper && d.Gripper->EncToPos(enc[6], op[6]) < 0) return -1;
  }
  // Without a wrist the frame stays the identity set above, so callers get a valid rotation on a
  // device that has none.
  if (frame && d.Wrist && d.Wrist->EncToMatrix(enc + 3, frame) < 0) return -1;
  return 0;
}

// Thumb (true) or finger tip position into pos[0..2].
int GripperTip(TKL::ITKL &d, double *pos, double *time, bool thumb) {
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!pos) return tklFail(TKL_NULL_ARGUMENT);
  int32_t enc[8] = {};
  double stamp = 0.0;
  int r;
  if (d.Gripper && d.Base && d.Wrist) {
    // 0x7F asks for channels 0 to 6, the ones the three mechanisms use. The non-negative result of
    // the read is kept in r and handed back on success.
    r = d.Com->GetEnc(enc, 0x7F, &stamp, d.ComAsync);
    // The stamp is passed on before the result is tested, so the caller's time is written even
    // when the read fails.
    if (time) *time = stamp;
    if (r < 0) return r;
    double p[3];
    double R[3][3];
    if (d.Base->EncToPos(enc, p) < 0) return -1;
    if (d.Wrist->EncToMatrix(enc + 3, R) < 0) return -1;
    int c = thumb ? d.Gripper->EncToThumb(enc[6], pos, p, R) : d.Gripper->EncToFinger(enc[6], pos, p, R);
    return c < 0 ? -1 : r;
  }
  // No gripper: both tips are the end-effector position. Only the three
  // values the caller's position holds are written.
  r = d.Com->GetEnc(enc, 0xFF, &stamp, d.ComAsync);
  if (time) *time = stamp;
  if (r < 0) return r;
  double op[8];
  if (EncToOp(d, enc, op, nullptr) < 0) return -1;
  for (int i = 0; i < 3; ++i) pos[i] = op[i];
  return r;
}

// Mounting angle about one axis (0 X, 1 Y, 2 Z) for the base and the
// wrist; a mechanism without its own update runs the interface's empty one.
int SetAngle(TKL::ITKL &d, int axis, double angle) {
  if (!std::isfinite(angle)) return tklFail(TKL_NULL_ARGUMENT);
  if (!d.Base && !d.Wrist) return tklFail(TKL_NOT_AVAILABLE);
  Hold h(d.Lock);  // the force path reads the mechanism parameters under it
  if (d.Base) {
    // The table lets the axis index pick the member. UpdateConfig runs after the store and under
    // the same hold, so another holder of Lock cannot see the new angle before the update has run.
    double *a[3] = {&d.Base->BaseAngleX, &d.Base->BaseAngleY, &d.Base->BaseAngleZ};
    *a[axis] = angle;
    if (d.Base->UpdateConfig() < 0) return -1;
  }
  if (d.Wrist) {
    double *a[3] = {&d.Wrist->BaseAngleX, &d.Wrist->BaseAngleY, &d.Wrist->BaseAngleZ};
    *a[axis] = angle;
    if (d.Wrist->UpdateConfig() < 0) return -1;
  }
  return 0;
}

double GetAngle(const TKL::ITKL &d, int axis) {
  // Only the base is asked, since SetAngle gives base and wrist the same angle. A device with a
  // wrist but no base can therefore set an angle but not read it back. The result -1e10 marks the
  // error because ordinary negative angles are valid answers.
  if (!d.Base) {
    tklSetError(TKL_NOT_AVAILABLE);
    return -1e10;
  }
  Hold h(d.Lock);
  const double a[3] = {d.Base->BaseAngleX, d.Base->BaseAngleY, d.Base->BaseAngleZ};
  return a[axis];
}

int ConfigVel(TKL::ITKL &d, bool present, EstimatorWindow &estimator, double window, int mode) {
  if (!present) return tklFail(TKL_NOT_AVAILABLE);
  // Written as a negated comparison so that a NaN window is rejected along with zero and negative
  // ones. Mode 0 is the only one accepted.
  if (!(window > 0.0) || mode != 0) return tklFail(TKL_INVALID);
  Hold h(d.Lock);
  return estimator.SetVelWindow(window) < 0 ? -1 : 0;
}

// Joint velocities into v; the caller holds Lock.
int JointVelLocked(TKL::ITKL &d, double *v) {
  // Channels of missing mechanisms, and entry 7, stay at 0. Each estimator writes at the first
  // channel of its mechanism: 0 for the base, 3 for the wrist and 6 for the gripper.
  for (int i = 0; i < 8; ++i) v[i] = 0.0;
  int sum = 0;
  if (d.Base) sum += d.BaseVelEstimator.GetValDot(v);
  if (d.Wrist) sum += d.WristVelEstimator.GetValDot(v + 3);
  if (d.Gripper) sum += d.GripVelEstimator.GetValDot(v + 6);
  return sum;
}

}  // namespace

// ======================================================================
// Shared pieces

int32_t tklParamInt(const TKL::ITKL &d, int id) {
  // The truncated value is held in 64 bits so that the bounds can be tested before narrowing: 3e9
  // gives INT32_MAX instead of wrapping to a negative number.
  int64_t t = tklMemoryTruncate(d.GetParam(id));
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

int tklRedundantMap(const TKL::ITKL &d, int channel, int32_t value, int32_t *out) {
  // Lower bounds sit at ids 42 + channel and upper bounds at 50 + channel. Redundant channel 3 +
  // channel follows the same scheme, which gives 45 and 53 as its first ids.
  const double min = d.GetParam(42 + channel), max = d.GetParam(50 + channel);
  const double rmin = d.GetParam(45 + channel), rmax = d.GetParam(53 + channel);
  const double span = max - min;
  // An empty (or unreadable) range has no map: fail rather than divide by
  // zero and convert infinity to a count.
  if (!(span != 0.0) || !std::isfinite(span)) return tklFail(TKL_CONFIGURATION);
  // With a base range of 100..1100 and a redundant range of 200..700, count 433 gives 0.5 * 333 +
  // 200 = 366.5, rounded to 367. A count outside the base range is extrapolated, not limited to
  // the redundant range.
  double v = std::round((rmax - rmin) / span * (static_cast<double>(value) - min) + rmin);
  // A redundant bound that is not a number ends up here. NaN would pass both comparisons below
  // unchanged, and converting it to an integer is undefined; an infinite result is caught by the
  // limits instead.
  if (std::isnan(v)) return tklFail(TKL_CONFIGURATION);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return 0;
}

int tklEncToJointAng(const TKL::ITKL &d, const int32_t *enc, double *q, uint8_t mask) {
  // Entries outside the mask keep the caller's values, which lets a caller refresh some channels
  // of a larger vector.
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) q[i] = 0.0;
  if (!mask) return 0;
  // One set bit is enough to convert the whole mechanism: mask 0x01 still hands the base its full
  // slice of enc and q. The counts of a mechanism's other channels must therefore be valid too.
  if ((mask & 0x07) && d.Base && d.Base->EncToJoint(enc, q) < 0) return -1;
  if ((mask & 0x38) && d.Wrist && d.Wrist->EncToJoint(enc + 3, q + 3) < 0) return -1;
  if ((mask & 0x40) && d.Gripper && d.Gripper->EncToJoint(enc[6], q[6]) < 0) return -1;
  return 0;
}

// ======================================================================
// Mechanisms present

bool TKL::HasBase() { return Impl->Base != nullptr; }
bool TKL::HasWrist() { return Impl->Wrist != nullptr; }
bool TKL::HasActiveWrist() { return Impl->Wrist && Impl->Wrist->Active; }
bool TKL::HasGripper() { return Impl->Gripper != nullptr; }
bool TKL::HasActiveGripper() { return Impl->Gripper && Impl->Gripper->Active; }
double TKL::GetGripperRadius() { return Impl->Gripper ? Impl->Gripper->GetFingerRadius() : 0.0; }

int TKL::GetPassiveMask() {
  int m = 0;
  if (Impl->Base) m |= 0x07;
  if (Impl->Wrist) m |= 0x38;
  if (Impl->Gripper) m |= 0x40;
  return m;
}

int TKL::GetActiveMask() {
  ITKL &d = *Impl;
  // For memory model 3 the mask is parameter 3 as stored. Otherwise it is built from the
  // mechanisms, where the wrist counts only if it is active: a base with an inactive wrist and a
  // gripper gives 0x07 | 0x40 = 0x47.
  if (d.Memory && d.Memory->GetModel() == 3) return tklParamInt(d, 3);
  int m = 0;
  if (d.Base) m |= 0x07;
  if (d.Wrist && d.Wrist->Active) m |= 0x38;
  if (d.Gripper) m |= 0x40;
  return m;
}

// ======================================================================
// Encoders

int TKL::GetEnc(int32_t *enc, double *time, bool cached) { return GetEnc(enc, 0xFF, time, cached); }

int TKL::GetEnc(int32_t *enc, uint8_t mask, double *time, bool cached) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  // ComAsync turns the cached flag on even when the caller asked for a fresh reading. GetRawEnc
  // passes the caller's flag through unchanged.
  return Impl->Com->GetEnc(enc, mask, time, cached || Impl->ComAsync);
}

int TKL::GetRawEnc(int32_t *enc, double *time, bool cached) { return GetRawEnc(enc, 0xFF, time, cached); }

int TKL::GetRawEnc(int32_t *enc, uint8_t mask, double *time, bool cached) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  return Impl->Com->GetRawEnc(enc, mask, time, cached);
}

int TKL::UpdateAllEnc() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  // The counts are thrown away; the call is made for the encoder callback that a read runs, which
  // refreshes the cached joint angles.
  int32_t enc[8];
  return Impl->Com->GetEnc(enc, 0xFF, nullptr, Impl->ComAsync);
}

int TKL::GetEncRange(int32_t *min, int32_t *max) {
  if (!min || !max) return tklFail(TKL_NULL_ARGUMENT);
  const int m = tklParamInt(*Impl, 1);
  for (int i = 0; i < 8; ++i) {
    // Parameter 1 is used as a bit mask of the channels in use. Channel 7 has no range and reports
    // 0..0 whatever bit 7 says, and so does a channel whose bit is clear.
    bool has = i < 7 && (m & (1 << i));
    min[i] = has ? tklParamInt(*Impl, 42 + i) : 0;
    max[i] = has ? tklParamInt(*Impl, 50 + i) : 0;
  }
  return 0;
}

// ======================================================================
// Operational space

int TKL::GetOpPos(double *op, double frame[3][3], double *time) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  int32_t enc[8] = {};
  double stamp = 0.0;
  int r = d.Com->GetEnc(enc, 0xFF, &stamp, d.ComAsync);
  if (time) *time = stamp;
  if (r < 0) return r;
  if (EncToOp(d, enc, op, frame) < 0) return -1;
  return r;
}

int TKL::EncToOpPos(int32_t *enc, double *op, double frame[3][3]) {
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  return EncToOp(*Impl, enc, op, frame);
}

int TKL::OpPosToEnc(double *op, int32_t *enc, bool checkBase, bool checkRange) {
  ITKL &d = *Impl;
  if (!op || !enc) return tklFail(TKL_NULL_ARGUMENT);
  const int m = tklParamInt(d, 1);
  // Channels outside the mask are zeroed before the mechanisms write theirs. The loop ends at
  // channel 6, so enc[7] keeps the caller's value.
  for (int i = 0; i < 7; ++i)
    if (!(m & (1 << i))) enc[i] = 0;
  if (d.Base && d.Base->PosToEnc(op, enc, checkBase) < 0) return -1;
  if (d.Wrist && d.Wrist->RotToEnc(op + 3, enc + 3) < 0) return -1;
  if (d.Gripper) {
    if (d.Gripper->PosToEnc(op[6], enc[6]) < 0) return -1;
    // The gripper count is limited to its range even when checkRange is false: with a range of
    // 0..2000, a count of 2300 becomes 2000. Base and wrist counts are not limited, only tested
    // below.
    const int32_t lo = tklParamInt(d, 48), hi = tklParamInt(d, 56);
    if (enc[6] > hi) enc[6] = hi;
    if (enc[6] < lo) enc[6] = lo;
  }
  if (!checkRange) return 0;
  for (int i = 0; i < 7; ++i) {
    bool present = (i < 3 && d.Base) || (i >= 3 && i < 6 && d.Wrist) || (i == 6 && d.Gripper);
    if (!present) continue;
    const double lo = d.GetParam(42 + i), hi = d.GetParam(50 + i);
    const double e = enc[i];
    // Both bounds are inclusive. The converted counts are already in enc when this fails, so the
    // caller can still see which channel left its range.
    if (e < lo || e > hi) return tklFail(TKL_GEOMETRY_ERROR);
  }
  return 0;
}

int TKL::GetThumb(double *pos, double *time) { return GripperTip(*Impl, pos, time, true); }
int TKL::GetFinger(double *pos, double *time) { return GripperTip(*Impl, pos, time, false); }

int TKL::GripEncToCG(int enc, double *cg) {
  if (!Impl->Gripper) return tklFail(TKL_NOT_AVAILABLE);
  if (!cg) return tklFail(TKL_NULL_ARGUMENT);
  return Impl->Gripper->EncToCG(enc, cg) < 0 ? -1 : 0;
}

// ======================================================================
// Joint space

int TKL::GetJointAng(double *q, uint8_t mask, double *time) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!q) return tklFail(TKL_NULL_ARGUMENT);
  int32_t enc[8];
  double stamp = 0.0;
  // The read runs the encoder callback, which refreshes the cache; a failed
  // read would leave stale angles behind, so it fails the call.
  if (d.Com->GetEnc(enc, 0xFF, &stamp, d.ComAsync) < 0) return -1;
  if (time) *time = stamp;
  int status, error;
  {
    Hold h(d.Lock);
    // Angles, status and error are copied under one hold so that they belong to the same update of
    // the cache. The angles are copied even when that update had failed.
    for (int i = 0; i < 8; ++i)
      if (mask & (1u << i)) q[i] = d.JointAng[i];
    status = d.JointStatus;
    error = d.JointError;
  }
  // The error was kept beside the cached angles when they were computed; setting it again gives
  // the caller the code that matches the negative status.
  if (status < 0) tklSetError(error);
  return status;
}

int TKL::EncToJointAng(int32_t *enc, double *q, uint8_t mask) {
  if (!enc || !q) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);  // mechanism parameters change under it
  return tklEncToJointAng(*Impl, enc, q, mask);
}

int TKL::JointAngToEnc(double *q, int32_t *enc, uint8_t mask) {
  ITKL &d = *Impl;
  if (!q || !enc) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) enc[i] = 0;
  if (mask) {
    if ((mask & 0x07) && d.Base && d.Base->JointToEnc(q, enc) < 0) return -1;
    if ((mask & 0x38) && d.Wrist && d.Wrist->JointToEnc(q + 3, enc + 3) < 0) return -1;
    if ((mask & 0x40) && d.Gripper && d.Gripper->JointToEnc(q[6], enc[6]) < 0) return -1;
  }
  // Channels 3 to 5 are derived from the base counts and replace what was written there before.
  // The base bits of the mask select them: mask 0x01 also writes enc[3].
  if (d.Redundant) {
    for (int i = 0; i < 3; ++i)
      if ((mask & (1u << i)) && tklRedundantMap(d, i, enc[i], &enc[3 + i]) < 0) return -1;
  }
  return 0;
}

int TKL::GetJointAngleRange(double *qmin, double *qmax) {
  ITKL &d = *Impl;
  if (!qmin || !qmax) return tklFail(TKL_NULL_ARGUMENT);
  int32_t lo[8], hi[8];
  GetEncRange(lo, hi);
  for (int i = 0; i < 8; ++i) qmin[i] = qmax[i] = 0.0;
  const int m = tklParamInt(d, 1);
  // Bit 7 is dropped, and bit 6 as well when there is no gripper, so the unused entries keep the
  // 0..0 set above.
  const uint8_t used = static_cast<uint8_t>(m & (d.Gripper ? 0x7F : 0x3F));
  if (tklEncToJointAng(d, lo, qmin, used) < 0) return -1;
  if (tklEncToJointAng(d, hi, qmax, used) < 0) return -1;
  for (int i = 0; i < 8; ++i) {
    // A joint may turn against its encoder, so the lowest count can give the largest angle: 1.2 at
    // the minimum and -0.3 at the maximum are swapped into the range -0.3..1.2.
    if ((used & (1u << i)) && qmin[i] > qmax[i]) {
      double t = qmin[i];
      qmin[i] = qmax[i];
      qmax[i] = t;
    }
  }
  return 0;
}

int TKL::JointAngToMatrix(double *q, double frame[3][3]) {
  if (!Impl->Wrist) return tklFail(TKL_NOT_AVAILABLE);
  if (!q || !frame) return tklFail(TKL_NULL_ARGUMENT);
  // The caller passes the full joint vector; the wrist angles start at q[3].
  return Impl->Wrist->JointToMatrix(q + 3, frame) < 0 ? -1 : 0;
}

// ======================================================================
// Mounting angles and effector mass

int TKL::SetBaseAngleX(double angle) { return SetAngle(*Impl, 0, angle); }
int TKL::SetBaseAngleY(double angle) { return SetAngle(*Impl, 1, angle); }
int TKL::SetBaseAngleZ(double angle) { return SetAngle(*Impl, 2, angle); }
double TKL::GetBaseAngleX() { return GetAngle(*Impl, 0); }
double TKL::GetBaseAngleY() { return GetAngle(*Impl, 1); }
double TKL::GetBaseAngleZ() { return GetAngle(*Impl, 2); }

int TKL::SetEffectorMass(double mass) {
  ITKL &d = *Impl;
  if (!d.Base) return tklFail(TKL_NOT_AVAILABLE);
  if (!std::isfinite(mass)) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(d.Lock);
  // The argument is the total mass, of which BaseMass is already part: with a BaseMass of 0.2, a
  // mass of 0.25 stores 0.05. A smaller total than BaseMass gives a negative AddedMass.
  // UpdateConfig must follow under the same hold.
  d.Base->AddedMass = mass - d.Base->BaseMass;
  return d.Base->UpdateConfig();
}

double TKL::GetEffectorMass() {
  if (!Impl->Base) {
    tklSetError(TKL_NOT_AVAILABLE);
    return -1e10;
  }
  Hold h(Impl->Lock);
  return Impl->Base->EffectorMass;
}

// ======================================================================
// Velocities

int TKL::ConfigEncVel(double window, int) {
  Hold h(Impl->Lock);
  Impl->EncVelEstimator.SetVelWindow(window);
  return 0;
}

int TKL::ConfigTranVel(double window, int mode) {
  return ConfigVel(*Impl, Impl->Base != nullptr, Impl->BaseVelEstimator, window, mode);
}

int TKL::ConfigRotaVel(double window, int mode) {
  return ConfigVel(*Impl, Impl->Wrist != nullptr, Impl->WristVelEstimator, window, mode);
}

int TKL::ConfigGripVel(double window, int mode) {
  return ConfigVel(*Impl, Impl->Gripper != nullptr, Impl->GripVelEstimator, window, mode);
}

int TKL::GetEncVel(double *v) {
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  Impl->EncVelEstimator.GetValDot(v);
  return 0;
}

int TKL::GetJointVel(double *v) {
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  return JointVelLocked(*Impl, v);
}

int TKL::GetVel(double *v) {
  ITKL &d = *Impl;
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  Hold all(d.Lock);  // the Jacobians read mechanism parameters
  double qd[8], q[8];
  // Velocities and the angles they belong to, under the same hold.
  if (JointVelLocked(d, qd) < 0) return -1;
  std::memcpy(q, d.JointAng, sizeof q);
  // Cleared up front so that a missing mechanism, or one whose Jacobian fails, reads 0 in its
  // block.
  for (int i = 0; i < 8; ++i) v[i] = 0.0;
  double J[3][3];
  // Each block comes from its own Jacobian; one that cannot be computed
  // (a singular pose) fails the call instead of leaving stale values.
  int result = 0;
  if (d.Base) {
    std::memset(J, 0, sizeof J);
    if (d.Base->JointToJacobian(q, J, nullptr) < 0) {
      result = -1;
    } else {
      // Velocity is the Jacobian times the joint velocities: a row of (0, 0.1, 0) with joint
      // velocities (1, 2, 3) gives 0.2.
      for (int r = 0; r < 3; ++r) v[r] = J[r][0] * qd[0] + J[r][1] * qd[1] + J[r][2] * qd[2];
    }
  }
  if (d.Wrist) {
    std::memset(J, 0, sizeof J);
    if (d.Wrist->JointToJacobian(q + 3, J) < 0) {
      result = -1;
    } else {
      for (int r = 0; r < 3; ++r) v[3 + r] = J[r][0] * qd[3] + J[r][1] * qd[4] + J[r][2] * qd[5];
    }
  }
  // The opening speed is the finger radius times the angular speed: 0.08 * 0.5 = 0.04.
  if (d.Gripper) v[6] = d.Gripper->GetFingerRadius() * qd[6];
  // The failure is reported only at the end, so the blocks that could be computed are filled in
  // even though the call fails.
  if (result < 0) return tklFail(TKL_GEOMETRY_ERROR);
  return 0;
}
