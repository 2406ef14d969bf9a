// Device operations around the flow of exchanges: simulated devices, the
// encoder callback, asynchronous communication, and the lock, pit and
// preset queries the simulated controller relies on.
#include <cmath>
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklComSimul.h"
#include "haptic/transports/tklComTCP.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

int32_t ToCount(double v) {
  int64_t t = tklMemoryTruncate(v);
  return static_cast<int32_t>(t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : t);
}

tklComSimul *Simul(const TKL::ITKL &d) { return dynamic_cast<tklComSimul *>(d.Com); }

using Hold = qxoHold;

}  // namespace

// ======================================================================
// Locks, pit and presets

int TKL::GetLockMask() { return tklLockMask(*Impl); }

bool TKL::HasLocks() { return tklHasLocks(*Impl); }

bool TKL::HasActiveLocks() { return tklHasActiveLocks(*Impl); }

int TKL::GetLockChannel() { return tklLockChannel(*Impl); }

bool TKL::HasInitPit() { return Impl->Base && Impl->Base->InitPit; }

int TKL::Preset(int32_t *enc, uint8_t mask) { return tklPreset(*Impl, enc, mask); }

double TKL::GetDeviceTime() {
  if (!Impl->Com) {
    tklSetError(TKL_DEVICE_NOT_READY);
    return -1.0;
  }
  return Impl->Com->DeviceTime;
}

// ======================================================================
// Simulated devices

int TKL::Simulate(int type, double delay) {
  ITKL &d = *Impl;
  if (d.Index != -1 || d.Com) return tklFail(TKL_NOT_AVAILABLE);
  // Anything left attached by an earlier failed attempt goes first.
  d.Close();
  if (!d.NewMemory(3)) return tklFail(TKL_CONFIGURATION);
  if (d.SetDefaultConfig(type) < 0) {
    d.Close();
    return tklFail(TKL_CONFIGURATION);
  }
  auto *com = new tklComSimul(this, delay);
  d.Com = com;
  com->SetSysType(type, d.Wrist != nullptr, d.Redundant);
  com->EnableTimeGuard(0.002);
  static const int header[7][2] = {{104, 1}, {105, 999}, {101, 1}, {106, 999},
                                   {102, 1}, {107, 999}, {103, 1}};
  for (const auto &h : header) d.SetParam(h[0], h[1]);
  if (com->Open(0) < 0) {
    int error = tklErrorGetLast();
    d.Close();
    return tklFail(error);
  }
  d.Memory->Save();
  d.Index = com->SimIndex;
  return 0;
}

bool TKL::IsSimulated() { return Impl->Com && Impl->Com->IsSimulator(); }

int TKL::SimulateSetEnc(int32_t *enc, uint8_t mask, double time) {
  ITKL &d = *Impl;
  if (!d.Com || !d.Com->IsSimulator()) return tklFail(TKL_DEVICE_NOT_READY);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  int32_t counts[8];
  std::memcpy(counts, enc, sizeof counts);
  if (d.Redundant) {
    for (int c = 0; c < 3; ++c) {
      if (!(mask & (1u << c))) continue;
      if (tklRedundantMap(d, c, counts[c], &counts[c + 3]) < 0) return -1;
      mask |= static_cast<uint8_t>(1u << (c + 3));
    }
  }
  int result = 0;
  for (int k = 0; k < 8; ++k) {
    if (!(mask & (1u << k))) continue;
    int32_t lo = ToCount(d.GetParam(42 + k)), hi = ToCount(d.GetParam(50 + k));
    if (counts[k] < lo) counts[k] = lo;
    if (counts[k] > hi) counts[k] = hi;
    if (counts[k] != enc[k]) result = 1;
  }
  if (!(time >= 0.0) || !std::isfinite(time)) time = d.Com->DeviceTime + 0.00025;
  if (d.Com->IsVirtual()) {
    // A device served by a network simulator: its encoders travel over the
    // network transport, and only while the simulator switch is on.
    auto *net = dynamic_cast<tklComTCP *>(d.Com);
    if (!net || !ITKL::UseSimulator) return tklFail(TKL_NOT_ENABLED);
    if (net->SimulateSetEnc(counts, mask, time) < 0) return -1;
    return result;
  }
  tklComSimul *simul = Simul(d);
  if (!simul) return tklFail(TKL_NOT_ENABLED);
  if (simul->SetEnc(counts, mask, time) < 0) return -1;
  return result;
}

int TKL::SimulateSetPos(double *pos, double time) {
  ITKL &d = *Impl;
  if (!d.Com || !d.Com->IsSimulator()) return tklFail(TKL_DEVICE_NOT_READY);
  if (!pos) return tklFail(TKL_NULL_ARGUMENT);
  int32_t counts[8] = {};
  if (d.Com->GetEnc(counts, 0xFF, nullptr, d.ComAsync) < 0) return -1;
  // Operational position to counts: channels the device lacks read 0.
  int m = ToCount(d.GetParam(1));
  for (int i = 0; i < 7; ++i)
    if (!(m & (1 << i))) counts[i] = 0;
  if (d.Base && d.Base->PosToEnc(pos, counts, false) < 0) return -1;
  if (d.Wrist && d.Wrist->RotToEnc(pos + 3, counts + 3) < 0) return -1;
  if (d.Gripper) {
    if (d.Gripper->PosToEnc(pos[6], counts[6]) < 0) return -1;
    int32_t lo = ToCount(d.GetParam(48)), hi = ToCount(d.GetParam(56));
    if (counts[6] < lo) counts[6] = lo;
    if (counts[6] > hi) counts[6] = hi;
  }
  return SimulateSetEnc(counts, static_cast<uint8_t>(m & 0xFF), time);
}

int TKL::SimulateSetRawButtons(uint32_t buttons) {
  tklComSimul *simul = Simul(*Impl);
  if (!simul) return tklFail(TKL_DEVICE_NOT_READY);
  simul->SetButtons(buttons);
  return 0;
}

int TKL::SimulateSetButton(int index, bool on) {
  tklComSimul *simul = Simul(*Impl);
  if (!simul) return tklFail(TKL_DEVICE_NOT_READY);
  simul->SetButton(index, on);
  return 0;
}

int TKL::SimulateGetFrc(double *out) {
  ITKL &d = *Impl;
  if (!d.Com || !d.Com->IsSimulator()) return tklFail(TKL_DEVICE_NOT_READY);
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  uint32_t status = 0;
  if (d.Com->GetStatus(&status, d.ComAsync) < 0) return -1;
  int32_t enc[8] = {};
  double time = 0.0;
  if (d.Com->GetEnc(enc, 0xFF, &time, d.ComAsync) < 0) return -1;
  uint16_t mot[8];
  if (d.Com->GetMot(mot, 0xFF) < 0) tklCopyMot(d, mot);
  if (!(status & 0x1u))
    for (uint16_t &m : mot) m = d.MotZero;
  for (int i = 0; i < 8; ++i) out[i] = 0.0;
  // The gravity compensated at the time of these counts, as the force
  // pipeline computed the commands for them. Mechanism parameters are read
  // under the device lock (taken after the transport's, as everywhere).
  Hold h(d.Lock);
  const double g = tklGetG(d, time);
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double cg[3] = {0, 0, 0};
  if (d.Base && d.Base->MotToFrc(mot, enc, out, g) < 0) return -1;
  if (d.Gripper && d.Gripper->EncToCG(enc[6], cg) < 0) return -1;
  if (d.Wrist) {
    if (d.Wrist->MotToTrq(mot + 3, enc + 3, out + 3, cg, g) < 0) return -1;
    if (d.Wrist->EncToMatrix(enc + 3, R) < 0) return -1;
  }
  if (d.Gripper && d.Gripper->MotToFrc(mot[6], enc[6], out[6], R, g) < 0) return -1;
  return 0;
}

// ======================================================================
// Encoder callback

int TKL::ComCallback(int32_t *enc, double time) {
  ITKL &d = *Impl;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  {
    Hold h(d.Lock);
    d.EncVelEstimator.Update(time, enc);
    // Each mechanism converts its counts once; a failure stays in
    // JointStatus for the joint-angle readers and does not fail the reply.
    for (double &q : d.JointAng) q = 0.0;
    int status = 0;
    if (d.Base && d.Base->EncToJoint(enc, d.JointAng) < 0) status = -1;
    if (d.Wrist && d.Wrist->EncToJoint(enc + 3, d.JointAng + 3) < 0 && status == 0) status = -1;
    if (d.Gripper && d.Gripper->EncToJoint(enc[6], d.JointAng[6]) < 0 && status == 0) status = -1;
    d.JointStatus = status;
    if (status < 0) d.JointError = tklErrorGetLast();
    if (d.Base) d.BaseVelEstimator.Update(time, d.JointAng);
    if (d.Wrist) d.WristVelEstimator.Update(time, d.JointAng + 3);
    if (d.Gripper) d.GripVelEstimator.Update(time, d.JointAng + 6);
  }
  if (d.Redundant && d.Base) {
    d.RedundantOk = d.Base->RedundantCheck(enc, enc + 3) != 0;
    if (!d.RedundantOk) return tklFail(TKL_REDUNDANT_FAIL);
  }
  return 0;
}

// ======================================================================
// Asynchronous communication

int TKL::SetComAsync(bool on) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (on == d.ComAsync) return 0;
  d.ComAsync = on;
  if (on) {
    // A fresh queue: channels a failed write left queued in an earlier
    // period must not go out with the first write of this one.
    d.MotQueued = false;
    d.QueuedMotMask = 0;
    d.SavedTimeGuard = d.Com->GetTimeGuard();
    d.Com->DisableTimeGuard();
  } else {
    d.Com->EnableTimeGuard(d.SavedTimeGuard);
  }
  return 0;
}

bool TKL::IsComAsync() { return Impl->ComAsync; }

int TKL::ComWrite() {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!d.ComAsync) return tklFail(TKL_NOT_ENABLED);
  if (d.MotQueued) {
    // The setters' queued channels accumulate until this write; a write
    // that fails leaves them queued for the next one.
    int r = d.Com->WriteMot(d.QueuedMot, d.QueuedMotMask);
    if (r < 0) return -1;
    for (int i = 0; i < 8; ++i)
      if (d.QueuedMotMask & (1u << i)) tklPutMot(d.MotCmd[i], d.QueuedMot[i]);
    d.MotQueued = false;
    d.QueuedMotMask = 0;
    return r;
  }
  return d.Com->WriteRequest();
}

int TKL::ComRead() {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!d.ComAsync) return tklFail(TKL_NOT_ENABLED);
  return d.Com->ReadEnc(d.AsyncEnc, 0xFF, nullptr);
}
