// Profile limits of the move generators and tracking filters, and the
// encoder move generator.
#include <cmath>

#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"

int tkrSetProfileLimit(AVPGenerator &profile, int which, double value) {
  switch (which) {
    case 0:
      profile.Amax = tkrNonNegative(value);
      return 0;
    case 1:
      profile.Vmax = tkrNonNegative(value);
      return 0;
    case 2:
      // A negative (or NaN) jerk asks for the one derived from the other two.
      if (value >= 0.0)
        profile.Jerk = value;
      else
        profile.SetJerk(-1.0);
      return 0;
    default:
      return -1;
  }
}

double tkrGetProfileLimit(const AVPGenerator &profile, int which) {
  switch (which) {
    case 0: return profile.Amax;
    case 1: return profile.Vmax;
    case 2: return profile.Jerk;
    default: return 0.0;
  }
}

// ---------------------------------------------------------------- EncoderGenerator

EncoderGenerator::EncoderGenerator() {
  profile.Amax = profile.Vmax = profile.Jerk = 20000;
}

EncoderGenerator::~EncoderGenerator() = default;

int EncoderGenerator::Plan(double t, const int32_t regulated[8], const int32_t goal[8]) {
  int32_t newOrigin[8];
  int64_t newSpan[8];
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) {
    newOrigin[i] = origin[i];
    newSpan[i] = span[i];
    if (!tkrBit(axisMask, i)) continue;
    newOrigin[i] = regulated[i];
    newSpan[i] = static_cast<int64_t>(goal[i]) - regulated[i];
    sum += static_cast<double>(newSpan[i]) * static_cast<double>(newSpan[i]);
  }
  const double length = std::sqrt(sum);
  // The plan is replaced only when it can be made: a running move goes on
  // unchanged after a refused one. A move of length 0 needs no plan: it
  // ends at once.
  if (profile.Configure(t, 0, 0, 0, length) < 0 && length != 0.0) return -1;
  moveStart = t;
  pathLength = length;
  planned = true;
  for (int i = 0; i < 8; ++i) {
    origin[i] = newOrigin[i];
    span[i] = newSpan[i];
  }
  return 0;
}

int EncoderGenerator::Evaluate(double t, int32_t enc[8], bool *done) {
  if (!planned) {
    if (done) *done = false;
    return -1;
  }
  double a = 0.0, v = 0.0, p = 0.0;
  const int r = profile.GetCurrent(t, a, v, p);
  if (pathLength == 0.0) {
    // Nothing to walk: the axes stay on the origin, until the profile's
    // last break point when it has a plan.
    if (done) *done = r != 0;
    for (int i = 0; i < 8; ++i)
      if (tkrBit(axisMask, i)) enc[i] = origin[i];
    return 0;
  }
  // A profile that can no longer answer (a limit set to 0 during the move)
  // ends the move where it is: nothing would ever finish it.
  if (done) *done = r != 0;
  if (r < 0) return -1;
  // A finished profile stands on the goal, even where its last position
  // lies a rounding short of the path's length.
  double f = r == 1 ? 1.0 : p / pathLength;
  if (f > 1.0) f = 1.0;
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(axisMask, i)) continue;
    const double target = origin[i] + std::trunc(static_cast<double>(span[i]) * f);
    enc[i] = tkrTrunc32(target);
  }
  return 0;
}
