// jacobian: while a button is held, a spring towards the centre of the
// workspace, computed as a Cartesian force f and rendered as base joint
// torques q = Jᵀ·f + g, where J is the base Jacobian and g the joint torques
// that compensate gravity. Shows the expert joint-space functions.
#include "tools/jacobian/jacobian.h"

#include "tklc.h"

namespace tools {
namespace {

constexpr double kStiffness = 60.0;     // N/m, towards the origin
constexpr double kStatusPeriod = 0.1;   // s, at most one status line per period

// q = Jᵀ·f + g. J is row-major: J[r][i] is the derivative of Cartesian
// coordinate r by joint angle i.
void JointTorques(const double J[3][3], const double f[3], const double g[3], double q[3]) {
  for (int i = 0; i < 3; ++i) q[i] = J[0][i] * f[0] + J[1][i] * f[1] + J[2][i] * f[2] + g[i];
}

}  // namespace

int RunJacobian(const Opener &open, Console &console) {
  double lastStatus = tklGetTime();
  console.Printf("Quorvex - Jacobian Usage Example %s\n", tklGetSDKVersionStr());
  PrintNotice(console);

  // the joint-space functions are expert functions
  tklEnableExpertMode();
  if (open() < 0) {
    console.Printf("error: cannot open device (%s)\n", tklErrorGetLastStr());
    console.Sleep(2.0);
    return -1;
  }
  console.Printf("%s device detected\n\n", tklGetSystemName(-1));

  // closing the gripper acts as the button on devices that offer it
  tklEmulateButton(true, -1);
  console.Print("press BUTTON to enable virtual spring\n"
                "         'q' to quit\n\n");
  tklEnableForce(true, -1);

  bool spring = false;
  double p[3] = {};     // end-effector position, m
  double f[3] = {};     // Cartesian spring force, N
  double j[3] = {};     // base joint angles, rad
  double J[3][3] = {};  // base Jacobian
  double g[3] = {};     // gravity compensation joint torques, Nm
  double q[3] = {};     // commanded joint torques, Nm
  int result = 0;       // of the last joint-torque command: 0, 2 (limited) or -1

  while (true) {
    bool stop = false;
    bool valid = true;  // every read and computation of this pass succeeded

    if (tklGetPosition(&p[0], &p[1], &p[2], -1) < 0) {
      console.Printf("error: cannot read position (%s)\n", tklErrorGetLastStr());
      stop = true;
      valid = false;
    }
    for (int i = 0; i < 3; ++i) f[i] = spring ? -kStiffness * p[i] : 0.0;

    if (tklGetPyrixJointAngles(&j[0], &j[1], &j[2], -1) < 0) {
      console.Printf("error: cannot get joint angles (%s)\n", tklErrorGetLastStr());
      stop = true;
      valid = false;
    }
    if (tklPyrixJointAnglesToJacobian(j[0], j[1], j[2], J, -1) < 0) {
      console.Printf("error: cannot compute jacobian (%s)\n", tklErrorGetLastStr());
      stop = true;
      valid = false;
    }
    if (tklPyrixGravityJointTorques(j[0], j[1], j[2], &g[0], &g[1], &g[2], -1) < 0) {
      console.Printf("error: cannot compute gravity compensation joint torques (%s)\n",
                     tklErrorGetLastStr());
      stop = true;
      valid = false;
    }

    // a pass that could not compute its torques sends none
    if (valid) {
      JointTorques(J, f, g, q);
    } else {
      q[0] = q[1] = q[2] = 0.0;
    }
    result = tklSetPyrixJointTorques(q[0], q[1], q[2], -1);

    const double now = tklGetTime();
    const bool statusDue = now - lastStatus > kStatusPeriod;
    if (result < 0) {
      console.Printf("error: cannot set joint torques (%s)\n", tklErrorGetLastStr());
      if (!statusDue) break;
      stop = true;
    } else if (!statusDue) {
      if (stop) break;
      continue;
    }

    // status line, button and keys, at most once per period
    lastStatus = now;
    const double rate = tklGetComFreq(-1);
    if (tklGetPosition(&p[0], &p[1], &p[2], -1) < 0) {
      console.Printf("error: cannot read position (%s)\n", tklErrorGetLastStr());
      stop = true;
    }
    console.Printf("%sq = (%+0.03f, %+0.03f, %+0.03f) [Nm]  |  freq = %0.02f [kHz]       \r",
                   result == 2 ? "[*] " : "[-] ", q[0], q[1], q[2], rate);
    spring = tklGetButtonMask(-1) != 0;
    if (console.KbHit() && console.KbGet() == 'q') break;
    if (stop) break;
  }

  tklClose(-1);
  console.Print("\ndone.\n");
  return 0;
}

}  // namespace tools
