// Robots of the desk and the initialisation tool.
#include "Robot.h"

#include <atomic>

#include "haptic/core/tklError.h"
#include "tkl.h"

namespace {

std::atomic<RobotFactory> gFactory{nullptr};

// A device without the robotic layer's regulation: reads go to the haptic
// device, the procedures that need regulation are not available.
class HapticRobot : public Robot {
 public:
  explicit HapticRobot(TKL *d) : d_(d) {}
  TKL *GetDevice() override { return d_; }
  int Open() override { return d_->IsOpen() ? 0 : Fail(5); }
  int Close(bool) override { return 0; }
  bool IsInitialized() override { return d_->IsInitialized(); }
  int Calvex(const double *, bool, bool, bool) override { return Fail(10); }
  int Stop(bool keepForces) override {
    if (!keepForces) return d_->SetBrakes(1);
    return d_->SetNullFrc() < 0 ? -1 : 0;
  }
  int GetParkPose(double *pose) override {
    for (int i = 0; i < 8; ++i) pose[i] = 0;
    return 0;
  }
  int SetThreadPriority(int) override { return 0; }
  int Lock(uint8_t mask, bool, double delay, bool) override { return d_->SetLocks(mask != 0, delay); }
  int GetPose(double *pose) override { return d_->GetOpPos(pose) < 0 ? -1 : 0; }
  int Start(bool, bool) override { return Fail(10); }
  int MoveTo(const double *, bool, bool) override { return Fail(10); }
  bool IsMoving() override { return false; }
  void WaitForTick() override {}

 private:
  static int Fail(int code) {
    tklSetError(code);
    return -1;
  }
  TKL *d_;
};

}  // namespace

std::unique_ptr<Robot> MakeRobot(TKL *device) {
  if (RobotFactory f = gFactory.load()) return f(device);
  return std::make_unique<HapticRobot>(device);
}

void SetRobotFactory(RobotFactory factory) { gFactory.store(factory); }
