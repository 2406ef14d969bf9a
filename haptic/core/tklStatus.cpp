// Device operations on the controller's state: the status vector, buttons
// and button emulation, the mechanical locks, encoder presets, the
// persistent word, axis checks, reset and the small controller services.
#include <cmath>
#include <limits>

#include "foundation/qxoHold.h"
#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/transports/tklCom.h"
#include "qxosa.h"
#include "tkl.h"

// Most calls here check that a transport exists and then pass the request to it, reporting failure
// as a negative result with the last error set. The lock functions combine the device type,
// parameter 93 and the button word, while the status vector merges controller bits with state kept
// on the host. SetLocks reads that vector before and after pulsing the lock motor, so its decoding
// decides whether a lock command succeeds. While communication is asynchronous, the status vector
// and button reads are switched to cached values.
const uint16_t LockOn[8] = {0x100, 0x400, 0x1000, 0, 0, 0, 0, 0};
const uint16_t LockOff[8] = {0x200, 0x800, 0x2000, 0, 0, 0, 0, 0};

namespace {

// Covers bits 8 to 13. The two patterns below split it: 0x2A00 is bits 9, 11 and 13, 0x1500 is
// bits 8, 10 and 12.
constexpr uint32_t LockBits = 0x3F00;
constexpr uint32_t AllReleased = 0x2A00;
constexpr uint32_t AllEngaged = 0x1500;
constexpr uint32_t ActiveLockBit = 0x8;

using Hold = qxoHold;

// Writes one command on the lock motor's channel alone (through the usable
// limits when they are in force). The pending mask is left alone.
int WriteLockChannel(TKL::ITKL &d, int channel, uint16_t command) {
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  const uint8_t mask = static_cast<uint8_t>(1u << channel);
  uint16_t src[8] = {};
  src[channel] = command;
  // Stored first and then copied back, so the value sent is the one the device state holds after
  // any limiting, not the raw command. The zeros in src are fillers outside the mask.
  if (tklStoreMot(d, src, mask) < 0) return -1;
  uint16_t out[8];
  tklCopyMot(d, out);
  return d.Com->SetMot(out, mask) < 0 ? -1 : 0;
}

}  // namespace

// ======================================================================
// Shared pieces

int tklLockMask(const TKL::ITKL &d) {
  // Types without locks get 0 without reading the parameter, which makes tklHasLocks false for
  // them.
  return tklDeviceType::HasLocks(d.SystemType) ? tklParamInt(d, 93) : 0;
}

bool tklHasLocks(const TKL::ITKL &d) { return (tklLockMask(d) & 0xFF) != 0; }

bool tklHasActiveLocks(const TKL::ITKL &d) { return tklDeviceType::HasMotorisedLocks(d.SystemType); }

int tklLockChannel(const TKL::ITKL &d) { return tklDeviceType::GetLockChannel(d.SystemType); }

int tklGetStatusVector(TKL::ITKL &d, int32_t *v, bool cached) {
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  // Cleared before the reads, so a failed read leaves 17 zeros; the two refusals above leave the
  // caller's array untouched.
  for (int i = 0; i < 17; ++i) v[i] = 0;
  uint32_t s = 0, b = 0;
  if (d.Com->GetStatus(&s, cached || d.ComAsync) < 0) return -1;
  if (d.Com->GetButtons(&b, cached || d.ComAsync) < 0) return -1;
  v[0] = v[1] = v[2] = 1;
  // Bit 2 is inverted: the entry is 1 while the bit is clear.
  v[3] = (s & 0x4u) ? 0 : 1;
  v[4] = (s >> 3) & 1u;
  v[5] = s & 1u;
  v[6] = (s >> 1) & 1u;
  v[7] = ((s & 1u) && d.Wrist && d.Wrist->Active) ? 1 : 0;
  v[8] = (s >> 6) & 1u;
  v[9] = static_cast<int32_t>((s >> 24) & 0xFu);
  v[10] = d.GravityOn ? 1 : 0;
  v[11] = d.Com->TimeGuardEnabled() ? 1 : 0;
  // Needs bits 6 and 7 together; 0x40 alone sets v[8] but leaves this 0.
  v[12] = (s & 0xC0u) == 0xC0u ? 1 : 0;
  v[13] = (d.Redundant && (s & 0x80000000u)) ? 1 : 0;
  v[14] = static_cast<int32_t>((s >> 16) & 0xFu);
  if (!tklHasLocks(d)) {
    v[15] = -1;
  } else if (tklHasActiveLocks(d)) {
    v[15] = (b & ActiveLockBit) ? 1 : 0;
  } else {
    // The pattern must match exactly. A mixture such as 0x2900 fits neither constant and gives -1,
    // the same value as a device without locks.
    const uint32_t pattern = b & LockBits;
    v[15] = pattern == AllReleased ? 0 : pattern == AllEngaged ? 1 : -1;
  }
  v[16] = d.CheckedAxes & 0x7F;
  return 0;
}

int tklPreset(TKL::ITKL &d, int32_t *enc, uint8_t mask) {
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  if (d.Redundant) {
    int32_t mapped[3];
    // Mapped into a scratch array first, so a failure on a later axis leaves the caller's counts
    // unchanged.
    for (int i = 0; i < 3; ++i)
      if (tklRedundantMap(d, i, enc[i], &mapped[i]) < 0) return -1;
    for (int i = 0; i < 3; ++i) enc[3 + i] = mapped[i];
  }
  {
    // The estimators' history no longer matches the counts.
    Hold h(d.Lock);
    // ComCallback updates these estimators under the same lock. The hold ends before the transport
    // is called, because the device lock is taken after the transport's, not before it.
    d.EncVelEstimator.Reset();
    d.BaseVelEstimator.Reset();
    d.WristVelEstimator.Reset();
    d.GripVelEstimator.Reset();
  }
  // Any preset makes the verified initialisation void.
  d.Com->SetPersistent(0, 1);
  // Only this result is returned; a failure to clear the persistent bit does not stop the preset.
  return d.Com->Preset(enc, mask);
}

// ======================================================================
// Status and buttons

int TKL::GetStatus(int32_t *status, bool cached) { return tklGetStatusVector(*Impl, status, cached); }

int TKL::GetButton(int index, bool cached) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  uint32_t b = 0;
  if (Impl->Com->GetButtons(&b, cached || Impl->ComAsync) < 0) return -1;
  // Returns the masked bit, not 1: a pressed button 3 gives 8, so test for nonzero. An index
  // outside 0 to 15 yields the whole word.
  if (index >= 0 && index <= 15) return static_cast<int>(b & (1u << index));
  return static_cast<int>(b);
}

int TKL::GetRawButtons(uint32_t *buttons, bool cached) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!buttons) return tklFail(TKL_NULL_ARGUMENT);
  return Impl->Com->GetButtons(buttons, cached || Impl->ComAsync);
}

int TKL::EmulateButton(bool on) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (Impl->Gripper) return Impl->Com->EmulateButton(on ? 1 : 0);
  // Without a gripper, switching off succeeds as a no-op and only switching on is refused.
  return on ? tklFail(TKL_NOT_AVAILABLE) : 0;
}

// ======================================================================
// Locks

bool TKL::IsLocked() {
  ITKL &d = *Impl;
  if (!d.Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return false;
  }
  const bool active = tklHasActiveLocks(d);
  if (!active && !tklHasLocks(d)) return false;
  uint32_t b = 0;
  if (d.Com->GetButtons(&b, d.ComAsync) < 0) return false;
  if (active) return (b & ActiveLockBit) != 0;
  // One missing release bit is enough to count as locked: 0x2800 answers true here, though the
  // status vector reports -1 for it.
  return (b & AllReleased) != AllReleased;
}

int TKL::SetLocks(bool engage, double duration) {
  ITKL &d = *Impl;
  const int c = tklLockChannel(d);
  if (!tklHasLocks(d) || c < 0) return tklFail(TKL_NOT_AVAILABLE);
  int32_t v[17];
  if (tklGetStatusVector(d, v, false) < 0) return -1;
  const int target = engage ? 1 : 0;
  // No pulse when the locks are already there. An undetermined -1 matches neither target, so the
  // motor is driven.
  if (v[15] == target) return 0;
  // Full swing to either side of the zero command: with a zero of 2048 and a half range of 2047,
  // engaging sends 4095 and releasing 1.
  const uint16_t pulse = static_cast<uint16_t>(engage ? d.MotZero + d.MotHalfRange : d.MotZero - d.MotHalfRange);
  if (WriteLockChannel(d, c, pulse) < 0) {
    // The pulse may have gone out (a reply can fail after the command was
    // taken): never leave the lock motor driven.
    int error = tklErrorGetLast();
    // The first error was saved above because this write can fail too and replace it.
    WriteLockChannel(d, c, d.MotZero);
    return tklFail(error);
  }
  // A zero, negative or not-a-number duration skips the sleep and goes straight to the stop
  // command.
  if (duration > 0.0) qxoSleepMonotonic(duration);
  if (WriteLockChannel(d, c, d.MotZero) < 0) return -1;
  if (tklGetStatusVector(d, v, false) < 0) return -1;
  return v[15] == target ? 0 : tklFail(TKL_DEVICE_NOT_READY);
}

// ======================================================================
// Presets, persistent word and axis checks

int TKL::Preset(uint8_t index, int32_t value) {
  if (index > 7) return tklFail(TKL_INVALID_INDEX);
  int32_t enc[8] = {};
  enc[index] = value;
  return tklPreset(*Impl, enc, static_cast<uint8_t>(1u << index));
}

bool TKL::HasPersistent() {
  if (!Impl->Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return false;
  }
  return Impl->Com->HasPersistent();
}

int TKL::SetPersistent(uint16_t value, uint16_t mask) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetPersistent(value, mask);
}

int TKL::GetPersistent(uint16_t *word) {
  if (!word) return tklFail(TKL_NULL_ARGUMENT);
  *word = 0;
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetPersistent(word);
}

int TKL::ValidateAxis(int axis) {
  // An axis outside 0 to 7 is ignored and still reports success.
  if (axis >= 0 && axis <= 7) Impl->CheckedAxes = static_cast<uint8_t>(Impl->CheckedAxes | (1u << axis));
  return 0;
}

int TKL::InvalidateAxis(int axis) {
  // The complement is computed as an int, hence the cast back: 0x07 with axis 1 cleared becomes
  // 0x05.
  if (axis >= 0 && axis <= 7) Impl->CheckedAxes = static_cast<uint8_t>(Impl->CheckedAxes & ~(1u << axis));
  return 0;
}

// ======================================================================
// Controller services

int TKL::Reset() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->Reset();
}

int TKL::ResetWrist() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->ResetWrist();
}

int TKL::WaitForReset(int timeout) {
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (com->Reset() < 0) return -1;
  const double limit = timeout / 1000.0;
  const double start = qxoGetTimeMonotonic();
  uint32_t s = 0;
  // Asks for an uncached read, since a stored status could still show the bit from before the
  // reset.
  if (com->GetStatus(&s, false) < 0) return -1;
  // A short sleep between reads: a controller that never finishes must not
  // keep a core busy.
  while (!(s & tklCom::StatusEncInit)) {
    // Checked only after a read without the bit, so a reset seen complete in the last read
    // succeeds even past the limit. A timeout of zero or less waits indefinitely, until the bit
    // appears or a read fails.
    if (timeout > 0 && qxoGetTimeMonotonic() - start > limit) return tklFail(TKL_TIMEOUT);
    qxoSleepMonotonic(0.001);
    if (com->GetStatus(&s, false) < 0) return -1;
  }
  return 0;
}

bool TKL::HasWatchdog() {
  if (!Impl->Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return false;
  }
  return Impl->Com->HasWatchdog();
}

int TKL::SetWatchdog(uint8_t value) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetWatchdog(value);
}

int TKL::GetWatchdog(uint8_t *value) {
  if (!value) return tklFail(TKL_NULL_ARGUMENT);
  *value = 0;
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetWatchdog(value);
}

int TKL::SetVelThresh(uint32_t value) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetVelThresh(value);
}

int TKL::GetVelThresh(uint32_t *value) {
  if (!value) return tklFail(TKL_NULL_ARGUMENT);
  *value = 0;
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetVelThresh(value);
}

int TKL::SetOutput(uint32_t value) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetOutput(value);
}

int TKL::SetTimeGuard(double seconds) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  // An endless period would serve every later read from the cache.
  if (std::isnan(seconds) || seconds == std::numeric_limits<double>::infinity()) return tklFail(TKL_NULL_ARGUMENT);
  // Zero and negative periods pass the check above and are left to the transport to interpret.
  return Impl->Com->EnableTimeGuard(seconds);
}

int TKL::SetComMode(int mode) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetMode(mode);
}

int TKL::GetComMode() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetMode();
}

double TKL::GetComFreq() { return Impl->Com ? Impl->Com->GetFreq() : 0.0; }

// ======================================================================
// Redundant encoders

int TKL::GetRedundantTol() { return Impl->Redundant ? tklParamInt(*Impl, 181) : 0; }

int TKL::GetRedundantErr(int32_t *err) {
  if (!err) return tklFail(TKL_NULL_ARGUMENT);
  // Without redundant encoders there is nothing to disagree, so the errors are zero and the answer
  // is 1.
  if (!Impl->Redundant || !Impl->Base) {
    err[0] = err[1] = err[2] = 0;
    return 1;
  }
  Impl->Base->GetRedundantErr(err);
  // The verdict is the one ComCallback stored at its last check; nothing is compared again here.
  return Impl->RedundantOk ? 1 : 0;
}

int TKL::GetRedundantRatio(double *ratio) {
  if (!ratio) return tklFail(TKL_NULL_ARGUMENT);
  if (!Impl->Redundant || !Impl->Base) {
    // The neutral ratio, again with a passing answer.
    ratio[0] = ratio[1] = ratio[2] = 1.0;
    return 1;
  }
  Impl->Base->GetRedundantRatio(ratio);
  return Impl->RedundantOk ? 1 : 0;
}
