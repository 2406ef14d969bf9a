// The device-type table: every per-type decision of the device object (model
// name, whether the C interface accepts the type, the mechanisms to build and
// their mounting, left-hand variants, buttons, locks, vibration, velocity
// threshold and estimator windows) in one place.
#ifndef TKL_CORE_DEVICETYPE_H
#define TKL_CORE_DEVICETYPE_H

#include <string>

class TKL;
class tklTranslator;
class tklRotator;
class tklGripper;
class EstimatorWindow;

enum class tklBaseKind { None, Pyrix };
enum class tklWristKind { None, Gyrato, GyratoZRV, WristSKV };
enum class tklGripperKind { None, Pincher, PincherRWT, PincherSKV, PincherPLN };
// Mounting matrix handed to the wrist: none (identity), M1 or M2.
enum class tklMount { None, M1, M2 };

struct tklDeviceTypeInfo {
  int Type;
  const char *Name;
  bool Known;             // the C open functions keep such a device
  bool LeftWrist;         // left-hand wrist variant
  bool LeftGripper;       // left-hand gripper variant
  tklBaseKind Base;
  tklWristKind Wrist;
  double WristAngle;      // mounting angle, rad
  tklMount WristMount;
  bool WristActive;
  tklGripperKind Gripper;
  bool GripperActive;     // the flag handed to tklPincher (the variants take none)
  int Buttons;            // user buttons
  bool ButtonEmulation;   // the gripper can emulate a button
  bool Locks;             // lock mask comes from parameter 93 (else 0)
  int LockChannel;        // motor channel of the lock motor, -1 none
  bool MotorisedLocks;
  bool Vibration;         // gripper vibration
  bool GripperFrcSwitch;  // gripper force switched separately
  int VelThresh;          // controller velocity threshold on memory model 2, 0 none
  bool ResetWristParams;  // wrist ids 324-329 reset to defaults on memory model 2
  bool DefaultLockMask;   // id 93 := 7 while id 92 is at most 1
};

// Velocity windows (s) of the four estimators after BuildDevice; a negative
// window means the estimator is left as it was (no such mechanism). Every
// acceleration window is 0.
struct tklEstimatorWindows {
  double Enc, Base, Wrist, Gripper;
};

class tklDeviceType {
 public:
  // The row of a type; unlisted types get the row of "unknown device" (no
  // mechanism, one button, no feature) with their own number.
  static tklDeviceTypeInfo Info(int type);

  // Model name, or "unknown device". The reference stays valid for the
  // life of the process.
  static const std::string &GetSystemName(int type);
  // True for the types the C interface accepts; otherwise false with error
  // 14 "device configuration failed".
  static bool IsKnownType(int type);
  static int GetButtonCount(int type) { return Info(type).Buttons; }
  static bool HasButtonEmulation(int type) { return Info(type).ButtonEmulation; }
  static bool HasLocks(int type) { return Info(type).Locks; }
  static int GetLockChannel(int type) { return Info(type).LockChannel; }
  static bool HasMotorisedLocks(int type) { return Info(type).MotorisedLocks; }
  static bool HasVibration(int type) { return Info(type).Vibration; }
  static bool HasGripperFrcSwitch(int type) { return Info(type).GripperFrcSwitch; }
  static int GetVelThresh(int type) { return Info(type).VelThresh; }
  static bool ResetsWristParams(int type) { return Info(type).ResetWristParams; }
  static bool SetsDefaultLockMask(int type) { return Info(type).DefaultLockMask; }
  static tklEstimatorWindows GetEstimatorWindows(int type);

  // The wrist mounting matrices (M2 is Rz·(Ry·Rx), equal to M1 within
  // rounding).
  static void GetMountM1(double m[3][3]);
  static void GetMountM2(double m[3][3]);
};

// Replaces the mechanisms of a device by those of `type`: deletes *base,
// *wrist and *gripper (in that order, each set to null), builds the type's
// base, wrist and gripper for `owner` (each stored as soon as built; the
// caller owns them), applies the left-hand flags (gripper first, then wrist,
// each recomputing its derived values) and initialises the estimators that
// are given (any may be null) with the type's windows. Returns 0 for every
// type; an unlisted type leaves no mechanism. -1 with error 11 when an
// object cannot be allocated (what was built stays stored).
int tklBuildDevice(TKL *owner, int type, tklTranslator **base, tklRotator **wrist,
                   tklGripper **gripper, EstimatorWindow *encEstimator,
                   EstimatorWindow *baseEstimator, EstimatorWindow *wristEstimator,
                   EstimatorWindow *gripEstimator);

#endif
