// C interface of the haptic layer: the functions that need no expert mode
// (library and time, device information, status and buttons, position and
// orientation, mounting angles, gravity, forces, velocities, force limits)
// and the lock rules shared with the expert force and motor setters.
#include <cstring>
#include <string>

#include "haptic/core/tklError.h"
#include "haptic/core/tklTable.h"
#include "haptic/core/tklcRules.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

// The three release bits together make 0x2A00. A set bit means that lock is released, so a cleared
// bit holds the base; tklForceLockRule compares against the whole value, while tklMotorLockRule
// tests the bits one at a time.
constexpr uint32_t kLocksReleased = 0x200 | 0x800 | 0x2000;
// The polarity is the reverse of the release bits above: here a set bit means the lock holds, so
// the matching torque or motor channel is suppressed.
constexpr uint32_t kMotorisedLockBit = 0x8;
// Sentinel that the angle and mass getters return in place of a value. It is compared exactly, so
// it has to be tested before any sign change or unit conversion.
constexpr double kNoAngle = -1e10;

// These predicates are handed to ReadVelocity, which calls them on the resolved device before it
// reads anything.
bool Base(TKL *d) { return d->HasBase(); }
bool Wrist(TKL *d) { return d->HasWrist(); }
bool Gripper(TKL *d) { return d->HasGripper(); }

// Copies a text with its terminating zero into a caller's buffer: error 21,
// buffer untouched, when it does not fit.
int CopyText(const std::string &text, char *buffer, size_t size) {
  // The extra byte is the terminating zero: a text of five characters needs a size of at least 6,
  // and a size of 5 is refused.
  if (size < text.size() + 1) return tklFail(TKL_INVALID);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// Sends a force vector after the force lock rule.
int SendForce(TKL *d, double *v, uint8_t mask) {
  // A failed button read does not stop the send. The rule has by then zeroed the entries it could
  // not confirm, so the reduced vector still goes out and the error is kept for the result. It is
  // fetched at once, before SetOpFrc can replace it. Entry 5 is the torque that the motorised lock
  // holds in this vector.
  int readError = 0;
  if (tklForceLockRule(d, v, 5) < 0) readError = tklErrorGetLast();
  return tklAfterLockRule(d->SetOpFrc(v, mask), readError);
}

// The operational vector: position 0-2, wrist angles 3-5, gripper gap 6.
int ReadOp(signed char ID, double *v) {
  // The -2 is private to this file: it tells callers that no device was resolved, so they return
  // -1 and leave the outputs alone. After a failed read they still store the vector, which they
  // zeroed beforehand.
  TKL *d = tklResolve(ID);
  if (!d) return -2;
  return tklOk(d->GetOpPos(v, nullptr, nullptr));
}

// Velocity vector entry `first` .. first + n - 1 after one encoder read, for
// a device with the mechanism `has` asks for. Outputs are zeroed when the
// mechanism is missing.
template <class Has>
int ReadVelocity(signed char ID, Has has, int first, int n, double *out[]) {
  // There are three ways to fail, with different effects on the outputs: an unresolved ID or a
  // failed encoder read leaves them untouched, a missing mechanism zeroes them, and a failed
  // GetVel still stores whatever v holds.
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  if (!has(d)) {
    for (int i = 0; i < n; ++i) tklPut(out[i], 0.0);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  // The counts are not used here. The read comes first so that GetVel works after a new sample;
  // callers therefore need no separate encoder read.
  int32_t enc[8];
  if (d->GetEnc(enc, nullptr, false) < 0) return -1;
  double v[8] = {};
  int r = d->GetVel(v);
  for (int i = 0; i < n; ++i) tklPut(out[i], v[first + i]);
  return tklOk(r);
}

// Divides the gripper's linear velocity, entry 6, by the gripper radius. With v = 0.1 and a radius
// of 0.05 the result is 2 rad/s; a radius of 0 gives 0 instead of a division by zero.
int GripperAngularVelocity(signed char ID, double *w) {
  double v = 0.0;
  double *out[] = {&v};
  int r = ReadVelocity(ID, Gripper, 6, 1, out);
  // Separates an unresolved ID, where w stays untouched, from other failures such as a missing
  // gripper, where w is still written.
  if (r < 0 && !tklResolve(ID)) return -1;
  TKL *d = tklResolve(ID);
  // The device is looked up again after the read, so it may be gone by now; the radius then counts
  // as 0 and w receives 0.
  double radius = d ? d->GetGripperRadius() : 0.0;
  tklPut(w, radius != 0.0 ? v / radius : 0.0);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- lock rules

int tklForceLockRule(TKL *d, double *v, int lockedTorque) {
  // Edits v in place. Entries 0-2 depend on the three release bits and v[lockedTorque] on the
  // motorised lock. The caller chooses that index because it differs by vector: 5 for operational
  // torques, 3 for wrist joint torques. When the buttons cannot be read, the affected entries are
  // zeroed as if the locks held.
  int readError = 0;
  const bool motorised = d->HasActiveLocks();
  // Without a lock on channels 0-2 the release bits are not consulted and the base forces pass
  // unchanged.
  if (d->GetLockMask() & 0x07) {
    uint32_t word = 0;
    if (d->GetRawButtons(&word, false) < 0) {
      readError = tklErrorGetLast();
      v[0] = v[1] = v[2] = 0.0;
      // The early return skips the motorised check below, so its torque has to be cleared here
      // too.
      if (motorised) v[lockedTorque] = 0.0;
      return tklFail(readError);
    }
    // All three bits are needed. A word of 0x0A00 lacks 0x2000, so the whole base force is
    // dropped, not just one component; tklMotorLockRule is finer and drops single channels.
    if ((word & kLocksReleased) != kLocksReleased) v[0] = v[1] = v[2] = 0.0;
  }
  // Checked apart from the base locks, because a device may have the motorised lock while its lock
  // mask has none of the three low bits set.
  if (motorised) {
    uint32_t word = 0;
    if (d->GetRawButtons(&word, false) < 0) {
      readError = tklErrorGetLast();
      // Only the torque is cleared on this failure; the base entries keep what the first check
      // decided.
      v[lockedTorque] = 0.0;
      return tklFail(readError);
    }
    if (word & kMotorisedLockBit) v[lockedTorque] = 0.0;
  }
  return 0;
}

// Returns the given mask without the channels that a lock holds; bits 4-7 are never removed.
// *readError is written only when a button read fails, so callers set it to 0 first. Example: mask
// 0x07 with word 0x2200 lacks 0x800, so channel 1 drops out and 0x05 is returned.
uint8_t tklMotorLockRule(TKL *d, uint8_t mask, int *readError) {
  uint8_t keep = 0xFF;
  if (d->GetLockMask() & 0x07) {
    uint32_t word = 0;
    if (d->GetRawButtons(&word, false) < 0) {
      *readError = tklErrorGetLast();
      // With no button word, channels 0-2 count as locked, and channel 3 as well when the locks
      // are motorised. A mask of 0x3F then becomes 0x30, or 0x38 without motorised locks.
      keep &= static_cast<uint8_t>(~0x07);
      if (d->HasActiveLocks()) keep &= static_cast<uint8_t>(~0x08);
      return mask & keep;
    }
    // The order matters: entry i is the release bit of motor channel i.
    const uint32_t released[3] = {0x200, 0x800, 0x2000};
    for (int i = 0; i < 3; ++i)
      if (!(word & released[i])) keep &= static_cast<uint8_t>(~(1u << i));
  }
  // Channel 3 is the first wrist motor, which matches entry 3 of the joint torque vector in
  // tklForceLockRule.
  if (d->HasActiveLocks()) {
    uint32_t word = 0;
    if (d->GetRawButtons(&word, false) < 0) {
      *readError = tklErrorGetLast();
      // A failure at this point costs channel 3 alone; the decision already made for channels 0-2
      // stands.
      keep &= static_cast<uint8_t>(~0x08);
    } else if (word & kMotorisedLockBit) {
      keep &= static_cast<uint8_t>(~0x08);
    }
  }
  return mask & keep;
}

// Sends zero on all eight entries and then engages the brakes; the brakes call is reached only
// after the zero vector was accepted. No lock rule is needed, since zero is what a held entry
// would get anyway.
int tklStopDevice(TKL *d) {
  double zero[8];
  // SetOpFrc gets a local copy, so the shared constant NullFrc is not handed out as a writable
  // vector.
  std::memcpy(zero, NullFrc, sizeof zero);
  if (d->SetOpFrc(zero, 0xFF) < 0) return -1;
  return d->SetBrakes(1);
}

// ---------------------------------------------------------------- test functions

int tklTestLocks(bool engage, signed char ID) {
  // Works on a simulated device only. The last error from before the call is put back when the ID
  // does not resolve, so probing for a device leaves no trace in the error state.
  const int saved = tklErrorGetLast();
  TKL *d = tklResolve(ID);
  if (!d) {
    tklSetError(saved);
    return -1;
  }
  // GetHandle gives an untyped pointer, and dynamic_cast cannot start from void, hence the step
  // through tklCom. Any other transport, or a null handle, yields null and the function returns
  // -1.
  auto *sim = dynamic_cast<tklComSimul *>(static_cast<tklCom *>(d->GetHandle(4)));
  if (!sim) return -1;
  if (sim->SetLocks(engage ? 0xFF : 0, true) < 0) return -1;
  int32_t status[17];
  if (d->GetStatus(status, false) < 0) return -1;
  // Success means the change was read back: status entry 15 has to be 1 after engaging and 0 after
  // releasing.
  return status[15] == (engage ? 1 : 0) ? 0 : -1;
}

extern "C" {

// ---------------------------------------------------------------- library, time, console, threads

void tklGetSDKVersion(int *major, int *minor, int *release, int *revision) {
  TKL::GetVersion(major, minor, release, revision);
}

const char *tklGetSDKVersionStr(void) { return TKL::GetVersionStr(false); }

// Microseconds with the fraction cut off: 1.5 s gives 1500000. Zero and negative times return 0,
// because converting a negative double to an unsigned integer is undefined in C++.
uint64_t tklGetSystemCounter(void) {
  double us = qxoGetTimeMonotonic() * 1000000.0;
  return us > 0.0 ? static_cast<uint64_t>(us) : 0;
}

// Seconds from the same clock as tklGetSystemCounter, so the two can be compared after scaling.
double tklGetTime(void) { return qxoGetTimeMonotonic(); }

void tklSleep(double seconds) { qxoSleepMonotonic(seconds); }

bool tklKbHit(void) { return qxoKbHit(); }

int tklKbGet(void) { return qxoKbGet(); }

// The handle is allocated before the routine is checked, so each later exit has to delete it.
int tklStartThread(void *(*routine)(void *), void *argument, int priority) {
  void *thread = qxoThreadNew();
  if (!thread) return tklFail(TKL_OUT_OF_MEMORY);
  // The null test comes first and short-circuits, so a null routine never reaches qxoThreadCreate;
  // the error below is then chosen by which of the two conditions failed.
  if (!routine || qxoThreadCreate(routine, argument, thread) != 0) {
    qxoThreadDelete(thread);
    return tklFail(routine ? TKL_ERROR : TKL_NULL_ARGUMENT);
  }
  // Priority 1 is high and 2 is low; any other value, such as 0 or 7, selects the default.
  int p = priority == 1   ? QXO_THREAD_PRIORITY_HIGH
          : priority == 2 ? QXO_THREAD_PRIORITY_LOW
                          : QXO_THREAD_PRIORITY_DEFAULT;
  // A refused real-time priority leaves the thread at its own.
  qxoThreadSetPriority(thread, p);
  // The thread is detached: freeing its handle lets it run on.
  qxoThreadDelete(thread);
  return 0;
}

// ---------------------------------------------------------------- device information

int tklGetSystemType(signed char ID) {
  // The pattern used throughout: tklResolve turns the ID into a device, and a null result ends the
  // call with -1 before any device method runs.
  TKL *d = tklResolve(ID);
  return d ? d->GetSystemType(false) : -1;
}

int tklGetSystemRev(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetSystemRev() : -1;
}

// Returns null for an unresolved ID, so callers test the pointer before using it as a text.
const char *tklGetSystemName(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetSystemName().c_str() : nullptr;
}

int tklGetSerialNumber(uint16_t *serial, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // A negative number leaves the caller's variable untouched. Zero is stored and then reported as
  // a configuration error, so the result has to be checked even when a value arrived.
  int s = d->GetSerialNumber();
  // The number comes from controller memory or a file: a negative one is
  // a damaged configuration, not a serial.
  if (s < 0) return tklFail(TKL_CONFIGURATION);
  tklPut(serial, s);
  if (s == 0) return tklFail(TKL_CONFIGURATION);
  return 0;
}

int tklGetVersion(double *version, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // GetFwVersion also delivers a revision, which is dropped here. The caller's variable changes
  // only when the read succeeds.
  double v = 0.0;
  int revision = 0;
  int r = d->GetFwVersion(&v, &revision);
  if (r >= 0) tklPut(version, v);
  return tklOk(r);
}

int tklGetVersionStr(char *buffer, size_t size, signed char ID) {
  // The buffer is checked before the ID, so a null buffer is the error reported even when the ID
  // is bad as well.
  if (!buffer) return tklFail(TKL_NULL_ARGUMENT);
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  return CopyText(d->GetFwVersionStr(), buffer, size);
}

int tklGetComponentVersionStr(uint32_t component, char *buffer, size_t size, signed char ID) {
  if (!buffer) return tklFail(TKL_NULL_ARGUMENT);
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // The text is gathered in a string first, so neither a failed read nor a short buffer leaves a
  // partial text with the caller.
  std::string text;
  if (d->GetComponentVersion(component, false, &text) < 0) return -1;
  return CopyText(text, buffer, size);
}

// This and the tklHas functions below return false both for a missing feature and for an
// unresolved ID; the result alone cannot tell the two apart.
bool tklIsLeftHanded(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->IsLeftHanded();
}

bool tklHasBase(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->HasBase();
}

bool tklHasWrist(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->HasWrist();
}

bool tklHasActiveWrist(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->HasActiveWrist();
}

bool tklHasGripper(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->HasGripper();
}

bool tklHasActiveGripper(signed char ID) {
  TKL *d = tklResolve(ID);
  return d && d->HasActiveGripper();
}

double tklGetComFreq(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetComFreq() : -1.0;
}

int tklGetComMode(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetComMode() : -1;
}

// Accepted only when the present type is 81 or 82 and the requested type is neither. With 81
// present, a request for 82 is refused, as is any request while another type is present.
int tklControllerSetDevice(int type, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  const int present = d->GetSystemType(false);
  const bool bare = present == 81 || present == 82;
  if (!bare || type == 81 || type == 82) return tklFail(TKL_INVALID);
  return d->ControllerSetDevice(type);
}

int tklCheckControllerMemory(signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  unsigned int status = 0;
  if (d->GetRawStatus(&status) < 0) return -1;
  // When this status bit is set, the verdict is already in the status word: the second bit
  // decides, and the device is neither stopped nor asked for checksums.
  if (status & 0x40000000u) return (status & 0x1000000u) ? tklFail(TKL_CONFIGURATION) : 0;
  // Computing the checksums has a side effect for the caller: forces are zeroed and the brakes
  // engaged first, and nothing here undoes that afterwards.
  if (tklStopDevice(d) < 0) return -1;
  // Only the low 16 bits count, and they must be zero: 0x30000 passes, 0x30001 fails. A result of
  // -1 has all those bits set and so fails too.
  if (d->ComputeFwChecksum() & 0xFFFF) return tklFail(TKL_ERROR);
  if (d->ComputeConfigChecksum() & 0xFFFF) return tklFail(TKL_CONFIGURATION);
  return 0;
}

// ---------------------------------------------------------------- status, buttons, control

int tklGetStatus(int status[TKL_STATUS_SIZE], signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? tklOk(d->GetStatus(status, false)) : -1;
}

int tklGetButton(int index, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // From the raw word: a word with its top bit set must not read as a
  // failure. Indices outside 0-15 ask for any pressed bit.
  uint32_t word = 0;
  if (d->GetRawButtons(&word, false) < 0) return -1;
  // With word 0x5, index 2 keeps 0x4 and returns 1, while index 1 keeps nothing and returns 0. The
  // lock rules take their bits from this same word, so an index outside 0-15 also reacts to lock
  // bits.
  if (index >= 0 && index <= 15) word &= 1u << index;
  return word != 0 ? 1 : 0;
}

// A failed read returns 0, the same as no bit set; tklGetButton returns -1 in that case.
uint32_t tklGetButtonMask(signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return 0;
  uint32_t word = 0;
  return d->GetRawButtons(&word, false) < 0 ? 0 : word;
}

int tklSetOutput(uint32_t output, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetOutput(output) : -1;
}

int tklReset(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->Reset() : -1;
}

int tklResetWrist(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->ResetWrist() : -1;
}

int tklWaitForReset(int timeoutMs, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->WaitForReset(timeoutMs) : -1;
}

// Any nonzero value presses the button, unlike the enable calls below, which accept exactly 1.
int tklEmulateButton(unsigned char on, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->EmulateButton(on != 0) : -1;
}

// Only 1 enables; every other value, 2 included, disables the forces.
int tklEnableForce(unsigned char on, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetFrcEnabled(on == 1) : -1;
}

int tklEnableGripperForce(unsigned char on, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetGripperFrcEnabled(on == 1) : -1;
}

int tklSetBrakes(int on, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetBrakes(on) : -1;
}

int tklStop(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? tklStopDevice(d) : -1;
}

int tklSetVibration(double frequency, double amplitude, int profile, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetVibration(frequency, amplitude, profile) : -1;
}

// ---------------------------------------------------------------- position and orientation

int tklGetPosition(double *px, double *py, double *pz, signed char ID) {
  // Starts at zero because the outputs are written even when the read fails.
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  tklPut(px, v[0]);
  tklPut(py, v[1]);
  tklPut(pz, v[2]);
  return r;
}

int tklGetOrientationRad(double *oa, double *ob, double *og, signed char ID) {
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  tklPut(oa, v[3]);
  tklPut(ob, v[4]);
  tklPut(og, v[5]);
  return r;
}

int tklGetOrientationDeg(double *oa, double *ob, double *og, signed char ID) {
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  // Values are scaled only after a successful read: 0.5 rad becomes about 28.65 degrees.
  const double k = r < 0 ? 1.0 : tklRadToDeg;
  tklPut(oa, v[3] * k);
  tklPut(ob, v[4] * k);
  tklPut(og, v[5] * k);
  return r;
}

int tklGetPositionAndOrientationRad(double *px, double *py, double *pz, double *oa, double *ob, double *og,
                                    signed char ID) {
  // One read fills all six outputs, so position and angles belong to the same sample; two separate
  // calls would not guarantee that.
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  double *out[6] = {px, py, pz, oa, ob, og};
  for (int i = 0; i < 6; ++i) tklPut(out[i], v[i]);
  return r;
}

int tklGetPositionAndOrientationDeg(double *px, double *py, double *pz, double *oa, double *ob, double *og,
                                    signed char ID) {
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  const double k = r < 0 ? 1.0 : tklRadToDeg;
  double *out[6] = {px, py, pz, oa, ob, og};
  // The first three entries are lengths and stay as they are; only the angles are converted.
  for (int i = 0; i < 6; ++i) tklPut(out[i], i < 3 ? v[i] : v[i] * k);
  return r;
}

int tklGetPositionAndOrientationFrame(double *px, double *py, double *pz, double matrix[3][3], signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {};
  // The matrix goes straight to the device and may be the caller's only sign of a partial result,
  // whereas the position passes through v.
  int r = tklOk(d->GetOpPos(v, matrix, nullptr));
  tklPut(px, v[0]);
  tklPut(py, v[1]);
  tklPut(pz, v[2]);
  return r;
}

int tklGetOrientationFrame(double matrix[3][3], signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  return tklOk(d->GetOpPos(nullptr, matrix, nullptr));
}

int tklGetGripperGap(double *gap, signed char ID) {
  double v[8] = {};
  int r = ReadOp(ID, v);
  if (r == -2) return -1;
  tklPut(gap, v[6]);
  return r;
}

int tklGetGripperAngleRad(double *angle, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double q[8] = {};
  // Mask 0x40 is bit 6, so just the gripper joint is asked for.
  int r = tklOk(d->GetJointAng(q, 0x40, nullptr));
  tklPut(angle, q[6]);
  return r;
}

int tklGetGripperAngleDeg(double *angle, signed char ID) {
  double a = 0.0;
  int r = tklGetGripperAngleRad(&a, ID);
  if (r < 0 && !tklResolve(ID)) return -1;
  tklPut(angle, r < 0 ? a : a * tklRadToDeg);
  return r;
}

int tklGetGripperThumbPos(double *px, double *py, double *pz, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {};
  int r = tklOk(d->GetThumb(v, nullptr));
  tklPut(px, v[0]);
  tklPut(py, v[1]);
  tklPut(pz, v[2]);
  return r;
}

int tklGetGripperFingerPos(double *px, double *py, double *pz, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {};
  int r = tklOk(d->GetFinger(v, nullptr));
  tklPut(px, v[0]);
  tklPut(py, v[1]);
  tklPut(pz, v[2]);
  return r;
}

// ---------------------------------------------------------------- mounting angles

int tklGetDeviceAngleRad(double *angle, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // The device keeps this angle with the opposite sign; the setter negates too, so setting 0.3
  // stores -0.3 and reads back as 0.3. The sentinel is tested before the negation, which would
  // turn it into 1e10. On failure the output stays untouched.
  double a = d->GetBaseAngleY();
  if (a == kNoAngle) return -1;
  tklPut(angle, -a);
  return 0;
}

int tklGetDeviceAngleDeg(double *angle, signed char ID) {
  double a = 0.0;
  if (tklGetDeviceAngleRad(&a, ID) < 0) return -1;
  tklPut(angle, a * tklRadToDeg);
  return 0;
}

int tklSetDeviceAngleRad(double angle, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetBaseAngleY(-angle) : -1;
}

int tklSetDeviceAngleDeg(double angle, signed char ID) { return tklSetDeviceAngleRad(angle * tklDegToRad, ID); }

namespace {
// Shared by the X and Z getters, which pass the device method to call. Neither axis changes sign,
// unlike the Y angle above.
int GetBaseAngle(double (TKL::*get)(), double *angle, signed char ID, double scale) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double a = (d->*get)();
  if (a == kNoAngle) {
    // The sentinel is stored unscaled, so the radian and degree versions both deliver -1e10 on
    // failure.
    tklPut(angle, a);
    return -1;
  }
  tklPut(angle, a * scale);
  return 0;
}
}  // namespace

int tklGetBaseAngleXRad(double *angle, signed char ID) { return GetBaseAngle(&TKL::GetBaseAngleX, angle, ID, 1.0); }
int tklGetBaseAngleXDeg(double *angle, signed char ID) {
  return GetBaseAngle(&TKL::GetBaseAngleX, angle, ID, tklRadToDeg);
}
int tklGetBaseAngleZRad(double *angle, signed char ID) { return GetBaseAngle(&TKL::GetBaseAngleZ, angle, ID, 1.0); }
int tklGetBaseAngleZDeg(double *angle, signed char ID) {
  return GetBaseAngle(&TKL::GetBaseAngleZ, angle, ID, tklRadToDeg);
}

int tklSetBaseAngleXRad(double angle, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetBaseAngleX(angle) : -1;
}
int tklSetBaseAngleXDeg(double angle, signed char ID) { return tklSetBaseAngleXRad(angle * tklDegToRad, ID); }
int tklSetBaseAngleZRad(double angle, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetBaseAngleZ(angle) : -1;
}
int tklSetBaseAngleZDeg(double angle, signed char ID) { return tklSetBaseAngleZRad(angle * tklDegToRad, ID); }

// ---------------------------------------------------------------- gravity and mass

int tklSetStandardGravity(double g, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetStandardGravity(g) : -1;
}

int tklSetGravityCompensation(int on, signed char ID) {
  TKL *d = tklResolve(ID);
  // Only the value 1 switches compensation on; any other value switches it off.
  return d ? d->SetGravity(on == 1, 0.25) : -1;
}

int tklSetEffectorMass(double mass, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetEffectorMass(mass) : -1;
}

int tklGetEffectorMass(double *mass, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double m = d->GetEffectorMass();
  // The mass getter uses the same sentinel as the angles; the caller's variable is left alone in
  // that case.
  if (m == kNoAngle) return -1;
  tklPut(mass, m);
  return 0;
}

// ---------------------------------------------------------------- forces

int tklSetForce(double fx, double fy, double fz, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // The vector needs all eight entries although only three are sent, because the lock rule may
  // write entry 5.
  double v[8] = {fx, fy, fz, 0, 0, 0, 0, 0};
  return SendForce(d, v, 0x07);
}

int tklSetForceAndTorque(double fx, double fy, double fz, double tx, double ty, double tz, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {fx, fy, fz, tx, ty, tz, 0, 0};
  return SendForce(d, v, 0x3F);
}

int tklSetForceAndTorqueAndGripperForce(double fx, double fy, double fz, double tx, double ty, double tz, double fg,
                                        signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {fx, fy, fz, tx, ty, tz, fg, 0};
  return SendForce(d, v, 0x7F);
}

int tklSetForceAndGripperForce(double fx, double fy, double fz, double fg, signed char ID) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  // Mask 0x7F includes entries 3-5, so this call commands zero wrist torques, whereas tklSetForce
  // leaves them out of its mask.
  double v[8] = {fx, fy, fz, 0, 0, 0, fg, 0};
  return SendForce(d, v, 0x7F);
}

namespace {
// Copies the first n entries of one force read; n must not exceed 8, the length of v, or the
// number of pointers in out.
int GetForces(signed char ID, double *out[], int n) {
  TKL *d = tklResolve(ID);
  if (!d) return -1;
  double v[8] = {};
  int r = tklOk(d->GetOpFrc(v));
  for (int i = 0; i < n; ++i) tklPut(out[i], v[i]);
  return r;
}
}  // namespace

int tklGetForce(double *fx, double *fy, double *fz, signed char ID) {
  double *out[] = {fx, fy, fz};
  return GetForces(ID, out, 3);
}

int tklGetForceAndTorque(double *fx, double *fy, double *fz, double *tx, double *ty, double *tz, signed char ID) {
  double *out[] = {fx, fy, fz, tx, ty, tz};
  return GetForces(ID, out, 6);
}

int tklGetForceAndTorqueAndGripperForce(double *fx, double *fy, double *fz, double *tx, double *ty, double *tz,
                                        double *fg, signed char ID) {
  double *out[] = {fx, fy, fz, tx, ty, tz, fg};
  return GetForces(ID, out, 7);
}

// ---------------------------------------------------------------- velocities

int tklConfigLinearVelocity(int windowMs, int mode, signed char ID) {
  TKL *d = tklResolve(ID);
  // Milliseconds to seconds, with 1000.0 keeping the division in floating point: 20 becomes 0.02,
  // where integer division would give 0.
  return d ? d->ConfigTranVel(windowMs / 1000.0, mode) : -1;
}

int tklConfigAngularVelocity(int windowMs, int mode, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->ConfigRotaVel(windowMs / 1000.0, mode) : -1;
}

int tklConfigGripperVelocity(int windowMs, int mode, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->ConfigGripVel(windowMs / 1000.0, mode) : -1;
}

int tklGetLinearVelocity(double *vx, double *vy, double *vz, signed char ID) {
  double *out[] = {vx, vy, vz};
  return ReadVelocity(ID, Base, 0, 3, out);
}

int tklGetAngularVelocityRad(double *wx, double *wy, double *wz, signed char ID) {
  double *out[] = {wx, wy, wz};
  return ReadVelocity(ID, Wrist, 3, 3, out);
}

int tklGetAngularVelocityDeg(double *wx, double *wy, double *wz, signed char ID) {
  double w[3] = {};
  double *out[] = {&w[0], &w[1], &w[2]};
  int r = ReadVelocity(ID, Wrist, 3, 3, out);
  // With an unresolved ID the outputs stay untouched; a device without a wrist still gets zeros
  // along with the error.
  if (r < 0 && !tklResolve(ID)) return -1;
  const double k = r < 0 ? 1.0 : tklRadToDeg;
  tklPut(wx, w[0] * k);
  tklPut(wy, w[1] * k);
  tklPut(wz, w[2] * k);
  return r;
}

int tklGetGripperLinearVelocity(double *v, signed char ID) {
  double *out[] = {v};
  return ReadVelocity(ID, Gripper, 6, 1, out);
}

int tklGetGripperAngularVelocityRad(double *w, signed char ID) { return GripperAngularVelocity(ID, w); }

int tklGetGripperAngularVelocityDeg(double *w, signed char ID) {
  double a = 0.0;
  int r = GripperAngularVelocity(ID, &a);
  if (r < 0 && !tklResolve(ID)) return -1;
  // The value is converted only when the read succeeded; otherwise it is stored as
  // GripperAngularVelocity left it.
  tklPut(w, r < 0 ? a : a * tklRadToDeg);
  return r;
}

// ---------------------------------------------------------------- force limits

int tklSetMaxForce(double limit, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetMaxFrc(limit) : -1;
}

int tklSetMaxTorque(double limit, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetMaxTrq(limit) : -1;
}

int tklSetMaxGripperForce(double limit, signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->SetMaxGripFrc(limit) : -1;
}

double tklGetMaxForce(signed char ID) {
  TKL *d = tklResolve(ID);
  // Failure is -1.0 here, since the limit itself is the return value.
  return d ? d->GetMaxFrc() : -1.0;
}

double tklGetMaxTorque(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetMaxTrq() : -1.0;
}

double tklGetMaxGripperForce(signed char ID) {
  TKL *d = tklResolve(ID);
  return d ? d->GetMaxGripFrc() : -1.0;
}

}  // extern "C"
