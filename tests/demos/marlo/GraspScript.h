// The hand's path of the scripted grasp of task 1's middle cube: above the
// cube, open; down to the cube's middle; closed on it; lifted 40 mm; held.
#ifndef MARLO_TEST_GRASPSCRIPT_H
#define MARLO_TEST_GRASPSCRIPT_H

#include "scene/Math.h"

namespace marlotest {

inline double lerp(double a, double b, double t) { return a + (b - a) * cClamp(t, 0.0, 1.0); }

// Device position and gripper angle at time t (s). The cube has settled on
// the floor by kSettled.
constexpr double kSettled = 0.4;
inline void graspScript(double t, cVec3 &pos, double &angle) {
  const double open = 1.0, closed = 0.3;
  const double high = 0.06, low = 0.01, lifted = 0.05;
  pos = cVec3(0.04, 0, high);
  angle = open;
  if (t < kSettled) return;
  pos.z = lerp(high, low, (t - kSettled) / 0.3);
  if (t < 0.8) return;
  angle = lerp(open, closed, (t - 0.8) / 0.3);
  if (t < 1.2) return;
  pos.z = lerp(low, lifted, (t - 1.2) / 0.5);
}

}  // namespace marlotest

#endif
