// Encoder PID controller. Runs in the regulation cycle: computeGoto and
// updateGoto allocate nothing and log nothing.
#include "tkrControllerPID.h"

#include <algorithm>
#include <cmath>

#include "foundation/qxoHold.h"
#include "haptic/core/tklEstimatorWindow.h"
#include "robotic/numerics/tkrNumeric.h"
#include "tkrModel.h"

namespace quorvex {

namespace {

constexpr double kVelWindow = 0.015;  // s, the derivative's default window

// Motor field values travel as doubles: truncated toward zero, low 16 bits.
bool ToMotorValue(double value, uint16_t &out) {
  // The bound stays below 2^63, about 9.223e18, so the cast to int64_t is defined. NaN, infinities
  // and larger values are refused and leave out untouched.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return false;
  // Going through int64_t keeps negative input defined: -1.5 truncates to -1 and becomes 65535,
  // while 65537.9 becomes 1.
  out = static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
  return true;
}

}  // namespace

controllerPID::controllerPID()
    : mask(0xFF),
      gravityOffset{},
      target{},
      integrator{},
      lastTime(0.0),
      estimator(new EstimatorWindow),
      lock(qxoLockNew()) {
  for (int i = 0; i < 8; ++i) {
    MotorZeroVal[i] = 2048;
    MotorValMax[i] = 2047;
    MotorRatioMax[i] = 1.0;
    MotorRatio[i] = 1.0;
    Kp[i] = 4.0;
    Ki[i] = 2.0;
    Kd[i] = 0.05;
    MaxI[i] = 500.0;
    integratorLimit[i] = 0.0;
  }
  estimator->SetVelWindow(kVelWindow);
  // Must come after mask, Ki and MaxI are set, since the integrator limits derive from them: 500 /
  // 2 gives 250 per axis.
  updateInternalConstants();
}

controllerPID::~controllerPID() {
  delete estimator;
  qxoLockDelete(lock);
}

void controllerPID::setMask(uint8_t m) {
  qxoHold hold(lock);
  // An axis going from off to on starts with an empty integrator, so a sum gathered before it was
  // switched off cannot drive the motor. The test needs the old mask, hence the assignment comes
  // last.
  for (int i = 0; i < 8; ++i)
    if (!tkrBit(mask, i) && tkrBit(m, i)) integrator[i] = 0.0;
  mask = m;
}

// Makes the given position the target and t the time base, so the next computeGoto starts without
// a position error or a long dt. With reset false the integrators carry over.
int controllerPID::initGoto(double t, int32_t enc[8], bool reset) {
  qxoHold hold(lock);
  lastTime = t;
  for (int i = 0; i < 8; ++i) {
    target[i] = enc[i];
    if (reset) integrator[i] = 0.0;
  }
  estimator->Init(8, kVelWindow, 0.0);
  return 0;
}

int controllerPID::updateGoto(int32_t goal[8], Model *model) {
  qxoHold hold(lock);
  for (int i = 0; i < 8; ++i) {
    // Cleared first, so that a null model or a failed GravityMotor means no compensation instead
    // of the previous goal's.
    gravityOffset[i] = 0;
    target[i] = goal[i];
  }
  if (!model) return 0;
  int32_t at[8];
  uint16_t gravity[8] = {};
  for (int i = 0; i < 8; ++i) at[i] = target[i];
  // The offset is stored relative to zero output: zero 2048 and gravity 2100 give -52, and
  // computeGoto with v = 0 then commands 2048 - (0 - 52) = 2100.
  if (model->GravityMotor(at, gravity) >= 0)
    for (int i = 0; i < 8; ++i) gravityOffset[i] = static_cast<int32_t>(MotorZeroVal[i]) - gravity[i];
  return 0;
}

// Runs the PID on encoder counts and turns the result into motor values. Entries of motor for
// masked-off axes are not written, so the caller must fill them beforehand.
int controllerPID::computeGoto(double t, int32_t enc[8], uint16_t motor[8]) {
  qxoHold hold(lock);
  const double dt = t - lastTime;
  double e[8];
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(mask, i)) {
      e[i] = 0.0;
      continue;
    }
    // The difference of two counts can leave the 32-bit range.
    e[i] = static_cast<double>(static_cast<int64_t>(target[i]) - static_cast<int64_t>(enc[i]));
    // The limit is |MaxI / Ki|, which keeps the integral term Ki * integrator within MaxI either
    // way.
    const double sum = std::min(integratorLimit[i], integrator[i] + e[i] * dt);
    integrator[i] = std::max(-integratorLimit[i], sum);
  }
  double de[8] = {};
  estimator->Update(t, e);
  estimator->GetValDot(de);
  lastTime = t;

  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(mask, i)) continue;
    const double p = Kp[i] * e[i] + Kd[i] * de[i];
    const double m = MotorRatioMax[i] * MotorValMax[i];
    // The bounds apply to v before gravity is added, so they shift by the offset: m = 2047 and
    // offset -52 give -1995 to 2099, and v plus offset stays within 2047 of zero.
    const double lo = -m - gravityOffset[i];
    const double hi = m - gravityOffset[i];
    double v;
    // The proportional and derivative terms saturate the output alone here, so the integral is
    // dropped instead of winding up.
    if (p < lo) {
      integrator[i] = 0.0;
      v = lo;
    } else if (p > hi) {
      integrator[i] = 0.0;
      v = hi;
    } else {
      const double w = Ki[i] * integrator[i];
      if (w > hi - p) {
        // Sets the integrator back to what just reaches the bound: with p = 2000, hi = 2047 and Ki
        // = 2 it becomes 23.5, so it can unwind at once when the error turns.
        if (Ki[i] != 0.0) integrator[i] = (hi - p) / Ki[i];
        v = hi;
      } else if (w < lo - p) {
        if (Ki[i] != 0.0) integrator[i] = (lo - p) / Ki[i];
        v = lo;
      } else {
        v = p + w;
      }
    }
    // Clamp to the motor range before narrowing: a ratio above 1 must not
    // wrap round to full output the other way. A result that is not a
    // number (non-finite gains or times) commands zero output.
    const double zero = MotorZeroVal[i];
    // A positive error lowers the motor value: an error of 100 with Kp = 4, and no other term,
    // commands 2048 - 400 = 1648.
    double command = zero - (v + gravityOffset[i]);
    if (!std::isfinite(command)) command = zero;
    const double low = std::max(0.0, zero - MotorValMax[i]);
    const double high = std::min(65535.0, zero + MotorValMax[i]);
    command = std::min(high, std::max(low, command));
    motor[i] = static_cast<uint16_t>(command);
  }
  return 0;
}

// Index -1 writes all eight axes. Id 15 belongs to the whole controller, but its index must still
// lie in -1 to 7. A refused call returns -1 and changes nothing.
int controllerPID::setParam(int id, double value, int index) {
  if (index < -1 || index > 7) return -1;
  const int first = index < 0 ? 0 : index;
  const int last = index < 0 ? 7 : index;
  qxoHold hold(lock);
  switch (id) {
    case 0:
    case 1: {
      uint16_t v;
      if (!ToMotorValue(value, v)) return -1;
      uint16_t *field = id == 0 ? MotorZeroVal : MotorValMax;
      for (int i = first; i <= last; ++i) field[i] = v;
      break;
    }
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
    case 14: {
      double *field = id == 2    ? MotorRatioMax
                      : id == 3  ? MotorRatio
                      : id == 11 ? Kp
                      : id == 12 ? Ki
                      : id == 13 ? Kd
                                 : MaxI;
      for (int i = first; i <= last; ++i) field[i] = value;
      break;
    }
    case 15:
      if (!std::isfinite(value) || value < 0.0) return -1;
      estimator->SetVelWindow(value);
      break;
    default:
      return -1;
  }
  updateInternalConstants();
  return 0;
}

// Unlike setParam, -1 does not stand for all axes here: it yields 0.0, as does an unknown id, so a
// zero result may not be a stored value.
double controllerPID::getParam(int id, int index) {
  qxoHold hold(lock);
  if (id == 15) return estimator->GetVelWindow();
  if (index < 0 || index > 7) return 0.0;
  switch (id) {
    case 0: return MotorZeroVal[index];
    case 1: return MotorValMax[index];
    case 2: return MotorRatioMax[index];
    case 3: return MotorRatio[index];
    case 11: return Kp[index];
    case 12: return Ki[index];
    case 13: return Kd[index];
    case 14: return MaxI[index];
    default: return 0.0;
  }
}

void controllerPID::updateInternalConstants(int axis) {
  if (axis < 0 || axis > 7) return;
  qxoHold hold(lock);
  integratorLimit[axis] = Ki[axis] == 0.0 ? 0.0 : std::fabs(MaxI[axis] / Ki[axis]);
}

void controllerPID::updateInternalConstants() {
  // setParam calls this with the lock held, and the per-axis overload takes it once more, so the
  // lock has to allow re-entry by the same thread.
  qxoHold hold(lock);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(mask, i)) updateInternalConstants(i);
}

void controllerPID::resetIntegrator(uint8_t m) {
  qxoHold hold(lock);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(m, i)) integrator[i] = 0.0;
}

}  // namespace quorvex
