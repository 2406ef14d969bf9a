// One regulation of a robotic device, cycle by cycle: the body of the
// regulation thread, kept apart from the thread so that a cycle can be run
// (and measured) on any thread. The caller owns the device's run flags: the
// regulation thread sets them as TKR::Start leaves them.
//
// A cycle reads top to bottom:
//   the device's clock is checked (TKRCycleCheck);
//   the regulation mode gives its targets (one function per mode);
//   the motor commands are composed (feed-forward, overrides, PID, or the
//   force of the mode);
//   the exchange, the only code that talks to the device in a cycle, sends
//   them and reads the device back;
//   the status check (pure) gives the verdict on the exchange;
//   under the state lock, once, the requests are taken, the results
//   published and the commands for the next cycle read; what the requests
//   ask of the device (a preset, the forces back on) goes to it after.
#ifndef TKR_ROBOTIC_REGULATION_H
#define TKR_ROBOTIC_REGULATION_H

#include <cstdint>

#include "robotic/core/tkrITKR.h"
#include "robotic/regulation/tkrCycleCheck.h"
#include "robotic/regulation/tkrStatusCheck.h"

class TKRRegulation {
 public:
  explicit TKRRegulation(TKR::ITKR &s);

  // Start-up; false when regulation cannot start (the reason recorded).
  bool StartUp();
  // One cycle; false when regulation must end (the reason recorded).
  bool Cycle();
  // Leaves the device as the reason for ending requires.
  void End();

 private:
  // What the mode asks of its cycle besides the targets.
  struct Plan {
    bool regulate = true;  // the PID drives the targets (else a force goes out)
    double *force = nullptr;  // the force of a mode that sends one
    bool send = true;         // the commands go out
    bool moveDone = false;    // the move of the mode has reached its end
    bool toHold = false;      // the mode falls back to hold (a force the model cannot convert)
  };
  // What the requests taken ask of the device after the state lock.
  struct Answers {
    bool preset = false;
    bool forcesOn = false;
    uint8_t presetMask = 0;
    int32_t presetValues[8];  // set with preset
  };

  // ---- the cycle, in its order
  bool Repeat();  // nothing new on the device's clock
  void Targets(Plan &plan);
  void ForceTargets(Plan &plan);
  void LawTargets(Plan &plan);
  void CartesianMoveTargets(Plan &plan);
  void EncoderMoveTargets(Plan &plan);
  void CartesianTrackTargets();
  void EncoderTrackTargets();
  void Compose(Plan &plan);
  void ComposeRegulated();
  TKRExchangeOutcome Exchange(const Plan &plan, bool repeat);
  bool Publish(const Plan &plan, const TKRStatusVerdict &verdict);

  // ---- parts of the publication (under the state lock)
  void SettleMode(const Plan &plan, const TKRStatusVerdict &verdict);
  void TakeHold();
  void TakePreset(Answers &answers);
  void PutOut(const int32_t enc[8], const double pose[8], const double frame[3][3]);
  void TakeCommands();
  // The requests' device side, after the state lock.
  void Answer(const Answers &answers);

  bool Fail(int reason) {
    if (reason_ == TKR_STOP_NONE) reason_ = reason;
    return false;
  }
  void Clamp(double pose[8]);

  TKR::ITKR &s_;
  TKL *d_;
  Model *model_;
  TKRCycleCheck check_;
  int reason_ = TKR_STOP_NONE;

  bool hasWatchdog_ = false;
  uint8_t watchdog_ = 0;
  bool simulated_ = false;
  bool redundant_ = false;

  // The commands as the cycle took them at the end of the previous cycle
  // (the set points and overrides; the requests are answered where they
  // are).
  TKRCommands taken_;
  int32_t mode_ = TKR_MODE_HOLD;
  uint8_t poseMask_ = 0, regMask_ = 0, motMask_ = 0, presetMask_ = 0;
  bool filtering_ = false;
  bool inUse_ = false;  // read once a cycle, before the commands are composed

  int32_t encMin_[8], encMax_[8];
  double poseMin_[8], poseMax_[8];
  uint16_t zeroMot_[8];
  uint64_t move_ = 0;  // the move this cycle evaluated (moveCount)

  // Measured (A) and regulated (B) state of the device, and the commands.
  double t_ = 0.0;
  int32_t encA_[8] = {}, encB_[8] = {};
  double poseA_[8] = {}, frameA_[3][3] = {}, poseB_[8] = {}, frameB_[3][3] = {};
  double velocity_[8] = {};
  double force_[8] = {};  // the force of constraint and joystick modes
  uint16_t commands_[8] = {};
  uint32_t status_ = 0;
};

#endif
