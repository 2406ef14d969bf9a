// viscosity: renders a viscous field, forces and torques opposite to the
// linear, angular and gripper velocities. Needs no expert function.
#include "tools/viscosity/viscosity.h"

#include <cstdio>

#include "tklc.h"

namespace tools {
namespace {

constexpr double kStatusPeriod = 0.1;   // s, at most one status line per period
constexpr double kLinearDamping = 20.0;  // N·s/m
constexpr double kAngularDamping = 0.03; // Nm·s/rad
constexpr double kGripperDamping = 20.0; // N·s/m

}  // namespace

int RunViscosity(const Opener &open, Console &console) {
  double lastStatus = tklGetTime();
  console.Printf("Quorvex - Viscosity Example %s\n", tklGetSDKVersionStr());
  PrintNotice(console);

  if (open() < 0) {
    console.Printf("error: cannot open device (%s)\n", tklErrorGetLastStr());
    console.Sleep(2.0);
    return -1;
  }
  console.Printf("%s device detected\n\n", tklGetSystemName(-1));
  console.Print("press 'q' to quit\n\n");
  tklEnableForce(true, -1);

  double v[3] = {};  // linear velocity, m/s
  double w[3] = {};  // angular velocity, rad/s
  double vg = 0.0;   // gripper velocity, m/s
  bool stop = false;

  while (true) {
    // read results are ignored: a device without a wrist or a gripper reads
    // zero angular or gripper velocity, and is then given no torque or
    // gripper force
    tklGetLinearVelocity(&v[0], &v[1], &v[2], -1);
    tklGetAngularVelocityRad(&w[0], &w[1], &w[2], -1);
    tklGetGripperLinearVelocity(&vg, -1);

    const int result = tklSetForceAndTorqueAndGripperForce(
        -kLinearDamping * v[0], -kLinearDamping * v[1], -kLinearDamping * v[2],
        -kAngularDamping * w[0], -kAngularDamping * w[1], -kAngularDamping * w[2],
        -kGripperDamping * vg, -1);
    const double now = tklGetTime();
    const bool statusDue = now - lastStatus > kStatusPeriod;
    if (result < 0) {
      console.Printf("error: cannot set force (%s)\n", tklErrorGetLastStr());
      if (!statusDue) break;
      stop = true;
    } else if (!statusDue) {
      continue;
    } else {
      stop = false;
    }

    // status line and keys, at most once per period
    lastStatus = now;
    char wrist[64] = "";
    char gripper[32] = "";
    if (tklHasWrist(-1))
      std::snprintf(wrist, sizeof wrist, "|  w (%+02.01f %+02.01f %+02.01f) rad/s  ", w[0], w[1], w[2]);
    if (tklHasGripper(-1)) std::snprintf(gripper, sizeof gripper, "|  vg (%+0.03f) m/s  ", vg);
    console.Printf("v (%+0.03f %+0.03f %+0.03f) m/s  %s%s\r", v[0], v[1], v[2], wrist, gripper);
    if (console.KbHit() && console.KbGet() == 'q') break;
    if (stop) break;
  }

  tklClose(-1);
  console.Print("\ndone.\n");
  return 0;
}

}  // namespace tools
