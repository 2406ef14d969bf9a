// Robotic C interface: queries, reads, initialisation, regulation switches,
// forces, moves and tracking, gains, limits and priorities. Each function
// resolves its trailing device ID, applies its own rules (locks, arguments,
// axis groups) and calls the robotic device. The force setters run in the
// caller's force loop: nothing there allocates or logs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklcRules.h"
#include "qxosa.h"
#include "robotic/capi/tkrTable.h"
#include "robotic/core/tkrClaim.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrNumeric.h"
#include "tkr.h"

namespace {

constexpr uint32_t kLocksReleased = 0x200 | 0x800 | 0x2000;
constexpr uint32_t kMotorisedLockBit = 0x08;

// Which locks of a robotic device's haptic device block its axes: the base
// lock (some lock of bits 0-2 not shown released in the raw button word)
// and the motorised wrist lock (raw button bit 3). The button word is read
// only on devices that have such locks. -1 with the read's error when it
// fails; both locks then count as engaged.
struct LockState {
  bool base = false;
  bool wrist = false;
};

int ReadLocks(TKL *d, LockState *s) {
  const bool baseLocks = (d->GetLockMask() & 0x07) != 0;
  const bool motorised = d->HasActiveLocks();
  if (!baseLocks && !motorised) return 0;
  uint32_t word = 0;
  if (d->GetRawButtons(&word, false) < 0) {
    s->base = baseLocks;
    s->wrist = motorised;
    return -1;
  }
  s->base = baseLocks && (word & kLocksReleased) != kLocksReleased;
  s->wrist = motorised && (word & kMotorisedLockBit) != 0;
  return 0;
}

// The lock rule of moves and tracking: error 6 while a lock the target needs
// is engaged; a failed button read fails the call.
int MoveLockRule(TKR *r, bool needsBase, bool needsWrist) {
  LockState s;
  if (ReadLocks(r->GetDevice(), &s) < 0) return -1;
  if ((needsBase && s.base) || (needsWrist && s.wrist)) return tklFail(TKL_NOT_AVAILABLE);
  return 0;
}

// The regulated pose with the coordinates [first, first + n) replaced; the
// other coordinates are zero while regulation does not run.
void RegulatedPose(TKR *r, double pose[8], int first, int n, const double *values) {
  if (r->GetPoseRegulated(pose, nullptr) < 0) std::memset(pose, 0, 8 * sizeof(double));
  for (int k = 0; k < n; ++k) pose[first + k] = values[k];
}

void RegulatedEnc(TKR *r, int32_t enc[8], const int *base) {
  if (r->GetEncodersRegulated(enc) < 0) std::memset(enc, 0, 8 * sizeof(int32_t));
  for (int k = 0; k < 3; ++k) enc[k] = base[k];
}

// A Cartesian target must convert to counts inside the calibrated limits.
int CheckPose(TKR *r, double pose[8], bool position) {
  int32_t enc[8] = {};
  return r->GetDevice()->OpPosToEnc(pose, enc, position, true) < 0 ? -1 : 0;
}

enum class Kind { Move, Track };

int GoPose(TKR *r, double pose[8], Kind kind, bool block) {
  return kind == Kind::Move ? r->MoveTo(pose, block, false) : r->Track(pose, false);
}

int GoEnc(TKR *r, int32_t enc[8], Kind kind, bool block) {
  const int32_t *target = enc;
  return kind == Kind::Move ? r->MoveTo(target, block, false) : r->Track(target, false);
}

int ToPos(double px, double py, double pz, Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r || MoveLockRule(r, true, false) < 0) return -1;
  const double v[3] = {px, py, pz};
  double pose[8];
  RegulatedPose(r, pose, 0, 3, v);
  if (CheckPose(r, pose, true) < 0) return -1;
  return GoPose(r, pose, kind, block);
}

int ToRot(double oa, double ob, double og, Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r || MoveLockRule(r, false, true) < 0) return -1;
  const double v[3] = {oa, ob, og};
  double pose[8];
  RegulatedPose(r, pose, 3, 3, v);
  if (CheckPose(r, pose, false) < 0) return -1;
  return GoPose(r, pose, kind, block);
}

int ToGrip(double pg, Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  double pose[8];
  RegulatedPose(r, pose, 6, 1, &pg);
  if (CheckPose(r, pose, false) < 0) return -1;
  return GoPose(r, pose, kind, block);
}

int ToPose(double in[8], Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  if (!in) return tklFail(TKL_NULL_ARGUMENT);
  if (MoveLockRule(r, true, true) < 0) return -1;
  double pose[8];
  std::memcpy(pose, in, sizeof pose);
  if (CheckPose(r, pose, true) < 0) return -1;
  return GoPose(r, pose, kind, block);
}

int ToEnc(int e0, int e1, int e2, Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r || MoveLockRule(r, true, false) < 0) return -1;
  const int base[3] = {e0, e1, e2};
  int32_t enc[8];
  RegulatedEnc(r, enc, base);
  return GoEnc(r, enc, kind, block);
}

int ToAllEnc(int in[8], Kind kind, bool block, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  if (!in) return tklFail(TKL_NULL_ARGUMENT);
  if (MoveLockRule(r, true, true) < 0) return -1;
  int32_t enc[8];
  for (int i = 0; i < 8; ++i) enc[i] = in[i];
  return GoEnc(r, enc, kind, block);
}

// Regulation of one axis group on or off. Switching on holds the group
// where it is measured (the other axes keep their regulated targets) when
// regulation runs; the group then joins the regulation mask.
template <class Has>
int Regulate(bool on, uint8_t group, Has has, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  if (!has(r->GetDevice())) return tklFail(TKL_NOT_AVAILABLE);
  const uint8_t m = static_cast<uint8_t>(r->GetMotMask() & group);
  if (!on) {
    r->SetRegMask(static_cast<uint8_t>(r->GetRegMask() & ~m));
    return 0;
  }
  if (r->IsRunning()) {
    int32_t measured[8], targets[8];
    if (r->GetEncoders(measured) < 0 || r->GetEncodersRegulated(targets) < 0) return -1;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(group, i)) targets[i] = measured[i];
    if (r->Hold(targets, false) < 0) return -1;
  }
  r->SetRegMask(static_cast<uint8_t>(r->GetRegMask() | m));
  return 0;
}

// Gains of the base axes: never negative, never NaN or infinite.
int SetGain(int id, double gain, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  if (!(gain >= 0.0) || !std::isfinite(gain)) return tklFail(TKL_INVALID);
  int failed = 0;
  int error = 0;
  for (int i = 0; i < 3; ++i) {
    if (r->SetParam(id, gain, i) < 0) {
      if (!failed) error = tklErrorGetLast();
      failed = 1;
    }
  }
  return failed ? tklFail(error) : 0;
}

double GetGain(int id, signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->GetParam(id, 0) : -1.0;
}

int SetLimits(int first, double amax, double vmax, double jerk, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  const double v[3] = {amax, vmax, jerk};
  int result = 0;
  for (int k = 0; k < 3; ++k) {
    result = r->SetParam(first + k, v[k], -1);
    if (result < 0) return -1;
  }
  return result;
}

int GetLimits(int first, double *amax, double *vmax, double *jerk, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  tklPut(amax, r->GetParam(first + tkrParam::kAmax, 0));
  tklPut(vmax, r->GetParam(first + tkrParam::kVmax, 0));
  tklPut(jerk, r->GetParam(first + tkrParam::kJerk, 0));
  return 0;
}

// A function that runs a procedure claims the device before anything else
// (refused at once with the procedure's in-use error while another owns
// it), under the table's lock: tkrClose then either comes first (the ID
// names no device) or finds the claim and waits for the procedure, which it
// ends, to leave. The procedure runs inside the claim (nested); the
// initialisations raise the regulation thread to the highest priority
// first.
enum class Priority { Keep, Raise };

template <class Body>
int RunProcedure(signed char ID, int inUseError, Priority priority, Body body) {
  qxoLockAcquire(tklLock);
  TKR *r = tkrResolve(ID);
  if (!r) {
    qxoLockRelease(tklLock);
    return -1;
  }
  tkrClaim claim(tkrAccess::Impl(*r), false);
  qxoLockRelease(tklLock);
  if (!claim.owned()) return tklFail(inUseError);
  if (priority == Priority::Raise) r->SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
  return claim.Finish(body(r));
}

// The custom initialisation inside its claim: the device's recipe turned
// the asked way, then the initialisation with it.
int CustomInit(TKR *r, bool direction[8], int encVel, double delay[8], double pose[8],
               bool enable[8]) {
  if (!direction) return tklFail(TKL_NULL_ARGUMENT);
  TKRInitParams recipe;
  if (r->GetInitParams(&recipe) < 0) return -1;
  if (!recipe.Valid) return tklFail(TKL_NOT_AVAILABLE);
  const int reversed = !direction[0] + !direction[1] + !direction[2];
  if (reversed >= 2 && r->IsPreconfigured()) return tklFail(TKL_CONFIGURATION);
  for (int i = 0; i < 8; ++i) {
    const int64_t lo = r->GetEncMin(i);
    const int64_t hi = r->GetEncMax(i);
    const int64_t span = std::llabs(static_cast<long long>(recipe.EncSet[i]) - recipe.EncTarget[i]);
    const int64_t target = direction[i] ? hi + span : lo - span;
    recipe.EncInit[i] = static_cast<int32_t>(direction[i] ? lo : hi);
    recipe.EncSet[i] = static_cast<int32_t>(direction[i] ? hi : lo);
    // The plain model's limits are the whole count range: the overshoot
    // stays inside it.
    recipe.EncTarget[i] = static_cast<int32_t>(
        target > INT32_MAX ? INT32_MAX : target < -INT32_MAX ? -INT32_MAX : target);
  }
  if (delay)
    for (int i = 0; i < 8; ++i) recipe.Delay[i] = delay[i];
  if (encVel > 0) recipe.EncVel = encVel;
  for (int i = 0; i < 8; ++i) recipe.Enable[i] = enable ? (enable[i] ? 1 : 0) : 1;
  r->SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
  return r->Calvex(&recipe, pose, true, false, true);
}

}  // namespace

// ---------------------------------------------------------------- overloadable

int tkrGetEnc(int *enc0, int *enc1, int *enc2, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  int32_t enc[8] = {};
  const int result = r->GetEncoders(enc);
  if (result < 0) std::memset(enc, 0, sizeof enc);
  tklPut(enc0, enc[0]);
  tklPut(enc1, enc[1]);
  tklPut(enc2, enc[2]);
  return result < 0 ? -1 : 0;
}

int tkrCustomInit(bool direction[8], int encVel, double delay[8], double pose[8], bool enable[8],
                  signed char ID) {
  return RunProcedure(ID, TKL_DEVICE_IN_USE, Priority::Keep, [&](TKR *r) {
    return CustomInit(r, direction, encVel, delay, pose, enable);
  });
}

int tkrSequentialInit(bool *direction, int *velocity, double *damping, double *pose,
                      signed char ID) {
  return RunProcedure(ID, TKL_NOT_AVAILABLE, Priority::Raise, [&](TKR *r) {
    if (!direction || !velocity || !damping) return tklFail(TKL_NULL_ARGUMENT);
    return r->SequentialInit(direction, velocity, damping, pose, true);
  });
}

extern "C" {

// ---------------------------------------------------------------- queries

bool tkrIsSupported(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r && r->IsPreconfigured();
}

bool tkrIsRunning(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r && r->IsRunning();
}

bool tkrIsMoving(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r && r->IsMoving();
}

bool tkrIsFiltering(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r && r->IsFiltering();
}

bool tkrIsInitialized(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r && r->IsInitialized();
}

double tkrGetTime(void) { return qxoGetTimeMonotonic(); }

void tkrSleep(double seconds) { qxoSleepMonotonic(seconds); }

double tkrGetCtrlFreq(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->GetFreq() : -1.0;
}

int tkrGetPositionAndOrientation(double *px, double *py, double *pz, double *oa, double *ob,
                                 double *og, double *pg, double matrix[3][3], signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  double pose[8] = {};
  const int result = r->GetPose(pose, matrix);
  if (result < 0) std::memset(pose, 0, sizeof pose);
  double *out[7] = {px, py, pz, oa, ob, og, pg};
  for (int k = 0; k < 7; ++k) tklPut(out[k], pose[k]);
  return result < 0 ? -1 : 0;
}

int tkrGetVelocity(double *vx, double *vy, double *vz, double *wx, double *wy, double *wz,
                   double *vg, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  double v[8] = {};
  const int result = r->GetVelocity(v);
  if (result < 0) std::memset(v, 0, sizeof v);
  double *out[7] = {vx, vy, vz, wx, wy, wz, vg};
  for (int k = 0; k < 7; ++k) tklPut(out[k], v[k]);
  return result < 0 ? -1 : 0;
}

void tkrWaitForTick(signed char ID) {
  const int slot = tkrSlotOf(ID);
  if (slot < 0) return;
  TKR *r = tkrTable.at(static_cast<unsigned int>(slot));
  if (tkrBound(r, slot)) r->WaitForTick();
}

// ---------------------------------------------------------------- initialisation, regulation

int tkrCalvex(signed char ID) {
  return RunProcedure(ID, TKL_DEVICE_IN_USE, Priority::Raise,
                      [](TKR *r) { return r->Calvex(nullptr, true, false, true); });
}

int tkrCheckInit(signed char ID) {
  return RunProcedure(ID, TKL_DEVICE_IN_USE, Priority::Raise,
                      [](TKR *r) { return r->Calvex(nullptr, false, true, true); });
}

int tkrStart(signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  // Refused while a procedure owns the device, before the priority of the
  // procedure's regulation is touched.
  if (tkrAccess::Impl(*r).flags.inUse) return tklFail(TKL_DEVICE_IN_USE);
  r->SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
  return r->Start(false, false);
}

int tkrStop(bool keepForces, signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->Stop(keepForces) : -1;
}

int tkrHold(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->Hold(false) : -1;
}

int tkrLock(unsigned char mask, bool init, signed char ID) {
  return RunProcedure(ID, TKL_DEVICE_IN_USE, Priority::Keep,
                      [&](TKR *r) { return r->Lock(mask, init, 0.2, true); });
}

int tkrEnableFilter(bool on, signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->EnableFilter(on) : -1;
}

int tkrRegulatePos(bool on, signed char ID) {
  return Regulate(on, 0x07, [](TKL *d) { return d->HasBase(); }, ID);
}

int tkrRegulateRot(bool on, signed char ID) {
  return Regulate(on, 0x38, [](TKL *d) { return d->HasActiveWrist(); }, ID);
}

int tkrRegulateGrip(bool on, signed char ID) {
  return Regulate(on, 0x40, [](TKL *d) { return d->HasActiveGripper(); }, ID);
}

// ---------------------------------------------------------------- forces

int tkrSetForceAndTorqueAndGripperForce(double fx, double fy, double fz, double tx, double ty,
                                        double tz, double fg, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  double f[8] = {fx, fy, fz, tx, ty, tz, fg, 0.0};
  LockState locks;
  int readError = 0;
  if (ReadLocks(r->GetDevice(), &locks) < 0) readError = tklErrorGetLast();
  if (locks.base) f[0] = f[1] = f[2] = 0.0;
  if (locks.wrist) f[3] = f[4] = f[5] = 0.0;
  // A button word that cannot be read blocks the forces as engaged locks
  // do; the call still goes out so that the blocked components stop.
  return tklAfterLockRule(r->SetForce(f), readError);
}

int tkrSetForceAndWristJointTorquesAndGripperForce(double fx, double fy, double fz, double q0,
                                                   double q1, double q2, double fg,
                                                   signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  TKL *d = r->GetDevice();
  double in[6] = {fx, fy, fz, q0, q1, q2};
  LockState locks;
  int readError = 0;
  if (ReadLocks(d, &locks) < 0) readError = tklErrorGetLast();
  if (locks.base) in[0] = in[1] = in[2] = 0.0;
  if (locks.wrist) in[3] = in[4] = in[5] = 0.0;
  double q[8] = {};
  int32_t enc[8] = {};
  double g[8] = {};
  if (d->GetJointAng(q, 0xFF) < 0 || d->GetEnc(enc) < 0) return -1;
  if (d->JointAngToGravityJointTrq(q, g, 0x38) < 0) return -1;
  // The wrist joint torques with their gravity part: the Cartesian torque
  // taken back from the motor commands leaves gravity out, and the force
  // conversion of the regulation puts it back once.
  double trq[8] = {0.0, 0.0, 0.0, in[3] + g[3], in[4] + g[4], in[5] + g[5], 0.0, 0.0};
  uint16_t mot[8];
  for (int i = 0; i < 8; ++i) mot[i] = 0;
  if (d->JointTrqToMot(trq, q, mot, 0x38) < 0) return -1;
  double f[8] = {};
  if (d->MotToOpFrc(mot, enc, f) < 0) return -1;
  f[0] = in[0];
  f[1] = in[1];
  f[2] = in[2];
  f[6] = fg;
  f[7] = 0.0;
  return tklAfterLockRule(r->SetForce(f), readError);
}

// ---------------------------------------------------------------- moves and tracking

int tkrMoveToPos(double px, double py, double pz, bool block, signed char ID) {
  return ToPos(px, py, pz, Kind::Move, block, ID);
}
int tkrMoveToRot(double oa, double ob, double og, bool block, signed char ID) {
  return ToRot(oa, ob, og, Kind::Move, block, ID);
}
int tkrMoveToGrip(double pg, bool block, signed char ID) { return ToGrip(pg, Kind::Move, block, ID); }
int tkrMoveTo(double pose[8], bool block, signed char ID) { return ToPose(pose, Kind::Move, block, ID); }
int tkrMoveToEnc(int enc0, int enc1, int enc2, bool block, signed char ID) {
  return ToEnc(enc0, enc1, enc2, Kind::Move, block, ID);
}
int tkrMoveToAllEnc(int enc[8], bool block, signed char ID) {
  return ToAllEnc(enc, Kind::Move, block, ID);
}
int tkrTrackPos(double px, double py, double pz, signed char ID) {
  return ToPos(px, py, pz, Kind::Track, false, ID);
}
int tkrTrackRot(double oa, double ob, double og, signed char ID) {
  return ToRot(oa, ob, og, Kind::Track, false, ID);
}
int tkrTrackGrip(double pg, signed char ID) { return ToGrip(pg, Kind::Track, false, ID); }
int tkrTrack(double pose[8], signed char ID) { return ToPose(pose, Kind::Track, false, ID); }
int tkrTrackEnc(int enc0, int enc1, int enc2, signed char ID) {
  return ToEnc(enc0, enc1, enc2, Kind::Track, false, ID);
}
int tkrTrackAllEnc(int enc[8], signed char ID) { return ToAllEnc(enc, Kind::Track, false, ID); }

// ---------------------------------------------------------------- gains and limits

int tkrSetEncPGain(double gain, signed char ID) { return SetGain(tkrParam::kKp, gain, ID); }
int tkrSetEncIGain(double gain, signed char ID) { return SetGain(tkrParam::kKi, gain, ID); }
int tkrSetEncDGain(double gain, signed char ID) { return SetGain(tkrParam::kKd, gain, ID); }
double tkrGetEncPGain(signed char ID) { return GetGain(tkrParam::kKp, ID); }
double tkrGetEncIGain(signed char ID) { return GetGain(tkrParam::kKi, ID); }
double tkrGetEncDGain(signed char ID) { return GetGain(tkrParam::kKd, ID); }

int tkrSetMotRatioMax(double ratio, signed char ID) {
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  if (std::isnan(ratio)) return tklFail(TKL_INVALID);
  const double clamped = ratio < 0.0 ? 0.0 : ratio > 1.0 ? 1.0 : ratio;
  return r->SetParam(tkrParam::kMotorRatioMax, clamped, -1) < 0 ? -1 : 0;
}

double tkrGetMotRatioMax(signed char ID) {
  TKR *r = tkrResolve(ID);
  return r ? r->GetParam(tkrParam::kMotorRatioMax, 0) : -1.0;
}

int tkrSetEncMoveParam(double amax, double vmax, double jerk, signed char ID) {
  return SetLimits(tkrParam::kEncoderMove, amax, vmax, jerk, ID);
}
int tkrSetEncTrackParam(double amax, double vmax, double jerk, signed char ID) {
  return SetLimits(tkrParam::kEncoderFilter, amax, vmax, jerk, ID);
}
int tkrSetPosMoveParam(double amax, double vmax, double jerk, signed char ID) {
  return SetLimits(tkrParam::kTranslationMove, amax, vmax, jerk, ID);
}
int tkrSetPosTrackParam(double amax, double vmax, double jerk, signed char ID) {
  return SetLimits(tkrParam::kTranslationFilter, amax, vmax, jerk, ID);
}
int tkrGetEncMoveParam(double *amax, double *vmax, double *jerk, signed char ID) {
  return GetLimits(tkrParam::kEncoderMove, amax, vmax, jerk, ID);
}
int tkrGetEncTrackParam(double *amax, double *vmax, double *jerk, signed char ID) {
  return GetLimits(tkrParam::kEncoderFilter, amax, vmax, jerk, ID);
}
int tkrGetPosMoveParam(double *amax, double *vmax, double *jerk, signed char ID) {
  return GetLimits(tkrParam::kTranslationMove, amax, vmax, jerk, ID);
}
int tkrGetPosTrackParam(double *amax, double *vmax, double *jerk, signed char ID) {
  return GetLimits(tkrParam::kTranslationFilter, amax, vmax, jerk, ID);
}

// ---------------------------------------------------------------- priorities

int tkrSetPriorities(int priority, int ctrlPriority, signed char ID) {
  qxoThreadSetPriority(nullptr, priority);
  TKR *r = tkrResolve(ID);
  return r ? r->SetThreadPriority(ctrlPriority) : -1;
}

int tkrGetPriorities(int *priority, int *ctrlPriority, signed char ID) {
  tklPut(priority, qxoThreadGetPriority(nullptr));
  tklPut(ctrlPriority, QXO_THREAD_PRIORITY_DEFAULT);
  TKR *r = tkrResolve(ID);
  if (!r) return -1;
  tklPut(ctrlPriority, r->GetThreadPriority());
  return 0;
}

}  // extern "C"
