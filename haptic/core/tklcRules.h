// Pieces shared by the C function families: the lock rules of the force and
// motor setters, unit conversions and output helpers. None allocates.
#ifndef TKL_CORE_CRULES_H
#define TKL_CORE_CRULES_H

#include <cstdint>

#include "haptic/core/tklTable.h"
#include "tkl.h"

constexpr double tklRadToDeg = 180.0 / 3.14159265358979323846;
constexpr double tklDegToRad = 3.14159265358979323846 / 180.0;

// Writes through an output pointer when the caller gave one.
template <class T, class V>
inline void tklPut(T *out, V value) {
  if (out) *out = static_cast<T>(value);
}

// A read served from the transport's cache answers 1; the C interface
// reports success as 0.
inline int tklOk(int result) { return result < 0 ? -1 : 0; }

// Force lock rule, applied to a force vector before it is sent: on a device
// with locks (lock mask bits 0-2) the force (entries 0-2) is zeroed unless
// every lock is released; on a device with motorised locks the entry
// `lockedTorque` is zeroed while raw button bit 3 is set. A button word
// that cannot be read counts as engaged locks. Returns 0, or -1 with the
// failed read's error (the vector is then zeroed as for engaged locks).
int tklForceLockRule(TKL *device, double *v, int lockedTorque);

// Motor lock rule: the channels of `mask` that may be driven. Base channel
// i leaves the mask while lock i is engaged, channel 3 while raw button
// bit 3 is set on a device with motorised locks; a button word that cannot
// be read counts as engaged locks and `*readError` receives its error
// (otherwise it is left alone).
uint8_t tklMotorLockRule(TKL *device, uint8_t mask, int *readError);

// Sends after a lock rule: the send's own failure wins; otherwise a failed
// lock read makes the result -1 with that read's error.
inline int tklAfterLockRule(int sent, int readError) {
  if (sent < 0 || readError == 0) return sent;
  tklSetError(readError);
  return -1;
}

// Stops a device: zero force on all channels, then brakes on.
int tklStopDevice(TKL *device);

#endif
