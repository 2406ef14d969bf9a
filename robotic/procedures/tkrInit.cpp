// Initialisation procedures of a robotic device: automatic initialisation
// against the end stops, the axis sweep that checks it and sequential
// initialisation. They run on the caller's thread while the regulation
// thread runs, hold the command lock from start to end and put back every
// setting they change, whichever way they end.
#include <cstdlib>
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/procedures/tkrProcedure.h"

thread_local int tkrInitDepth = 0;

namespace {

namespace dp = tkrDeviceParam;
namespace rp = tkrParam;

constexpr int kEndstopThreshold = 10;     // counts an axis at rest may still move
constexpr double kEndstopPeriod = 0.05;   // s between two rest samples
constexpr double kLockReleaseDelay = 0.2;  // s the lock release waits
constexpr uint8_t kRedundantAxes = 0x38;  // the redundant encoders, channels 3-5
constexpr uint16_t kVerified = 0x01;      // persistent bit: the check succeeded

// Encoder move limits of the RWT type from an encoder resolution.
void LimitsRWT(TKR &r, double resolution) {
  const int32_t acc = tkrRound(3 * resolution);
  r.SetParam(rp::kEncoderMove + rp::kAmax, acc, -1);
  r.SetParam(rp::kEncoderMove + rp::kVmax, tkrRound(1.5 * resolution), -1);
  r.SetParam(rp::kEncoderMove + rp::kJerk, tkrTrunc(6.0 * acc), -1);
}

// Gravity compensation on or off at once, on the haptic device and in the
// encoder controller together.
void Gravity(TKR &r, TKR::ITKR &s, bool on, double ramp) {
  qxoHold state(s.stateLock);
  r.GetDevice()->SetGravity(on, ramp);
  r.SetGravityCompensation(on);
}

// One automatic initialisation against the end stops, phase by phase: the
// recipe's first preset, the release of what holds the axes (the locks, or
// gravity), the settings of the recipe with regulation started, every axis
// driven beyond its stop after its delay until all rest there, the stop
// counts preset, and the move back. Each phase returns 0, or -1 with the
// error set. A failure before the settings change resets the controller
// (dropping the partial initialisation); from then on the guard puts the
// settings back whichever way the phases end, and after a failure also
// stops regulation, gives gravity back and resets the controller.
class EndStopInit {
 public:
  EndStopInit(TKR &r, TKR::ITKR &s, const TKRInitParams &rc)
      : r_(r), s_(s), d_(s.device), rc_(rc), type_(d_->GetSystemType(false)),
        redundant_(d_->IsRedundant() ? kRedundantAxes : 0x00) {}

  int Run() {
    if (PresetStart() < 0 || Release() < 0) return -1;
    tkrRestore restore(r_);
    Settings(restore);
    if (Start() < 0 || DriveToStops() < 0 || PresetStops() < 0) return -1;
    return MoveBack();
  }

 private:
  // A failure before the settings change: the controller is reset, the
  // error kept.
  int Reset() {
    {
      tkrKeepError keep;
      d_->Reset();
    }
    return -1;
  }

  // The verification is cleared; the axes counted at the recipe's start.
  int PresetStart() {
    d_->SetPersistent(0, kVerified);
    if (type_ == tkrType::kRWT) {
      qxoHold state(s_.stateLock);
      d_->Preset(6, tkrTrunc(d_->GetParam(dp::kEncPreset + 6)));
    }
    int32_t encInit[8];
    std::memcpy(encInit, rc_.EncInit, sizeof encInit);
    if (r_.Preset(encInit, static_cast<uint8_t>(r_.GetRegMask() | redundant_), true) < 0) return Reset();
    return 0;
  }

  // Engaged locks come out first; without locks to release, gravity
  // compensation goes off while the axes are driven.
  int Release() {
    const bool gravityWasOn = d_->GetGravity();
    bool released = false;
    if (d_->HasLocks()) {
      int lock = 0;
      if (tkrLockState(d_, s_.flags.running, &lock) < 0) return Reset();
      if (lock != 0) {
        if (r_.Lock(0, false, kLockReleaseDelay, true) < 0) return Reset();
        released = true;
      }
    }
    if (!released && gravityWasOn) {
      Gravity(r_, s_, false, 0.0);
      gravityOff_ = true;
    }
    return 0;
  }

  // The recipe's mask (without the axes that wait for their delay), limits
  // and ratios, what they replace saved; the undo of a failure.
  void Settings(tkrRestore &restore) {
    regulated_ = r_.GetRegMask();
    double ratioMax[8];
    for (int i = 0; i < 8; ++i) ratioMax[i] = r_.GetParam(rp::kMotorRatioMax, i);
    restore.Then([this] {
      if (failed_ && stopOnFail_) r_.Stop(false);
    });
    restore.RegMask();
    for (int k = 0; k < 3; ++k) restore.SharedParam(rp::kEncoderMove + k);
    restore.AxisParam(rp::kMotorRatioMax);
    restore.AxisParam(rp::kMotorRatio);
    restore.Then([this] {
      qxoHold state(s_.stateLock);
      s_.commands.overrideMask = 0;
    });
    restore.Then([this] {
      if (gravityOff_ && failed_) Gravity(r_, s_, true, 0.0);
      if (failed_) d_->Reset();
    });
    uint8_t startMask = regulated_;
    for (int i = 0; i < 8; ++i)
      if (rc_.Delay[i] > 0 && rc_.Enable[i] == 0) startMask = static_cast<uint8_t>(startMask & ~(1u << i));
    r_.SetRegMask(startMask);
    const int32_t limits[3] = {rc_.EncAcc, rc_.EncVel, rc_.EncJerk};
    for (int k = 0; k < 3; ++k) r_.SetParam(rp::kEncoderMove + k, limits[k], -1);
    for (int i = 0; i < 8; ++i) {
      r_.SetParam(rp::kMotorRatioMax, rc_.MotorRatioMax[i] * ratioMax[i], i);
      r_.SetParam(rp::kMotorRatio, rc_.MotorRatio[i], i);
    }
  }

  int Start() {
    stopOnFail_ = true;
    if (r_.Start(true, true) < 0) return -1;
    if (tkrType::IsSKV(type_)) d_->SetGripperFrcEnabled(true);
    r_.WaitForTick();
    if (!Regulating()) return tklFail(TKL_NO_REGULATION);
    return 0;
  }

  // Each regulated axis leaves for its target beyond the end stop once its
  // delay has passed (on the device's clock); the phase ends when every
  // axis has left and no move is under way, and the axes then rest on
  // their stops.
  int DriveToStops() {
    int32_t T[8];
    std::memcpy(T, rc_.EncInit, sizeof T);
    bool started[8] = {};
    const double t0 = r_.GetDeviceTime();
    double elapsed = 0.0;
    for (;;) {
      r_.WaitForTick();
      elapsed = r_.GetDeviceTime() - t0;
      bool any = false;
      for (int i = 0; i < 8; ++i) {
        if (!tkrBit(regulated_, i) || started[i] || !(elapsed > rc_.Delay[i])) continue;
        if (type_ == tkrType::kRWT && i == 0) LimitsRWT(r_, d_->GetParam(dp::kBaseEncRes));
        if (type_ == tkrType::kRWT && i == 3) LimitsRWT(r_, d_->GetParam(dp::kWristEncRes));
        T[i] = rc_.EncTarget[i];
        started[i] = true;
        r_.SetRegMask(static_cast<uint8_t>(r_.GetRegMask() | (1u << i)));
        any = true;
      }
      if (any && r_.MoveTo(T, false, true) < 0) return -1;
      if (elapsed > rc_.Timeout) return tklFail(TKL_TIMEOUT);
      if (!Regulating()) return tklFail(TKL_NO_REGULATION);
      bool all = true;
      for (int i = 0; i < 8; ++i)
        if (tkrBit(regulated_, i) && !started[i]) all = false;
      if (all && !r_.IsMoving()) break;
    }
    // The trajectories have ended; the axes must also rest on their stops
    // before the stop counts are preset there.
    if (!r_.WaitForEndstops(kEndstopThreshold, kEndstopPeriod, r_.GetRegMask(), rc_.Timeout - elapsed))
      return -1;
    return 0;
  }

  int PresetStops() {
    int32_t encSet[8];
    std::memcpy(encSet, rc_.EncSet, sizeof encSet);
    if (r_.Preset(encSet, static_cast<uint8_t>(r_.GetRegMask() | redundant_), true) < 0) return -1;
    if (type_ == tkrType::kRWT) LimitsRWT(r_, d_->GetParam(dp::kBaseEncRes));
    if (gravityOff_) {
      Gravity(r_, s_, true, 1.0);
      gravityOff_ = false;
    }
    return 0;
  }

  // Held at the targets, then back to the stop counts. A failure here
  // leaves the device initialised (no reset), only stopped.
  int MoveBack() {
    int32_t target[8], encSet[8];
    std::memcpy(target, rc_.EncTarget, sizeof target);
    std::memcpy(encSet, rc_.EncSet, sizeof encSet);
    failed_ = false;
    if (r_.Hold(target, true) < 0 || r_.MoveTo(encSet, true, true) < 0) {
      r_.Stop(false);
      return -1;
    }
    return 0;
  }

  bool Regulating() const { return s_.flags.running && !s_.flags.stopRequested; }

  TKR &r_;
  TKR::ITKR &s_;
  TKL *d_;
  const TKRInitParams &rc_;
  const int type_;
  const uint8_t redundant_;
  uint8_t regulated_ = 0;  // the regulation mask before the recipe's
  bool gravityOff_ = false;
  bool failed_ = true;
  bool stopOnFail_ = false;
};

// The check of an initialisation: nothing when the device says it was
// verified; otherwise the locks out, the axes swept against their
// calibrated ends and the verification recorded.
int Check(TKR &r, TKR::ITKR &s, TKL *d) {
  uint16_t word = 0;
  if (d->GetPersistent(&word) >= 0 && (word & kVerified)) return 1;
  if (d->HasLocks()) {
    int lock = 0;
    if (tkrLockState(d, s.flags.running, &lock) < 0) return -1;
    if (lock > 0) r.Lock(0, false, kLockReleaseDelay, true);
  }
  if (!r.IsPreconfigured()) return tklFail(TKL_NOT_AVAILABLE);
  if (r.Start(true, true) < 0) return -1;
  int32_t lower[8], upper[8];
  if (r.SweepAxis(lower, upper, true, true, true) < 0) return -1;
  if (d->SetPersistent(kVerified, kVerified) < 0) return -1;
  return 0;
}

}  // namespace

// The device's own recipe: a type without one (not valid) has no
// initialisation to offer (error 6); a recipe handed in that is not valid
// is refused as a configuration (error 14).
int TKR::Calvex(double *pose, bool force, bool check, bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_DEVICE_IN_USE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!initParams->Valid) return tklFail(TKL_NOT_AVAILABLE);
    return Calvex(initParams, pose, force, check, true);
  });
}

// The end stops (when the device is not initialised, or forced), then the
// check (when asked: a device already verified ends there), then the pose.
int TKR::Calvex(TKRInitParams *recipe, double *pose, bool force, bool check, bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_DEVICE_IN_USE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!recipe || !recipe->Valid) return tklFail(TKL_CONFIGURATION);
    ++tkrInitDepth;
    tkrRestore depth(*this);
    depth.Then([] { --tkrInitDepth; });
    const TKRInitParams rc = *recipe;  // the recipe may be the device's own
    if ((!IsInitialized() || force) && EndStopInit(*this, s, rc).Run() < 0) return -1;
    if (check) {
      const int checked = Check(*this, s, s.device);
      if (checked != 0) return checked < 0 ? -1 : 0;
    }
    double goal[8];
    std::memcpy(goal, pose ? pose : rc.PoseInit, sizeof goal);
    if (MoveTo(goal, true, true) < 0) {
      tkrKeepError keep;
      Stop(false);
      return -1;
    }
    return 0;
  });
}

// ---------------------------------------------------------------- sweeps

int TKR::SweepAxis(int32_t lower[8], int32_t upper[8], bool limitRatio, bool validate,
                   bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_NOT_AVAILABLE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!lower || !upper) return tklFail(TKL_NULL_ARGUMENT);
    TKL *d = s.device;
    int32_t start[8], lo[8], hi[8];
    for (int i = 0; i < 8; ++i) {
      lo[i] = tkrTrunc(d->GetDefaultParam(dp::kEncMin + i));
      hi[i] = tkrTrunc(d->GetDefaultParam(dp::kEncMax + i));
      start[i] = 32768;
      if (i <= 2 && d->HasBase()) {
        lo[i] = tkrBaseCount(d, d->GetParam(dp::kAngleRetracted));
        hi[i] = tkrBaseCount(d, d->GetParam(dp::kAngleExtended));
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
    if (tkrType::IsSKV(d->GetSystemType(false))) {
      axes = 0x4F;
      together = 0x49;
      ratio = 1.0;
    }
    if (!limitRatio || d->GetMemoryModel() == 2) ratio = 1.0;
    const int result = SweepAxis(start, lo, hi, axes, together, ratio, validate, true);
    std::memcpy(lower, lo, sizeof lo);
    std::memcpy(upper, hi, sizeof hi);
    return result;
  });
}

int TKR::SweepAxis(int32_t start[8], int32_t lower[8], int32_t upper[8], uint8_t axes,
                   uint8_t together, double ratio, bool validate, bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_NOT_AVAILABLE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
    if (!start || !lower || !upper) return tklFail(TKL_NULL_ARGUMENT);
    TKL *d = s.device;
    const int type = d->GetSystemType(false);
    const bool redundant = d->IsRedundant();

    // Every axis gets its own ratio back, whichever way the sweep ends.
    tkrRestore restore(*this);
    restore.AxisParam(rp::kMotorRatioMax);
    SetParam(rp::kMotorRatioMax, ratio, -1);
    if (d->HasGripper() && !tkrType::IsSKV(type)) SetParam(rp::kMotorRatioMax, 0.25, 6);

    int32_t P[8], measured[8];
    if (GetEncoders(measured) < 0) return -1;
    for (int i = 0; i < 8; ++i) P[i] = tkrBit(axes, i) ? start[i] : measured[i];
    if (MoveTo(P, true, true) < 0) return -1;

    // Within 1 % of the model's encoder range of the calibrated ends.
    auto inTolerance = [&](int i) {
      const int64_t t = (static_cast<int64_t>(GetEncMax(i)) - GetEncMin(i)) / 100;
      const int64_t dl =
          std::llabs(static_cast<long long>(tkrRound(d->GetParam(dp::kEncMin + i))) - lower[i]);
      const int64_t du =
          std::llabs(static_cast<long long>(tkrRound(d->GetParam(dp::kEncMax + i))) - upper[i]);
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
  });
}

// ---------------------------------------------------------------- sequential initialisation

namespace {

// A failure that must stop regulation: stopped, the error kept.
int StopKeepingError(TKR &r) {
  tkrKeepError keep;
  r.Stop(false);
  return -1;
}

// Where each axis of a sequential initialisation starts (a), is preset when
// it got there (b) and is driven towards (c, one hundredth of the range
// beyond b), from the encoder range and the direction of each axis; the
// redundant encoders follow their arms.
struct SequentialEnds {
  int32_t a[8], b[8], c[8];
};

int Ends(TKL *d, const bool direction[8], const TKRInitParams &recipe, SequentialEnds &e) {
  int32_t lo[8], hi[8];
  if (d->GetEncRange(lo, hi) < 0) return -1;
  for (int i = 0; i < 8; ++i) {
    const int32_t delta = tkrTrunc((static_cast<double>(hi[i]) - lo[i]) / 100.0);
    e.a[i] = direction[i] ? lo[i] : hi[i];
    e.b[i] = direction[i] ? hi[i] : lo[i];
    e.c[i] = direction[i] ? tkrCount(static_cast<double>(hi[i]) + delta)
                          : tkrCount(static_cast<double>(lo[i]) - delta);
  }
  if (d->IsRedundant()) {
    const int32_t ret = tkrRedundantCount(d, d->GetParam(dp::kAngleRetracted));
    const int32_t ext = tkrRedundantCount(d, d->GetParam(dp::kAngleExtended));
    for (int i = 3; i <= 5; ++i) {
      e.a[i] = e.c[i] = ret;
      e.b[i] = ext;
    }
    if (d->GetSystemType(false) == tkrType::kTRB) {
      e.a[3] = ext;
      e.b[3] = ret;
      e.c[3] = recipe.EncInit[3];
    }
  }
  return 0;
}

// One axis, alone in regulation: preset at its start, driven towards its
// end at its velocity while every other axis gets viscous damping around
// the motor zero (kept inside the motor range), and preset at its end.
int SequentialAxis(TKR &r, TKR::ITKR &s, int i, const SequentialEnds &e, const int32_t velocity[8],
                   const double damping[8]) {
  TKL *d = s.device;
  const bool redundant = d->IsRedundant();
  r.SetRegMask(static_cast<uint8_t>(1u << i));
  uint8_t p = static_cast<uint8_t>(1u << i);
  if (redundant && i <= 2) p = static_cast<uint8_t>(p | (1u << (i + 3)));
  tkrRestore restore(r);
  restore.SharedParam(rp::kEncoderMove + rp::kVmax);
  int32_t a[8], c[8];
  std::memcpy(a, e.a, sizeof a);
  std::memcpy(c, e.c, sizeof c);
  if (r.Preset(a, p, true) < 0) return StopKeepingError(r);
  r.SetParam(rp::kEncoderMove + rp::kVmax, velocity[i], i);
  if (r.MoveTo(c, false, true) < 0) return StopKeepingError(r);
  const double zero = d->GetParam(dp::kMotorZero);
  const double half = d->GetParam(dp::kMotorHalfRange);
  while (r.IsMoving()) {
    r.WaitForTick();
    if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NO_REGULATION);
    double v[8] = {};
    d->GetEncVel(v);
    uint16_t mot[8];
    for (int k = 0; k < 8; ++k) mot[k] = tkrDampingCommand(zero, half, damping[k], v[k]);
    if (r.SetMot(mot, 0xFF) < 0) return StopKeepingError(r);
  }
  int32_t b[8];
  std::memcpy(b, e.b, sizeof b);
  if (r.Preset(b, p, true) < 0) return StopKeepingError(r);
  return 0;
}

}  // namespace

// One axis of the regulation mask at a time, from its start to its end
// (SequentialAxis); the mask, the motor ratio and the damping commands come
// back on every exit. Then the pose, or a hold where the device is.
int TKR::SequentialInit(bool direction[8], int32_t velocity[8], double damping[8], double *pose,
                        bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_NOT_AVAILABLE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!direction || !velocity || !damping) return tklFail(TKL_NULL_ARGUMENT);
    TKL *d = s.device;
    if (s.flags.running) Stop(false);

    const double m0 = d->GetMaxMotRatio();
    const uint8_t R = GetRegMask();
    tkrRestore restore(*this);
    restore.RegMask();
    restore.Then([&s, d, m0] {
      {
        qxoHold state(s.stateLock);
        s.commands.overrideMask = 0;
      }
      if (m0 > 0) d->SetMaxMotRatio(m0);
    });
    if (m0 > 0) d->SetMaxMotRatio(1.0);

    SequentialEnds e;
    if (Ends(d, direction, *initParams, e) < 0) return -1;
    SetRegMask(0);
    if (d->Preset(e.a, static_cast<uint8_t>(R | (d->IsRedundant() ? kRedundantAxes : 0))) < 0) return -1;
    if (Start(true, true) < 0) return -1;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(R, i) && SequentialAxis(*this, s, i, e, velocity, damping) < 0) return -1;
    restore.Restore();
    return pose ? MoveTo(pose, true, true) : Hold(true);
  });
}
