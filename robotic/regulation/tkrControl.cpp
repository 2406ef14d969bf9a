// The regulation thread of a robotic device: a loop without sleep, paced by
// the controller's answers, that every cycle checks its timing, computes
// targets or a force for the regulation mode, composes and sends the motor
// commands, reads the device back and then, under the state lock, takes
// the requests waiting for it, publishes what it measured and reads the
// commands for the next cycle.
//
// Runs at the regulation rate: nothing here allocates or logs, and the
// state lock is taken once per cycle (plus around the simulated encoder
// update and the move generators).
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"
#include "robotic/regulation/tkrLaws.h"
#include "robotic/regulation/tkrRegulation.h"
#include "tkrControllerPID.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A count moved by offset, kept inside the count range.
int32_t Shifted(int32_t count, int64_t offset) {
  const int64_t v = static_cast<int64_t>(count) + offset;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

bool TKRRegulation::SwitchMode(int32_t from, int32_t to) {
  qxoHold state(s_.stateLock);
  return s_.mode.compare_exchange_strong(from, to);
}

void TKRRegulation::SimulateClock(const int32_t *enc, uint8_t mask) {
  if (!simulated_) return;
  int32_t counts[8];
  std::memcpy(counts, enc, sizeof counts);
  qxoHold state(s_.stateLock);
  d_->SimulateSetEnc(counts, mask, t_ + s_.simulatedStep);
}

void TKRRegulation::Snapshot() {
  std::memcpy(encTrackTarget_, s_.encTrackTarget, sizeof encTrackTarget_);
  std::memcpy(cartTrackTarget_, s_.cartTrackTarget, sizeof cartTrackTarget_);
  std::memcpy(overrideMotors_, s_.overrideMotors, sizeof overrideMotors_);
  std::memcpy(userForce_, s_.userForce, sizeof userForce_);
  mode_ = s_.mode;
  poseMask_ = s_.poseMask;
  regMask_ = s_.regMask;
  motMask_ = s_.motMask;
  presetMask_ = s_.presetMask;
  overrideMask_ = s_.overrideMask;
  filtering_ = s_.filtering;
}

bool TKRRegulation::StartUp() {
  if (s_.threadPriority != -1) qxoThreadSetPriority(nullptr, s_.threadPriority);
  hasWatchdog_ = d_->HasWatchdog();
  if (hasWatchdog_ && (d_->GetWatchdog(&watchdog_) < 0 || d_->SetWatchdog(2) < 0)) {
    hasWatchdog_ = false;  // the device is left as it was
    Fail(TKR_STOP_WATCHDOG);
    return false;
  }
  simulated_ = d_->IsSimulated();
  redundant_ = d_->IsRedundant();
  for (auto &m : overrideMotors_) m = 0x8000;
  {
    qxoHold state(s_.stateLock);
    s_.mode = TKR_MODE_HOLD;
    Snapshot();
    step_ = s_.simulatedStep;
  }
  s_.pid->setParam(0, d_->GetParam(74), -1);
  s_.pid->setParam(1, d_->GetParam(75), -1);
  for (int i = 0; i < 8; ++i) {
    zeroMot_[i] = tkrToMotor(s_.pid->getParam(0, i));
    encMin_[i] = model_->encMin[i];
    encMax_[i] = model_->encMax[i];
    poseMin_[i] = model_->poseMin[i];
    poseMax_[i] = model_->poseMax[i];
  }
  for (int i = 0; i < 8; ++i) commands_[i] = zeroMot_[i];
  if (d_->GetRawEnc(encA_, &t_) < 0 || d_->GetRawEnc(encB_) < 0) {
    Fail(TKR_STOP_DEVICE);
    return false;
  }
  model_->EncoderToCartesian(encA_, poseA_, frameA_);
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
  s_.pid->initGoto(t_, encB_, true);
  if (d_->GetRawStatus(&status_) < 0) status_ = 0;
  if (!(status_ & 1u)) {
    d_->SetMot(zeroMot_, motMask_);
    d_->SetFrcEnabled(true);
    if (d_->GetRawStatus(&status_) < 0) status_ = 0;
  }
  {
    qxoHold state(s_.stateLock);
    std::memcpy(s_.encoders, encB_, sizeof encB_);
    std::memcpy(s_.encTargets, encB_, sizeof encB_);
    std::memcpy(s_.pose, poseB_, sizeof poseB_);
    std::memcpy(s_.frame, frameB_, sizeof frameB_);
    std::memcpy(s_.regPose, poseB_, sizeof poseB_);
    std::memcpy(s_.regFrame, frameB_, sizeof frameB_);
    s_.deviceTime = t_;
    s_.status = status_;
  }
  check_.Start();
  s_.starting = false;
  return true;
}

void TKRRegulation::Clamp(double pose[8]) {
  for (int k = 0; k < 8; ++k) {
    if (!tkrBit(poseMask_, k)) continue;
    pose[k] = poseMin_[k] > pose[k] ? poseMin_[k] : (poseMax_[k] < pose[k] ? poseMax_[k] : pose[k]);
  }
}

// Encoder targets of a Cartesian set point; the measured counts stand for
// the axes (or the whole vector) the model cannot convert.
void TKRRegulation::CartesianTargets(double) {
  std::memcpy(encB_, encA_, sizeof encB_);
  if (model_->CartesianToEncoder(poseB_, encB_) < 0) std::memcpy(encB_, encA_, sizeof encB_);
}

bool TKRRegulation::Cycle() {
  const int32_t mode = mode_;
  bool failed = false;
  bool moveDone = false;

  // Timing checks on the device's clock.
  switch (check_.Step(t_, qxoGetTimeMonotonic())) {
    case TKRCycleVerdict::Regulate:
      break;
    case TKRCycleVerdict::Skip: {
      // Nothing new to regulate on: the previous commands go out again and
      // the device is read once more.
      if (d_->SetMot(commands_, motMask_) < 0 && !(s_.inUse && tklErrorGetLast() == TKL_REDUNDANT_FAIL)) {
        Fail(TKR_STOP_DEVICE);
        return false;
      }
      if (d_->GetRawEnc(encA_, &t_) < 0 && !(s_.inUse && tklErrorGetLast() == TKL_REDUNDANT_FAIL)) {
        Fail(TKR_STOP_DEVICE);
        return false;
      }
      model_->EncoderToCartesian(encA_, poseA_, frameA_);
      s_.Tick();
      return true;
    }
    case TKRCycleVerdict::EndUnstable:
      Fail(TKR_STOP_UNSTABLE);
      return false;
    case TKRCycleVerdict::EndRate:
      Fail(TKR_STOP_RATE);
      return false;
    case TKRCycleVerdict::EndClock:
      Fail(TKR_STOP_CLOCK);
      return false;
  }

  for (int i = 0; i < 8; ++i)
    if (!tkrBit(regMask_, i)) encB_[i] = encA_[i];

  bool regulate = true;  // hold, move and tracking modes run the PID
  switch (mode) {
    case TKR_MODE_FORCE: {
      std::memcpy(encB_, encA_, sizeof encB_);
      std::memcpy(poseB_, poseA_, sizeof poseB_);
      SimulateClock(encA_, 0);
      if (model_->ForceToMotor(userForce_, encA_, commands_) < 0)
        std::memcpy(commands_, zeroMot_, sizeof commands_);
      if (d_->SetMot(commands_, motMask_) < 0) failed = true;
      regulate = false;
      break;
    }
    case TKR_MODE_CONSTRAINT:
    case TKR_MODE_JOYSTICK: {
      // Targets follow the device, so that a later hold starts where it is.
      std::memcpy(encB_, encA_, sizeof encB_);
      std::memcpy(poseB_, poseA_, sizeof poseB_);
      double force[8];
      {
        qxoHold state(s_.stateLock);
        tkrLawForce(s_, mode, t_, poseA_, velocity_, userForce_, force);
      }
      SimulateClock(encA_, 0);
      uint16_t mot[8];
      if (model_->ForceToMotor(force, encA_, mot) >= 0) {
        std::memcpy(commands_, mot, sizeof commands_);
        if (d_->SetMot(commands_, motMask_) < 0) failed = true;
      } else {
        SwitchMode(mode, TKR_MODE_HOLD);
      }
      regulate = false;
      break;
    }
    case TKR_MODE_CART_MOVE: {
      bool convertible;
      {
        qxoHold state(s_.stateLock);
        bool d0 = false, d1 = false, d2 = false;
        s_.translationGenerator->Evaluate(t_, poseB_, &d0);
        s_.rotationGenerator->Evaluate(t_, poseB_ + 3, &d1);
        s_.gripperGenerator->Evaluate(t_, poseB_ + 6, &d2);
        moveDone = d0 && d1 && d2;
        move_ = s_.moveCount;
        convertible = true;
      }
      std::memcpy(encB_, encA_, sizeof encB_);
      if (model_->CartesianToEncoder(poseB_, encB_) < 0) {
        std::memcpy(encB_, encA_, sizeof encB_);
        convertible = false;
        moveDone = true;
      }
      (void)convertible;
      break;
    }
    case TKR_MODE_ENC_MOVE: {
      {
        qxoHold state(s_.stateLock);
        s_.encoderGenerator->Evaluate(t_, encB_, &moveDone);
        move_ = s_.moveCount;
      }
      model_->EncoderToCartesian(encB_, poseB_, frameB_);
      break;
    }
    case TKR_MODE_CART_TRACK: {
      if (!filtering_) {
        std::memcpy(poseB_, cartTrackTarget_, sizeof poseB_);
      } else {
        s_.translationFilter->Evaluate(t_, poseB_);
        s_.rotationFilter->Evaluate(t_, poseB_ + 3);
        s_.gripperFilter->Evaluate(t_, poseB_ + 6);
      }
      Clamp(poseB_);
      CartesianTargets(t_);
      break;
    }
    case TKR_MODE_ENC_TRACK: {
      if (!filtering_) {
        for (int i = 0; i < 8; ++i)
          if (tkrBit(regMask_, i)) encB_[i] = encTrackTarget_[i];
      } else {
        s_.encoderFilter->Evaluate(t_, encB_);
        for (int i = 0; i < 8; ++i) {
          if (!tkrBit(regMask_, i)) continue;
          if (encB_[i] < encMin_[i]) encB_[i] = encMin_[i];
          if (encB_[i] > encMax_[i]) encB_[i] = encMax_[i];
        }
      }
      model_->EncoderToCartesian(encB_, poseB_, frameB_);
      break;
    }
    default:
      break;  // hold, stopped and any other value: the targets stay
  }

  const bool inUse = s_.inUse;
  if (regulate) {
    uint16_t ff[8];
    if (model_->ForceToMotor(userForce_, encA_, ff) >= 0)
      std::memcpy(commands_, ff, sizeof commands_);
    else
      std::memcpy(commands_, zeroMot_, sizeof commands_);
    for (int i = 0; i < 8; ++i)
      if (tkrBit(overrideMask_, i)) commands_[i] = overrideMotors_[i];
    // While a procedure owns the device the axes it does not regulate get
    // the motor zero, except those it drives itself through overrides.
    if (inUse)
      for (int i = 0; i < 8; ++i)
        if (!tkrBit(regMask_, i) && !tkrBit(overrideMask_, i)) commands_[i] = zeroMot_[i];
    s_.pid->updateGoto(encB_, s_.gravity ? model_ : nullptr);
    uint16_t pid[8];
    std::memcpy(pid, commands_, sizeof pid);
    s_.pid->computeGoto(t_, encA_, pid);
    for (int i = 0; i < 8; ++i)
      if (tkrBit(regMask_, i)) commands_[i] = pid[i];
    SimulateClock(encB_, regMask_);
    if (d_->SetMot(commands_, motMask_) < 0 && !(inUse && tklErrorGetLast() == TKL_REDUNDANT_FAIL))
      failed = true;
  }

  // Read back.
  if (d_->GetRawEnc(encA_, &t_) < 0 && !(inUse && tklErrorGetLast() == TKL_REDUNDANT_FAIL))
    failed = true;
  model_->EncoderToCartesian(encA_, poseA_, frameA_);
  d_->GetVel(velocity_);
  uint32_t word = 0;
  if (d_->GetRawStatus(&word) < 0) {
    failed = true;
    Fail(TKR_STOP_DEVICE);
  } else {
    status_ = word;
    if (!(word & 4u)) {
      failed = true;
      Fail(TKR_STOP_NOT_INITIALIZED);
    } else if (!inUse && redundant_ && !(word & 0x80000000u)) {
      failed = true;
      Fail(TKR_STOP_REDUNDANT);
    }
  }
  if (!(status_ & 1u)) SwitchMode(mode, TKR_MODE_FORCE);
  if (failed) Fail(TKR_STOP_DEVICE);

  return Exchange(failed, moveDone);
}

// The exchange with the command threads at the end of a cycle.
bool TKRRegulation::Exchange(bool failed, bool moveDone) {
  bool forcesOn = false;
  {
    qxoHold state(s_.stateLock);
    // A move that ended in this cycle holds from now on, and says so
    // together with its last targets; a move given meanwhile (of the same
    // kind too) is left alone.
    if (moveDone && s_.moveCount == move_) {
      int32_t from = mode_;
      if (s_.mode.compare_exchange_strong(from, TKR_MODE_HOLD)) s_.moving = false;
    }
    if (s_.holdRequest) {
      std::memcpy(encB_, s_.encTargets, sizeof encB_);
      model_->EncoderToCartesian(encB_, poseB_, frameB_);
      s_.pid->initGoto(t_, encB_, false);
      s_.holdRequest = false;
      // The next cycle holds: run in the mode it found (a move, tracking,
      // force), it would replace the targets just taken.
      s_.mode = TKR_MODE_HOLD;
    }
    if (s_.presetRequest) {
      // Only the preset axes move: their measured counts become the preset
      // values and their targets keep their distance to them.
      // An encoder move or encoder tracking goes on in the new counts: its
      // targets, the move's origin and the filter take the preset's offset,
      // so that the preset axes do not jump back to where the old counts
      // put them.
      // Offsets are wide: a preset may lie anywhere in the count range,
      // and what it moves stays inside it.
      const uint8_t m = presetMask_ & s_.pendingPresetMask;
      int64_t offset[8] = {};
      for (int i = 0; i < 8; ++i) {
        if (!tkrBit(m, i)) continue;
        const int64_t error = static_cast<int64_t>(encB_[i]) - encA_[i];
        offset[i] = static_cast<int64_t>(s_.encTargets[i]) - encA_[i];
        encA_[i] = s_.encTargets[i];
        encB_[i] = Shifted(s_.encTargets[i], error);
      }
      model_->EncoderToCartesian(encA_, poseA_, frameA_);
      model_->EncoderToCartesian(encB_, poseB_, frameB_);
      const int32_t now = s_.mode;
      if (now == TKR_MODE_ENC_MOVE || now == TKR_MODE_ENC_TRACK) {
        for (int i = 0; i < 8; ++i) {
          s_.encTrackTarget[i] = Shifted(s_.encTrackTarget[i], offset[i]);
          s_.encoderGenerator->origin[i] = Shifted(s_.encoderGenerator->origin[i], offset[i]);
        }
        s_.encoderFilter->Shift(t_, offset);
        model_->EncoderToCartesian(s_.encTrackTarget, s_.cartTrackTarget, nullptr);
      } else if (now != TKR_MODE_FORCE) {
        s_.mode = TKR_MODE_HOLD;
      }
      int32_t values[8];
      std::memcpy(values, s_.encTargets, sizeof values);
      for (int i = 0; i < 8; ++i)
        if (!tkrBit(m, i)) values[i] = encA_[i];
      s_.presetResult = d_->Preset(values, m);
      s_.presetError = s_.presetResult < 0 ? tklErrorGetLast() : 0;
      s_.presetRequest = false;
      s_.pendingPresetMask = 0;
    }
    // A move left for another mode (by a command, a preset, the forces
    // switched off) is over: nothing waits for it any more.
    const int32_t modeNow = s_.mode;
    if (modeNow != TKR_MODE_CART_MOVE && modeNow != TKR_MODE_ENC_MOVE) s_.moving = false;
    forcesOn = s_.forcesOnRequest;
    s_.forcesOnRequest = false;

    std::memcpy(s_.encTargets, encB_, sizeof encB_);
    std::memcpy(s_.encoders, encA_, sizeof encA_);
    std::memcpy(s_.motors, commands_, sizeof commands_);
    std::memcpy(s_.velocity, velocity_, sizeof velocity_);
    std::memcpy(s_.pose, poseA_, sizeof poseA_);
    std::memcpy(s_.frame, frameA_, sizeof frameA_);
    std::memcpy(s_.regPose, poseB_, sizeof poseB_);
    std::memcpy(s_.regFrame, frameB_, sizeof frameB_);
    s_.status = status_;
    Snapshot();
    ++s_.regulatedCycles;
    tkrDropLaws(s_, s_.mode);
    s_.deviceTime = t_;
  }
  if (forcesOn) d_->SetFrcEnabled(true);
  s_.Tick();
  return !failed;
}

void TKRRegulation::End() {
  if (reason_ == TKR_STOP_NONE) reason_ = TKR_STOP_REQUESTED;
  // Every end that was not asked for leaves the device braked: the motors
  // never keep the last output of the controller.
  if (reason_ != TKR_STOP_REQUESTED && reason_ != TKR_STOP_WATCHDOG) {
    if (s_.vantaModel)
      d_->SetBrakes(1);
    else
      d_->SetBrakes(static_cast<uint8_t>(s_.motMask.load()));
  }
  if (hasWatchdog_) d_->SetWatchdog(watchdog_);
  s_.stopReason = reason_;
}

void *ControlThread(void *state) {
  TKR::ITKR &s = *static_cast<TKR::ITKR *>(state);
  qxoLockAcquire(s.runLock);
  TKRRegulation loop(s);
  if (loop.StartUp()) {
    while (s.running.load(kRelaxed) && !s.stopRequested.load(kRelaxed))
      if (!loop.Cycle()) break;
  }
  loop.End();
  if (TKL *held = s.heldDevice) {
    s.heldDevice = nullptr;
    tklLetGoFromRegulation(held);
  }
  s.moving = false;
  s.stopRequested = false;
  s.starting = false;
  {
    // A hold or preset still waiting finds regulation gone (and clears its
    // request) under the same lock it was left under.
    qxoHold hold(s.stateLock);
    s.running = false;
    s.forcesOnRequest = false;
  }
  s.Tick();
  s.threadAlive.store(false, std::memory_order_release);
  qxoLockRelease(s.runLock);
  return nullptr;
}
