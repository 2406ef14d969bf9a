// Initialisation procedures of a robotic device: automatic initialisation
// against the end stops, the axis sweep that checks it and sequential
// initialisation. They run on the caller's thread while the regulation
// thread runs, hold the command lock from start to end and put back every
// setting they change, whichever way they end.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/procedures/tkrProcedure.h"

thread_local int tkrInitDepth = 0;

namespace {

constexpr int kEndstopThreshold = 10;     // counts an axis at rest may still move
constexpr double kEndstopPeriod = 0.05;   // s between two rest samples

bool HasRedundant(TKL *d) { return d->IsRedundant(); }

// The controller settings an initialisation changes: regulation mask,
// encoder move limits (40-42) and the per-axis ratios (2 and 3).
struct Saved {
  uint8_t regMask = 0;
  double limits[3] = {};
  double ratioMax[8] = {};
  double ratio[8] = {};
};

Saved Save(TKR &r) {
  Saved v;
  v.regMask = r.GetRegMask();
  for (int k = 0; k < 3; ++k) v.limits[k] = r.GetParam(40 + k, 0);
  for (int i = 0; i < 8; ++i) {
    v.ratioMax[i] = r.GetParam(2, i);
    v.ratio[i] = r.GetParam(3, i);
  }
  return v;
}

void Restore(TKR &r, const Saved &v) {
  r.SetRegMask(v.regMask);
  for (int k = 0; k < 3; ++k) r.SetParam(40 + k, v.limits[k], -1);
  for (int i = 0; i < 8; ++i) {
    r.SetParam(2, v.ratioMax[i], i);
    r.SetParam(3, v.ratio[i], i);
  }
}

// Encoder move limits of type 114 from an encoder resolution.
void Limits114(TKR &r, double resolution) {
  const int32_t acc = tkrRound(3 * resolution);
  r.SetParam(40, acc, -1);
  r.SetParam(41, tkrRound(1.5 * resolution), -1);
  r.SetParam(42, tkrTrunc(6.0 * acc), -1);
}

// Gravity compensation on or off at once, on the haptic device and in the
// encoder controller together.
void Gravity(TKR &r, TKR::ITKR &s, bool on, double ramp) {
  qxoHold state(s.stateLock);
  r.GetDevice()->SetGravity(on, ramp);
  r.SetGravityCompensation(on);
}

}  // namespace

// The device's own recipe: a type without one (not valid) has no
// initialisation to offer (error 6); a recipe handed in that is not valid
// is refused as a configuration (error 14).
int TKR::Calvex(double *pose, bool force, bool check, bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!initParams->Valid) return tklFail(TKL_NOT_AVAILABLE);
  return Calvex(initParams, pose, force, check, true);
}

int TKR::Calvex(TKRInitParams *recipe, double *pose, bool force, bool check, bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!recipe || !recipe->Valid) return tklFail(TKL_CONFIGURATION);
  ++tkrInitDepth;
  tkrOnExit<void (*)()> depth([] { --tkrInitDepth; });
  TKL *d = s.device;
  const TKRInitParams rc = *recipe;  // the recipe may be the device's own
  const int type = d->GetSystemType(false);
  const uint8_t redundant = HasRedundant(d) ? 0x38 : 0x00;

  if (!IsInitialized() || force) {
    // ---- end stops
    d->SetPersistent(0, 1);
    if (type == 114) {
      qxoHold state(s.stateLock);
      d->Preset(6, tkrTrunc(d->GetParam(40)));
    }
    int32_t encInit[8];
    std::memcpy(encInit, rc.EncInit, sizeof encInit);
    if (Preset(encInit, static_cast<uint8_t>(GetRegMask() | redundant), true) < 0) {
      const int error = tklErrorGetLast();
      d->Reset();
      return tklFail(error);
    }
    const bool gravityWasOn = d->GetGravity();
    bool gravityOff = false;
    bool released = false;
    if (d->HasLocks()) {
      int32_t status[TKL_STATUS_SIZE] = {};
      if (d->GetStatus(status, s.flags.running) < 0) {
        const int error = tklErrorGetLast();
        d->Reset();
        return tklFail(error);
      }
      // A lock whose state cannot be told must not be driven against.
      if (status[15] < 0) {
        d->Reset();
        return tklFail(TKL_DEVICE_NOT_READY);
      }
      if (status[15] != 0) {
        if (Lock(0, false, 0.2, true) < 0) {
          const int error = tklErrorGetLast();
          d->Reset();
          return tklFail(error);
        }
        released = true;
      }
    }
    if (!released && gravityWasOn) {
      Gravity(*this, s, false, 0.0);
      gravityOff = true;
    }

    const uint8_t R = GetRegMask();
    const Saved saved = Save(*this);
    uint8_t startMask = R;
    for (int i = 0; i < 8; ++i)
      if (rc.Delay[i] > 0 && rc.Enable[i] == 0) startMask = static_cast<uint8_t>(startMask & ~(1u << i));
    // Every exit from here puts the settings back; a failure also stops
    // regulation, gives gravity back and resets the controller, which drops
    // the partial initialisation.
    bool failed = true;
    bool stopOnFail = false;
    tkrOnExit<std::function<void()>> undo([&] {
      const int error = tklErrorGetLast();
      if (failed && stopOnFail) Stop(false);
      Restore(*this, saved);
      {
        qxoHold state(s.stateLock);
        s.commands.overrideMask = 0;
      }
      if (gravityOff && failed) Gravity(*this, s, true, 0.0);
      if (failed) d->Reset();
      tklSetError(error);
    });
    SetRegMask(startMask);
    for (int k = 0; k < 3; ++k)
      SetParam(40 + k, k == 0 ? rc.EncAcc : k == 1 ? rc.EncVel : rc.EncJerk, -1);
    for (int i = 0; i < 8; ++i) {
      SetParam(2, rc.MotorRatioMax[i] * saved.ratioMax[i], i);
      SetParam(3, rc.MotorRatio[i], i);
    }
    stopOnFail = true;
    if (Start(true, true) < 0) return -1;
    if (type == 115 || type == 116) d->SetGripperFrcEnabled(true);
    WaitForTick();
    if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NO_REGULATION);

    // Each axis of R leaves for its target beyond the end stop once its
    // delay has passed; the phase ends when every axis has left and no
    // move is under way.
    int32_t T[8];
    std::memcpy(T, rc.EncInit, sizeof T);
    bool started[8] = {};
    const double t0 = GetDeviceTime();
    double elapsed = 0.0;
    for (;;) {
      WaitForTick();
      elapsed = GetDeviceTime() - t0;
      bool any = false;
      for (int i = 0; i < 8; ++i) {
        if (!tkrBit(R, i) || started[i] || !(elapsed > rc.Delay[i])) continue;
        if (type == 114 && i == 0) Limits114(*this, d->GetParam(125));
        if (type == 114 && i == 3) Limits114(*this, d->GetParam(300));
        T[i] = rc.EncTarget[i];
        started[i] = true;
        SetRegMask(static_cast<uint8_t>(GetRegMask() | (1u << i)));
        any = true;
      }
      if (any && MoveTo(T, false, true) < 0) return -1;
      if (elapsed > rc.Timeout) return tklFail(TKL_TIMEOUT);
      if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NO_REGULATION);
      bool all = true;
      for (int i = 0; i < 8; ++i)
        if (tkrBit(R, i) && !started[i]) all = false;
      if (all && !IsMoving()) break;
    }
    // The trajectories have ended; the axes must also rest on their stops
    // before the stop counts are preset there.
    if (!WaitForEndstops(kEndstopThreshold, kEndstopPeriod, GetRegMask(), rc.Timeout - elapsed))
      return -1;

    int32_t encSet[8];
    std::memcpy(encSet, rc.EncSet, sizeof encSet);
    if (Preset(encSet, static_cast<uint8_t>(GetRegMask() | redundant), true) < 0) return -1;
    if (type == 114) Limits114(*this, d->GetParam(125));
    if (gravityOff) {
      Gravity(*this, s, true, 1.0);
      gravityOff = false;
    }
    int32_t target[8];
    std::memcpy(target, rc.EncTarget, sizeof target);
    if (Hold(target, true) < 0 || MoveTo(encSet, true, true) < 0) {
      // Initialised, but not where it should be: no reset.
      Stop(false);
      failed = false;
      return -1;
    }
    failed = false;
    // (settings restored by the scope's end, before the check)
  }
  if (check) {
    uint16_t word = 0;
    if (d->GetPersistent(&word) >= 0 && (word & 1u)) return 0;
    if (d->HasLocks()) {
      int32_t status[TKL_STATUS_SIZE] = {};
      if (d->GetStatus(status, s.flags.running) < 0) return -1;
      if (status[15] < 0) return tklFail(TKL_DEVICE_NOT_READY);
      if (status[15] > 0) Lock(0, false, 0.2, true);
    }
    if (!IsPreconfigured()) return tklFail(TKL_NOT_AVAILABLE);
    if (Start(true, true) < 0) return -1;
    int32_t lower[8], upper[8];
    if (SweepAxis(lower, upper, true, true, true) < 0) return -1;
    if (d->SetPersistent(1, 1) < 0) return -1;
  }
  double goal[8];
  std::memcpy(goal, pose ? pose : rc.PoseInit, sizeof goal);
  if (MoveTo(goal, true, true) < 0) {
    const int error = tklErrorGetLast();
    Stop(false);
    return tklFail(error);
  }
  return 0;
}

// ---------------------------------------------------------------- sweeps

int TKR::SweepAxis(int32_t lower[8], int32_t upper[8], bool limitRatio, bool validate,
                   bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_NOT_AVAILABLE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!lower || !upper) return tklFail(TKL_NULL_ARGUMENT);
  TKL *d = s.device;
  int32_t start[8], lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = tkrTrunc(d->GetDefaultParam(42 + i));
    hi[i] = tkrTrunc(d->GetDefaultParam(50 + i));
    start[i] = 32768;
    if (i <= 2 && d->HasBase()) {
      lo[i] = tkrBaseCount(d, d->GetParam(174));
      hi[i] = tkrBaseCount(d, d->GetParam(175));
      start[i] = tkrCount(hi[i] - std::round(0.1 * (static_cast<double>(hi[i]) - lo[i])));
    }
    const double m = std::round(0.05 * (static_cast<double>(hi[i]) - lo[i]));
    lo[i] = tkrCount(lo[i] - m);
    hi[i] = tkrCount(hi[i] + m);
  }
  uint8_t axes = 0x07, together = 0x00;
  double ratio = d->HasWrist() ? 0.7 : 0.5;
  if (d->HasActiveWrist()) {
    axes = 0x7F;
    together = 0x79;
    ratio = 0.9;
  } else if (d->HasGripper()) {
    axes = 0x47;
    together = 0x41;
    ratio = 0.8;
  }
  const int type = d->GetSystemType(false);
  if (type == 115 || type == 116) {
    axes = 0x4F;
    together = 0x49;
    ratio = 1.0;
  }
  if (!limitRatio || d->GetMemoryModel() == 2) ratio = 1.0;
  const int result = SweepAxis(start, lo, hi, axes, together, ratio, validate, true);
  std::memcpy(lower, lo, sizeof lo);
  std::memcpy(upper, hi, sizeof hi);
  return result;
}

int TKR::SweepAxis(int32_t start[8], int32_t lower[8], int32_t upper[8], uint8_t axes,
                   uint8_t together, double ratio, bool validate, bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_NOT_AVAILABLE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  if (!start || !lower || !upper) return tklFail(TKL_NULL_ARGUMENT);
  TKL *d = s.device;
  const int type = d->GetSystemType(false);
  const bool redundant = d->IsRedundant();

  // Every axis gets its own ratio back, whichever way the sweep ends.
  double saved[8];
  for (int i = 0; i < 8; ++i) saved[i] = GetParam(2, i);
  tkrOnExit<std::function<void()>> undo([&] {
    const int error = tklErrorGetLast();
    for (int i = 0; i < 8; ++i) SetParam(2, saved[i], i);
    tklSetError(error);
  });
  SetParam(2, ratio, -1);
  if (d->HasGripper() && type != 115 && type != 116) SetParam(2, 0.25, 6);

  int32_t P[8], measured[8];
  if (GetEncoders(measured) < 0) return -1;
  for (int i = 0; i < 8; ++i) P[i] = tkrBit(axes, i) ? start[i] : measured[i];
  if (MoveTo(P, true, true) < 0) return -1;

  // Within 1 % of the model's encoder range of the calibrated ends.
  auto inTolerance = [&](int i) {
    const int64_t t = (static_cast<int64_t>(GetEncMax(i)) - GetEncMin(i)) / 100;
    const int64_t dl = std::llabs(static_cast<long long>(tkrRound(d->GetParam(42 + i))) - lower[i]);
    const int64_t du = std::llabs(static_cast<long long>(tkrRound(d->GetParam(50 + i))) - upper[i]);
    return dl <= t && du <= t;
  };
  // Drives the axes of `mask` towards `ends` and stops them where they come
  // to rest (the stop), writing those counts into `ends`.
  auto reach = [&](uint8_t mask, int32_t *ends) {
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i)) P[i] = ends[i];
    if (MoveTo(P, true, true) < 0) return -1;
    if (GetEncoders(measured) < 0) return -1;
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(mask, i)) continue;
      P[i] = measured[i];
      if (redundant && i <= 2) P[i + 3] = measured[i + 3];
    }
    if (MoveTo(P, true, true) < 0) return -1;
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(mask, i)) continue;
      ends[i] = P[i];
      if (redundant && i <= 2 && mask == (1u << i)) ends[i + 3] = P[i + 3];
    }
    return 0;
  };

  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(axes, i) || tkrBit(together, i)) continue;
    const uint8_t one = static_cast<uint8_t>(1u << i);
    if (reach(one, lower) < 0 || reach(one, upper) < 0) return -1;
    if (validate && i == 6) continue;
    if (validate) {
      if (!inTolerance(i)) return tklFail(TKL_GEOMETRY_ERROR);
      d->ValidateAxis(i);
    }
    P[i] = start[i];
    if (MoveTo(P, true, true) < 0) return -1;
  }

  const uint8_t joint = static_cast<uint8_t>(axes & together);
  bool failed = false;
  if (joint) {
    if (reach(joint, lower) < 0 || reach(joint, upper) < 0) return -1;
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(joint, i)) continue;
      P[i] = start[i];
      if (!validate || i == 6) continue;
      if (inTolerance(i)) {
        d->ValidateAxis(i);
      } else {
        d->InvalidateAxis(i);
        failed = true;
      }
    }
  }
  if (failed) return tklFail(TKL_GEOMETRY_ERROR);
  return MoveTo(P, true, true) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- sequential initialisation

int TKR::SequentialInit(bool direction[8], int32_t velocity[8], double damping[8], double *pose,
                        bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_NOT_AVAILABLE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!direction || !velocity || !damping) return tklFail(TKL_NULL_ARGUMENT);
  TKL *d = s.device;
  if (s.flags.running) Stop(false);

  const double m0 = d->GetMaxMotRatio();
  const uint8_t R = GetRegMask();
  // The motor ratio, the regulation mask and the damping commands are
  // undone on every exit.
  tkrOnExit<std::function<void()>> undo([&] {
    const int error = tklErrorGetLast();
    SetRegMask(R);
    {
      qxoHold state(s.stateLock);
      s.commands.overrideMask = 0;
    }
    if (m0 > 0) d->SetMaxMotRatio(m0);
    tklSetError(error);
  });
  if (m0 > 0) d->SetMaxMotRatio(1.0);

  int32_t lo[8], hi[8];
  if (d->GetEncRange(lo, hi) < 0) return -1;
  int32_t a[8], b[8], c[8];
  for (int i = 0; i < 8; ++i) {
    const int32_t delta = tkrTrunc((static_cast<double>(hi[i]) - lo[i]) / 100.0);
    a[i] = direction[i] ? lo[i] : hi[i];
    b[i] = direction[i] ? hi[i] : lo[i];
    c[i] = direction[i] ? tkrCount(static_cast<double>(hi[i]) + delta)
                        : tkrCount(static_cast<double>(lo[i]) - delta);
  }
  const bool redundant = d->IsRedundant();
  if (redundant) {
    const int32_t ret = tkrRedundantCount(d, d->GetParam(174));
    const int32_t ext = tkrRedundantCount(d, d->GetParam(175));
    for (int i = 3; i <= 5; ++i) {
      a[i] = c[i] = ret;
      b[i] = ext;
    }
    if (d->GetSystemType(false) == 110) {
      a[3] = ext;
      b[3] = ret;
      c[3] = initParams->EncInit[3];
    }
  }

  SetRegMask(0);
  if (d->Preset(a, static_cast<uint8_t>(R | (redundant ? 0x38 : 0))) < 0) return -1;
  if (Start(true, true) < 0) return -1;

  // Viscous damping around the motor zero, kept inside the motor range.
  const double zero = d->GetParam(74);
  const double half = d->GetParam(75);
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(R, i)) continue;
    SetRegMask(static_cast<uint8_t>(1u << i));
    uint8_t p = static_cast<uint8_t>(1u << i);
    if (redundant && i <= 2) p = static_cast<uint8_t>(p | (1u << (i + 3)));
    const double velocitySaved = GetParam(41, i);
    tkrOnExit<std::function<void()>> putBack([&] {
      const int error = tklErrorGetLast();
      SetParam(41, velocitySaved, i);
      tklSetError(error);
    });
    auto fail = [&] {
      const int error = tklErrorGetLast();
      Stop(false);
      return tklFail(error);
    };
    if (Preset(a, p, true) < 0) return fail();
    SetParam(41, velocity[i], i);
    if (MoveTo(c, false, true) < 0) return fail();
    while (IsMoving()) {
      WaitForTick();
      if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NO_REGULATION);
      double v[8] = {};
      d->GetEncVel(v);
      uint16_t mot[8];
      for (int k = 0; k < 8; ++k) mot[k] = tkrDampingCommand(zero, half, damping[k], v[k]);
      if (SetMot(mot, 0xFF) < 0) return fail();
    }
    if (Preset(b, p, true) < 0) return fail();
  }
  SetRegMask(R);
  undo.dismiss();
  {
    qxoHold state(s.stateLock);
    s.commands.overrideMask = 0;
  }
  if (m0 > 0) d->SetMaxMotRatio(m0);
  return pose ? MoveTo(pose, true, true) : Hold(true);
}
