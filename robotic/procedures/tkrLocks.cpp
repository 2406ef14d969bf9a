// Locks of a robotic device and the lock and DAC calibrations: engaging and
// releasing the park-and-lock pins and the motorised wrist lock, finding
// the lock positions, and finding the motor output offsets. Like the
// initialisation procedures they run on the caller's thread under the
// command lock while the regulation thread runs, and put back what they
// change on every exit. Their pauses run on the device's clock.
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "qxosa.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/procedures/tkrProcedure.h"

namespace {

namespace dp = tkrDeviceParam;
namespace rp = tkrParam;

constexpr int32_t kLockPlay = 2000;       // counts swept either side of a lock position
constexpr double kSettle = 4.0;           // s before the pins drop in
constexpr double kProbeSettle = 1.0;      // s before a lock probe
constexpr double kBetweenSteps = 2.0;     // s between the auto-calibration's stages
constexpr double kReleaseDelay = 0.2;     // s the auto-calibration's lock operations wait
constexpr int kWristLockChannel = 7;      // motor channel of the motorised wrist lock
constexpr int kWristLockAxis = 3;         // the axis it locks, in notches
constexpr int32_t kCentre = 32768;        // centre of the count range
constexpr int32_t kDACStart = 8000;       // counts from the centre where a DAC search starts
constexpr double kDACHold = 0.5;          // s the axes rest before a DAC search
constexpr double kDACStep = 0.1;          // s a DAC search waits for each command to act
constexpr int kBreakaway = 4;             // counts that show an axis moved
constexpr double kDACOffsetSearch = 11796;  // output offset of the axes searched
constexpr int kDACSearchType = tkrType::kController;  // its defaults run the search

// Re-initialises the device around a lock operation; inside an automatic
// initialisation (which releases the locks itself) nothing starts another.
int Reinitialise(TKR &r) {
  if (tkrInitDepth > 0) return 0;
  return r.Calvex(nullptr, true, false, true);
}

// Starts regulation (where it does not run) and reads its targets.
int Regulated(TKR &r, int32_t T[8]) {
  if (r.Start(true, true) < 0 || r.GetEncodersRegulated(T) < 0) return -1;
  return 0;
}

// ---------------------------------------------------------------- locks

// The motorised wrist lock: engaging turns the wrist to the nearest notch
// and drives the lock motor in; releasing drives it out.
int WristLock(TKR &r, TKL *d, bool engage, bool init) {
  int state = 0;
  if (tkrLockState(d, false, &state) < 0) return -1;
  int32_t T[8];
  const int32_t in = tkrTrunc(d->GetParam(dp::kEncMin + kWristLockChannel));
  const int32_t out = tkrTrunc(d->GetParam(dp::kEncMax + kWristLockChannel));
  if (!engage) {
    if (state == 0) return init ? Reinitialise(r) : 0;
    if (!r.IsInitialized()) return tklFail(TKL_DEVICE_NOT_READY);
    if (Regulated(r, T) < 0) return -1;
    T[kWristLockChannel] = out;
    if (r.MoveTo(T, true, true) < 0) return -1;
    if (init) Reinitialise(r);
    return 0;
  }
  if (state == 1) return 0;
  const int32_t step = tkrTrunc(d->GetParam(dp::kSKVLockStep));
  if (step == 0) return tklFail(TKL_INVALID);
  if (!r.IsInitialized() || init) Reinitialise(r);
  if (Regulated(r, T) < 0) return -1;
  const int32_t base = tkrTrunc(d->GetParam(dp::kSKVLockOffset) + kCentre);
  const int32_t k = tkrNotch(T[kWristLockAxis], base, step);
  T[kWristLockAxis] = tkrCount(base + static_cast<double>(k) * step);
  if (r.MoveTo(T, true, true) < 0) return -1;
  T[kWristLockChannel] = in;
  return r.MoveTo(T, true, true) < 0 ? -1 : 0;
}

// Park-and-lock pins, engaging: by way of the park pose to the lock
// positions (the park pose's counts for the groups without locks), then
// the pins dropped in once the mechanism has settled.
int EngagePins(TKR &r, TKR::ITKR &s, TKL *d, int32_t P[8], int L, bool init, double delay) {
  int state = 0;
  if (tkrLockState(d, true, &state) < 0) return -1;
  if (state == 1) return 0;
  double park[8] = {};
  int32_t Q[8] = {};
  if (r.GetParkPose(park) < 0 || d->OpPosToEnc(park, Q, false, false) < 0) return -1;
  if (!(L & 0x07)) std::memcpy(P, Q, 3 * sizeof(int32_t));
  if (!(L & 0x38)) std::memcpy(P + 3, Q + 3, 3 * sizeof(int32_t));
  if (!(L & 0x40)) P[6] = Q[6];
  if (init || !r.IsInitialized()) {
    if (Reinitialise(r) < 0) return -1;
  } else if (r.Start(true, true) < 0) {
    return -1;
  }
  if (r.MoveTo(Q, true, true) < 0 || r.MoveTo(P, true, true) < 0) return -1;
  if (tkrSettle(s, kSettle) < 0) return -1;
  return d->SetLocks(true, delay) < 0 ? -1 : 0;
}

// Park-and-lock pins, releasing: an axis still locked stands at its lock
// position, so it is preset there; the middle of its play (swept) becomes
// the lock position before the pins come out. The device initialises again
// unless every lock was in and no initialisation was asked for.
int ReleasePins(TKR &r, TKR::ITKR &s, TKL *d, int32_t P[8], int L, bool init, double delay) {
  uint32_t word = 0;
  if (d->GetRawButtons(&word, s.flags.running) < 0) return -1;
  uint8_t A = static_cast<uint8_t>(L);
  for (int k = 0; k < 3; ++k)
    if (word & LockOff[k]) A = static_cast<uint8_t>(A & ~(1u << k));
  int32_t T[8];
  if (Regulated(r, T) < 0) return -1;
  for (int i = 0; i < 8; ++i)
    if (!tkrBit(A, i)) P[i] = T[i];
  if (r.Preset(P, A, true) < 0 || r.MoveTo(P, true, true) < 0) return -1;
  int32_t lower[8], upper[8];
  for (int i = 0; i < 8; ++i) {
    lower[i] = tkrCount(static_cast<double>(P[i]) - kLockPlay);
    upper[i] = tkrCount(static_cast<double>(P[i]) + kLockPlay);
  }
  if (r.SweepAxis(P, lower, upper, A, A, 0.5, false, true) < 0) return -1;
  for (int i = 0; i < 8; ++i)
    if (tkrBit(A, i)) T[i] = tkrCount((static_cast<double>(lower[i]) + upper[i]) / 2);
  if (r.MoveTo(T, true, true) < 0 || r.Preset(P, A, true) < 0) return -1;
  if (d->SetLocks(false, delay) < 0) return -1;
  const bool allWereIn = A == static_cast<uint8_t>(L & 0xFF);
  if (allWereIn && !init) return 0;
  return Reinitialise(r) < 0 ? -1 : 0;
}

}  // namespace

int TKR::Lock(uint8_t mask, bool init, double delay, bool nested) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, nested, TKL_DEVICE_IN_USE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    TKL *d = s.device;
    if (!d->HasLocks()) return tklFail(TKL_NOT_AVAILABLE);
    if (tkrType::IsSKV(d->GetSystemType(false)))
      return WristLock(*this, d, (mask >> kWristLockAxis) & 1u, init);
    const int L = tkrTrunc(d->GetParam(dp::kLockMask));
    int32_t P[8];
    for (int i = 0; i < 8; ++i) P[i] = tkrTrunc(d->GetParam(dp::kLockPosition + i));
    if (mask) return EngagePins(*this, s, d, P, L, init, delay);
    return ReleasePins(*this, s, d, P, L, init, delay);
  });
}

// ---------------------------------------------------------------- lock calibration

int TKR::CalibrateLocks(uint8_t mask, int32_t position[8], const int32_t initial[8], int32_t step,
                        int32_t range) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, false, TKL_DEVICE_IN_USE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
    if (!position) return tklFail(TKL_NULL_ARGUMENT);
    if (step == 0) return tklFail(TKL_INVALID);
    TKL *d = s.device;
    const int M = d->GetLockMask();
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i))
        position[i] = initial ? initial[i] : tkrTrunc(d->GetDefaultParam(dp::kLockPosition + i));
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
      if (tkrSettle(s, kProbeSettle) < 0) return -1;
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
    {
      tkrRestore restore(*this);
      restore.AxisParam(rp::kMotorRatioMax);
      SetParam(rp::kMotorRatioMax, 0.5, -1);
      if (MoveTo(lower, true, true) < 0 || GetEncoders(lower) < 0) return -1;
      if (MoveTo(upper, true, true) < 0 || GetEncoders(upper) < 0) return -1;
    }
    for (int i = 0; i < 8; ++i)
      position[i] = tkrBit(mask, i) ? tkrCount((static_cast<double>(lower[i]) + upper[i]) / 2) : C[i];
    return MoveTo(position, true, true) < 0 ? -1 : 0;
  });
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
  tkrClock &clock = tkrClockOf(s);
  auto keep = [&](uint8_t L, const int32_t position[8]) {
    for (int i = 0; i < 8; ++i)
      if (tkrBit(L, i)) d->SetParam(dp::kLockPosition + i, position[i]);
  };

  say("initializing...");
  if (Calvex(nullptr, true, false, false) < 0) return fail("failed to initialize device (");
  double park[8] = {};
  GetParkPose(park);

  say("calibrating locks...");
  const uint8_t L = static_cast<uint8_t>(tkrTrunc(d->GetParam(dp::kLockMask)) & 0xFF);
  int32_t position[8] = {};
  if (CalibrateLocks(L, position, initial, step, range) < 0) return fail("failed to calibrate locks (");
  keep(L, position);

  say("validating locks...");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  clock.Pause(kBetweenSteps);
  if (Calvex(nullptr, true, false, false) < 0) return fail("failed to reinitialize device (");
  int32_t start[8];
  std::memcpy(start, position, sizeof start);
  if (CalibrateLocks(L, position, start, step, range) < 0) return fail("failed to validate locks (");
  keep(L, position);

  say("testing locks...");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  clock.Pause(kBetweenSteps);
  if (Lock(0, false, kReleaseDelay, false) < 0) return fail("failed to disengage locks (");
  if (Lock(L, true, kReleaseDelay, false) < 0) return fail("failed to re-insert calibrated locks (");
  if (Stop(false) < 0) return fail("failed to stop regulation (");
  clock.Pause(kBetweenSteps);
  if (Lock(0, false, kReleaseDelay, false) < 0) return fail("failed to disengage locks (");
  if (MoveTo(park, true, false) < 0) return fail("failed to park device (");
  return Stop(false);
}

// ---------------------------------------------------------------- DAC calibration

namespace {

// Saves what a DAC calibration changes for its guard: the device's own
// configuration (put back into controller memory and reloaded, regulation
// stopped first), the controller's per-axis parameters (the motor zero and
// range, which regulation takes from the configuration when it starts, the
// ratios and the gains), the velocity window, the encoder move limits, the
// regulation mask and the scheduling of the caller and of the regulation.
// The robotic configuration (model, recipe, tuning) is never redone: the
// device remains configured throughout. -1 when the configuration cannot be
// read.
int SaveForDAC(TKR &r, TKL *d, tkrRestore &restore) {
  const int size = d->GetConfigSize();
  if (size <= 0) return tklFail(TKL_CONFIGURATION);
  std::vector<double> config(static_cast<size_t>(size));
  if (d->GetConfig(config.data()) < 0) return -1;
  restore.Then([&r, d, config]() mutable {
    r.Stop(false);
    d->SetConfig(config.data());
    d->WriteConfig();
    d->ReloadConfig(true);
  });
  for (int id : rp::kAxisController) restore.AxisParam(id);
  restore.SharedParam(rp::kVelocityWindow);
  for (int k = 0; k < 3; ++k) restore.SharedParam(rp::kEncoderMove + k);
  restore.RegMask();
  // The caller's scheduling as it was, policy included: the search raises
  // it to real time.
  int policy = SCHED_OTHER;
  sched_param param{};
  const bool known = pthread_getschedparam(pthread_self(), &policy, &param) == 0;
  const int priority = r.GetThreadPriority();
  restore.Then([&r, known, policy, param, priority] {
    if (known) pthread_setschedparam(pthread_self(), policy, &param);
    r.SetThreadPriority(priority);
  });
  return 0;
}

// The device set up for the search: the searched axes' output offset, the
// defaults of the search type reloaded, the caller's gains, every axis
// preset at the centre, the searched axes alone regulated, real-time
// priorities and fast encoder moves.
int PrepareDAC(TKR &r, TKL *d, uint8_t mask, double kp, double kd) {
  for (int i = 0; i < 8; ++i)
    if (tkrBit(mask, i)) d->SetParam(dp::kDACOffset + i, kDACOffsetSearch);
  if (d->SetDefaultConfig(kDACSearchType) < 0) return -1;
  d->WriteConfig();
  d->ReloadConfig(true);
  if (kp > 0) r.SetParam(rp::kKp, kp, -1);
  r.SetParam(rp::kKi, 0.0, -1);
  if (kd > 0) r.SetParam(rp::kKd, kd, -1);
  int32_t centre[8];
  for (int32_t &c : centre) c = kCentre;
  if (d->Preset(centre, 0xFF) < 0) return -1;
  r.SetRegMask(mask);
  qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_HIGH);
  r.SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
  r.SetParam(rp::kEncoderMove + rp::kAmax, 20000, -1);
  r.SetParam(rp::kEncoderMove + rp::kVmax, 20000, -1);
  r.SetParam(rp::kEncoderMove + rp::kJerk, -1, -1);
  return 0;
}

// One search (up or down): the axes held below (above) the centre, then,
// regulation stopped with the motors keeping their commands, each axis's
// command raised (lowered) one step at a time from where the hold left it
// until the axis moves; its command then is the result. An axis that
// reaches the end of the command range without moving ends the search:
// commands beyond the motor range around its zero value reach no motor.
int SearchDAC(TKR &r, TKR::ITKR &s, TKL *d, uint8_t mask, bool upward, uint16_t result[8]) {
  const double zero = d->GetParam(dp::kMotorZero), half = d->GetParam(dp::kMotorHalfRange);
  double high = zero + half, low = zero - half;
  if (!(high < 0xFFFE)) high = 0xFFFE;  // NaN included
  if (!(low > 1)) low = 1;
  if (high < low) high = low;
  const uint16_t top = static_cast<uint16_t>(high);
  const uint16_t bottom = static_cast<uint16_t>(low);

  int32_t T[8];
  if (Regulated(r, T) < 0) return -1;
  for (int i = 0; i < 8; ++i)
    if (tkrBit(mask, i)) T[i] = upward ? kCentre - kDACStart : kCentre + kDACStart;
  if (r.MoveTo(T, true, true) < 0 || tkrSettle(s, kDACHold) < 0) return -1;
  uint16_t W[8];
  int32_t E[8], now[8];
  if (r.GetMotors(W) < 0 || r.GetEncoders(E) < 0) return -1;
  r.Stop(true);
  uint8_t searching = mask;
  while (searching) {
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(searching, i)) continue;
      if (upward ? W[i] >= top : W[i] <= bottom) return tklFail(TKL_TIMEOUT);
      W[i] = static_cast<uint16_t>(upward ? W[i] + 1 : W[i] - 1);
    }
    // Through the robotic device, which sends nothing once another thread
    // stopped the procedure.
    if (r.SetMot(W, mask) < 0 || tkrSettle(s, kDACStep) < 0) return -1;
    if (d->GetRawEnc(now) < 0) return -1;
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(searching, i)) continue;
      const int64_t moved = static_cast<int64_t>(now[i]) - E[i];
      if (moved > kBreakaway || moved < -kBreakaway) {
        result[i] = W[i];
        searching = static_cast<uint8_t>(searching & ~(1u << i));
      }
    }
  }
  return 0;
}

}  // namespace

// Saved, prepared, searched up and down, put back; then the offsets from
// the two breakaway commands of each axis.
int TKR::CalibrateDAC(uint8_t mask, double kp, double kd, uint16_t offset[8], uint16_t down[8],
                      uint16_t up[8]) {
  ITKR &s = *impl;
  return tkrRunProcedure(s, false, TKL_DEVICE_IN_USE, [&] {
    if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
    TKL *d = s.device;
    // The calibration replaces the device's configuration, and with it the
    // mechanisms the regulation thread converts with every cycle: regulation
    // ends first, the motors keeping their gravity commands.
    if (s.flags.running) Stop(true);
    tkrRestore restore(*this);
    if (SaveForDAC(*this, d, restore) < 0 || PrepareDAC(*this, d, mask, kp, kd) < 0) return -1;
    uint16_t result[2][8] = {};
    if (SearchDAC(*this, s, d, mask, true, result[0]) < 0 ||
        SearchDAC(*this, s, d, mask, false, result[1]) < 0)
      return -1;
    restore.Restore();
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(mask, i)) continue;
      if (up) up[i] = result[0][i];
      if (down) down[i] = result[1][i];
      if (offset) {
        const int32_t o = tkrDACOffset(result[0][i], result[1][i], d->GetParam(dp::kDACGain + i));
        offset[i] = static_cast<uint16_t>(o < 0 ? 0 : o > 65535 ? 65535 : o);
      }
    }
    return 0;
  });
}
