// A C++ program on the robotic library alone: the motion profile, the
// encoder PID controller, a constraint, the spline and a joystick from the
// robotic layer, and the haptic layer's functions from the same library.
#include <cmath>

#include "tkr.h"

int main() {
  AVPGenerator profile;
  if (profile.Configure(0.0, 0.0, 0.0, 0.0, 5.0) != 0) return 1;
  double a, v, p;
  if (profile.GetCurrent(100.0, a, v, p) != 1 || std::fabs(p - 5.0) > 1e-5) return 1;

  quorvex::controllerPID pid;
  int32_t enc[8] = {}, goal[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  uint16_t motor[8] = {};
  pid.initGoto(0.0, enc, true);
  pid.updateGoto(goal, nullptr);
  pid.computeGoto(0.001, enc, motor);
  if (motor[0] >= 2048) return 1;  // a positive error lowers the command

  const double up[3] = {0, 0, 1}, at[3] = {0.1, 0.2, 0.3}, push[3] = {0, 0, 1};
  ConstraintPlane plane(0.0, up);
  double out[3];
  plane.ProjectForce(at, push, out);
  if (out[2] != 0.0) return 1;

  const double pts[2][3] = {{0, 0, 0}, {0.1, 0, 0}};
  Interpolator3D spline(pts, 2, 0.5);
  double pos[3], tangent[3];
  spline.Compute(0, 1.0, pos, tangent);
  if (std::fabs(pos[0] - 0.1) > 1e-12) return 1;

  Joystick3 stick(nullptr);
  const double still[3] = {0, 0, 0};
  stick.ComputeForce(at, still, out);
  if (!(out[0] < 0.0)) return 1;  // pulled back towards the centre

  return tklSetDevice(0) == -1 && tklErrorGetLast() == TKL_NO_DEVICE_FOUND ? 0 : 1;
}
