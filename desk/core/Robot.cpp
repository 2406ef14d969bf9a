// Robots of the desk and the initialisation tool.
#include "Robot.h"

#include <atomic>

#include <algorithm>

#include "tkr.h"

namespace {

// Null selects TkrRobot in MakeRobot. Atomic, so the factory can be replaced while another thread
// makes a robot.
std::atomic<RobotFactory> gFactory{nullptr};

// The robot of the robotic layer: a TKR on the device, which the caller
// keeps owning.
class TkrRobot : public Robot {
 public:
  explicit TkrRobot(TKL *d) : r_(d) {}
  TKL *GetDevice() override { return r_.GetDevice(); }
  int Open() override { return r_.Open(); }
  int Close(bool nested) override { return r_.Close(nested); }
  bool IsInitialized() override { return r_.IsInitialized(); }
  int Calvex(const double *park, bool force, bool check, bool nested) override {
    double pose[8];
    double *p = nullptr;
    if (park) {
      // The call below gets a local copy of the eight values, so nothing can be written through it
      // into the caller's const array. A null park is passed on as null, not as a pose of zeros.
      std::copy(park, park + 8, pose);
      p = pose;
    }
    return r_.Calvex(p, force, check, nested);
  }
  int Stop(bool keepForces) override { return r_.Stop(keepForces); }
  int GetParkPose(double *pose) override { return r_.GetParkPose(pose); }
  int SetThreadPriority(int priority) override { return r_.SetThreadPriority(priority); }
  int Lock(uint8_t mask, bool init, double delay, bool nested) override {
    return r_.Lock(mask, init, delay, nested);
  }
  int GetPose(double *pose) override { return r_.GetPose(pose); }
  int Start(bool holdInPlace, bool nested) override { return r_.Start(holdInPlace, nested); }
  int MoveTo(const double *pose, bool wait, bool nested) override { return r_.MoveTo(pose, wait, nested); }
  bool IsMoving() override { return r_.IsMoving(); }
  void WaitForTick() override { r_.WaitForTick(); }

 private:
  TKR r_;
};

}  // namespace

std::unique_ptr<Robot> MakeRobot(TKL *device) {
  // The pointer is loaded once and the same copy is tested and called, so a
  // SetRobotFactory(nullptr) in between cannot lead to a call through null.
  if (RobotFactory f = gFactory.load()) return f(device);
  return std::make_unique<TkrRobot>(device);
}

// Affects later MakeRobot calls only; robots already made stay as they are.
void SetRobotFactory(RobotFactory factory) { gFactory.store(factory); }
