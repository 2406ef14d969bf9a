// Move generators and tracking filters of a robotic device.
//
// A move generator walks one jerk-limited profile along the straight line
// from an origin to a goal; a tracking filter gives every coordinate its own
// profile, re-planned whenever its target changes. The robotic device owns
// one of each. Generators have no lock of their own: the device plans and
// evaluates them under its state lock. Filters plan and answer under their
// own lock, so a tracking target can be fed while the regulation thread
// reads the filter. Nothing here allocates when evaluated.
#ifndef TKR_ROBOTIC_MOTION_H
#define TKR_ROBOTIC_MOTION_H

#include <cstdint>

#include "tkrProfile.h"

// Limits of a profile by their robotic-parameter digit: 0 Amax, 1 Vmax,
// 2 Jerk (a negative jerk asks for Amax^2 / Vmax, 0 when Vmax <= 0). A
// negative or NaN Amax or Vmax is stored as 0. Returns 0, -1 for another
// digit.
int tkrSetProfileLimit(AVPGenerator &profile, int which, double value);
// The limit of that digit, 0.0 for another digit.
double tkrGetProfileLimit(const AVPGenerator &profile, int which);

// ---------------------------------------------------------------- generators

// Move in encoder space of the axes in axisMask.
class EncoderGenerator {
 public:
  EncoderGenerator();
  virtual ~EncoderGenerator();

  // Plans the move at time t from the regulated counts to the goal (axes of
  // axisMask). On success the origin, span, length and plan are replaced
  // and 0 returned; -1 (a zero limit) changes nothing. A move of length 0
  // is planned whatever the limits.
  int Plan(double t, const int32_t regulated[8], const int32_t goal[8]);
  // Targets of the axes of axisMask at time t (the others untouched); done
  // is set when the profile has reached its end, or can no longer answer
  // (a limit set to 0 during the move: -1, the targets stay where they
  // were). -1 and not done before the first plan.
  int Evaluate(double t, int32_t enc[8], bool *done);

  AVPGenerator profile;
  uint8_t axisMask = 0;
  double moveStart = 0.0;
  int64_t span[8] = {};  // wide enough for any move between two counts
  int32_t origin[8] = {};
  double pathLength = 0.0;
  bool planned = false;  // a first move has been planned
};

// Straight move of three coordinates from an origin to a goal, walked
// along the path by one profile.
class LineGenerator {
 public:
  // Amax, Vmax and Jerk of the profile all start at `limit`.
  explicit LineGenerator(double limit);
  virtual ~LineGenerator();

  // Plans from origin to goal at time t; 0, or -1 when the profile cannot
  // be planned (nothing changes then).
  int Plan(double t, const double origin[3], const double goal[3]);
  // The set point at time t into out[0..2] (untouched for a zero-length
  // move); done when the profile has ended. -1 without a plan.
  int Evaluate(double t, double out[3], bool *done);

  AVPGenerator profile;
  double moveStart = 0.0;
  double span[3] = {};
  double origin[3] = {};
  double pathLength = 0.0;
};

// Move of the position x, y, z (m).
class TranslationGenerator : public LineGenerator {
 public:
  TranslationGenerator() : LineGenerator(1) {}
};

// Move of the three wrist angles (rad).
class RotationGenerator : public LineGenerator {
 public:
  RotationGenerator() : LineGenerator(30) {}
};

// Move of the gripper opening.
class GripperGenerator {
 public:
  GripperGenerator();
  virtual ~GripperGenerator();

  int Plan(double t, double origin, double goal);
  int Evaluate(double t, double *out, bool *done);

  AVPGenerator profile;
  double moveStart = 0.0;
  double span = 0.0;
  double origin = 0.0;
  double pathLength = 0.0;  // the signed span
};

// ---------------------------------------------------------------- filters
// filterState: 0 empty, 1 a first target is stored in lastTarget and no
// profile is planned, 2 the profiles are planned.

// Tracking filter of the encoder targets of the axes in axisMask.
class EncoderFilter {
 public:
  EncoderFilter();
  virtual ~EncoderFilter();

  // State 1 at the given counts (axes of axisMask).
  void Reset(const double start[8]);
  // A new target at time t (axes of axisMask), planned by filterState.
  void Feed(double t, const double target[8]);
  // The filtered targets at time t (axes of axisMask, truncated to counts).
  void Evaluate(double t, int32_t enc[8]);
  // The counts moved by offset (a preset): the stored targets and the
  // profiles, re-planned at time t from where they are, so that the
  // filtered targets go on where they were in the new counts.
  void Shift(double t, const int64_t offset[8]);
  // Limits of every profile of axisMask (each axis derives its own jerk).
  int SetLimit(int which, double value);
  // The limit of axis 0's profile.
  double GetLimit(int which);
  void SetMask(uint8_t mask);

  AVPGenerator profiles[8];
  void *filterLock = nullptr;
  uint8_t axisMask = 0;
  int32_t filterState = 0;
  double lastTarget[8] = {};
};

// Tracking filter of three coordinates under one set of limits: the
// position and wrist-angle filters below differ only by their defaults.
class CoordinateFilter3 {
 public:
  virtual ~CoordinateFilter3();

  void Reset(const double start[3]);
  void Feed(double t, const double target[3]);
  void Evaluate(double t, double out[3]);
  int SetLimit(int which, double value);  // all three profiles
  double GetLimit(int which);             // the first profile

  AVPGenerator profiles[3];
  void *filterLock = nullptr;
  int32_t filterState = 0;
  double lastTarget[3] = {};

 protected:
  explicit CoordinateFilter3(double limitScale);
};

// Tracking filter of the position x, y, z (m).
class TranslationFilter : public CoordinateFilter3 {
 public:
  TranslationFilter();
};

// Tracking filter of the three wrist angles (rad).
class RotationFilter : public CoordinateFilter3 {
 public:
  RotationFilter();
};

// Tracking filter of the gripper opening.
class GripperFilter {
 public:
  GripperFilter();
  virtual ~GripperFilter();

  void Reset(double start);
  void Feed(double t, double target);
  void Evaluate(double t, double *out);
  int SetLimit(int which, double value);
  double GetLimit(int which);

  AVPGenerator profiles[1];
  void *filterLock = nullptr;
  int32_t filterState = 0;
  double lastTarget = 0.0;
};

#endif
