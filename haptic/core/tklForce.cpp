// The force pipeline: gravity compensation ramp, force and motor limits,
// conversions between force vectors, joint torques and motor commands, and
// the motor commands sent (at once, preloaded, or queued for an explicit
// write). Runs in the force loop: nothing here allocates or logs.
#include <cmath>
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklCom.h"
#include "tkl.h"
#include "qxosa.h"

namespace {

// The device lock: settings (limits, gravity, mechanism parameters) change
// under it, and the conversion of one command reads them under it, so a
// command never mixes an old and a new setting.
using Hold = qxoHold;

// The compensated gravity at `time`, advancing the ramp; the caller holds
// the device lock.
double GravityHeld(TKL::ITKL &d, double time);

bool Finite(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

void Identity(double m[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// Scales v[0..2] down to a norm of at most `limit` (0: zeroes it; negative:
// no limit).
void LimitNorm(double *v, double limit) {
  if (limit == 0.0) {
    v[0] = v[1] = v[2] = 0.0;
  } else if (limit > 0.0) {
    double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Squares of huge (finite) components overflow: scale by the true norm.
    if (std::isinf(n)) n = std::hypot(v[0], v[1], v[2]);
    if (n > limit) {
      double k = limit / n;
      for (int i = 0; i < 3; ++i) v[i] *= k;
    }
  }
}

// Commands to the force vector, with a given gravity.
int MotToOp(TKL::ITKL &d, const uint16_t *mot, const int32_t *enc, double *f, double g) {
  Hold h(d.Lock);
  for (int i = 0; i < 8; ++i) f[i] = 0.0;
  double R[3][3];
  Identity(R);
  double cg[3] = {0.0, 0.0, 0.0};
  if (d.Base && d.Base->MotToFrc(mot, enc, f, g) < 0) return -1;
  if (d.Gripper && d.Gripper->EncToCG(enc[6], cg) < 0) return -1;
  if (d.Wrist) {
    if (d.Wrist->MotToTrq(mot + 3, enc + 3, f + 3, cg, g) < 0) return -1;
    if (d.Wrist->EncToMatrix(enc + 3, R) < 0) return -1;
  }
  if (d.Gripper && d.Gripper->MotToFrc(mot[6], enc[6], f[6], R, g) < 0) return -1;
  return 0;
}

// Queues commands for the next explicit write. Queued commands of several
// setters accumulate until that write sends them.
int Queue(TKL::ITKL &d, const uint16_t *src, uint8_t mask, const int32_t *enc = nullptr,
          double time = -1.0) {
  if (d.UsableMotLimited) {
    if (tklComputeMaxUsableMot(d, src, mask, d.QueuedMot, enc, time) < 0) return -1;
  } else {
    for (int i = 0; i < 8; ++i)
      if (mask & (1u << i)) d.QueuedMot[i] = tklClampMot(d, i, src[i]);
  }
  d.QueuedMotMask = static_cast<uint8_t>(d.QueuedMotMask | mask);
  d.MotQueued = true;
  return 0;
}

// Stores and sends commands (or queues them in asynchronous mode). The
// preloaded channels go along; they stay pending when the write fails.
// `enc` and `time`: the counts the commands were computed for, when known.
int Send(TKL::ITKL &d, const uint16_t *src, uint8_t mask, const int32_t *enc = nullptr,
         double time = -1.0) {
  if (d.ComAsync) return Queue(d, src, mask, enc, time);
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (tklStoreMot(d, src, mask, enc, time) < 0) return -1;
  // Only the preloads this write carried are cleared: one made meanwhile
  // by another thread goes with the next write.
  const uint8_t pending = d.PendingMotMask.load(std::memory_order_relaxed);
  uint16_t out[8];
  tklCopyMot(d, out);
  int r = d.Com->SetMot(out, static_cast<uint8_t>(mask | pending));
  if (r < 0) return -1;
  if (pending) d.PendingMotMask.fetch_and(static_cast<uint8_t>(~pending), std::memory_order_relaxed);
  return r;
}

// Gravity joint torques of the wrist joints (3-5) at joint angles q.
int WristGravity(TKL::ITKL &d, const double *q, double *gt) {
  Hold h(d.Lock);
  for (int i = 0; i < 8; ++i) gt[i] = 0.0;
  if (!d.Wrist) return 0;
  double g = GravityHeld(d, -1.0);
  double cg[3] = {0.0, 0.0, 0.0};
  if (d.Gripper && d.Gripper->JointToCG(q[6], cg) < 0) return -1;
  return d.Wrist->JointTrqGravity(q + 3, gt + 3, cg, g) < 0 ? -1 : 0;
}

// Usable or plain per-channel limits: every motorised channel except the
// lock motor's takes min(half range, lim[i]).
int StoreLimits(TKL::ITKL &d, const uint16_t *lim, uint16_t *into, bool *below) {
  const int m = tklParamInt(d, 3) & 0xFF;
  const int lock = tklLockChannel(d);
  bool limited = false;
  for (int i = 0; i < 8; ++i) {
    if (!(m & (1 << i)) || i == lock) continue;
    into[i] = lim[i] < d.MotHalfRange ? lim[i] : d.MotHalfRange;
    if (lim[i] < d.MotHalfRange) limited = true;
  }
  if (below) *below = limited;
  return 0;
}

// The limit a ratio gives, and the ratio stored.
uint16_t RatioLimit(const TKL::ITKL &d, double r, double &stored) {
  if (r < 0.0) {
    stored = -1.0;
    return d.MotHalfRange;
  }
  if (r <= 1.0) {
    stored = r;
    return static_cast<uint16_t>(static_cast<double>(d.MotHalfRange) * r);
  }
  stored = 1.0;
  return d.MotHalfRange;
}

}  // namespace

// ======================================================================
// Shared pieces

uint16_t tklClampMot(const TKL::ITKL &d, int channel, int64_t x) {
  const int64_t lim = d.MaxMot[channel] < d.MotHalfRange ? d.MaxMot[channel] : d.MotHalfRange;
  int64_t lo = static_cast<int64_t>(d.MotZero) - lim, hi = static_cast<int64_t>(d.MotZero) + lim;
  if (lo < 0) lo = 0;
  if (hi > 0xFFFF) hi = 0xFFFF;
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return static_cast<uint16_t>(x);
}

double tklGetG(TKL::ITKL &d, double time) {
  Hold h(d.Lock);
  return GravityHeld(d, time);
}

namespace {
double GravityHeld(TKL::ITKL &d, double time) {
  if (d.GravityOn ? d.GravityFraction >= 1.0 : d.GravityFraction <= 0.0) return d.Gravity;
  if (time <= 0.0) time = d.Com ? d.Com->DeviceTime : 0.0;
  double fraction;
  if (d.GravityRampTime == 0.0) {
    fraction = d.GravityOn ? 1.0 : 0.0;
  } else {
    double run = (time - d.GravityRampStart) / d.GravityRampTime;
    fraction = d.GravityOn ? d.GravityRampFrom + run : d.GravityRampFrom - run;
  }
  // A time stamp that is not a number leaves the ramp where it is; one that
  // lies before the ramp's start cannot take it outside 0..1.
  if (std::isnan(fraction)) fraction = d.GravityFraction;
  if (fraction > 1.0) fraction = 1.0;
  if (fraction < 0.0) fraction = 0.0;
  d.GravityFraction = fraction;
  d.Gravity = fraction * d.StandardGravity;
  return d.Gravity;
}
}  // namespace

int tklSetGravityCompensation(TKL::ITKL &d, bool on, double ramp, double time) {
  Hold h(d.Lock);
  if (on == d.GravityOn) return 0;
  d.GravityRampStart = time;
  d.GravityOn = on;
  d.GravityRampFrom = d.GravityFraction;
  d.GravityRampTime = ramp > 0.0 ? ramp : 0.0;
  if (!(ramp > 0.0)) {
    d.GravityFraction = on ? 1.0 : 0.0;
    d.Gravity = on ? d.StandardGravity : 0.0;
  }
  return 0;
}

int tklOpFrcToMot(TKL::ITKL &d, const double *f, const int32_t *enc, uint16_t *mot, double time,
                  bool *nonFinite) {
  Hold h(d.Lock);
  if (nonFinite) *nonFinite = false;
  const double g = GravityHeld(d, time);
  for (int i = 0; i < 8; ++i) mot[i] = d.MotZero;
  double c[8];
  std::memcpy(c, f, sizeof c);
  // A force that is not a number is never converted: its mechanism keeps
  // the zero-current command.
  const bool badFrc = !Finite(c, 3), badTrq = !Finite(c + 3, 3), badGrip = !std::isfinite(c[6]);
  LimitNorm(c, d.MaxFrc);
  LimitNorm(c + 3, d.MaxTrq);
  if (d.MaxGripFrc == 0.0) {
    c[6] = 0.0;
  } else if (d.MaxGripFrc > 0.0 && std::fabs(c[6]) > d.MaxGripFrc) {
    c[6] = c[6] < 0.0 ? -d.MaxGripFrc : d.MaxGripFrc;
  }

  bool limited = false;
  int r;
  if (d.Base && !badFrc) {
    if ((r = d.Base->FrcToMot(c, enc, mot, g)) < 0) return -1;
    limited |= r == 2;
  }
  if (d.Wrist) {
    double cg[3] = {0.0, 0.0, 0.0};
    if (d.Gripper) {
      double R[3][3];
      if (d.Wrist->EncToMatrix(enc + 3, R) < 0) return -1;
      if (!badGrip) {
        if ((r = d.Gripper->FrcToMot(c[6], enc[6], mot[6], R, g)) < 0) return -1;
        limited |= r == 2;
      }
      if (d.Gripper->EncToCG(enc[6], cg) < 0) return -1;
    }
    if (!badTrq) {
      if ((r = d.Wrist->TrqToMot(c + 3, enc + 3, mot + 3, cg, g)) < 0) return -1;
      limited |= r == 2;
    }
  }
  if (badFrc || badTrq || badGrip) {
    if (nonFinite) *nonFinite = true;
    return tklFail(TKL_NULL_ARGUMENT);
  }
  return limited ? 2 : 0;
}

int tklJointTrqToMot(TKL::ITKL &d, const double *trq, const double *q, uint16_t *mot, uint8_t mask,
                     bool *nonFinite) {
  Hold h(d.Lock);
  if (nonFinite) *nonFinite = false;
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) mot[i] = d.MotZero;
  double t[8];
  std::memcpy(t, trq, sizeof t);
  for (int i = 0; i < 8; ++i) {
    if (!(mask & (1u << i))) continue;
    if (d.MaxTrq == 0.0) {
      t[i] = 0.0;
    } else if (d.MaxTrq > 0.0) {
      if (t[i] > d.MaxTrq) t[i] = d.MaxTrq;
      if (t[i] < -d.MaxTrq) t[i] = -d.MaxTrq;
    }
  }
  if (!mask) return 0;

  // A mechanism converts all of its joints: any of them (torque or angle)
  // not a number keeps that mechanism at the zero-current command.
  bool bad = false, limited = false;
  int r;
  if ((mask & 0x07) && d.Base) {
    if (!Finite(t, 3) || !Finite(q, 3)) {
      bad = true;
    } else {
      if ((r = d.Base->JointTrqToMot(t, q, mot)) < 0) return -1;
      limited |= r == 2;
    }
  }
  if ((mask & 0x38) && d.Wrist) {
    if (!Finite(t + 3, 3) || !Finite(q + 3, 3)) {
      bad = true;
    } else {
      if ((r = d.Wrist->JointTrqToMot(t + 3, q + 3, mot + 3)) < 0) return -1;
      limited |= r == 2;
    }
  }
  if ((mask & 0x40) && d.Gripper) {
    if (!std::isfinite(t[6]) || !std::isfinite(q[6])) {
      bad = true;
    } else {
      if ((r = d.Gripper->JointTrqToMot(t[6], q[6], mot[6])) < 0) return -1;
      limited |= r == 2;
    }
  }
  if (mask & 0x80) {
    const double v = std::round(d.GetParam(507) * t[7]);
    const double half = d.MotHalfRange;
    if (std::isnan(v)) {
      bad = true;
    } else if (v < -half) {
      mot[7] = static_cast<uint16_t>(d.MotZero - d.MotHalfRange);
    } else {
      mot[7] = static_cast<uint16_t>(d.MotZero + static_cast<int>(v < half ? v : half));
    }
  }
  if (bad) {
    if (nonFinite) *nonFinite = true;
    return tklFail(TKL_NULL_ARGUMENT);
  }
  return limited ? 2 : 0;
}

int tklComputeMaxUsableMot(TKL::ITKL &d, const uint16_t *src, uint8_t mask, uint16_t *dst,
                           const int32_t *given, double time) {
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  int32_t read[8];
  const int32_t *enc = given;
  if (!enc) {
    // A force command has just read the counts and passes them: reading
    // again would cost a second exchange per cycle without a time guard.
    // Read before taking the device lock: the transport's locks come first.
    if (d.Com->GetEnc(read, 0xFF, &time, d.ComAsync) < 0) return -1;
    enc = read;
  }
  Hold h(d.Lock);
  static const double zero[8] = {};
  uint16_t z[8];
  // The zero-force command: a limited force is not a failure here.
  if (tklOpFrcToMot(d, zero, enc, z, time) < 0) return -1;
  int64_t diff[8] = {};
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) diff[i] = static_cast<int64_t>(src[i]) - z[i];
  if (d.Base && (mask & 0x07)) {
    // One ratio for the three base channels keeps the force's direction.
    double r = 1.0;
    for (int i = 0; i < 3; ++i) {
      const double lim = d.MaxUsableMot[i];
      if (diff[i] > lim) r = std::fmin(r, lim / static_cast<double>(diff[i]));
      if (diff[i] < -lim) r = std::fmin(r, -lim / static_cast<double>(diff[i]));
    }
    for (int i = 0; i < 3; ++i) diff[i] = static_cast<int64_t>(static_cast<double>(diff[i]) * r);
  }
  for (int i = 0; i < 8; ++i) {
    if (!(mask & (1u << i))) continue;
    const int64_t lim = d.MaxUsableMot[i];
    int64_t v = diff[i];
    if (v > lim) v = lim;
    if (v < -lim) v = -lim;
    tklPutMot(dst[i], tklClampMot(d, i, z[i] + v));
  }
  return 0;
}

int tklStoreMot(TKL::ITKL &d, const uint16_t *src, uint8_t mask, const int32_t *enc, double time) {
  {
    Hold h(d.Lock);
    if (!d.UsableMotLimited) {
      for (int i = 0; i < 8; ++i)
        if (mask & (1u << i)) tklPutMot(d.MotCmd[i], tklClampMot(d, i, src[i]));
      return 0;
    }
  }
  // Outside the hold: it may read the encoders through the transport.
  return tklComputeMaxUsableMot(d, src, mask, d.MotCmd, enc, time) < 0 ? -1 : 0;
}

// ======================================================================
// Gravity

double TKL::GetG(double time) { return tklGetG(*Impl, time); }

int TKL::SetGravity(bool on, double ramp) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  int32_t enc[8];
  double time = 0.0;
  // The ramp starts at the time of a fresh read, or at the last reply's
  // when that read fails.
  if (d.Com->GetEnc(enc, 0xFF, &time, false) < 0) time = d.Com->DeviceTime;
  return tklSetGravityCompensation(d, on, ramp, time);
}

bool TKL::GetGravity() { return Impl->GravityOn; }

int TKL::SetStandardGravity(double g) {
  Hold h(Impl->Lock);
  if (!std::isfinite(g)) return tklFail(TKL_NULL_ARGUMENT);
  Impl->StandardGravity = g;
  Impl->Gravity = Impl->GravityFraction * g;
  return 0;
}

double TKL::GetStandardGravity() { return Impl->StandardGravity; }

// ======================================================================
// Force limits

namespace {
int StoreForceLimit(TKL::ITKL &d, double &field, double value) {
  if (std::isnan(value)) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(d.Lock);
  field = value < 0.0 ? -1.0 : value;
  return 0;
}
}  // namespace

int TKL::SetMaxFrc(double f) { return StoreForceLimit(*Impl, Impl->MaxFrc, f); }
int TKL::SetMaxTrq(double t) { return StoreForceLimit(*Impl, Impl->MaxTrq, t); }
int TKL::SetMaxGripFrc(double f) { return StoreForceLimit(*Impl, Impl->MaxGripFrc, f); }
double TKL::GetMaxFrc() { return Impl->MaxFrc; }
double TKL::GetMaxTrq() { return Impl->MaxTrq; }
double TKL::GetMaxGripFrc() { return Impl->MaxGripFrc; }

// ======================================================================
// Motor limits

int TKL::SetMaxMot(uint16_t *lim) {
  ITKL &d = *Impl;
  if (!lim) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(d.Lock);
  StoreLimits(d, lim, d.MaxMot, nullptr);
  if (d.Base && d.Base->SetMaxMot(lim) < 0) return -1;
  if (d.Wrist && d.Wrist->SetMaxMot(lim + 3) < 0) return -1;
  if (d.Gripper) {
    d.Gripper->MaxMot = lim[6];
    if (d.Gripper->UpdateConfig() < 0) return -1;
  }
  return 0;
}

int TKL::GetMaxMot(uint16_t *lim) {
  if (!lim) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  std::memcpy(lim, Impl->MaxMot, sizeof Impl->MaxMot);
  return 0;
}

int TKL::SetMaxMotRatio(double r) {
  if (std::isnan(r)) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  uint16_t limit = RatioLimit(*Impl, r, Impl->MaxMotRatio);
  uint16_t lim[8];
  for (uint16_t &l : lim) l = limit;
  return SetMaxMot(lim);
}

double TKL::GetMaxMotRatio() { return Impl->MaxMotRatio < 0.0 ? 1.0 : Impl->MaxMotRatio; }

int TKL::SetMaxUsableMot(uint16_t *lim) {
  ITKL &d = *Impl;
  if (!lim) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(d.Lock);
  StoreLimits(d, lim, d.MaxUsableMot, &d.UsableMotLimited);
  return 0;
}

int TKL::GetMaxUsableMot(uint16_t *lim) {
  if (!lim) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  std::memcpy(lim, Impl->MaxUsableMot, sizeof Impl->MaxUsableMot);
  return 0;
}

int TKL::SetMaxUsableMotRatio(double r) {
  if (std::isnan(r)) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Impl->Lock);
  uint16_t limit = RatioLimit(*Impl, r, Impl->MaxUsableMotRatio);
  uint16_t lim[8];
  for (uint16_t &l : lim) l = limit;
  return SetMaxUsableMot(lim);
}

double TKL::GetMaxUsableMotRatio() {
  return Impl->MaxUsableMotRatio < 0.0 ? 1.0 : Impl->MaxUsableMotRatio;
}

// ======================================================================
// Conversions

int TKL::OpFrcToMot(double *f, int32_t *enc, uint16_t *mot) {
  if (!f || !enc || !mot) return tklFail(TKL_NULL_ARGUMENT);
  return tklOpFrcToMot(*Impl, f, enc, mot, -1.0);
}

int TKL::MotToOpFrc(uint16_t *mot, int32_t *enc, double *f) {
  if (!mot || !enc || !f) return tklFail(TKL_NULL_ARGUMENT);
  return MotToOp(*Impl, mot, enc, f, tklGetG(*Impl, -1.0));
}

int TKL::GetOpFrc(double *f) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!f) return tklFail(TKL_NULL_ARGUMENT);
  uint32_t status = 0;
  if (d.Com->GetStatus(&status, d.ComAsync) < 0) return -1;
  int32_t enc[8];
  double time = 0.0;
  if (d.Com->GetEnc(enc, 0xFF, &time, d.ComAsync) < 0) return -1;
  uint16_t mot[8];
  if (d.Com->GetMot(mot, 0xFF) < 0) tklCopyMot(d, mot);
  if (!(status & tklCom::StatusForces))
    for (uint16_t &m : mot) m = d.MotZero;
  return MotToOp(d, mot, enc, f, tklGetG(d, time));
}

int TKL::JointTrqToMot(double *trq, double *q, uint16_t *mot, uint8_t mask) {
  if (!trq || !q || !mot) return tklFail(TKL_NULL_ARGUMENT);
  return tklJointTrqToMot(*Impl, trq, q, mot, mask);
}

int TKL::MotToJointTrq(uint16_t *mot, double *q, double *trq, uint8_t mask) {
  ITKL &d = *Impl;
  if (!mot || !q || !trq) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) trq[i] = 0.0;
  if (!mask) return 0;
  if ((mask & 0x07) && d.Base && d.Base->MotToJointTrq(mot, q, trq) < 0) return -1;
  if ((mask & 0x38) && d.Wrist && d.Wrist->MotToJointTrq(mot + 3, q + 3, trq + 3) < 0) return -1;
  if ((mask & 0x40) && d.Gripper && d.Gripper->MotToJointTrq(mot[6], q[6], trq[6]) < 0) return -1;
  return 0;
}

int TKL::GripFrcToTrq(double f, double &t) {
  if (!Impl->Gripper) return tklFail(TKL_NOT_AVAILABLE);
  return Impl->Gripper->FrcToTrq(f, t) < 0 ? -1 : 0;
}

int TKL::GripTrqToFrc(double t, double &f) {
  if (!Impl->Gripper) return tklFail(TKL_NOT_AVAILABLE);
  return Impl->Gripper->TrqToFrc(t, f) < 0 ? -1 : 0;
}

// ======================================================================
// Commands

int TKL::SetOpFrc(double *f, uint8_t mask) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!f) return tklFail(TKL_NULL_ARGUMENT);
  int32_t enc[8];
  double time = 0.0;
  if (d.Com->GetEnc(enc, 0xFF, &time, d.ComAsync) < 0) return -1;
  uint16_t cmd[8];
  bool bad = false;
  int rc = tklOpFrcToMot(d, f, enc, cmd, time, &bad);
  if (rc < 0 && !bad) return -1;
  // A rejected force still goes out, as the zero-current command of its
  // mechanism: the device must not keep pushing with the last one.
  if (Send(d, cmd, mask, enc, time) < 0) return -1;
  return bad ? tklFail(TKL_NULL_ARGUMENT) : rc;
}

int TKL::SetNullFrc() {
  double zero[8] = {};
  return SetOpFrc(zero, 0x7F);
}

int TKL::SetFrcAndWristJointTrq(double *in, uint8_t mask) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!in) return tklFail(TKL_NULL_ARGUMENT);
  int32_t enc[8];
  if (d.Com->GetEnc(enc, 0xFF, nullptr, d.ComAsync) < 0) return -1;
  // Joint angles of the very counts the forces are computed for.
  double q[8];
  if (tklEncToJointAng(d, enc, q, 0xFF) < 0) return -1;
  double gt[8];
  if (WristGravity(d, q, gt) < 0) return -1;
  double jt[8] = {0.0, 0.0, 0.0, in[3] + gt[3], in[4] + gt[4], in[5] + gt[5], 0.0, 0.0};
  double fv[8] = {in[0], in[1], in[2], 0.0, 0.0, 0.0, in[6], 0.0};
  uint16_t cmd[8];
  bool bad1 = false, bad2 = false;
  int rc = tklOpFrcToMot(d, fv, enc, cmd, -1.0, &bad1);
  if (rc < 0 && !bad1) return -1;
  int rc2 = tklJointTrqToMot(d, jt, q, cmd, static_cast<uint8_t>(mask & 0x38), &bad2);
  if (rc2 < 0 && !bad2) return -1;
  if (Send(d, cmd, mask, enc) < 0) return -1;
  if (bad1 || bad2) return tklFail(TKL_NULL_ARGUMENT);
  return (rc == 2 || rc2 == 2) ? 2 : 0;
}

int TKL::SetJointTrq(double *trq, double *q, uint8_t mask) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!trq || !q) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t cmd[8];
  for (uint16_t &c : cmd) c = d.MotZero;
  bool bad = false;
  int rc = tklJointTrqToMot(d, trq, q, cmd, mask, &bad);
  if (rc < 0 && !bad) return -1;
  if (Send(d, cmd, mask) < 0) return -1;
  return bad ? tklFail(TKL_NULL_ARGUMENT) : rc;
}

int TKL::SetMot(uint16_t *mot, uint8_t mask) {
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  return Send(*Impl, mot, mask);
}

int TKL::SetMot(int index, uint16_t value) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (index < 0 || index > 7) return tklFail(TKL_INVALID_INDEX);
  const uint8_t mask = static_cast<uint8_t>(1u << index);
  uint16_t src[8] = {};
  src[index] = value;
  if (tklStoreMot(d, src, mask) < 0) return -1;
  uint16_t out[8];
  tklCopyMot(d, out);
  return d.Com->SetMot(out, mask);
}

int TKL::GetMot(uint16_t *mot, uint8_t mask) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t local[8];
  const bool reported = d.Com->GetMot(local, mask) >= 0;
  for (int i = 0; i < 8; ++i) {
    if (!(mask & (1u << i))) continue;
    if (reported) tklPutMot(d.MotCmd[i], local[i]);
    mot[i] = reported ? local[i] : tklGetMot(d.MotCmd[i]);
  }
  uint32_t status = 0;
  if (d.Com->GetStatus(&status, d.ComAsync) < 0) return -1;
  if (!(status & tklCom::StatusForces)) {
    for (int i = 0; i < 8; ++i)
      if (mask & (1u << i)) {
        mot[i] = d.MotZero;
        tklPutMot(d.MotCmd[i], d.MotZero);
      }
  }
  return 0;
}

int TKL::PreloadMot(uint16_t *mot, uint8_t mask) {
  ITKL &d = *Impl;
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  if (d.ComAsync) return Send(d, mot, mask);
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (tklStoreMot(d, mot, mask) < 0) return -1;
  d.PendingMotMask.fetch_or(mask, std::memory_order_relaxed);
  return 0;
}

int TKL::SetVibration(double, double amplitude, int) {
  ITKL &d = *Impl;
  if (d.SystemType != 114) return tklFail(TKL_NOT_AVAILABLE);
  double a = amplitude > 0.0 ? (amplitude < 1.0 ? amplitude : 1.0) : 0.0;
  const uint16_t c = static_cast<uint16_t>(d.MotZero + a * d.MotHalfRange);
  if (d.ComAsync) {
    uint16_t src[8];
    for (uint16_t &s : src) s = d.MotZero;
    src[7] = c;
    return Queue(d, src, 0x80);
  }
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  tklPutMot(d.MotCmd[7], tklClampMot(d, 7, c));
  d.PendingMotMask.fetch_or(0x80, std::memory_order_relaxed);
  return 0;
}

int TKL::SetFrcEnabled(bool on) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->EnableFrc(on ? 1 : 0);
}

int TKL::SetGripperFrcEnabled(bool on) {
  if (Impl->SystemType != 115 && Impl->SystemType != 116) return tklFail(TKL_NOT_AVAILABLE);
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->EnableGripperFrc(on ? 1 : 0);
}

bool TKL::GetFrcEnabled(bool cached) {
  if (!Impl->Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return false;
  }
  uint32_t status = 0;
  if (Impl->Com->GetStatus(&status, cached || Impl->ComAsync) < 0) return false;
  return (status & tklCom::StatusForces) != 0;
}

int TKL::SetBrakes(int on) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (on == 1) return Impl->Com->Stop();
  return Impl->Com->SetBrakes(static_cast<uint8_t>(0));
}

int TKL::SetBrakes(uint8_t mask) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetBrakes(mask);
}

int TKL::GetBrakes(uint8_t *mask) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!mask) return tklFail(TKL_NULL_ARGUMENT);
  uint32_t status = 0;
  if (Impl->Com->GetStatus(&status, false) < 0) return -1;
  uint8_t m = 0;
  if (status & 0x02u) m |= 0x3F;
  if (status & 0x10u) m |= 0x40;
  if (status & 0x20u) m |= 0x80;
  *mask = m;
  return 0;
}
