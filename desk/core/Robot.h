// What the desk and the initialisation tool ask of the robotic layer for
// one device, behind one small interface: the programs build it on the
// robotic device class, tests on simulated devices with scripted outcomes.
#ifndef DESK_ROBOT_H
#define DESK_ROBOT_H

#include <cstdint>
#include <memory>

class TKL;

class Robot {
 public:
  virtual ~Robot() = default;
  // The haptic device the robot drives (not owned).
  virtual TKL *GetDevice() = 0;
  virtual int Open() = 0;
  virtual int Close(bool nested) = 0;
  virtual bool IsInitialized() = 0;
  // Automatic initialisation; with `check` an initialised device has its
  // initialisation verified instead. `park` (8 values) may be null.
  virtual int Calvex(const double *park, bool force, bool check, bool nested) = 0;
  // Ends the regulation (and asks a running procedure to give up):
  // forces kept under gravity compensation, or brakes on.
  virtual int Stop(bool keepForces) = 0;
  virtual int GetParkPose(double *pose) = 0;
  virtual int SetThreadPriority(int priority) = 0;
  virtual int Lock(uint8_t mask, bool init, double delay, bool nested) = 0;
  virtual int GetPose(double *pose) = 0;
  virtual int Start(bool holdInPlace, bool nested) = 0;
  virtual int MoveTo(const double *pose, bool wait, bool nested) = 0;
  virtual bool IsMoving() = 0;
  // Returns after the next regulation cycle (at most about a second).
  virtual void WaitForTick() = 0;
};

// The robot of a device (not owned) on the robotic layer.
std::unique_ptr<Robot> MakeRobot(TKL *device);

// Replaces how MakeRobot builds robots (null: the robotic layer again);
// tests use it to run the programs on robots of their own.
using RobotFactory = std::unique_ptr<Robot> (*)(TKL *device);
void SetRobotFactory(RobotFactory factory);

#endif
