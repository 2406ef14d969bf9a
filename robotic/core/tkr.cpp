// The robotic device object TKR: construction and destruction, device
// binding and opening, starting and stopping regulation, status queries,
// measured and regulated reads, masks and model, loop-rate counters, holds
// and presets, direct commands, thread priority and the encoder waits.
//
// While regulation runs, only the regulation thread talks to the controller:
// reads copy what it published under the state lock, and commands leave
// their data in the shared state for its next cycle.
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "robotic/core/tkrClaim.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/core/tkrVantaModel.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"
#include "robotic/regulation/tkrLaws.h"
#include "tkrConstraint.h"
#include "tkrControllerPID.h"
#include "tkrJoystick.h"
#include "tkrModel.h"

namespace {

constexpr double kTickWait = 1.0;  // s, longest wait for one regulation tick

// A call that answers from the regulation thread's state while regulation
// runs and from the device itself while it is off. Start marks regulation
// running and then waits for the calls already using the device, so the
// call and the regulation thread never use the device at once; a call that
// uses the device and a replacement of the device's configuration (by a
// procedure or another thread) wait for each other too.
class DirectAccess {
 public:
  explicit DirectAccess(TKR::ITKR &s) : s_(s) {
    s_.flags.directCalls.fetch_add(1);
    regulated_ = s_.flags.running.load();
    if (!regulated_) {
      device_ = s_.device;
      if (device_) tklEnterRoboticCall(device_);
    }
  }
  ~DirectAccess() {
    if (device_) tklLeaveRoboticCall(device_);
    s_.flags.directCalls.fetch_sub(1);
  }
  DirectAccess(const DirectAccess &) = delete;
  DirectAccess &operator=(const DirectAccess &) = delete;
  bool Regulated() const { return regulated_; }
  // The device to use when not regulated (null without one).
  TKL *Device() const { return device_; }

 private:
  TKR::ITKR &s_;
  bool regulated_ = false;
  TKL *device_ = nullptr;
};

// A read or command through DirectAccess: `published` while regulation
// runs (under the state lock, on what the thread publishes and reads),
// `direct` with the device while it is off (error 5 without a configured
// device).
template <class Published, class Direct>
int Either(TKR::ITKR &s, Published published, Direct direct) {
  DirectAccess access(s);
  if (access.Regulated()) {
    qxoHold state(s.stateLock);
    published();
    return 0;
  }
  TKL *d = access.Device();
  if (!s.flags.configured || !d) return tklFail(TKL_NO_DEVICE_FOUND);
  return direct(d);
}

// A read of eight values through Either: the published copy, or the
// device's own read (0, or -1).
template <class T, class Direct>
int Read(TKR::ITKR &s, T out[8], const T (&published)[8], Direct direct) {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  return Either(
      s, [&] { std::memcpy(out, published, sizeof published); },
      [&](TKL *d) { return direct(d, out) < 0 ? -1 : 0; });
}

}  // namespace

// ====================================================================== ITKR

TKRFlags::TKRFlags() : threadPriority(QXO_THREAD_PRIORITY_DEFAULT) {}

TKR::ITKR::ITKR() = default;

TKR::ITKR::~ITKR() = default;

void TKR::ITKR::Tick() {
  qxoHold hold(tickLock);
  ++tickCount;
  qxoCondVarBroadcast(tickCondition);
}

// ====================================================================== life

TKR::TKR(TKL *device) : impl(new ITKR), initParams(new TKRInitParams()), ownsDevice(false) {
  ITKR &s = *impl;
  s.pid = std::make_unique<quorvex::controllerPID>();
  s.encoderFilter = std::make_unique<EncoderFilter>();
  s.translationFilter = std::make_unique<TranslationFilter>();
  s.rotationFilter = std::make_unique<RotationFilter>();
  s.gripperFilter = std::make_unique<GripperFilter>();
  s.encoderGenerator = std::make_unique<EncoderGenerator>();
  s.translationGenerator = std::make_unique<TranslationGenerator>();
  s.rotationGenerator = std::make_unique<RotationGenerator>();
  s.gripperGenerator = std::make_unique<GripperGenerator>();
  s.constraintPID = std::make_unique<ConstraintPID>();
  s.commandLock = qxoLockNew();
  s.stateLock = qxoLockNew();
  s.runLock = qxoLockNew();
  s.tickLock = qxoLockNew();
  s.thread = qxoThreadNew();
  s.tickCondition = qxoCondVarNew();
  s.flags.rateStart = qxoGetTimeMonotonic();
  if (!device) {
    s.ownDevice = std::make_unique<TKL>();
    device = s.ownDevice.get();
    ownsDevice = true;
  }
  s.device = device;
  SetModel(new Model);
}

TKR::~TKR() {
  ITKR &s = *impl;
  // Ends regulation, and with it a procedure another thread runs (which
  // Close waits for: it holds the command lock).
  Close(true);
  // That procedure may still be letting go of its claim.
  while (s.claims.load(std::memory_order_acquire) != 0) qxoSleepMonotonic(0.0001);
  // Callers still inside WaitForTick leave before the tick lock goes.
  {
    qxoHold hold(s.tickLock);
    s.closing = true;
    while (s.tickWaiters > 0) {
      qxoCondVarBroadcast(s.tickCondition);
      qxoCondVarTimedWait(s.tickCondition, s.tickLock, 0.01);
    }
  }
  // No lock is destroyed while held: each is taken (waiting out any holder)
  // and let go first.
  for (void *lock : {s.commandLock, s.stateLock, s.tickLock, s.runLock}) {
    qxoLockAcquire(lock);
    qxoLockRelease(lock);
    qxoLockDelete(lock);
  }
  qxoThreadDelete(s.thread);
  qxoCondVarDelete(s.tickCondition);
  // The objects go with the state, the haptic device the robotic device
  // made itself last.
  delete impl;
  delete initParams;
}

void TKR::GetVersion(int *major, int *minor, int *release, int *revision) {
  if (major) *major = 3;
  if (minor) *minor = 11;
  if (release) *release = 1;
  if (revision) *revision = 0x27FE3033;
}

// ====================================================================== binding

TKL *TKR::GetDevice() { return impl->device; }

// Ends a running regulation thread without sending the device anything and
// waits until it has let go of the shared state.
static void EndThread(TKR::ITKR &s) {
  s.flags.stopRequested = true;
  for (;;) {
    qxoLockAcquire(s.runLock);
    qxoLockRelease(s.runLock);
    if (!s.flags.threadAlive.load(std::memory_order_acquire)) break;
    qxoSleepMonotonic(0.0001);  // created, not yet running: let it start
  }
}

int TKR::SetDevice(TKL *device) {
  ITKR &s = *impl;
  if (device && device == s.device) return 0;
  // A procedure uses the device from its start to its end: rebinding is
  // refused while one owns it, and claims the device itself meanwhile.
  // Commands that change the regulation (under way, or waiting for
  // regulation to end) are waited for, as they wait for each other.
  tkrClaim claim(s, false, false);
  if (!claim.owned()) return tklFail(TKL_DEVICE_IN_USE);
  if (!device) {
    // The device may already be closed and deleted: end the thread and
    // forget the device without sending it anything. A command waiting for
    // regulation finds it gone.
    EndThread(s);
    qxoHold command(s.commandLock);
    EndThread(s);
    s.flags.running = false;
    s.flags.starting = false;
    s.flags.stopRequested = false;
    s.flags.configured = false;
    s.ownDevice.reset();
    ownsDevice = false;
    s.device = nullptr;
    return 0;
  }
  qxoHold command(s.commandLock);
  if (s.flags.configured) return tklFail(TKL_NO_DEVICE_FOUND);
  EndThread(s);
  s.flags.stopRequested = false;
  s.ownDevice.reset();
  ownsDevice = false;
  s.device = device;
  IsConnected();
  return 0;
}

bool TKR::IsConnected() {
  ITKR &s = *impl;
  if (TKL *d = s.device) {
    int32_t status[TKL_STATUS_SIZE];
    if (d->GetStatus(status, s.flags.running) >= 0) return s.flags.configured;
  }
  // Lost: regulation ends (the thread stops on its own request) before the
  // flags are cleared, so that a later Start cannot run a second thread. A
  // procedure of another thread ends with it; its claim is its own to let
  // go.
  tkrInterrupt(s);
  EndThread(s);
  s.flags.moving = false;
  s.flags.running = false;
  s.flags.starting = false;
  s.flags.stopRequested = false;
  s.flags.configured = false;
  return false;
}

// A failed open leaves the robotic device unconfigured, unless the haptic
// device is still open as it was: an open that cannot be made (the network
// forms never can) changes nothing of a device already configured, nor of
// its regulation.
static int FailedOpen(TKR::ITKR &s, TKL *d) {
  if (!d->IsOpen()) s.flags.configured = false;
  return -1;
}

int TKR::Open() {
  TKL *d = impl->device;
  if (!d) return tklFail(TKL_NO_DEVICE_FOUND);
  if (d->Open() < 0) return FailedOpen(*impl, d);
  return Configure();
}

int TKR::Open(int index) {
  TKL *d = impl->device;
  if (!d) return tklFail(TKL_NO_DEVICE_FOUND);
  // An open device is configured as it is, not reopened.
  if (!d->IsOpen() && d->Open(index, -1) < 0) return FailedOpen(*impl, d);
  return Configure();
}

#define TKR_FORWARD_OPEN(call)                     \
  TKL *d = impl->device;                           \
  if (!d) return tklFail(TKL_NO_DEVICE_FOUND);     \
  if (d->call < 0) return FailedOpen(*impl, d);    \
  return Configure();

int TKR::OpenLAN() { TKR_FORWARD_OPEN(OpenLAN()) }
int TKR::OpenLANSerial(int serial) { TKR_FORWARD_OPEN(OpenLANSerial(serial)) }
int TKR::OpenLANType(int type) { TKR_FORWARD_OPEN(OpenLANType(type)) }
int TKR::OpenNet(std::string address, uint16_t port) { TKR_FORWARD_OPEN(OpenNet(address, port)) }
int TKR::OpenNetSerial(std::string address, uint16_t port, int serial) {
  TKR_FORWARD_OPEN(OpenNetSerial(address, port, serial))
}
int TKR::OpenNetType(std::string address, uint16_t port, int type) {
  TKR_FORWARD_OPEN(OpenNetType(address, port, type))
}
#undef TKR_FORWARD_OPEN

// ====================================================================== regulation

void TKR::EngageBrakes() {
  TKL *d = impl->device;
  if (!d) return;
  if (impl->flags.vantaModel)
    d->SetBrakes(1);
  else
    d->SetBrakes(static_cast<uint8_t>(impl->flags.motMask.load()));
}

// Waits until the tick count passes `seen`, regulation ends or the object is
// being destroyed, for at most `timeout` seconds. Returns false when the
// time ran out first.
static bool WaitTickAfter(TKR::ITKR &s, uint64_t seen, double timeout) {
  qxoHold hold(s.tickLock);
  if (s.closing) return true;
  ++s.tickWaiters;
  const double end = qxoGetTimeMonotonic() + timeout;
  bool ended = true;
  while (s.tickCount == seen && s.flags.running && !s.closing) {
    const double left = end - qxoGetTimeMonotonic();
    if (left <= 0) {
      ended = false;
      break;
    }
    qxoCondVarTimedWait(s.tickCondition, s.tickLock, left);
  }
  --s.tickWaiters;
  if (s.closing) qxoCondVarBroadcast(s.tickCondition);
  return ended;
}

static uint64_t Ticks(TKR::ITKR &s) {
  qxoHold hold(s.tickLock);
  return s.tickCount;
}

int TKR::WaitForTick() {
  ITKR &s = *impl;
  if (!s.flags.running) return 0;
  WaitTickAfter(s, Ticks(s), kTickWait);
  return 0;
}

int TKR::GetStopReason() { return impl->flags.stopReason; }

int TKR::Start(bool holdInPlace, bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured || !s.device) return tklFail(TKL_NO_DEVICE_FOUND);
  TKL *d = s.device;
  if (s.flags.running && !s.flags.stopRequested) {
    // Forces switched off meanwhile come back on with the next cycle.
    qxoHold state(s.stateLock);
    if (!(s.flags.status & 1u)) s.commands.forcesOnRequest = true;
    return 0;
  }
  // A thread that is ending is waited for: never two at once.
  EndThread(s);
  s.flags.stopRequested = false;
  s.flags.running = true;
  auto abandon = [&s]() {
    s.flags.running = false;
    s.flags.starting = false;
    s.flags.stopRequested = false;
  };
  // A procedure whose regulation another thread ended starts none again.
  // (Regulation is marked running first: a Stop that comes after this test
  // finds the thread, or the thread finds it stopped.)
  if (s.flags.interrupted) {
    abandon();
    return tklFail(TKL_NO_REGULATION);
  }
  while (s.flags.directCalls.load() != 0) std::this_thread::yield();
  s.flags.starting = true;
  if (!d->IsInitialized()) {
    abandon();
    return tklFail(TKL_DEVICE_NOT_READY);
  }
  if (d->EmulateButton(false) < 0) {
    abandon();
    return -1;
  }
  {
    qxoHold state(s.stateLock);
    s.commands.holdRequest = false;
    s.commands.presetRequest = false;
    s.commands.forcesOnRequest = false;
    s.commands.pendingPresetMask = 0xFF;
  }
  s.flags.stopReason = TKR_STOP_NONE;
  const uint64_t seen = Ticks(s);
  // From here until the thread lets go, the haptic device keeps its
  // configuration and mechanisms: the thread uses them every cycle.
  tklTakeForRegulation(d);
  s.heldDevice = d;
  s.flags.threadAlive.store(true, std::memory_order_release);
  if (qxoThreadCreate(ControlThread, &s, s.thread) < 0) {
    s.flags.threadAlive = false;
    s.heldDevice = nullptr;
    tklLetGoFromRegulation(d);
    abandon();
    EngageBrakes();
    return tklFail(TKL_NO_REGULATION);
  }
  // The thread's start-up and its first cycle, however long they take: a
  // busy machine may keep the new thread from its core for longer than one
  // tick's wait, which says nothing of the device. The thread ticks at the
  // end of its first cycle and when it ends (a controller that does not
  // answer ends it after its transport's time-out), so this wait ends.
  while (!WaitTickAfter(s, seen, kTickWait)) {
  }
  if (!s.flags.running) return tklFail(TKL_NO_REGULATION);
  if (s.flags.interrupted) {
    Stop(false);
    return tklFail(TKL_NO_REGULATION);
  }
  if (!(s.flags.status & 1u)) {
    Stop(false);
    return tklFail(TKL_NOT_ENABLED);
  }
  if (!holdInPlace) {
    double pose[8], target[8] = {};
    int32_t enc[8];
    GetPose(pose, nullptr);
    GetEncoders(enc);
    const uint8_t mask = s.flags.poseMask;
    for (int k = 0; k < 8; ++k) {
      if (!tkrBit(mask, k)) continue;
      double v = pose[k];
      if (v < s.model->poseMin[k]) v = s.model->poseMin[k];
      target[k] = s.model->poseMax[k] < v ? s.model->poseMax[k] : v;
    }
    if (s.model->CartesianToEncoder(target, enc) >= 0) return MoveTo(enc, true, nested);
  }
  return Hold(nested);
}

int TKR::Stop(bool keepForces) {
  ITKR &s = *impl;
  // Under a procedure of another thread, the procedure ends too (never
  // waited for here): it sends nothing more, and commands it is sending
  // directly finish before the device is stopped.
  const bool interrupting = tkrInterrupt(s);
  EndThread(s);
  if (interrupting)
    while (s.flags.directCalls.load() != 0) std::this_thread::yield();
  TKL *d = s.device;
  if (d) {
    // A direct use of the device: an interrupting Stop waits for it, and a
    // replacement of the device's configuration (a calibration's, on the
    // procedure's thread) is waited out. The procedure's own stop after an
    // interruption brakes as well.
    s.flags.directCalls.fetch_add(1);
    tklEnterRoboticCall(d);
    if (keepForces && !interrupting && s.flags.interrupted) keepForces = false;
    if (keepForces) {
      int32_t enc[8] = {};
      uint16_t mot[8];
      bool ok = d->GetRawEnc(enc) >= 0;
      {
        qxoHold state(s.stateLock);
        ok = ok && s.model->GravityMotor(enc, mot) >= 0;
      }
      if (!ok)
        for (int i = 0; i < 8; ++i) mot[i] = tkrToMotor(s.pid->getParam(tkrParam::kMotorZero, i));
      d->SetMot(mot, static_cast<uint8_t>(s.flags.regMask.load()));
    } else {
      EngageBrakes();
    }
    tklLeaveRoboticCall(d);
    s.flags.directCalls.fetch_sub(1);
  }
  s.flags.running = false;
  s.flags.stopRequested = false;
  s.flags.mode = TKR_MODE_STOPPED;
  return 0;
}

int TKR::Close(bool leaveDevice) {
  ITKR &s = *impl;
  Stop(false);
  qxoHold command(s.commandLock);
  if (IsConnected() && !leaveDevice) {
    EngageBrakes();
    if (ownsDevice) s.device.load()->Close();
  }
  return 0;
}

int TKR::Idle() {
  qxoHold state(impl->stateLock);
  impl->flags.mode = TKR_MODE_FORCE;
  return 0;
}

// ====================================================================== status

bool TKR::IsRunning() { return impl->flags.running; }
bool TKR::IsMoving() { return impl->flags.running && impl->flags.moving; }
bool TKR::IsFiltering() { return impl->flags.filtering; }
bool TKR::IsUnstable() { return impl->flags.cycle.unstable; }
bool TKR::IsVanta() { return impl->flags.vantaModel; }

bool TKR::IsPreconfigured() {
  TKL *d = impl->device;
  if (!d) return false;
  const int t = d->GetSystemType(false);
  return t == tkrType::kTorvik || tkrType::HasRecipe(t);
}

bool TKR::IsInitialized() {
  ITKR &s = *impl;
  // While regulation runs the thread's last status word answers.
  DirectAccess direct(s);
  if (direct.Regulated()) return (s.flags.status >> 2) & 1u;
  TKL *d = direct.Device();
  return d && d->IsInitialized();
}

// ====================================================================== reads

int TKR::GetPose(double pose[8], double frame[3][3]) {
  ITKR &s = *impl;
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);
  return Either(
      s,
      [&] {
        std::memcpy(pose, s.published.pose, sizeof s.published.pose);
        if (frame) std::memcpy(frame, s.published.frame, sizeof s.published.frame);
      },
      [&](TKL *d) {
        int32_t enc[8] = {};
        if (d->GetRawEnc(enc) < 0) return -1;
        qxoHold state(s.stateLock);
        return s.model->EncoderToCartesian(enc, pose, frame);
      });
}

int TKR::GetVelocity(double v[8]) {
  return Read(*impl, v, impl->published.velocity, [](TKL *d, double *out) { return d->GetVel(out); });
}

int TKR::GetEncoders(int32_t enc[8]) {
  return Read(*impl, enc, impl->published.encoders,
              [](TKL *d, int32_t *out) { return d->GetRawEnc(out); });
}

int TKR::GetMotors(uint16_t mot[8]) {
  return Read(*impl, mot, impl->published.motors,
              [](TKL *d, uint16_t *out) { return d->GetMot(out, 0xFF); });
}

int TKR::GetPoseRegulated(double pose[8], double frame[3][3]) {
  ITKR &s = *impl;
  if (!s.flags.running) return tklFail(TKL_NO_REGULATION);
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);
  qxoHold state(s.stateLock);
  const uint8_t reg = s.flags.regMask;
  for (int k = 0; k < 8; ++k) pose[k] = tkrBit(reg, k) ? s.published.regPose[k] : s.published.pose[k];
  if (frame) std::memcpy(frame, s.published.regFrame, sizeof s.published.regFrame);
  return 0;
}

int TKR::GetEncodersRegulated(int32_t enc[8]) {
  ITKR &s = *impl;
  if (!s.flags.running) return tklFail(TKL_NO_REGULATION);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  qxoHold state(s.stateLock);
  std::memcpy(enc, s.published.encTargets, sizeof s.published.encTargets);
  return 0;
}

double TKR::GetDeviceTime() {
  qxoHold state(impl->stateLock);
  return impl->published.deviceTime;
}

int TKR::GetParkPose(double pose[8]) {
  ITKR &s = *impl;
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);
  int result;
  {
    qxoHold state(s.stateLock);
    result = s.model->GetParkPose(pose);
  }
  TKL *d = s.device;
  if (d && d->GetSystemType(false) == tkrType::kRWT) {
    int32_t enc[8];
    for (int i = 0; i < 6; ++i) enc[i] = tkrTrunc32(d->GetParam(tkrDeviceParam::kEncMax + i));
    enc[4] = enc[5] = 0x8000;
    enc[6] = enc[7] = 0;
    d->EncToOpPos(enc, pose);
    pose[5] = -1.5707963267948966;
  }
  return result;
}

int TKR::GetCenterPose(double pose[8]) {
  if (!pose) return tklFail(TKL_NULL_ARGUMENT);
  qxoHold state(impl->stateLock);
  return impl->model->GetCenterPose(pose);
}

// ====================================================================== masks and model

uint8_t TKR::GetPoseMask() { return impl->flags.poseMask; }
uint8_t TKR::GetEncMask() { return impl->flags.encMask; }
uint8_t TKR::GetMotMask() { return impl->flags.motMask; }
uint8_t TKR::GetPresetMask() { return impl->flags.presetMask; }
uint8_t TKR::GetRegMask() { return impl->flags.regMask; }

void TKR::SetPoseMask(uint8_t mask) { impl->flags.poseMask = mask; }

void TKR::SetRegMask(uint8_t mask) {
  ITKR &s = *impl;
  qxoHold state(s.stateLock);
  s.flags.regMask = mask;
  s.pid->setMask(mask);
  s.encoderFilter->SetMask(mask);
  s.encoderGenerator->axisMask = mask;
}

double TKR::GetPoseMin(int k) {
  if (k < 0 || k > 7) return 0.0;
  qxoHold state(impl->stateLock);
  return impl->model ? impl->model->poseMin[k] : 0.0;
}

double TKR::GetPoseMax(int k) {
  if (k < 0 || k > 7) return 0.0;
  qxoHold state(impl->stateLock);
  return impl->model ? impl->model->poseMax[k] : 0.0;
}

int TKR::GetEncMin(int i) {
  if (i < 0 || i > 7) return 0;
  qxoHold state(impl->stateLock);
  return impl->model ? impl->model->encMin[i] : 0;
}

int TKR::GetEncMax(int i) {
  if (i < 0 || i > 7) return 0;
  qxoHold state(impl->stateLock);
  return impl->model ? impl->model->encMax[i] : 0;
}

int TKR::SetModel(Model *model) {
  ITKR &s = *impl;
  // The regulation thread converts with the model every cycle: it is
  // replaced only while regulation is stopped. Start runs under the command
  // lock, so no thread starts between the test and the replacement.
  std::unique_ptr<Model> owned(model);
  qxoHold command(s.commandLock);
  if (s.flags.running) return tklFail(TKL_DEVICE_NOT_READY);
  if (!owned) owned = std::make_unique<VantaModel>(s.device);
  TKL *d = s.device;
  const uint16_t zero = d ? tkrToMotor(d->GetParam(tkrDeviceParam::kMotorZero)) : 0;
  const int type = d ? d->GetSystemType(false) : -1;
  qxoHold state(s.stateLock);
  s.model = std::move(owned);
  const Model &m = *s.model;
  uint8_t pose = m.poseMask, enc = m.encMask, mot = m.motMask, preset = m.presetMask;
  uint8_t reg = enc & mot;
  for (auto &o : s.commands.overrideMotors) o = zero;
  s.commands.overrideMask = 0;
  if (tkrType::IsSixChannel(type)) {
    reg = mot = preset = 0x3F;
  } else if (tkrType::IsSKV(type)) {
    pose = 0x67;
    enc = mot = preset = reg = 0xCF;
  }
  s.flags.poseMask = pose;
  s.flags.encMask = enc;
  s.flags.motMask = mot;
  s.flags.presetMask = preset;
  SetRegMask(reg);
  return 0;
}

int TKR::GetInitParams(TKRInitParams *out) {
  if (!initParams) return tklFail(TKL_NOT_AVAILABLE);
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  qxoHold state(impl->stateLock);
  std::memcpy(out, initParams, sizeof *out);
  return 0;
}

// ====================================================================== rates

double TKR::GetFreq() {
  ITKR &s = *impl;
  const double now = qxoGetTimeMonotonic();
  const double elapsed = now - s.flags.rateStart.exchange(now);
  const double cycles = static_cast<double>(s.flags.cycle.cycleCount.exchange(0));
  return elapsed > 0 ? cycles / (elapsed * 1000) : 0.0;
}

void TKR::GetFreq(double *regulationKHz, double *communicationKHz, double *minCycle,
                  double *maxCycle, int *fastCount, int *slowCount) {
  ITKR &s = *impl;
  const double elapsed = qxoGetTimeMonotonic() - s.flags.rateStart;
  if (regulationKHz)
    *regulationKHz = elapsed > 0 ? static_cast<double>(s.flags.cycle.cycleCount) / (elapsed * 1000) : 0.0;
  if (communicationKHz) {
    TKL *d = s.device;
    *communicationKHz = d ? d->GetComFreq() : 0.0;
  }
  if (minCycle) *minCycle = s.flags.cycle.minCycle;
  if (maxCycle) *maxCycle = s.flags.cycle.maxCycle;
  if (fastCount) *fastCount = s.flags.cycle.fastCount;
  if (slowCount) *slowCount = s.flags.cycle.slowCount;
}

void TKR::ResetFreq() {
  ITKR &s = *impl;
  s.flags.cycle.minCycle = 1.0;
  s.flags.cycle.maxCycle = 0.0;
  s.flags.rateStart = qxoGetTimeMonotonic();
  s.flags.cycle.cycleCount = 0;
}

// ====================================================================== hold and preset

int TKR::Hold(const int32_t enc[8], bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  {
    qxoHold state(s.stateLock);
    std::memcpy(s.commands.requestTargets, enc, sizeof s.commands.requestTargets);
    s.commands.holdRequest = true;
    if (!(s.flags.status & 1u)) s.commands.forcesOnRequest = true;
  }
  for (;;) {
    {
      qxoHold state(s.stateLock);
      if (!s.commands.holdRequest) break;
      if (!s.flags.running) {
        s.commands.holdRequest = false;
        return tklFail(TKL_NO_REGULATION);
      }
    }
    WaitForTick();
  }
  qxoHold state(s.stateLock);
  s.flags.mode = TKR_MODE_HOLD;
  s.flags.moving = false;
  return 0;
}

int TKR::Hold(bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  if (!s.flags.configured) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!s.flags.running || s.flags.stopRequested) return tklFail(TKL_NOT_ENABLED);
  int32_t copy[8];
  {
    qxoHold state(s.stateLock);
    if (s.flags.status & 1u) {
      const int32_t m = s.flags.mode;
      if (m == TKR_MODE_FORCE || m == TKR_MODE_CONSTRAINT || m == TKR_MODE_JOYSTICK)
        s.pid->initGoto(s.published.deviceTime, s.published.encoders, true);
      if (m != TKR_MODE_HOLD) {
        s.flags.mode = TKR_MODE_HOLD;
        s.flags.moving = false;
      }
      return 0;
    }
    std::memcpy(copy, s.published.encTargets, sizeof copy);
  }
  return Hold(copy, nested);
}

int TKR::Preset(int32_t enc[8], uint8_t mask, bool nested) {
  ITKR &s = *impl;
  if (s.flags.inUse && !nested) return tklFail(TKL_DEVICE_IN_USE);
  qxoHold command(s.commandLock);
  TKL *d = s.device;
  if (!s.flags.configured || !d) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  if (!s.flags.running || s.flags.stopRequested) return d->Preset(enc, mask) < 0 ? -1 : 0;
  {
    qxoHold state(s.stateLock);
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i)) s.commands.requestTargets[i] = enc[i];
    s.commands.pendingPresetMask = mask;
    s.commands.presetRequest = true;
  }
  for (;;) {
    {
      qxoHold state(s.stateLock);
      if (!s.commands.presetRequest) {
        if (s.published.presetResult < 0) return tklFail(s.published.presetError);
        return 0;
      }
      if (!s.flags.running) {
        s.commands.presetRequest = false;
        return tklFail(TKL_NO_REGULATION);
      }
    }
    WaitForTick();
  }
}

// ====================================================================== direct commands

int TKR::SetForce(double f[8]) {
  ITKR &s = *impl;
  if (!f) return tklFail(TKL_NULL_ARGUMENT);
  return Either(
      s, [&] { std::memcpy(s.commands.userForce, f, sizeof s.commands.userForce); },
      [&](TKL *d) {
        if (s.flags.interrupted) return tklFail(TKL_NO_REGULATION);
        int32_t enc[8] = {};
        uint16_t mot[8];
        if (d->GetRawEnc(enc) < 0) return -1;
        {
          qxoHold state(s.stateLock);
          if (s.model->ForceToMotor(f, enc, mot) < 0) return -1;
        }
        return d->SetMot(mot, static_cast<uint8_t>(s.flags.motMask.load()));
      });
}

int TKR::SetMot(uint16_t mot[8], uint8_t mask) {
  ITKR &s = *impl;
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  return Either(
      s,
      [&] {
        for (int i = 0; i < 8; ++i)
          if (tkrBit(mask, i)) s.commands.overrideMotors[i] = mot[i];
        s.commands.overrideMask = mask;
      },
      [&](TKL *d) {
        // A procedure whose regulation another thread ended drives nothing.
        if (s.flags.interrupted) return tklFail(TKL_NO_REGULATION);
        return d->SetMot(mot, mask);
      });
}

// ====================================================================== settings

void TKR::SetGravityCompensation(bool on) { impl->flags.gravity = on; }
bool TKR::GetGravityCompensation() { return impl->flags.gravity; }

int TKR::SetThreadPriority(int priority) {
  ITKR &s = *impl;
  s.flags.threadPriority = priority;
  // Only a live thread is touched: the handle outlives the thread it held.
  if (priority != -1 && (s.flags.starting || s.flags.running) && s.flags.threadAlive)
    return qxoThreadSetPriority(s.thread, priority);
  return 0;
}

int TKR::GetThreadPriority() {
  ITKR &s = *impl;
  if (s.flags.running && s.flags.threadAlive) return qxoThreadGetPriority(s.thread);
  return s.flags.threadPriority;
}

double TKR::GetTime() { return qxoGetTimeMonotonic(); }
void TKR::Sleep(double seconds) { qxoSleepMonotonic(seconds); }

double TKR::GetSimulatedTimeStep() {
  qxoHold state(impl->stateLock);
  return impl->commands.simulatedStep;
}

void TKR::SetSimulatedTimeStep(double step) {
  qxoHold state(impl->stateLock);
  impl->commands.simulatedStep = step > 0 && std::isfinite(step) ? step : 0.00025;
}

double TKR::GetDefaultParam(int id, int index) {
  TKL *d = impl->device;
  if (!d) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return -1.0;
  }
  TKL sim;
  if (sim.Simulate(d->GetSystemType(false), -1) < 0) return -1.0;
  TKR probe(&sim);
  if (probe.Open() < 0) return -1.0;
  return probe.GetParam(id, index);
}

// ====================================================================== waits

bool TKR::WaitForEndstops(int threshold, double period, uint8_t mask, double timeout) {
  ITKR &s = *impl;
  // As for the target wait: a time-out that could never end the wait.
  if (!std::isfinite(timeout)) return tklFail(TKL_INVALID), false;
  if (!s.flags.running) return tklFail(TKL_NO_REGULATION), false;
  // The counts the regulation published and the device time they were read
  // at, taken together.
  auto sample = [&s](int32_t enc[8], double *time) {
    qxoHold state(s.stateLock);
    std::memcpy(enc, s.published.encoders, sizeof s.published.encoders);
    *time = s.published.deviceTime;
  };
  tkrClock &clock = *s.clock.load();
  const double start = clock.Now();
  int32_t previous[8], next[8];
  double previousTime = 0.0, nextTime = 0.0;
  sample(previous, &previousTime);
  for (;;) {
    clock.PauseUnless(period, s.flags.interrupted);
    if (!s.flags.running) return tklFail(TKL_NO_REGULATION), false;
    if (clock.Now() - start > timeout) return tklFail(TKL_TIMEOUT), false;
    if (!mask) return true;
    sample(next, &nextTime);
    // Counts the regulation has not read again since the last sample (a
    // stalled or starved cycle) say nothing about whether the axes rest.
    if (!(nextTime > previousTime)) continue;
    bool still = true;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i) && std::llabs(static_cast<long long>(next[i]) - previous[i]) > threshold)
        still = false;
    if (still) return true;
    std::memcpy(previous, next, sizeof previous);
    previousTime = nextTime;
  }
}

bool TKR::WaitForTargetReached(int32_t *target, int threshold, uint8_t mask, double timeout) {
  ITKR &s = *impl;
  // A time-out that is not a number (or infinite) would never end the wait.
  if (!std::isfinite(timeout)) return tklFail(TKL_INVALID), false;
  if (!s.flags.running) return tklFail(TKL_NO_REGULATION), false;
  if (!target) return tklFail(TKL_NULL_ARGUMENT), false;
  const double start = qxoGetTimeMonotonic();
  for (;;) {
    WaitForTick();
    if (!s.flags.running) return tklFail(TKL_NO_REGULATION), false;
    if (qxoGetTimeMonotonic() - start > timeout) return tklFail(TKL_TIMEOUT), false;
    int32_t enc[8];
    GetEncoders(enc);
    bool reached = true;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(mask, i) && std::llabs(static_cast<long long>(enc[i]) - target[i]) > threshold)
        reached = false;
    if (reached) return true;
  }
}
