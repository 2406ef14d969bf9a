// What the desk shows for a device: tabs, options, slider ranges and rows,
// button indicators. Computed from the device's capabilities and the
// calibration values of its controller memory, without any widget, so that
// the window only applies it.
#ifndef DESK_DISPLAYPLAN_H
#define DESK_DISPLAYPLAN_H

#include <cstdint>
#include <vector>

class TKL;

// The device facts the display depends on.
struct DeviceTraits {
  int type = -1;
  bool hasBase = false, hasWrist = false, hasActiveWrist = false;
  bool hasGripper = false, hasActiveGripper = false;
  bool hasButtonEmulation = false, hasLocks = false, hasActiveLocks = false;
  int buttonCount = 1;
  double encMask = 0;   // parameter 1
  double motMask = 0;   // parameter 3
  double encMin[8] = {}, encMax[8] = {};  // parameters 42-49 and 50-57
  double motZero = 32768, motHalf = 32767;  // parameters 74 and 75
};
DeviceTraits ReadTraits(TKL &device);

enum class DeskTab { Sensors, Base, Wrist, Gripper, Performance };

struct SliderRange {
  int min = 0, max = 0;
};

struct DisplayPlan {
  std::vector<DeskTab> tabs;  // Sensors first
  bool showForceOption = true;
  bool showGripperForceOption = false;
  bool showButtonEmulationOption = false;
  bool showLockOption = false;
  double maxForce = 20;    // N
  double maxTorque = 500;  // mNm
  bool motorRow[8] = {};
  SliderRange motorRange[8];
  bool encoderRow[8] = {};
  SliderRange encoderRange[8];
  bool indicatorVisible[16] = {};
  bool indicatorEnabled[16] = {};
};
DisplayPlan PlanDisplay(const DeviceTraits &t);

// Full ranges of the force and torque sliders by device type: force in N,
// torque in mNm; type 60 has no force option.
struct ForceRange {
  double maxForce, maxTorque;
  bool forceOption;
};
ForceRange ForceRangeFor(int type);

// The eight low bits of a mask read from controller memory (a value that
// is not a finite number in the int range gives 0): masks address at most
// the eight widget rows.
uint8_t RowMask(double value);
// A value read from controller memory as a slider bound: truncated, and
// clamped into [lo, hi] (a NaN gives lo).
int SliderBound(double value, int lo, int hi);

// Force-slider limits (Forces group): limited while the group is checked.
struct ForceSliderLimits {
  int force, torque, gripper;  // slider units: mN, mNm, mN
};
ForceSliderLimits ForceSliders(bool limited, double maxForce, double maxTorque);

// The selected index after removing entry `removed` from a list whose
// selected entry was `current` (-1: none).
int CurrentAfterRemoval(int current, int removed);

#endif
