// Pieces shared by the procedures of a robotic device (initialisation,
// sweeps, locks, calibrations): running as the device's owner, putting back
// what they change on every exit while keeping their first error, their
// clock, and the count arithmetic of the recipe.
#ifndef TKR_ROBOTIC_PROCEDURE_H
#define TKR_ROBOTIC_PROCEDURE_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrClaim.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrNumeric.h"

// Runs the body of a procedure as the device's owner: the device claimed
// (refused at once with `inUseError` while another procedure owns it; a
// nested call runs inside its owner's claim) and the command lock held
// from start to end. A procedure whose regulation another thread ended
// before or while it ran ends with -1 and error 22, whatever the body
// returned.
template <class Body>
int tkrRunProcedure(TKR::ITKR &s, bool nested, int inUseError, Body body) {
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(inUseError);
  qxoHold command(s.commandLock);
  const int result = claim.Finish(s.flags.interrupted ? tklFail(TKL_NO_REGULATION) : body());
  // The device is free again before the next command gets the lock.
  claim.Release();
  return result;
}

// A pause of a procedure on the device's clock (see tkrClock.h), cut short
// when another thread ends regulation under it: 0, or -1 with error 22
// then.
inline int tkrSettle(TKR::ITKR &s, double seconds) {
  s.clock.load()->PauseUnless(seconds, s.flags.interrupted);
  return s.flags.interrupted ? tklFail(TKL_NO_REGULATION) : 0;
}

// Keeps the thread's last error through calls that may leave their own
// (putting things back, resetting the device): a procedure's caller learns
// the first error, the one that ended the procedure.
class tkrKeepError {
 public:
  tkrKeepError() : error_(tklErrorGetLast()) {}
  ~tkrKeepError() { tklSetError(error_); }
  tkrKeepError(const tkrKeepError &) = delete;
  tkrKeepError &operator=(const tkrKeepError &) = delete;

 private:
  int error_;
};

// What a procedure changes, saved before it changes it and put back when
// the scope ends, whichever way it ends: robotic parameters, the regulation
// mask and any further step, in the order they were saved, the thread's
// last error kept. Restore() puts everything back at once (the scope's end
// then has nothing left to do); Keep() forgets it all.
class tkrRestore {
 public:
  explicit tkrRestore(TKR &r) : r_(r) {}
  ~tkrRestore() { Restore(); }
  tkrRestore(const tkrRestore &) = delete;
  tkrRestore &operator=(const tkrRestore &) = delete;

  // A robotic parameter of every axis, each axis its own value.
  void AxisParam(int id) {
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = r_.GetParam(id, i);
    Then([this, id, v] {
      for (int i = 0; i < 8; ++i) r_.SetParam(id, v[i], i);
    });
  }
  // A robotic parameter with one value for all axes (read on axis 0).
  void SharedParam(int id) {
    const double v = r_.GetParam(id, 0);
    Then([this, id, v] { r_.SetParam(id, v, -1); });
  }
  void RegMask() {
    const uint8_t mask = r_.GetRegMask();
    Then([this, mask] { r_.SetRegMask(mask); });
  }
  // Any further step.
  void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }

  void Restore() {
    if (steps_.empty()) return;
    tkrKeepError keep;
    std::vector<std::function<void()>> steps;
    steps.swap(steps_);
    for (auto &step : steps) step();
  }
  void Keep() { steps_.clear(); }

 private:
  TKR &r_;
  std::vector<std::function<void()>> steps_;
};

// Lock state of the status (entry 15): 1 engaged, 0 released; a state that
// cannot be told is an error (12), so nothing is driven against an unknown
// lock. -1 with the error set, also when the status cannot be read
// (cached: the status regulation read last).
inline int tkrLockState(TKL *d, bool cached, int *state) {
  int32_t status[TKL_STATUS_SIZE] = {};
  if (d->GetStatus(status, cached) < 0) return -1;
  if (status[15] < 0) return tklFail(TKL_DEVICE_NOT_READY);
  *state = status[15];
  return 0;
}

// The procedures' pauses and time-outs run on the device's clock (see
// tkrClock.h).
inline tkrClock &tkrClockOf(TKR::ITKR &s) { return *s.clock.load(); }

// Depth of automatic initialisations running on this thread: a lock
// release inside one never starts another.
extern thread_local int tkrInitDepth;

// Counts from doubles: rounding half away from zero and truncation toward
// zero, kept inside the 32-bit range (NaN gives 0).
inline int32_t tkrCount(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(v);
}
inline int32_t tkrRound(double v) { return tkrCount(std::round(v)); }
inline int32_t tkrTrunc(double v) { return tkrCount(std::trunc(v)); }

// Base encoder count of an arm angle (degrees) from the base calibration
// p124 (motor reduction) and p125 (increments per revolution).
inline int32_t tkrBaseCount(TKL *d, double angleDeg) {
  const double pi = 3.14159265358979323846;
  return tkrRound(d->GetParam(tkrDeviceParam::kBaseReduction) *
                  d->GetParam(tkrDeviceParam::kBaseEncRes) * (angleDeg * pi / 180.0 + pi / 2) /
                  (2 * pi));
}

// Redundant encoder count of an arm angle (degrees) from p183.
inline int32_t tkrRedundantCount(TKL *d, double angleDeg) {
  const double pi = 3.14159265358979323846;
  return tkrRound(d->GetParam(tkrDeviceParam::kRedundantRes) * (angleDeg * pi / 180.0 + pi / 2) /
                  (2 * pi));
}

// Notch index of a motorised wrist lock: the notch of width `step` above
// `base` nearest to `target` (halves away from the base), at most five
// notches either way. `step` must not be 0.
inline int32_t tkrNotch(int32_t target, int32_t base, int32_t step) {
  const int64_t d = static_cast<int64_t>(target) - base;
  const int64_t half = step / 2;
  int64_t k = target > base ? (d + half) / step : (d - half) / step;
  if (k > 5) k = 5;
  if (k < -5) k = -5;
  return static_cast<int32_t>(k);
}

// Motor command of viscous damping around the motor zero value `zero`:
// trunc(zero - damping * velocity), kept inside the motor range zero +- half
// (and the 16-bit command range), the zero value itself for a velocity or
// damping that is not a number.
inline uint16_t tkrDampingCommand(double zero, double half, double damping, double velocity) {
  double low = zero - half, high = zero + half;
  if (!(low >= 0.0)) low = 0.0;
  if (!(low <= 65535.0)) low = 65535.0;
  if (!(high <= 65535.0)) high = 65535.0;
  if (!(high >= low)) high = low;
  double cmd = std::trunc(zero - damping * velocity);
  if (!(cmd == cmd)) cmd = zero;
  if (!(cmd >= low)) cmd = low;
  if (!(cmd <= high)) cmd = high;
  return static_cast<uint16_t>(cmd);
}

// Motor output offset of an axis from the commands at which it broke away
// upwards and downwards and its DAC gain parameter.
inline int32_t tkrDACOffset(uint16_t up, uint16_t down, double gain) {
  return tkrRound(32768.0 - (65536.0 - (static_cast<double>(up) + down) * 0.5) *
                                (gain * 0.0625 + 2048.0) / 4096.0);
}

#endif
