// Locks of a robotic device and the lock and DAC calibrations: engaging and
// releasing the park-and-lock pins and the motorised wrist lock, finding
// the lock positions, and finding the motor output offsets. Like the
// initialisation procedures they run on the caller's thread under the
// command lock while the regulation thread runs, and put back what they
// change on every exit.
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "qxosa.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/procedures/tkrProcedure.h"

namespace {

constexpr int32_t kLockPlay = 2000;        // counts swept either side of a lock position
constexpr double kSettle = 4.0;            // s before the pins drop in
constexpr double kProbeSettle = 1.0;       // s before a lock probe
constexpr double kBetweenSteps = 2.0;      // s between the auto-calibration's stages
constexpr int32_t kDACStart = 8000;        // counts from the centre where a DAC search starts
constexpr int kBreakaway = 4;              // counts that show an axis moved

// Re-initialises the device around a lock operation; inside an automatic
// initialisation (which releases the locks itself) nothing starts another.
int Reinitialise(TKR &r) {
  if (tkrInitDepth > 0) return 0;
  return r.Calvex(nullptr, true, false, true);
}

// Lock state of the status (entry 15): 1 engaged, 0 released; a state that
// cannot be told is an error, so nothing is driven against an unknown lock.
int LockState(TKL *d, bool cached, int *state) {
  int32_t status[TKL_STATUS_SIZE] = {};
  if (d->GetStatus(status, cached) < 0) return -1;
  if (status[15] < 0) return tklFail(TKL_DEVICE_NOT_READY);
  *state = status[15];
  return 0;
}

}  // namespace

std::atomic<double> tkrSettleScale{1.0};

void tkrSettle(double seconds) {
  qxoSleepMonotonic(seconds * tkrSettleScale.load(std::memory_order_relaxed));
}

int TKR::Lock(uint8_t mask, bool init, double delay, bool nested) {
  ITKR &s = *impl;
  tkrClaim claim(s, nested);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  TKL *d = s.device;
  if (!d->HasLocks()) return tklFail(TKL_NOT_AVAILABLE);
  const int type = d->GetSystemType(false);
  int state = 0;

  if (type == 115 || type == 116) {
    // Motorised wrist lock on channel 7, engaging in notches of axis 3.
    if (LockState(d, false, &state) < 0) return -1;
    int32_t T[8];
    if (!(mask & 0x08)) {
      if (state == 0) return init ? Reinitialise(*this) : 0;
      if (!IsInitialized()) return tklFail(TKL_DEVICE_NOT_READY);
      if (Start(true, true) < 0 || GetEncodersRegulated(T) < 0) return -1;
      T[7] = tkrTrunc(d->GetParam(57));
      if (MoveTo(T, true, true) < 0) return -1;
      if (init) Reinitialise(*this);
      return 0;
    }
    if (state == 1) return 0;
    const int32_t step = tkrTrunc(d->GetParam(386));
    if (step == 0) return tklFail(TKL_INVALID);
    if (!IsInitialized() || init) Reinitialise(*this);
    if (Start(true, true) < 0 || GetEncodersRegulated(T) < 0) return -1;
    const int32_t base = tkrTrunc(d->GetParam(385) + 32768.0);
    T[3] = tkrCount(base + static_cast<double>(tkrNotch(T[3], base, step)) * step);
    if (MoveTo(T, true, true) < 0) return -1;
    T[7] = tkrTrunc(d->GetParam(49));
    return MoveTo(T, true, true) < 0 ? -1 : 0;
  }

  // Park-and-lock families: pins drop into holes at the lock positions.
  const int L = tkrTrunc(d->GetParam(93));
  int32_t P[8];
  for (int i = 0; i < 8; ++i) P[i] = tkrTrunc(d->GetParam(508 + i));
  if (mask) {
    if (LockState(d, true, &state) < 0) return -1;
    if (state == 1) return 0;
    double park[8] = {};
    int32_t Q[8] = {};
    if (GetParkPose(park) < 0 || d->OpPosToEnc(park, Q, false, false) < 0) return -1;
    if (!(L & 0x07)) std::memcpy(P, Q, 3 * sizeof(int32_t));
    if (!(L & 0x38)) std::memcpy(P + 3, Q + 3, 3 * sizeof(int32_t));
    if (!(L & 0x40)) P[6] = Q[6];
    if (init || !IsInitialized()) {
      if (Reinitialise(*this) < 0) return -1;
    } else if (Start(true, true) < 0) {
      return -1;
    }
    if (MoveTo(Q, true, true) < 0 || MoveTo(P, true, true) < 0) return -1;
    tkrSettle(kSettle);
    return d->SetLocks(true, delay) < 0 ? -1 : 0;
  }

  uint32_t word = 0;
  if (d->GetRawButtons(&word, s.flags.running) < 0) return -1;
  uint8_t A = static_cast<uint8_t>(L);
  for (int k = 0; k < 3; ++k)
    if (word & LockOff[k]) A = static_cast<uint8_t>(A & ~(1u << k));
  int32_t T[8];
  if (Start(true, true) < 0 || GetEncodersRegulated(T) < 0) return -1;
  for (int i = 0; i < 8; ++i)
    if (!tkrBit(A, i)) P[i] = T[i];
  // A locked axis stands at its lock position: preset it there, then find
  // the middle of its play and make that the lock position.
  if (Preset(P, A, true) < 0 || MoveTo(P, true, true) < 0) return -1;
  int32_t lower[8], upper[8];
  for (int i = 0; i < 8; ++i) {
    lower[i] = tkrCount(static_cast<double>(P[i]) - kLockPlay);
    upper[i] = tkrCount(static_cast<double>(P[i]) + kLockPlay);
  }
  if (SweepAxis(P, lower, upper, A, A, 0.5, false, true) < 0) return -1;
  for (int i = 0; i < 8; ++i)
    if (tkrBit(A, i)) T[i] = tkrCount((static_cast<double>(lower[i]) + upper[i]) / 2);
  if (MoveTo(T, true, true) < 0 || Preset(P, A, true) < 0) return -1;
  if (d->SetLocks(false, delay) < 0) return -1;
  const bool allWereIn = A == static_cast<uint8_t>(L & 0xFF);
  if (allWereIn && !init) return 0;
  return Reinitialise(*this) < 0 ? -1 : 0;
}

int TKR::CalibrateLocks(uint8_t mask, int32_t position[8], const int32_t initial[8], int32_t step,
                        int32_t range) {
  ITKR &s = *impl;
  tkrClaim claim(s, false);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  if (!position) return tklFail(TKL_NULL_ARGUMENT);
  if (step == 0) return tklFail(TKL_INVALID);
  TKL *d = s.device;
  const int M = d->GetLockMask();
  for (int i = 0; i < 8; ++i)
    if (tkrBit(mask, i)) position[i] = initial ? initial[i] : tkrTrunc(d->GetDefaultParam(508 + i));
  if (M == 0) return 0;

  // Probe the offsets 0, +step, -step, +2 step, ... around each start until
  // every lock engages.
  int64_t k[8] = {};
  uint8_t E = 0;
  int32_t target[8], C[8];
  while (E != M) {
    if (GetEncoders(target) < 0) return -1;
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(static_cast<uint8_t>(M), i) || tkrBit(E, i)) continue;
      const int64_t offset = static_cast<int64_t>(step) * k[i];
      if (offset > range || -offset > range) return tklFail(TKL_TIMEOUT);
      target[i] = tkrCount(static_cast<double>(position[i]) + offset);
      k[i] = k[i] >= 1 ? -k[i] : 1 - k[i];
    }
    if (MoveTo(target, true, true) < 0) return -1;
    tkrSettle(kProbeSettle);
    // A lock that did not go in is a missed probe, not a failure.
    if (d->SetLocks(true, 0.2) < 0 && tklErrorGetLast() != TKL_DEVICE_NOT_READY) return -1;
    uint32_t word = 0;
    if (d->GetRawButtons(&word, false) < 0) return -1;
    E = 0;
    for (int b = 0; b < 3; ++b)
      if (word & LockOn[b]) E = static_cast<uint8_t>(E | (1u << b));
  }

  // The middle of each engaged lock's play.
  if (GetEncoders(C) < 0) return -1;
  int32_t lower[8], upper[8];
  for (int i = 0; i < 8; ++i) {
    const bool engaged = tkrBit(E, i);
    lower[i] = engaged ? tkrCount(static_cast<double>(C[i]) - range) : C[i];
    upper[i] = engaged ? tkrCount(static_cast<double>(C[i]) + range) : C[i];
  }
  double saved[8];
  for (int i = 0; i < 8; ++i) saved[i] = GetParam(2, i);
  {
    tkrOnExit<std::function<void()>> undo([&] {
      const int error = tklErrorGetLast();
      for (int i = 0; i < 8; ++i) SetParam(2, saved[i], i);
      tklSetError(error);
    });
    SetParam(2, 0.5, -1);
    if (MoveTo(lower, true, true) < 0 || GetEncoders(lower) < 0) return -1;
    if (MoveTo(upper, true, true) < 0 || GetEncoders(upper) < 0) return -1;
  }
  for (int i = 0; i < 8; ++i)
    position[i] = tkrBit(mask, i) ? tkrCount((static_cast<double>(lower[i]) + upper[i]) / 2) : C[i];
  return MoveTo(position, true, true) < 0 ? -1 : 0;
}

int TKR::AutoCalibrateLocks(const int32_t initial[8], int32_t step, int32_t range,
                            TKRTextCallback progress, TKRTextCallback error, void *user) {
  ITKR &s = *impl;
  qxoHold command(s.commandLock);
  auto say = [&](const char *text) {
    if (progress) progress(text, user);
  };
  auto fail = [&](const char *text) {
    const int code = tklErrorGetLast();
    if (error) {
      std::string message = std::string(text) + tklErrorGetStr(code) + ")";
      error(message.c_str(), user);
    }
    return tklFail(code);
  };
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  TKL *d = s.device;

  say("initializing...");
  if (Calvex(nullptr, true, false, false) < 0) return fail("failed to initialize device (");
  double park[8] = {};
  GetParkPose(park);

  say("calibrating locks...");
  const uint8_t L = static_cast<uint8_t>(tkrTrunc(d->GetParam(93)) & 0xFF);
  int32_t position[8] = {};
  if (CalibrateLocks(L, position, initial, step, range) < 0) return fail("failed to calibrate locks (");
  for (int i = 0; i < 8; ++i)
    if (tkrBit(L, i)) d->SetParam(508 + i, position[i]);

  say("validating locks...");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  tkrSettle(kBetweenSteps);
  if (Calvex(nullptr, true, false, false) < 0) return fail("failed to reinitialize device (");
  int32_t start[8];
  std::memcpy(start, position, sizeof start);
  if (CalibrateLocks(L, position, start, step, range) < 0) return fail("failed to validate locks (");
  for (int i = 0; i < 8; ++i)
    if (tkrBit(L, i)) d->SetParam(508 + i, position[i]);

  say("testing locks...");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  tkrSettle(kBetweenSteps);
  if (Lock(0, false, 0.2, false) < 0) return fail("failed to disengage locks (");
  if (Lock(L, true, 0.2, false) < 0) return fail("failed to re-insert calibrated locks (");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  tkrSettle(kBetweenSteps);
  if (Lock(0, false, 0.2, false) < 0) return fail("failed to disengage locks (");
  if (MoveTo(park, true, false) < 0) return fail("failed to park device (");
  return Stop(false);
}

int TKR::CalibrateDAC(uint8_t mask, double kp, double kd, uint16_t offset[8], uint16_t down[8],
                      uint16_t up[8]) {
  ITKR &s = *impl;
  tkrClaim claim(s, false);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  TKL *d = s.device;
  // The calibration replaces the device's configuration, and with it the
  // mechanisms the regulation thread converts with every cycle: regulation
  // ends first, the motors keeping their gravity commands.
  if (s.flags.running) Stop(true);

  // The device's own configuration comes back on every exit, as do the
  // controller's parameters, limits, mask and priorities changed below. The
  // robotic configuration (model, recipe, tuning) is never redone: the
  // device remains configured throughout.
  const int size = d->GetConfigSize();
  if (size <= 0) return tklFail(TKL_CONFIGURATION);
  std::vector<double> config(static_cast<size_t>(size));
  if (d->GetConfig(config.data()) < 0) return -1;
  const uint8_t regMask = GetRegMask();
  // Per axis: the motor zero and range (regulation takes them from the
  // device's configuration when it starts), the ratios and the gains.
  static constexpr int kAxisIds[] = {0, 1, 2, 3, 11, 12, 13, 14};
  double controller[8][8], limits[3];
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) controller[k][i] = GetParam(kAxisIds[k], i);
  const double window = GetParam(15, 0);
  for (int k = 0; k < 3; ++k) limits[k] = GetParam(40 + k, 0);
  // The caller's scheduling as it was, policy included: the search raises
  // it to real time.
  int callerPolicy = SCHED_OTHER;
  sched_param callerParam{};
  const bool callerKnown = pthread_getschedparam(pthread_self(), &callerPolicy, &callerParam) == 0;
  const int threadPriority = GetThreadPriority();
  auto reload = [&] {
    d->WriteConfig();
    d->ReloadConfig(true);
  };
  bool restored = false;
  auto restore = [&] {
    if (restored) return;
    restored = true;
    const int error = tklErrorGetLast();
    Stop(false);
    d->SetConfig(config.data());
    reload();
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 8; ++i) SetParam(kAxisIds[k], controller[k][i], i);
    SetParam(15, window, -1);
    for (int k = 0; k < 3; ++k) SetParam(40 + k, limits[k], -1);
    SetRegMask(regMask);
    if (callerKnown) pthread_setschedparam(pthread_self(), callerPolicy, &callerParam);
    SetThreadPriority(threadPriority);
    tklSetError(error);
  };
  tkrOnExit<std::function<void()>> undo(restore);

  for (int i = 0; i < 8; ++i)
    if (tkrBit(mask, i)) d->SetParam(26 + i, 11796);
  if (d->SetDefaultConfig(81) < 0) return -1;
  reload();
  if (kp > 0) SetParam(11, kp, -1);
  SetParam(12, 0.0, -1);
  if (kd > 0) SetParam(13, kd, -1);

  int32_t centre[8];
  for (int32_t &c : centre) c = 32768;
  if (d->Preset(centre, 0xFF) < 0) return -1;
  SetRegMask(mask);
  qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_HIGH);
  SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
  SetParam(40, 20000, -1);
  SetParam(41, 20000, -1);
  SetParam(42, -1, -1);

  // Raises (or lowers) the commands of the axes of `mask` one step at a
  // time from where the hold left them, until each axis moves; an axis that
  // reaches the end of the command range without moving ends the search.
  // Commands beyond the motor range around its zero value reach no motor:
  // an axis that has not moved by then never will.
  const double zero = d->GetParam(74), half = d->GetParam(75);
  double high = zero + half, low = zero - half;
  if (!(high < 0xFFFE)) high = 0xFFFE;  // NaN included
  if (!(low > 1)) low = 1;
  if (high < low) high = low;
  const uint16_t top = static_cast<uint16_t>(high);
  const uint16_t bottom = static_cast<uint16_t>(low);
  uint16_t result[2][8] = {};
  for (int pass = 0; pass < 2; ++pass) {
    const bool upward = pass == 0;
    if (Start(true, true) < 0) return -1;
    int32_t T[8];
    if (GetEncodersRegulated(T) < 0) return -1;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i)) T[i] = upward ? 32768 - kDACStart : 32768 + kDACStart;
    if (MoveTo(T, true, true) < 0) return -1;
    qxoSleepMonotonic(0.5);
    uint16_t W[8];
    int32_t E[8], now[8];
    if (GetMotors(W) < 0 || GetEncoders(E) < 0) return -1;
    Stop(true);
    uint8_t searching = mask;
    while (searching) {
      for (int i = 0; i < 8; ++i) {
        if (!tkrBit(searching, i)) continue;
        if (upward ? W[i] >= top : W[i] <= bottom) return tklFail(TKL_TIMEOUT);
        W[i] = static_cast<uint16_t>(upward ? W[i] + 1 : W[i] - 1);
      }
      if (d->SetMot(W, mask) < 0) return -1;
      qxoSleepMonotonic(0.1);
      if (d->GetRawEnc(now) < 0) return -1;
      for (int i = 0; i < 8; ++i) {
        if (!tkrBit(searching, i)) continue;
        const int64_t moved = static_cast<int64_t>(now[i]) - E[i];
        if (moved > kBreakaway || moved < -kBreakaway) {
          result[pass][i] = W[i];
          searching = static_cast<uint8_t>(searching & ~(1u << i));
        }
      }
    }
  }
  restore();
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(mask, i)) continue;
    if (up) up[i] = result[0][i];
    if (down) down[i] = result[1][i];
    if (offset) {
      const int32_t o = tkrDACOffset(result[0][i], result[1][i], d->GetParam(18 + i));
      offset[i] = static_cast<uint16_t>(o < 0 ? 0 : o > 65535 ? 65535 : o);
    }
  }
  return 0;
}
