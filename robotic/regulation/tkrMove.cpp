// Cartesian and encoder moves, parking and tracking of a robotic device,
// and the filtering of tracking targets.
//
// These run on the caller's thread under the command lock. Plans are made
// on copies outside the state lock and put in place under it in one step,
// so the regulation thread never waits for a plan and a move that cannot be
// planned leaves the running one as it was.
#include <cmath>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"
#include "tkrModel.h"

namespace {

using ITKR = TKR::ITKR;

// The checks every move and track makes under the command lock: configured
// (5), regulation running and no stop asked for (19), and, when a model is
// needed, a model (6).
int CommonChecks(ITKR &s, bool needModel) {
  if (!s.flags.configured) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  if (needModel && !s.model) return tklFail(TKL_NOT_AVAILABLE);
  return 0;
}

bool Regulating(ITKR &s) { return s.flags.running && !s.flags.stopRequested; }

constexpr double kModeWait = 2.0;  // s, longest wait for regulation to take up a mode

// Waits until regulation has run a whole cycle in the mode set when it had
// counted `seen` cycles: the first cycle to snapshot the commands after the
// set may have started in the old mode, the one after it runs in the new
// one (and leaves it again when regulation cannot run it). Cycles that found
// nothing new on the device's clock do not count.
void WaitForModeTaken(TKR &r, ITKR &s, uint64_t seen) {
  const double end = qxoGetTimeMonotonic() + kModeWait;
  for (;;) {
    {
      qxoHold state(s.stateLock);
      if (s.published.regulatedCycles >= seen + 2) return;
    }
    if (!Regulating(s) || qxoGetTimeMonotonic() > end) return;
    r.WaitForTick();
  }
}

// The outcome of a move just planned: at once without waiting; waiting,
// when it has ended. A move that ended holds its goal; one left for another
// mode (the forces switched off, Idle) never got there.
int MoveOutcome(TKR &r, ITKR &s, bool wait) {
  if (wait) {
    while (s.flags.moving) {
      r.WaitForTick();
      if (!Regulating(s)) return tklFail(TKL_NO_REGULATION);
    }
    qxoHold state(s.stateLock);
    if (s.flags.mode != TKR_MODE_HOLD && Regulating(s)) return tklFail(TKL_NOT_ENABLED);
  }
  if (!Regulating(s)) return tklFail(TKL_NO_REGULATION);
  return 0;
}

// A value inside [lo, hi]; a value that is not a number gives keep.
double Clamp(double v, double lo, double hi, double keep) {
  if (std::isnan(v)) return keep;
  return std::fmin(hi, std::fmax(lo, v));
}

// The regulated pose the thread last used (regulated coordinates) and the
// measured one for the others, as GetPoseRegulated answers it.
void RegulatedPose(ITKR &s, double pose[8]) {
  const uint8_t reg = s.flags.regMask;
  for (int k = 0; k < 8; ++k) pose[k] = tkrBit(reg, k) ? s.published.regPose[k] : s.published.pose[k];
}

// Feeds the three Cartesian filters their parts of a pose at time t.
void FeedCartesian(ITKR &s, double t, const double pose[8]) {
  s.translationFilter->Feed(t, pose);
  s.rotationFilter->Feed(t, pose + 3);
  s.gripperFilter->Feed(t, pose[6]);
}

void FeedEncoders(ITKR &s, double t, const int32_t enc[8]) {
  double target[8];
  for (int i = 0; i < 8; ++i) target[i] = enc[i];
  s.encoderFilter->Feed(t, target);
}

}  // namespace

// ---------------------------------------------------------------- MoveTo

int TKR::MoveTo(const double pose[8], bool wait, bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (CommonChecks(s, true) < 0) return -1;
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);

  // Start and goal, and the generators as they stand (planned on copies).
  double start[8], goal[8], t;
  const uint8_t mask = s.flags.poseMask;
  TranslationGenerator translation;
  RotationGenerator rotation;
  GripperGenerator gripper;
  {
    qxoHold state(s.stateLock);
    RegulatedPose(s, start);
    t = s.published.deviceTime;
    translation = *s.translationGenerator;
    rotation = *s.rotationGenerator;
    gripper = *s.gripperGenerator;
  }
  Model *model = s.model.get();
  for (int k = 0; k < 8; ++k)
    goal[k] = tkrBit(mask, k) ? Clamp(pose[k], model->poseMin[k], model->poseMax[k], start[k])
                           : start[k];

  // The goal must be reachable; the counts themselves are not used.
  int32_t enc[8] = {};
  if (model->CartesianToEncoder(goal, enc) < 0) return -1;

  if (translation.Plan(t, start, goal) < 0 || rotation.Plan(t, start + 3, goal + 3) < 0 ||
      gripper.Plan(t, start[6], goal[6]) < 0)
    return tklFail(TKL_CONFIGURATION);

  {
    qxoHold state(s.stateLock);
    for (int k = 0; k < 8; ++k) s.commands.cartTrackTarget[k] = goal[k];
    *s.translationGenerator = translation;
    *s.rotationGenerator = rotation;
    *s.gripperGenerator = gripper;
    ++s.commands.moveCount;
    s.flags.moving = true;
    s.flags.mode = TKR_MODE_CART_MOVE;
  }
  return MoveOutcome(*this, s, wait);
}

// ---------------------------------------------------------------- MoveTo (encoder)

int TKR::MoveTo(const int32_t enc[8], bool wait, bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (CommonChecks(s, false) < 0) return -1;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  {
    qxoHold state(s.stateLock);
    const uint8_t reg = s.flags.regMask;
    int32_t goal[8];
    for (int i = 0; i < 8; ++i) goal[i] = tkrBit(reg, i) ? enc[i] : s.published.encTargets[i];
    if (s.encoderGenerator->Plan(s.published.deviceTime, s.published.encTargets, goal) < 0)
      return tklFail(TKL_CONFIGURATION);
    for (int i = 0; i < 8; ++i) s.commands.encTrackTarget[i] = goal[i];
    ++s.commands.moveCount;
    s.flags.moving = true;
    s.flags.mode = TKR_MODE_ENC_MOVE;
  }
  return MoveOutcome(*this, s, wait);
}

int TKR::Park(bool wait) {
  ITKR &s = *impl;
  if (s.flags.inUse) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (CommonChecks(s, false) < 0) return -1;
  double park[8] = {};
  if (GetParkPose(park) < 0) return -1;
  return MoveTo(park, wait, false);
}

// ---------------------------------------------------------------- Track

int TKR::Track(const double pose[8], bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (CommonChecks(s, true) < 0) return -1;
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);

  // Entering tracking: the filters start from rest at the present pose. The
  // thread may leave the mode again (forces off puts it in force mode), so
  // this is tried once more after a tick and then given up.
  for (int attempt = 0; s.flags.mode != TKR_MODE_CART_TRACK; ++attempt) {
    if (attempt == 2) return tklFail(TKL_NOT_ENABLED);
    uint64_t seen;
    {
      qxoHold state(s.stateLock);
      double present[8];
      RegulatedPose(s, present);
      s.translationFilter->Reset(present);
      s.rotationFilter->Reset(present + 3);
      s.gripperFilter->Reset(present[6]);
      // Until the first target arrives the device tracks where it is, not
      // a target left over from an earlier move.
      for (int k = 0; k < 8; ++k) s.commands.cartTrackTarget[k] = present[k];
      s.flags.mode = TKR_MODE_CART_TRACK;
      seen = s.published.regulatedCycles;
    }
    WaitForModeTaken(*this, s, seen);
    if (CommonChecks(s, true) < 0) return -1;
  }

  Model *model = s.model.get();
  const uint8_t mask = s.flags.poseMask;
  double current[8], goal[8];
  {
    qxoHold state(s.stateLock);
    for (int k = 0; k < 8; ++k) current[k] = s.commands.cartTrackTarget[k];
  }
  // A coordinate that is not a number keeps its present target.
  for (int k = 0; k < 8; ++k)
    goal[k] = tkrBit(mask, k) ? Clamp(pose[k], model->poseMin[k], model->poseMax[k], current[k]) : 0.0;
  int32_t enc[8] = {};
  const int converted = model->CartesianToEncoder(goal, enc);
  if (converted < 0) {
    WaitForTick();
    return converted;
  }

  double t;
  {
    qxoHold state(s.stateLock);
    for (int k = 0; k < 8; ++k) s.commands.cartTrackTarget[k] = goal[k];
    t = s.published.deviceTime;
  }
  FeedCartesian(s, t, goal);
  WaitForTick();
  return converted;
}

int TKR::Track(const int32_t enc[8], bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (CommonChecks(s, true) < 0) return -1;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);

  for (int attempt = 0; s.flags.mode != TKR_MODE_ENC_TRACK; ++attempt) {
    if (attempt == 2) return tklFail(TKL_NOT_ENABLED);
    uint64_t seen;
    {
      qxoHold state(s.stateLock);
      double present[8];
      for (int i = 0; i < 8; ++i) present[i] = s.published.encTargets[i];
      s.encoderFilter->Reset(present);
      for (int i = 0; i < 8; ++i) s.commands.encTrackTarget[i] = s.published.encTargets[i];
      s.flags.mode = TKR_MODE_ENC_TRACK;
      seen = s.published.regulatedCycles;
    }
    WaitForModeTaken(*this, s, seen);
    if (CommonChecks(s, true) < 0) return -1;
  }

  Model *model = s.model.get();
  const uint8_t reg = s.flags.regMask;
  int32_t goal[8] = {};
  for (int i = 0; i < 8; ++i)
    if (tkrBit(reg, i))
      goal[i] = enc[i] < model->encMin[i] ? model->encMin[i]
                : enc[i] > model->encMax[i] ? model->encMax[i]
                                           : enc[i];
  double t;
  {
    qxoHold state(s.stateLock);
    for (int i = 0; i < 8; ++i)
      if (tkrBit(reg, i)) s.commands.encTrackTarget[i] = goal[i];
    t = s.published.deviceTime;
  }
  FeedEncoders(s, t, goal);
  WaitForTick();
  return 0;
}

// ---------------------------------------------------------------- filtering

int TKR::EnableFilter(bool on) {
  ITKR &s = *impl;
  if (!Regulating(s)) return tklFail(TKL_NOT_ENABLED);
  if (!on) {
    s.flags.filtering = false;
    return 0;
  }
  double pose[8], t;
  int32_t enc[8];
  {
    qxoHold state(s.stateLock);
    RegulatedPose(s, pose);
    for (int i = 0; i < 8; ++i) enc[i] = s.published.encTargets[i];
    t = s.published.deviceTime;
  }
  if (s.flags.filtering) {
    // Filtering goes on: the filters take the present position as their
    // target, each from where its profile is now.
    FeedEncoders(s, t, enc);
    FeedCartesian(s, t, pose);
    return 0;
  }
  // Filtering comes on again: what the filters planned before it went off
  // is stale, and tracking may have taken the set point anywhere since.
  // They start from rest at the present position, as on entering tracking,
  // before the regulation reads them.
  double counts[8];
  for (int i = 0; i < 8; ++i) counts[i] = enc[i];
  s.encoderFilter->Reset(counts);
  s.translationFilter->Reset(pose);
  s.rotationFilter->Reset(pose + 3);
  s.gripperFilter->Reset(pose[6]);
  s.flags.filtering = true;
  return 0;
}
