// The regulation thread of a robotic device: a loop without sleep, paced by
// the controller's answers. Each cycle checks its timing, takes the targets
// of the regulation mode, composes the motor commands, exchanges them with
// the device for a new reading, checks the device's status and then, under
// the state lock once, takes the requests waiting for it, publishes what it
// measured and reads the commands for the next cycle.
//
// Runs at the regulation rate: nothing here allocates or logs. The state
// lock is taken once per cycle for that exchange with the callers, and
// besides only where the callers' objects are read (the move generators,
// the constraint and joystick laws), around the simulated device's clock,
// and to answer a preset.
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"
#include "robotic/regulation/tkrLaws.h"
#include "robotic/regulation/tkrRegulation.h"
#include "tkrControllerPID.h"
#include "tkrModel.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A count moved by offset, kept inside the count range.
int32_t Shifted(int32_t count, int64_t offset) {
  const int64_t v = static_cast<int64_t>(count) + offset;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool MoveMode(int32_t mode) { return mode == TKR_MODE_CART_MOVE || mode == TKR_MODE_ENC_MOVE; }

}  // namespace

TKRRegulation::TKRRegulation(TKR::ITKR &s)
    : s_(s), d_(s.device), model_(s.model.get()), check_(s.flags.cycle) {}

// ====================================================================== start and end

bool TKRRegulation::StartUp() {
  const int32_t priority = s_.flags.threadPriority;
  if (priority != -1) qxoThreadSetPriority(nullptr, priority);
  hasWatchdog_ = d_->HasWatchdog();
  if (hasWatchdog_ && (d_->GetWatchdog(&watchdog_) < 0 || d_->SetWatchdog(2) < 0)) {
    hasWatchdog_ = false;  // the device is left as it was
    return Fail(TKR_STOP_WATCHDOG);
  }
  simulated_ = d_->IsSimulated();
  redundant_ = d_->IsRedundant();
  {
    qxoHold state(s_.stateLock);
    s_.flags.mode = TKR_MODE_HOLD;
    TakeCommands();
  }
  s_.pid->setParam(tkrParam::kMotorZero, d_->GetParam(tkrDeviceParam::kMotorZero), -1);
  s_.pid->setParam(tkrParam::kMotorRange, d_->GetParam(tkrDeviceParam::kMotorHalfRange), -1);
  for (int i = 0; i < 8; ++i) {
    zeroMot_[i] = tkrToMotor(s_.pid->getParam(tkrParam::kMotorZero, i));
    encMin_[i] = model_->encMin[i];
    encMax_[i] = model_->encMax[i];
    poseMin_[i] = model_->poseMin[i];
    poseMax_[i] = model_->poseMax[i];
  }
  std::memcpy(commands_, zeroMot_, sizeof commands_);
  if (d_->GetRawEnc(encA_, &t_) < 0 || d_->GetRawEnc(encB_) < 0) return Fail(TKR_STOP_DEVICE);
  model_->EncoderToCartesian(encA_, poseA_, frameA_);
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
  s_.pid->initGoto(t_, encB_, true);
  if (d_->GetRawStatus(&status_) < 0) status_ = 0;
  if (!(status_ & kTkrStatusForcesOn)) {
    d_->SetMot(zeroMot_, motMask_);
    d_->SetFrcEnabled(true);
    if (d_->GetRawStatus(&status_) < 0) status_ = 0;
  }
  {
    // The device where it stands, measured and regulated alike.
    qxoHold state(s_.stateLock);
    PutOut(encB_, poseB_, frameB_);
  }
  check_.Start();
  s_.flags.starting = false;
  return true;
}

void TKRRegulation::End() {
  if (reason_ == TKR_STOP_NONE) reason_ = TKR_STOP_REQUESTED;
  // Every end that was not asked for leaves the device braked: the motors
  // never keep the last output of the controller.
  if (reason_ != TKR_STOP_REQUESTED && reason_ != TKR_STOP_WATCHDOG) {
    if (s_.flags.vantaModel)
      d_->SetBrakes(1);
    else
      d_->SetBrakes(static_cast<uint8_t>(s_.flags.motMask.load()));
  }
  if (hasWatchdog_) d_->SetWatchdog(watchdog_);
  s_.flags.stopReason = reason_;
}

// ====================================================================== the cycle

// The parts of a cycle are functions of their own for the reader; the
// compiler puts them back into one body (flatten), so that the split costs
// the cycle no calls.
__attribute__((flatten)) bool TKRRegulation::Cycle() {
  switch (check_.Step(t_, qxoGetTimeMonotonic())) {
    case TKRCycleVerdict::Regulate:
      break;
    case TKRCycleVerdict::Skip:
      return Repeat();
    case TKRCycleVerdict::EndUnstable:
      return Fail(TKR_STOP_UNSTABLE);
    case TKRCycleVerdict::EndRate:
      return Fail(TKR_STOP_RATE);
    case TKRCycleVerdict::EndClock:
      return Fail(TKR_STOP_CLOCK);
  }
  Plan plan;
  Targets(plan);
  inUse_ = s_.flags.inUse;
  Compose(plan);
  const TKRExchangeOutcome outcome = Exchange(plan, false);
  const TKRStatusVerdict verdict = tkrCheckStatus(outcome, status_, inUse_, redundant_);
  if (outcome.statusRead) status_ = outcome.status;
  if (verdict.endReason != TKR_STOP_NONE) Fail(verdict.endReason);
  return Publish(plan, verdict);
}

// Nothing new to regulate on: the previous commands go out again and the
// device is read once more.
bool TKRRegulation::Repeat() {
  inUse_ = s_.flags.inUse;
  Plan plan;
  const TKRExchangeOutcome outcome = Exchange(plan, true);
  if (tkrTransportFailed(outcome, inUse_)) return Fail(TKR_STOP_DEVICE);
  s_.Tick();
  return true;
}

// ====================================================================== targets

void TKRRegulation::Targets(Plan &plan) {
  for (int i = 0; i < 8; ++i)
    if (!tkrBit(regMask_, i)) encB_[i] = encA_[i];
  switch (mode_) {
    case TKR_MODE_FORCE:
      return ForceTargets(plan);
    case TKR_MODE_CONSTRAINT:
    case TKR_MODE_JOYSTICK:
      return LawTargets(plan);
    case TKR_MODE_CART_MOVE:
      return CartesianMoveTargets(plan);
    case TKR_MODE_ENC_MOVE:
      return EncoderMoveTargets(plan);
    case TKR_MODE_CART_TRACK:
      return CartesianTrackTargets();
    case TKR_MODE_ENC_TRACK:
      return EncoderTrackTargets();
    default:
      return;  // hold, stopped and any other value: the targets stay
  }
}

// The user's force goes out as it is; the targets follow the device.
void TKRRegulation::ForceTargets(Plan &plan) {
  std::memcpy(encB_, encA_, sizeof encB_);
  std::memcpy(poseB_, poseA_, sizeof poseB_);
  plan.regulate = false;
  plan.force = taken_.userForce;
}

// The force of the constraint (with the joystick's pull in joystick mode);
// the targets follow the device, so that a later hold starts where it is.
void TKRRegulation::LawTargets(Plan &plan) {
  std::memcpy(encB_, encA_, sizeof encB_);
  std::memcpy(poseB_, poseA_, sizeof poseB_);
  {
    qxoHold state(s_.stateLock);
    tkrLawForce(s_, mode_, t_, poseA_, velocity_, taken_.userForce, force_);
  }
  plan.regulate = false;
  plan.force = force_;
}

// The generators' point at t (under the state lock, which a move that
// replaces this one takes to rebuild them); a point the model cannot
// convert ends the move where the device is.
void TKRRegulation::CartesianMoveTargets(Plan &plan) {
  {
    qxoHold state(s_.stateLock);
    bool d0 = false, d1 = false, d2 = false;
    s_.translationGenerator->Evaluate(t_, poseB_, &d0);
    s_.rotationGenerator->Evaluate(t_, poseB_ + 3, &d1);
    s_.gripperGenerator->Evaluate(t_, poseB_ + 6, &d2);
    plan.moveDone = d0 && d1 && d2;
    move_ = s_.commands.moveCount;
  }
  std::memcpy(encB_, encA_, sizeof encB_);
  if (model_->CartesianToEncoder(poseB_, encB_) < 0) {
    std::memcpy(encB_, encA_, sizeof encB_);
    plan.moveDone = true;
  }
}

void TKRRegulation::EncoderMoveTargets(Plan &plan) {
  {
    qxoHold state(s_.stateLock);
    s_.encoderGenerator->Evaluate(t_, encB_, &plan.moveDone);
    move_ = s_.commands.moveCount;
  }
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
}

// The tracking target, or the filters' point at t, inside the box; the
// measured counts stand for what the model cannot convert.
void TKRRegulation::CartesianTrackTargets() {
  if (!filtering_) {
    std::memcpy(poseB_, taken_.cartTrackTarget, sizeof poseB_);
  } else {
    s_.translationFilter->Evaluate(t_, poseB_);
    s_.rotationFilter->Evaluate(t_, poseB_ + 3);
    s_.gripperFilter->Evaluate(t_, poseB_ + 6);
  }
  Clamp(poseB_);
  std::memcpy(encB_, encA_, sizeof encB_);
  if (model_->CartesianToEncoder(poseB_, encB_) < 0) std::memcpy(encB_, encA_, sizeof encB_);
}

void TKRRegulation::EncoderTrackTargets() {
  if (!filtering_) {
    for (int i = 0; i < 8; ++i)
      if (tkrBit(regMask_, i)) encB_[i] = taken_.encTrackTarget[i];
  } else {
    s_.encoderFilter->Evaluate(t_, encB_);
    for (int i = 0; i < 8; ++i) {
      if (!tkrBit(regMask_, i)) continue;
      if (encB_[i] < encMin_[i]) encB_[i] = encMin_[i];
      if (encB_[i] > encMax_[i]) encB_[i] = encMax_[i];
    }
  }
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
}

void TKRRegulation::Clamp(double pose[8]) {
  for (int k = 0; k < 8; ++k) {
    if (!tkrBit(poseMask_, k)) continue;
    pose[k] = poseMin_[k] > pose[k] ? poseMin_[k] : (poseMax_[k] < pose[k] ? poseMax_[k] : pose[k]);
  }
}

// ====================================================================== commands

// A mode that sends a force: its motor commands, or (force mode) the motor
// zero when the model cannot convert it; a law whose force cannot be
// converted sends nothing and falls back to hold.
void TKRRegulation::Compose(Plan &plan) {
  if (plan.regulate) return ComposeRegulated();
  uint16_t mot[8];
  if (model_->ForceToMotor(plan.force, encA_, mot) >= 0) {
    std::memcpy(commands_, mot, sizeof commands_);
  } else if (mode_ == TKR_MODE_FORCE) {
    std::memcpy(commands_, zeroMot_, sizeof commands_);
  } else {
    plan.send = false;
    plan.toHold = true;
  }
}

// The user's force as a feed-forward (the motor zero when the model cannot
// convert it), the overrides on top, and the PID's commands on the
// regulated axes.
void TKRRegulation::ComposeRegulated() {
  uint16_t ff[8];
  if (model_->ForceToMotor(taken_.userForce, encA_, ff) >= 0)
    std::memcpy(commands_, ff, sizeof commands_);
  else
    std::memcpy(commands_, zeroMot_, sizeof commands_);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(taken_.overrideMask, i)) commands_[i] = taken_.overrideMotors[i];
  // While a procedure owns the device the axes it does not regulate get
  // the motor zero, except those it drives itself through overrides.
  if (inUse_)
    for (int i = 0; i < 8; ++i)
      if (!tkrBit(regMask_, i) && !tkrBit(taken_.overrideMask, i)) commands_[i] = zeroMot_[i];
  s_.pid->updateGoto(encB_, s_.flags.gravity ? model_ : nullptr);
  uint16_t pid[8];
  std::memcpy(pid, commands_, sizeof pid);
  s_.pid->computeGoto(t_, encA_, pid);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(regMask_, i)) commands_[i] = pid[i];
}

// ====================================================================== the device

// The only code that talks to the device in a cycle. A simulated device's
// clock steps on first, under the state lock (a test that places the
// simulated device holds it to keep its stamp apart), its encoders taking
// the regulated targets; then the commands go out and the device is read
// back: counts and their time stamp, velocity and status word. A repeated
// cycle (nothing new on the clock) only sends again and reads the counts,
// and reads nothing after a send that failed beyond what is tolerated.
TKRExchangeOutcome TKRRegulation::Exchange(const Plan &plan, bool repeat) {
  TKRExchangeOutcome o;
  o.sendTolerant = plan.regulate;
  if (simulated_ && !repeat) {
    int32_t counts[8];
    std::memcpy(counts, plan.regulate ? encB_ : encA_, sizeof counts);
    qxoHold state(s_.stateLock);
    d_->SimulateSetEnc(counts, plan.regulate ? regMask_ : 0, t_ + s_.commands.simulatedStep);
  }
  if (plan.send && d_->SetMot(commands_, motMask_) < 0) {
    o.sendFailed = true;
    o.sendError = tklErrorGetLast();
    if (repeat && tkrTransportFailed(o, inUse_)) return o;
  }
  if (d_->GetRawEnc(encA_, &t_) < 0) {
    o.readFailed = true;
    o.readError = tklErrorGetLast();
  }
  model_->EncoderToCartesian(encA_, poseA_, frameA_);
  if (repeat) return o;
  d_->GetVel(velocity_);
  o.statusRead = d_->GetRawStatus(&o.status) >= 0;
  return o;
}

// ====================================================================== the callers

// The exchange with the callers at the end of a cycle, under the state lock
// once: the mode settles, the requests are taken, the results published and
// the commands for the next cycle read. The requests' device side follows.
bool TKRRegulation::Publish(const Plan &plan, const TKRStatusVerdict &verdict) {
  Answers answers;
  {
    qxoHold state(s_.stateLock);
    SettleMode(plan, verdict);
    if (s_.commands.holdRequest) TakeHold();
    if (s_.commands.presetRequest) TakePreset(answers);
    // A move left for another mode (by a command, a preset, the forces
    // switched off) is over: nothing waits for it any more.
    if (!MoveMode(s_.flags.mode)) s_.flags.moving = false;
    answers.forcesOn = s_.commands.forcesOnRequest;
    s_.commands.forcesOnRequest = false;
    PutOut(encA_, poseA_, frameA_);
    std::memcpy(s_.published.motors, commands_, sizeof commands_);
    std::memcpy(s_.published.velocity, velocity_, sizeof velocity_);
    TakeCommands();
    ++s_.published.regulatedCycles;
    tkrDropLaws(s_, s_.flags.mode);
  }
  if (answers.preset || answers.forcesOn) Answer(answers);
  s_.Tick();
  return verdict.endReason == TKR_STOP_NONE;
}

// The cycle switches the mode only when it still holds the value the cycle
// read, so that a command given meanwhile is not undone: a law that could
// not be sent holds, forces switched off put regulation in force mode, and
// a move that ended in this cycle holds from now on (and says so together
// with its last targets) unless another move was planned since.
void TKRRegulation::SettleMode(const Plan &plan, const TKRStatusVerdict &verdict) {
  int32_t from = mode_;
  if (plan.toHold) s_.flags.mode.compare_exchange_strong(from, TKR_MODE_HOLD);
  from = mode_;
  if (verdict.forcesOff) s_.flags.mode.compare_exchange_strong(from, TKR_MODE_FORCE);
  from = mode_;
  if (plan.moveDone && s_.commands.moveCount == move_ &&
      s_.flags.mode.compare_exchange_strong(from, TKR_MODE_HOLD))
    s_.flags.moving = false;
}

void TKRRegulation::TakeHold() {
  std::memcpy(encB_, s_.commands.requestTargets, sizeof encB_);
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
  s_.pid->initGoto(t_, encB_, false);
  s_.commands.holdRequest = false;
  // The next cycle holds: run in the mode it found (a move, tracking,
  // force), it would replace the targets just taken.
  s_.flags.mode = TKR_MODE_HOLD;
}

// Only the preset axes move: their measured counts become the preset values
// and their targets keep their distance to them. An encoder move or encoder
// tracking goes on in the new counts: its targets, the move's origin and
// the filter take the preset's offset, so that the preset axes do not jump
// back to where the old counts put them. Offsets are wide: a preset may lie
// anywhere in the count range, and what it moves stays inside it.
void TKRRegulation::TakePreset(Answers &answers) {
  const uint8_t m = presetMask_ & s_.commands.pendingPresetMask;
  const int32_t *values = s_.commands.requestTargets;
  int64_t offset[8] = {};
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(m, i)) continue;
    const int64_t error = static_cast<int64_t>(encB_[i]) - encA_[i];
    offset[i] = static_cast<int64_t>(values[i]) - encA_[i];
    encA_[i] = values[i];
    encB_[i] = Shifted(values[i], error);
  }
  model_->EncoderToCartesian(encA_, poseA_, frameA_);
  model_->EncoderToCartesian(encB_, poseB_, frameB_);
  const int32_t now = s_.flags.mode;
  if (now == TKR_MODE_ENC_MOVE || now == TKR_MODE_ENC_TRACK) {
    int32_t *track = s_.commands.encTrackTarget;
    for (int i = 0; i < 8; ++i) {
      track[i] = Shifted(track[i], offset[i]);
      s_.encoderGenerator->origin[i] = Shifted(s_.encoderGenerator->origin[i], offset[i]);
    }
    s_.encoderFilter->Shift(t_, offset);
    model_->EncoderToCartesian(track, s_.commands.cartTrackTarget, nullptr);
  } else if (now != TKR_MODE_FORCE) {
    s_.flags.mode = TKR_MODE_HOLD;
  }
  answers.preset = true;
  answers.presetMask = m;
  for (int i = 0; i < 8; ++i) answers.presetValues[i] = tkrBit(m, i) ? values[i] : encA_[i];
}

// The measured state given and the regulated one, with the device time
// and status word (under the state lock).
void TKRRegulation::PutOut(const int32_t enc[8], const double pose[8], const double frame[3][3]) {
  TKRPublished &p = s_.published;
  std::memcpy(p.encoders, enc, sizeof p.encoders);
  std::memcpy(p.pose, pose, sizeof p.pose);
  std::memcpy(p.frame, frame, sizeof p.frame);
  std::memcpy(p.encTargets, encB_, sizeof encB_);
  std::memcpy(p.regPose, poseB_, sizeof poseB_);
  std::memcpy(p.regFrame, frameB_, sizeof frameB_);
  p.deviceTime = t_;
  s_.flags.status = status_;
}

// The commands for the next cycle (under the state lock): the set points
// and overrides a cycle uses, the mode and the masks.
void TKRRegulation::TakeCommands() {
  const TKRCommands &c = s_.commands;
  std::memcpy(taken_.encTrackTarget, c.encTrackTarget, sizeof c.encTrackTarget);
  std::memcpy(taken_.cartTrackTarget, c.cartTrackTarget, sizeof c.cartTrackTarget);
  std::memcpy(taken_.userForce, c.userForce, sizeof c.userForce);
  std::memcpy(taken_.overrideMotors, c.overrideMotors, sizeof c.overrideMotors);
  taken_.overrideMask = c.overrideMask;
  mode_ = s_.flags.mode;
  poseMask_ = s_.flags.poseMask;
  regMask_ = s_.flags.regMask;
  motMask_ = s_.flags.motMask;
  presetMask_ = s_.flags.presetMask;
  filtering_ = s_.flags.filtering;
}

// A preset goes to the device with the counts the cycle left to the other
// axes; its caller learns the result, under the state lock, before the
// tick. Forces asked back on are switched on.
void TKRRegulation::Answer(const Answers &answers) {
  if (answers.preset) {
    int32_t values[8];
    std::memcpy(values, answers.presetValues, sizeof values);
    const int result = d_->Preset(values, answers.presetMask);
    const int error = result < 0 ? tklErrorGetLast() : 0;
    qxoHold state(s_.stateLock);
    s_.published.presetResult = result;
    s_.published.presetError = error;
    s_.commands.presetRequest = false;
    s_.commands.pendingPresetMask = 0;
  }
  if (answers.forcesOn) d_->SetFrcEnabled(true);
}

// ====================================================================== the thread

void *ControlThread(void *state) {
  TKR::ITKR &s = *static_cast<TKR::ITKR *>(state);
  qxoLockAcquire(s.runLock);
  TKRRegulation loop(s);
  if (loop.StartUp()) {
    while (s.flags.running.load(kRelaxed) && !s.flags.stopRequested.load(kRelaxed))
      if (!loop.Cycle()) break;
  }
  loop.End();
  if (TKL *held = s.heldDevice) {
    s.heldDevice = nullptr;
    tklLetGoFromRegulation(held);
  }
  s.flags.moving = false;
  s.flags.stopRequested = false;
  s.flags.starting = false;
  {
    // A hold or preset still waiting finds regulation gone (and clears its
    // request) under the same lock it was left under.
    qxoHold hold(s.stateLock);
    s.flags.running = false;
    s.commands.forcesOnRequest = false;
  }
  s.Tick();
  s.flags.threadAlive.store(false, std::memory_order_release);
  qxoLockRelease(s.runLock);
  return nullptr;
}
