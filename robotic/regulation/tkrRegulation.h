// One regulation of a robotic device, cycle by cycle: the body of the
// regulation thread, kept apart from the thread so that a cycle can be run
// (and measured) on any thread. The caller owns the device's run flags: the
// regulation thread sets them as TKR::Start leaves them.
#ifndef TKR_ROBOTIC_REGULATION_H
#define TKR_ROBOTIC_REGULATION_H

#include <cstdint>

#include "robotic/core/tkrITKR.h"
#include "robotic/regulation/tkrCycleCheck.h"

class TKRRegulation {
 public:
  explicit TKRRegulation(TKR::ITKR &s) : s_(s), d_(s.device), model_(s.model), check_(s.cycle) {}

  // Start-up; false when regulation cannot start (the reason recorded).
  bool StartUp();
  // One cycle; false when regulation must end (the reason recorded).
  bool Cycle();
  // Leaves the device as the reason for ending requires.
  void End();

 private:
  void Snapshot();  // under stateLock
  // The thread switches the mode only when it still holds the value the
  // thread read, so that a command given meanwhile is not undone.
  bool SwitchMode(int32_t from, int32_t to);
  void Fail(int reason) {
    if (reason_ == TKR_STOP_NONE) reason_ = reason;
  }
  void SimulateClock(const int32_t *enc, uint8_t mask);
  void CartesianTargets(double t);
  void Clamp(double pose[8]);
  bool Exchange(bool failed, bool moveDone);

  TKR::ITKR &s_;
  TKL *d_;
  Model *model_;
  TKRCycleCheck check_;
  int reason_ = TKR_STOP_NONE;

  bool hasWatchdog_ = false;
  uint8_t watchdog_ = 0;
  bool simulated_ = false;
  bool redundant_ = false;

  // snapshot of the commands, taken at the end of each cycle
  int32_t mode_ = TKR_MODE_HOLD;
  uint8_t poseMask_ = 0, regMask_ = 0, motMask_ = 0, presetMask_ = 0, overrideMask_ = 0;
  bool filtering_ = false;
  uint16_t overrideMotors_[8];
  double userForce_[8] = {};
  int32_t encTrackTarget_[8] = {};
  double cartTrackTarget_[8] = {};
  double step_ = 0.00025;

  int32_t encMin_[8], encMax_[8];
  double poseMin_[8], poseMax_[8];
  uint16_t zeroMot_[8];
  uint64_t move_ = 0;  // the move this cycle evaluated (moveCount)

  double t_ = 0.0;
  int32_t encA_[8] = {}, encB_[8] = {};
  double poseA_[8] = {}, frameA_[3][3] = {}, poseB_[8] = {}, frameB_[3][3] = {};
  double velocity_[8] = {};
  uint16_t commands_[8] = {};
  uint32_t status_ = 0;
};


#endif
