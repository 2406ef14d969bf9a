// Robotic parameters: one numbered interface to every tunable value of a
// robotic device, routed by groups of ten ids. Writes happen under the
// device's state lock (the tracking filters under their own locks), so the
// regulation thread never sees a half-written value or an object that
// another thread is about to delete.
#include <cmath>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"
#include "robotic/regulation/tkrLaws.h"
#include "tkrControllerPID.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

bool PerAxisPid(int id) { return (id >= 0 && id <= 3) || (id >= 11 && id <= 14); }

// An integer field takes a value only when it fits once truncated.
bool IntegerValue(double value, int32_t *out) {
  if (!tkrFitsInt32(value)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

int TKR::SetParam(int id, double value, int index) {
  ITKR &s = *impl;
  if (id < 0 || id > 167) return tklFail(TKL_INVALID_INDEX);
  if (id <= 39) {
    if (s.pid->setParam(id, value, index) == 0) return 0;
    // The controller refuses without a word. An id it does not know or an
    // index outside -1..7 stays so; for the motor zero and range (16-bit
    // integers) and the velocity window, with a valid index, only the
    // value can have been refused.
    const bool checked = id == 0 || id == 1 || id == 15;
    if (checked && index >= -1 && index <= 7) return tklFail(TKL_INVALID);
    return -1;
  }

  if (id <= 119) {
    const int which = id % 10;
    if (which > 2) return -1;
    switch (id / 10) {
      case 4: {
        qxoHold state(s.stateLock);
        return tkrSetProfileLimit(s.encoderGenerator->profile, which, value);
      }
      case 5: {
        qxoHold state(s.stateLock);
        return tkrSetProfileLimit(s.translationGenerator->profile, which, value);
      }
      case 6: {
        qxoHold state(s.stateLock);
        return tkrSetProfileLimit(s.rotationGenerator->profile, which, value);
      }
      case 7: {
        qxoHold state(s.stateLock);
        return tkrSetProfileLimit(s.gripperGenerator->profile, which, value);
      }
      case 8:
        return s.encoderFilter->SetLimit(which, value);
      case 9:
        return s.translationFilter->SetLimit(which, value);
      case 10:
        return s.rotationFilter->SetLimit(which, value);
      default:
        return s.gripperFilter->SetLimit(which, value);
    }
  }

  if (id <= 129) {
    if (id > 124) return -1;
    qxoHold state(s.stateLock);
    // Only a velocity window that is not a non-negative number is refused.
    return tkrSetRegulatorParam(s, id, value) < 0 ? tklFail(TKL_INVALID) : 0;
  }
  if (id <= 139) {
    qxoHold state(s.stateLock);
    return tkrSetConstraintParam(s, id, value, index);
  }
  if (id <= 149) {
    qxoHold state(s.stateLock);
    return tkrSetJoystickParam(s, id, value, index);
  }

  TKRInitParams &r = *initParams;
  if (id <= 155) {
    int32_t n = 0;
    if (id >= 152 && !IntegerValue(value, &n)) return tklFail(TKL_INVALID);
    qxoHold state(s.stateLock);
    switch (id) {
      case 150: r.Timeout = value; break;
      case 151: r.TimeHold = value; break;
      case 152: r.EncAcc = n; break;
      case 153: r.EncVel = n; break;
      case 154: r.EncJerk = n; break;
      default: r.EncDelta = n; break;
    }
    return 0;
  }
  if (id <= 162) {
    if (index < -1 || index > 7) return tklFail(TKL_INVALID_INDEX);
    int32_t n = 0;
    const bool integer = id >= 159 && id <= 161;
    if (integer && !IntegerValue(value, &n)) return tklFail(TKL_INVALID);
    qxoHold state(s.stateLock);
    for (int i = 0; i < 8; ++i) {
      if (index != -1 && i != index) continue;
      switch (id) {
        case 156: r.MotorRatioMax[i] = value; break;
        case 157: r.MotorRatio[i] = value; break;
        case 158: r.Delay[i] = value; break;
        case 159: r.EncInit[i] = n; break;
        case 160: r.EncTarget[i] = n; break;
        case 161: r.EncSet[i] = n; break;
        default: r.PoseInit[i] = value; break;
      }
    }
    return 0;
  }

  // Checks of the regulation cycle, read by the thread every cycle. A
  // period that is not a number would switch the checks off unseen (a
  // frozen device clock would never end regulation): it is refused.
  int32_t n = 0;
  if (id >= 165 && !IntegerValue(value, &n)) return tklFail(TKL_INVALID);
  if (id <= 164 && std::isnan(value)) return tklFail(TKL_INVALID);
  switch (id) {
    case 163: s.flags.cycle.slowPeriod.store(value, kRelaxed); break;
    case 164: s.flags.cycle.unstablePeriod.store(value, kRelaxed); break;
    case 165: s.flags.cycle.fastLimit.store(n, kRelaxed); break;
    case 166: s.flags.cycle.slowLimit.store(n, kRelaxed); break;
    default: s.flags.cycle.stopOnUnstable.store(n != 0, kRelaxed); break;
  }
  return 0;
}

double TKR::GetParam(int id, int index) {
  ITKR &s = *impl;
  if (id < 0 || id > 167) {
    tklSetError(TKL_INVALID_INDEX);
    return -1.0;
  }
  if (id <= 39) {
    if (PerAxisPid(id) && (index < 0 || index > 7)) {
      tklSetError(TKL_INVALID_INDEX);
      return -1.0;
    }
    return s.pid->getParam(id, index);
  }
  if (id <= 119) {
    const int which = id % 10;
    if (which > 2) return 0.0;
    switch (id / 10) {
      case 4: {
        qxoHold state(s.stateLock);
        return tkrGetProfileLimit(s.encoderGenerator->profile, which);
      }
      case 5: {
        qxoHold state(s.stateLock);
        return tkrGetProfileLimit(s.translationGenerator->profile, which);
      }
      case 6: {
        qxoHold state(s.stateLock);
        return tkrGetProfileLimit(s.rotationGenerator->profile, which);
      }
      case 7: {
        qxoHold state(s.stateLock);
        return tkrGetProfileLimit(s.gripperGenerator->profile, which);
      }
      case 8:
        return s.encoderFilter->GetLimit(which);
      case 9:
        return s.translationFilter->GetLimit(which);
      case 10:
        return s.rotationFilter->GetLimit(which);
      default:
        return s.gripperFilter->GetLimit(which);
    }
  }
  if (id <= 129) {
    if (id > 124) return 0.0;
    qxoHold state(s.stateLock);
    return tkrGetRegulatorParam(s, id);
  }
  if (id <= 139) {
    qxoHold state(s.stateLock);
    return tkrGetConstraintParam(s, id, index);
  }
  if (id <= 149) {
    qxoHold state(s.stateLock);
    return tkrGetJoystickParam(s, id, index);
  }

  qxoHold state(s.stateLock);
  const TKRInitParams &r = *initParams;
  switch (id) {
    case 150: return r.Timeout;
    case 151: return r.TimeHold;
    case 152: return r.EncAcc;
    case 153: return r.EncVel;
    case 154: return r.EncJerk;
    case 155: return r.EncDelta;
    case 163: return s.flags.cycle.slowPeriod.load(kRelaxed);
    case 164: return s.flags.cycle.unstablePeriod.load(kRelaxed);
    case 165: return s.flags.cycle.fastLimit.load(kRelaxed);
    case 166: return s.flags.cycle.slowLimit.load(kRelaxed);
    case 167: return s.flags.cycle.stopOnUnstable.load(kRelaxed) ? 1.0 : 0.0;
    default: break;
  }
  if (index < 0 || index > 7) {
    tklSetError(TKL_INVALID_INDEX);
    return -1.0;
  }
  switch (id) {
    case 156: return r.MotorRatioMax[index];
    case 157: return r.MotorRatio[index];
    case 158: return r.Delay[index];
    case 159: return r.EncInit[index];
    case 160: return r.EncTarget[index];
    case 161: return r.EncSet[index];
    default: return r.PoseInit[index];
  }
}
