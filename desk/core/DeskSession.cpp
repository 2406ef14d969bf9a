// The desk's devices, force loop, initialisation and locks.
#include "DeskSession.h"

#include "DeskText.h"
#include "Scenes.h"
#include "qxosa.h"
#include "tkl.h"

using Hold = std::lock_guard<std::recursive_mutex>;

namespace {
// Told nothing: the session's own destructor closes without its owner.
DeskSession::Listener gUnheard;
}  // namespace

DeskSession::DeskSession(Listener *listener) : listener_(listener ? listener : &gUnheard) {
  loop_.SetTestEndHandler([this] { Tell().TestEnded(); });
}

DeskSession::~DeskSession() {
  listener_.store(&gUnheard);
  Close();
}

// ---------------------------------------------------------------- devices

int DeskSession::Rescan() {
  for (int i = Count() - 1; i >= 0; --i) {
    if (devices_[i]->GetSystemType(true) < 0) Remove(i);
  }
  const int n = TKL::GetAvailableCount();
  for (int k = 0; n >= 0 && k <= n; ++k) {
    auto d = std::make_unique<TKL>();
    if (d->Open() < 0) break;
    TKL *device = d.release();
    Insert(device, MakeRobot(device));
  }
  if (!devices_.empty() && current_ < 0) Select(0);
  return Count();
}

void DeskSession::Insert(TKL *device, std::unique_ptr<Robot> robot) {
  Hold hold(lock_);
  robot->Open();
  const std::string text =
      DeviceEntryText(device->GetSystemName(), device->GetParam(92), device->GetSerialNumber(), true);
  devices_.emplace_back(device);
  robots_.push_back(std::move(robot));
  Tell().Listed(text);
}

void DeskSession::Remove(int i) {
  if (i < 0 || i >= Count()) return;
  Hold hold(lock_);
  const bool selected = i == current_;
  if (selected) {
    // Everything that drives the device ends before it goes.
    StopDriving();
    current_ = -1;
  }
  robots_[i]->Close(false);
  robots_[i].reset();
  devices_[i].reset();
  robots_.erase(robots_.begin() + i);
  devices_.erase(devices_.begin() + i);
  Tell().Unlisted(i);
  if (selected) {
    // The entry before it, which starts its own loop (none for the first).
    Select(i - 1);
  } else if (current_ > i) {
    // The same device, one entry up: its loop runs on undisturbed.
    --current_;
  }
  Tell().ListChoice(current_);
}

void DeskSession::Select(int i) {
  Hold hold(lock_);
  StopDriving();
  if (i >= 0 && i < Count()) {
    current_ = i;
    StartForceLoop(!devices_[i]->IsLocked());
  } else {
    current_ = -1;
  }
  Tell().Selected(current_);
}

void DeskSession::Close() {
  Hold hold(lock_);
  StopThreads();
  // No device is selected while the list empties, so that no other
  // device's loop starts (with its forces on) on the way out.
  current_ = -1;
  for (int i = Count() - 1; i >= 0; --i) Remove(i);
}

void DeskSession::StopThreads() {
  StopInitialisation();
  StopScene();
  Tell().SceneStopped();
  StopForceLoop(false);
}

void DeskSession::StopDriving() {
  StopThreads();
  ResetTest();
}

// ---------------------------------------------------------------- what the window shows

DeskStatus DeskSession::Poll() {
  DeskStatus none;
  if (current_ < 0) return none;
  DeviceReading r;
  if (devices_[current_]->GetStatus(r.status, false) < 0) {
    none.poll = DeskStatus::Poll::Lost;
    return none;
  }
  {
    Hold hold(lock_);
    TKL *d = devices_[current_].get();
    d->GetStatus(r.status, false);
    d->GetOpPos(r.pos);
    d->GetJointAng(r.joint, 0xFF);
    d->GetRawEnc(r.enc, nullptr, false);
    d->GetMot(r.mot, 0xFF);
    d->GetSystemType(false);
    r.forces = d->GetFrcEnabled(false);
    d->GetRawButtons(&r.buttons, false);
    r.motMask = d->GetParam(3);
    r.encMask = d->GetParam(1);
  }
  r.type = devices_[current_]->GetSystemType(false);
  return DescribeStatus(r, calvexBusy_.load());
}

std::string DeskSession::Firmware() {
  if (current_ < 0) return std::string();
  return devices_[current_]->GetFwVersionStr();
}

DeskSetup DeskSession::Setup() {
  DeskSetup s;
  if (current_ < 0) return s;
  Hold hold(lock_);
  TKL *d = devices_[current_].get();
  s.plan = PlanDisplay(ReadTraits(*d));
  s.locked = s.plan.showLockOption && d->IsLocked();
  s.buttonCount = d->GetButtonCount();
  s.hasBase = d->HasBase();
  s.hasActiveWrist = d->HasWrist() && d->HasActiveWrist();
  s.hasActiveGripper = d->HasGripper() && d->HasActiveGripper();
  int32_t status[17] = {};
  d->GetStatus(status, false);
  s.needsInitialisation = status[3] == 1;
  s.locksEngaged = status[15] == 1;
  return s;
}

std::optional<double> DeskSession::RefreshRate() {
  if (current_ < 0) return std::nullopt;
  Hold hold(lock_);
  return devices_[current_]->GetComFreq();
}

bool DeskSession::CurrentLocked() { return current_ >= 0 && devices_[current_]->IsLocked(); }

// ---------------------------------------------------------------- options

bool DeskSession::SetForces(bool on) {
  if (current_ < 0) return false;
  Hold hold(lock_);
  devices_[current_]->SetFrcEnabled(on);
  return true;
}

bool DeskSession::SetGripperForces(bool on) {
  if (current_ < 0) return false;
  Hold hold(lock_);
  devices_[current_]->SetGripperFrcEnabled(on);
  return true;
}

bool DeskSession::SetButtonEmulation(bool on) {
  if (current_ < 0) return false;
  double version = 0;
  {
    Hold hold(lock_);
    devices_[current_]->EmulateButton(on);
    int revision = 0;
    devices_[current_]->GetFwVersion(&version, &revision);
  }
  SetDisplayFlag(ForceLoop::kBaseOnly, version < 3.0 && on);
  return true;
}

bool DeskSession::LocksDiffer(bool engage) {
  return current_ >= 0 && devices_[current_]->IsLocked() != engage;
}

void DeskSession::SetLocks(bool engage) {
  Hold hold(lock_);
  if (current_ < 0) return;
  Robot *r = robots_[current_].get();
  StopForceLoop(true);
  r->Lock(engage ? 0xFF : 0, false, 0.2, false);
  r->Stop(!engage);
  StartForceLoop(!engage);
}

// ---------------------------------------------------------------- force loop and scenes

void DeskSession::StartForceLoop(bool forces) {
  Hold hold(lock_);
  if (current_ < 0) return;
  devices_[current_]->SetFrcEnabled(forces);
  loop_.Start(devices_[current_].get());
  // The regulation thread may run at real-time priority; the calling
  // thread stays as it is.
  robots_[current_]->SetThreadPriority(99);
}

void DeskSession::StopForceLoop(bool keepForces) {
  loop_.Stop();
  if (!keepForces && current_ >= 0) devices_[current_]->SetFrcEnabled(false);
}

void DeskSession::SetDisplayFlag(uint8_t bit, bool on) {
  if (on) {
    loop_.inputs.flags.fetch_or(bit);
  } else {
    loop_.inputs.flags.fetch_and(static_cast<uint8_t>(~bit));
  }
}

bool DeskSession::StartScene(DeskTab tab) {
  struct Scene {
    DeskTab tab;
    void (*init)(Robot *);
    ForceLoop::SceneFn render;
  };
  static const Scene kScenes[] = {{DeskTab::Base, initBaseHaptics, renderBaseHaptics},
                                  {DeskTab::Wrist, initWristHaptics, renderWristHaptics},
                                  {DeskTab::Gripper, initGripperHaptics, renderGripperHaptics}};
  if (current_ < 0) return false;
  for (const Scene &s : kScenes) {
    if (s.tab != tab) continue;
    // The loop waits while the scene is set up.
    std::lock_guard<std::recursive_mutex> hold(loop_.RenderLock());
    s.init(robots_[current_].get());
    loop_.SetScene(s.render);
    SetDisplayFlag(ForceLoop::kSceneTab, true);
    return true;
  }
  return false;
}

void DeskSession::StopScene() { SetDisplayFlag(ForceLoop::kSceneTab, false); }

// ---------------------------------------------------------------- initialisation

void DeskSession::StartInitialisation() {
  if (current_ < 0 || calvexBusy_.load()) return;
  if (calvexThread_.joinable()) calvexThread_.join();
  calvexStop_ = false;
  calvexBusy_ = true;
  calvexRobot_ = robots_[current_].get();
  calvexThread_ = std::thread(&DeskSession::Initialise, this, calvexRobot_, devices_[current_].get());
}

void DeskSession::Initialise(Robot *robot, TKL *device) {
  StopForceLoop(true);
  robot->Calvex(nullptr, true, false, false);
  robot->Stop(true);
  device->SetNullFrc();
  // A stop request means the window's thread waits for this thread while
  // it holds the device lock: then end without the lock and without the
  // loop.
  while (!calvexStop_.load()) {
    if (lock_.try_lock()) {
      if (!calvexStop_.load()) StartForceLoop(true);
      lock_.unlock();
      break;
    }
    qxoSleepMs(2);
  }
  calvexBusy_ = false;
  Tell().InitialisationEnded();
}

void DeskSession::StopInitialisation() {
  if (!calvexThread_.joinable()) return;
  calvexStop_ = true;
  // The initialisation gives up when its robot is stopped. A stop that
  // reaches it before it has started its regulation is forgotten by that
  // start, though, so the stop is asked again until the thread has ended.
  while (calvexBusy_.load() && calvexRobot_) {
    calvexRobot_->Stop(false);
    qxoSleepMs(2);
  }
  calvexThread_.join();
  calvexBusy_ = false;
}

// ---------------------------------------------------------------- performance test

void DeskSession::ResetTest() {
  const bool wasRunning = loop_.TestRunning();
  loop_.PrepareTest(testLength_);
  if (wasRunning) {
    if (current_ >= 0) devices_[current_]->SetFrcEnabled(false);
    Tell().TestReset();
  }
}

bool DeskSession::BeginTest() {
  if (current_ < 0) return false;
  Hold hold(lock_);
  ResetTest();
  int32_t enc[8];
  double start = 0;
  if (devices_[current_]->GetEnc(enc, &start, false) < 0) {
    // No clock to start from: the device is gone before the first sample.
    loop_.LoseTest();
  } else {
    loop_.BeginTest(start);
  }
  return true;
}
