// The desk's force loop. A pass allocates nothing, logs nothing and touches
// no widget; its only lock is the scene's, while a 3-D tab is shown, and
// the test buffer's, while a test records.
#include "ForceLoop.h"

#include <algorithm>

#include "qxosa.h"
#include "tkl.h"

namespace {
std::atomic<int> gLive{0};
std::atomic<int> gMostLive{0};
}  // namespace

ForceLoop::Inputs::Inputs() {
  for (auto &m : motor) m.store(32768);
  for (auto &f : force) f.store(0);
}

ForceLoop::ForceLoop() = default;

ForceLoop::~ForceLoop() { Stop(); }

int ForceLoop::LiveLoops() { return gLive.load(); }
int ForceLoop::MostLiveLoops() { return gMostLive.load(); }

bool ForceLoop::Start(TKL *device) {
  std::lock_guard<std::mutex> hold(control_);
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  device_ = device;
  running_.store(true);
  try {
    thread_ = std::thread(&ForceLoop::Run, this, realtime_);
  } catch (...) {
    running_.store(false);
    return false;
  }
  return true;
}

void ForceLoop::Stop() {
  std::lock_guard<std::mutex> hold(control_);
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void ForceLoop::Run(bool realtime) {
  // First-in-first-out at the highest priority, and the process's memory
  // locked so that no page fault stalls a pass. Refused without the right
  // to it: the loop then runs at normal priority, its memory unlocked.
  if (realtime) qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_MAX);
  const int live = gLive.fetch_add(1) + 1;
  int most = gMostLive.load();
  while (live > most && !gMostLive.compare_exchange_weak(most, live)) {
  }
  while (running_.load(std::memory_order_relaxed)) Pass();
  gLive.fetch_sub(1);
}

void ForceLoop::Pass() {
  double f[7] = {0, 0, 0, 0, 0, 0, 0};
  uint16_t mot[8];
  bool motorPass = false;
  const uint8_t flags = inputs.flags.load(std::memory_order_relaxed);
  if (flags & kSensorsTab) {
    if (inputs.motorGroup.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 8; ++i) {
        mot[i] = static_cast<uint16_t>(std::clamp(inputs.motor[i].load(std::memory_order_relaxed), 0, 65535));
      }
      motorPass = true;
    } else if (inputs.forceGroup.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 7; ++i) f[i] = inputs.force[i].load(std::memory_order_relaxed) / 1000.0;
    }
  }
  if (flags & kSceneTab) {
    std::lock_guard<std::recursive_mutex> hold(renderLock_);
    if (scene_) scene_(device_, f);
  }
  if (motorPass) {
    device_->SetMot(mot, (flags & kBaseOnly) ? 0x07 : 0xFF);
  } else {
    device_->SetFrcAndWristJointTrq(f, (flags & kBaseOnly) ? 0x07 : 0x7F);
  }
  if (testRunning_.load(std::memory_order_acquire)) Record();
  passes_.fetch_add(1, std::memory_order_relaxed);
}

void ForceLoop::Record() {
  int32_t enc[8];
  double t = 0;
  // A read that fails brings no time stamp: the device has stopped
  // answering, and the test ends on the samples it has.
  const bool lost = device_->GetEnc(enc, &t, false) < 0;
  bool ended = false;
  {
    std::lock_guard<std::mutex> hold(testLock_);
    if (!testRunning_.load(std::memory_order_relaxed)) return;
    if (lost) {
      testLost_.store(true, std::memory_order_relaxed);
      testRunning_.store(false, std::memory_order_release);
      ended = true;
    } else {
      int count = testCount_.load(std::memory_order_relaxed);
      if (count < testCapacity_) {
        testTimes_[count] = t;
        testCount_.store(++count, std::memory_order_release);
      }
      testLast_.store(t, std::memory_order_relaxed);
      if (t - testStart_ > testLength_ || count >= testCapacity_) {
        testRunning_.store(false, std::memory_order_release);
        ended = true;
      }
    }
  }
  if (ended && onTestEnd_) onTestEnd_();
}

void ForceLoop::PrepareTest(double length) {
  if (!(length >= 0)) length = 0;
  const double samples = std::min(length, kLongestTest) * kTestSamplesPerSecond;
  std::vector<double> fresh(static_cast<size_t>(samples), 0.0);
  std::lock_guard<std::mutex> hold(testLock_);
  testRunning_.store(false, std::memory_order_release);
  testTimes_.swap(fresh);  // the old buffer goes once the lock is released
  testCapacity_ = static_cast<int>(testTimes_.size());
  testCount_.store(0, std::memory_order_release);
  testLost_.store(false, std::memory_order_release);
  testLength_ = length;
}

void ForceLoop::BeginTest(double start) {
  std::lock_guard<std::mutex> hold(testLock_);
  testStart_ = start;
  testLast_.store(start, std::memory_order_relaxed);
  testRunning_.store(true, std::memory_order_release);
}

void ForceLoop::EndTest() {
  std::lock_guard<std::mutex> hold(testLock_);
  testRunning_.store(false, std::memory_order_release);
}

void ForceLoop::LoseTest() {
  std::lock_guard<std::mutex> hold(testLock_);
  testRunning_.store(false, std::memory_order_release);
  testLost_.store(true, std::memory_order_release);
}
