// A robot for the desk's and the initialisation tool's tests: drives a
// simulated haptic device directly and records what it was asked. The
// initialisation presets the encoders (the device then reports itself
// initialised, and its verified bit is cleared as by any preset); the check
// succeeds on an initialised device and sets the verified bit. Outcomes can
// be forced, and an initialisation can be held until the robot is stopped.
#ifndef TESTS_SUPPORT_FAKEROBOT_H
#define TESTS_SUPPORT_FAKEROBOT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Robot.h"
#include "haptic/transports/tklComSimul.h"
#include "tkl.h"

namespace tkltest {

class FakeRobot : public Robot {
 public:
  explicit FakeRobot(TKL *device) : d_(device) {}

  // ---- script
  // Every robot holds its Calvex (for robots made inside a window), and
  // the number of Calvex runs being held now.
  static inline std::atomic<bool> holdAll{false};
  static inline std::atomic<int> held{0};
  std::atomic<bool> failNext{false};      // the next Calvex fails
  std::atomic<bool> holdCalvex{false};    // Calvex waits for Stop (at most 30 s)
  std::atomic<bool> movesForever{false};  // a move never ends
  // A held Calvex behaves as the robotic layer's when a stop comes before
  // its procedure starts regulating: starting the regulation forgets that
  // stop, and only a later one ends the run. The first stop while held
  // stands for the early one.
  std::atomic<bool> startForgetsStops{false};

  // ---- record
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<double> LastMoveTarget() {
    std::lock_guard<std::mutex> hold(lock_);
    return moveTarget_;
  }
  // A held Calvex ended because the robot was stopped (not by its 30 s).
  bool EndedByStop() {
    std::lock_guard<std::mutex> hold(lock_);
    return endedByStop_;
  }
  // True once a Calvex is under way (holdCalvex set).
  bool WaitUntilHeld(double seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return wake_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return held_; });
  }

  TKL *GetDevice() override { return d_; }
  int Open() override { return Note("Open"); }
  int Close(bool) override { return Note("Close"); }
  bool IsInitialized() override { return d_->IsInitialized(); }
  int Calvex(const double *, bool, bool check, bool) override {
    Note(check ? "Check" : "Calvex");
    if (holdCalvex.load() || holdAll.load()) {
      std::unique_lock<std::mutex> hold(lock_);
      held_ = true;
      ++held;
      wake_.notify_all();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int needed = 1;
      if (startForgetsStops.load()) {
        wake_.wait_until(hold, until, [&] { return stops_ >= 1; });
        needed = stops_ + 1;
      }
      endedByStop_ = wake_.wait_until(hold, until, [&] { return stops_ >= needed; });
      --held;
      return -1;
    }
    if (failNext.exchange(false)) return -1;
    if (check) {
      if (!d_->IsInitialized()) return -1;
      d_->SetPersistent(1, 1);
      return 0;
    }
    int32_t enc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    d_->GetEnc(enc);
    return d_->Preset(enc, static_cast<uint8_t>(d_->GetPassiveMask())) < 0 ? -1 : 0;
  }
  int Stop(bool keepForces) override {
    Note(keepForces ? "Stop(keep)" : "Stop(brakes)");
    std::lock_guard<std::mutex> hold(lock_);
    if (!keepForces) {
      ++stops_;
      wake_.notify_all();
    }
    return 0;
  }
  int GetParkPose(double *pose) override {
    for (int i = 0; i < 8; ++i) pose[i] = 0;
    return 0;
  }
  int SetThreadPriority(int) override { return 0; }
  // On an in-process simulated device the locks follow at once (the
  // mechanism is moved to the lock positions when they engage); a served
  // one, in simulator mode too, takes the lock pulses over its connection.
  int Lock(uint8_t mask, bool, double delay, bool) override {
    Note(mask ? "Lock" : "Unlock");
    if (auto *sim = dynamic_cast<tklComSimul *>(static_cast<tklCom *>(d_->GetHandle(4)))) {
      return sim->SetLocks(mask, mask != 0);
    }
    return d_->SetLocks(mask != 0, delay);
  }
  int GetPose(double *pose) override { return d_->GetOpPos(pose) < 0 ? -1 : 0; }
  int Start(bool, bool) override { return Note("Start"); }
  int MoveTo(const double *pose, bool, bool) override {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back("MoveTo");
    moveTarget_.assign(pose, pose + 8);
    return 0;
  }
  bool IsMoving() override { return movesForever.load(); }
  void WaitForTick() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

 private:
  int Note(const char *what) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.emplace_back(what);
    return 0;
  }
  TKL *d_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool held_ = false, endedByStop_ = false;
  int stops_ = 0;  // Stop(false) calls
  std::vector<std::string> calls_;
  std::vector<double> moveTarget_;
};

}  // namespace tkltest

#endif
