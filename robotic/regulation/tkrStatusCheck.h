// The verdict on one exchange of the regulation cycle with the device: what
// the transport calls reported and the status word read back, turned into
// the reason regulation must end (or none) and whether the controller's
// forces are off. Pure: no device, no lock, no clock. Inline: the cycle
// asks it every time.
#ifndef TKR_ROBOTIC_STATUSCHECK_H
#define TKR_ROBOTIC_STATUSCHECK_H

#include <cstdint>

#include "haptic/core/tklError.h"
#include "tkr.h"

// Status word bits the cycle looks at.
constexpr uint32_t kTkrStatusForcesOn = 1u << 0;
constexpr uint32_t kTkrStatusInitialised = 1u << 2;
constexpr uint32_t kTkrStatusRedundantOk = 1u << 31;

// What one exchange reported. A failed call carries the error code it left.
struct TKRExchangeOutcome {
  bool sendFailed = false;  // the motor commands could not be sent
  int sendError = 0;
  // Whether a redundant-encoder fault of the send may be tolerated (the
  // cycles that regulate on targets; a force sent directly never is).
  bool sendTolerant = true;
  bool readFailed = false;  // the encoders could not be read
  int readError = 0;
  bool statusRead = true;   // false: the status word could not be read
  uint32_t status = 0;      // the word read
};

struct TKRStatusVerdict {
  int endReason;   // a TKRStopReason; TKR_STOP_NONE: regulation goes on
  bool forcesOff;  // the controller reports its forces off
};

// A failed call that does not end regulation: while a procedure owns the
// device (inUse), the redundant-encoder integrity fault (error 18).
inline bool tkrTolerated(int error, bool inUse) { return inUse && error == TKL_REDUNDANT_FAIL; }

// Whether the transport calls of the outcome failed beyond what is
// tolerated.
inline bool tkrTransportFailed(const TKRExchangeOutcome &o, bool inUse) {
  const bool send = o.sendFailed && !(o.sendTolerant && tkrTolerated(o.sendError, inUse));
  const bool read = o.readFailed && !tkrTolerated(o.readError, inUse);
  return send || read;
}

// The verdict: a status word that could not be read ends regulation (device
// error); so does a device that no longer reports itself initialised, and,
// outside procedures, a device with redundant encoders whose integrity bit
// is clear; then a failed send or read not tolerated. The forces are off
// when bit 0 of the word is clear, of `previous` (the word of the last
// cycle) when the word could not be read.
inline TKRStatusVerdict tkrCheckStatus(const TKRExchangeOutcome &o, uint32_t previous, bool inUse,
                                       bool redundant) {
  TKRStatusVerdict v{TKR_STOP_NONE, false};
  if (!o.statusRead)
    v.endReason = TKR_STOP_DEVICE;
  else if (!(o.status & kTkrStatusInitialised))
    v.endReason = TKR_STOP_NOT_INITIALIZED;
  else if (!inUse && redundant && !(o.status & kTkrStatusRedundantOk))
    v.endReason = TKR_STOP_REDUNDANT;
  else if (tkrTransportFailed(o, inUse))
    v.endReason = TKR_STOP_DEVICE;
  v.forcesOff = !((o.statusRead ? o.status : previous) & kTkrStatusForcesOn);
  return v;
}

#endif
