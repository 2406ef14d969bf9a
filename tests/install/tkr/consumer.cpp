// A C++ program on the robotic library alone: a motion profile from the
// robotic layer and the haptic layer's functions from the same library.
#include <cmath>

#include "tkr.h"

int main() {
  AVPGenerator profile;
  if (profile.Configure(0.0, 0.0, 0.0, 0.0, 5.0) != 0) return 1;
  double a, v, p;
  if (profile.GetCurrent(100.0, a, v, p) != 1 || std::fabs(p - 5.0) > 1e-5) return 1;
  return tklSetDevice(0) == -1 && tklErrorGetLast() == TKL_NO_DEVICE_FOUND ? 0 : 1;
}
