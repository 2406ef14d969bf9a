// Constraint regulator, constraint and joystick as a robotic device uses
// them. The regulation thread may let the constraint and the joystick go at
// the end of any cycle, so every access from another thread happens under
// the device's state lock.
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/regulation/tkrLaws.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

// Releases only what Check took: a refusal for a device in use comes before the lock, leaves
// locked_ false and gives nothing to release.
tkrLawInstall::~tkrLawInstall() {
  if (locked_) qxoLockRelease(s_.commandLock);
}

// Must run before Onto, which repeats none of these checks. A device in use is refused without
// waiting for the command lock; the later refusals return with the lock held, and the destructor
// gives it back.
int tkrLawInstall::Check(bool present) {
  if (s_.flags.inUse) return tklFail(TKL_DEVICE_IN_USE);
  qxoLockAcquire(s_.commandLock);
  locked_ = true;
  if (!s_.flags.configured) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s_.flags.running || s_.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  if (!present) return tklFail(TKL_NULL_ARGUMENT);
  return 0;
}

int tkrLawInstall::Onto(double pose[8], const double point[3], std::unique_ptr<Constraint> constraint,
                        std::unique_ptr<JoystickBase> joystick, int mode) {
  // Overwrites the caller's array in place: entries 0 to 2 take the point, 3 to 7 keep the present
  // pose.
  for (int k = 0; k < 3; ++k) pose[k] = point[k];
  // MoveTo takes the command lock again on this thread, so the install relies on that lock being
  // re-entrant. It waits for the end of the move; on failure no law object has been swapped yet,
  // and the new ones are destroyed with the parameters.
  if (r_.MoveTo(pose, true, false) < 0) return -1;
  {
    qxoHold state(s_.stateLock);
    // Has to come before the swap, after which the local pointer holds the old constraint and its
    // count.
    if (constraint) s_.constraintPID->Reset(constraint->count, s_.published.deviceTime);
    s_.constraint.swap(constraint);
    // A null joystick is swapped in too, so installing a constraint alone removes the joystick
    // that was active.
    s_.joystick.swap(joystick);
    // Set under the same lock hold as the objects, so a cycle never sees the new mode with the old
    // laws.
    s_.flags.mode = mode;
  }
  return 0;  // the replaced objects go here, outside the state lock
}

void tkrLawForce(TKR::ITKR &s, int mode, double t, const double pose[8], const double velocity[8],
                 double userForce[8], double out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = 0.0;
  if (mode == TKR_MODE_JOYSTICK && s.joystick) {
    double f[3];
    s.joystick->ComputeForce(pose, velocity, f);
    // Changes the caller's array: a user force of (1, 0, 0) with a joystick force of (0.5, 0, -2)
    // becomes (1.5, 0, -2), and that sum is what gets projected.
    for (int i = 0; i < 3; ++i) userForce[i] += f[i];
  }
  if (!s.constraint) {
    for (int i = 0; i < 3; ++i) out[i] = userForce[i];
    return;
  }
  double err[3], frame[3][3];
  s.constraint->ProjectForce(pose, userForce, out);
  s.constraint->GetError(pose, err, frame);
  // Runs on the force already projected into out, so the regulator's pull is not itself projected.
  s.constraintPID->Compute(t, err, frame, out);
}

void tkrDropLaws(TKR::ITKR &s, int mode) {
  if (mode != TKR_MODE_JOYSTICK) s.joystick.reset();
  if (mode != TKR_MODE_CONSTRAINT && mode != TKR_MODE_JOYSTICK) s.constraint.reset();
}

int tkrSetRegulatorParam(TKR::ITKR &s, int id, double value) {
  return s.constraintPID->SetParam(id, value);
}

double tkrGetRegulatorParam(TKR::ITKR &s, int id) { return s.constraintPID->GetParam(id); }

int tkrSetConstraintParam(TKR::ITKR &s, int id, double value, int index) {
  return s.constraint ? s.constraint->SetParam(id, value, index) : 0;
}

double tkrGetConstraintParam(TKR::ITKR &s, int id, int index) {
  if (!s.constraint) {
    tklSetError(TKL_NOT_ENABLED);
    return -1.0;
  }
  return s.constraint->GetParam(id, index);
}

int tkrSetJoystickParam(TKR::ITKR &s, int id, double value, int index) {
  if (!s.joystick) return 0;
  // Checked only once a joystick is there: index 3 with id 140 gives an error with a joystick and
  // 0 without one. Other ids pass their index on unchecked.
  if (id == 140 && (index < -1 || index > 2)) return tklFail(TKL_INVALID_INDEX);
  return s.joystick->SetParam(id, value, index);
}

double tkrGetJoystickParam(TKR::ITKR &s, int id, int index) {
  if (!s.joystick) {
    tklSetError(TKL_NOT_ENABLED);
    return -1.0;
  }
  if (id == 140 && (index < -1 || index > 2)) {
    tklSetError(TKL_INVALID_INDEX);
    return -1.0;
  }
  return s.joystick->GetParam(id, index);
}

int TKR::GetConstrainedPose(double out[3]) {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  double pose[8];
  if (GetPose(pose, nullptr) < 0) return -1;
  // Taken after GetPose has returned; the constraint is tested and used under one hold, since
  // regulation may drop it between two.
  qxoHold state(impl->stateLock);
  if (!impl->constraint) return tklFail(TKL_NOT_ENABLED);
  impl->constraint->GetProjection(pose, out);
  return 0;
}

int TKR::JoystickSetGain(double gain[3]) {
  qxoHold state(impl->stateLock);
  if (!impl->joystick) return tklFail(TKL_NOT_ENABLED);
  impl->joystick->SetGain(gain);
  return 0;
}

int TKR::JoystickSetTrim(double trim[3]) {
  qxoHold state(impl->stateLock);
  if (!impl->joystick) return tklFail(TKL_NOT_ENABLED);
  impl->joystick->SetTrim(trim);
  return 0;
}

int TKR::GetJoystick(double out[3]) {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  double pose[8];
  if (GetPose(pose, nullptr) < 0) return -1;
  qxoHold state(impl->stateLock);
  if (!impl->joystick) return tklFail(TKL_NOT_ENABLED);
  // Passes on the joystick's own result, so success here is whatever it reports, not a fixed 0.
  return impl->joystick->GetJoystick(pose, out);
}
