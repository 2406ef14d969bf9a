// SimPlant: a simulated controller with a little physics, for tests of the
// robotic procedures that the plain simulated controller cannot show wrong.
//
// The plain simulated controller puts its encoders exactly where the
// regulation asks (clamped to the calibrated range in count space), so its
// end stops move with every preset, its axes arrive the moment they are
// commanded and its motors move nothing. SimPlant keeps, per channel:
//   * a physical position, and the offset between the counts the controller
//     reports and that position (a preset changes the offset, not the
//     position; the offset is unknown to the device until it is preset at a
//     known place);
//   * physical end stops (`StopLo`/`StopHi`, physical counts) that hold the
//     axis whatever it is commanded to;
//   * a speed limit (`Speed`, physical counts per second of device time; 0
//     none): the axis trails behind its commanded position;
//   * motion under motor command (channels of `MotorDriven`): while nothing
//     regulates the axis, a command more than `Breakaway` from the motor
//     zero value moves it `Creep` counts per command in that direction (a
//     negative `Breakaway` moves it up with every command);
// and it can make the button read fail (`FailButtons`) or report locks
// (bits 0-2 of `LocksOut`) released whatever their state. The count of a
// channel in `Slipping` creeps on by `Slip` counts with every read (an axis
// that never comes to rest against its stop, seen moving between any two
// reads). It keeps the device times of the
// presets it was given (`PresetTimes`).
//
// The regulation thread's commanded counts reach the plant through the
// simulated controller's SetEnc; the plant turns them into physical targets
// whenever an encoder read comes, so a read reports where the axis really
// is. Install it on an open simulated device (it takes over the controller
// with its state); the device owns it from then on.
#ifndef TESTS_SUPPORT_SIMPLANT_H
#define TESTS_SUPPORT_SIMPLANT_H

#include <atomic>
#include <cstdint>

#include "haptic/transports/tklComSimul.h"

class TKL;

class SimPlant : public tklComSimul {
 public:
  // Replaces the simulated controller of `device` by a plant with the same
  // state: every channel at its present count, offset 0, no stops, no speed
  // limit. Null when the device is not an open simulated device.
  static SimPlant *Install(TKL *device);

  // ---- the physics (change under Lock, or before regulation starts)
  int64_t Position[ChannelCount] = {};  // physical counts
  int64_t Offset[ChannelCount] = {};    // reported count - physical count
  bool Stops[ChannelCount] = {};
  int64_t StopLo[ChannelCount] = {};
  int64_t StopHi[ChannelCount] = {};
  double Speed = 0.0;
  uint8_t MotorDriven = 0;
  int32_t Breakaway = 0;
  int32_t Creep = 1;
  uint16_t MotorZero = 0x8000;
  std::atomic<bool> FailButtons{false};
  uint8_t Slipping = 0;
  int32_t Slip = 100;
  static constexpr int kPresetTimes = 8;
  double PresetTimes[kPresetTimes] = {};
  int Presets = 0;  // given so far (the first kPresetTimes are timed)
  int FailPresetsFrom = -1;  // presets from this one on (0: the first) fail
  std::atomic<uint8_t> LocksOut{0};

  // Moves a channel to a physical position at once (keeping its offset).
  void Place(int channel, int64_t physical);
  // The count the controller reports for a channel now.
  int32_t Reported(int channel);

  // ---- transport operations with physics
  int GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  int Preset(const int32_t *values, uint8_t mask) override;
  int Reset() override;
  int SetMot(const uint16_t *commands, uint8_t mask) override;
  int GetButtons(uint32_t *buttons, bool cachedOk) override;

 private:
  explicit SimPlant(TKL *device);
  // Takes a new commanded count written by SetEnc and moves every axis
  // towards its target for the device time passed since the last step.
  void Step();
  void Publish(int channel);
  int64_t Clamp(int channel, int64_t physical) const;

  int64_t Target[ChannelCount] = {};   // physical target
  int32_t Shown[ChannelCount] = {};    // the count last published in Enc
  double Travel[ChannelCount] = {};    // distance allowed but not yet covered
  double LastTime = 0.0;
};

#endif
