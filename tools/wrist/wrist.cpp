// wrist: holds each joint of an actuated wrist in place with a virtual
// spring-damper lock that the user switches per joint. Shows the expert
// joint-space functions of the wrist.
#include "tools/wrist/wrist.h"

#include "tklc.h"

namespace tools {
namespace {

constexpr double kStatusPeriod = 0.1;  // s, at most one status line per period
constexpr double kPi = 3.14159265358979323846;

// Wrist joints 0, 1 and 2 are channels 3, 4 and 5 of the joint vector.
constexpr int kFirstWristChannel = 3;
constexpr double kStiffness[3] = {4.0, 3.0, 1.0};   // Nm/rad
constexpr double kDamping[3] = {0.04, 0.03, 0.01};  // Nm·s/rad

double Degrees(double radians) { return radians * 180.0 / kPi; }

// 'a': every lock takes the opposite of joint 0's state. True when the
// locks were switched on.
bool ToggleAllLocks(bool locked[3]) {
  const bool on = !locked[0];
  for (int k = 0; k < 3; ++k) locked[k] = on;
  return on;
}

}  // namespace

int RunWrist(const Opener &open, Console &console) {
  double lastStatus = tklGetTime();
  console.Printf("Quorvex - Active Wrist Locking Example %s\n", tklGetSDKVersionStr());
  PrintNotice(console);

  // the joint-space functions are expert functions
  tklEnableExpertMode();
  if (open() < 0) {
    console.Printf("error: cannot open device (%s)\n", tklErrorGetLastStr());
    console.Sleep(2.0);
    return -1;
  }
  console.Printf("%s device detected\n\n", tklGetSystemName(-1));

  if (!tklHasActiveWrist(-1)) {
    tklClose(-1);
    console.Print("error: device does not have an active wrist\n");
    console.Sleep(2.0);
    return -1;
  }
  console.Print("press 'q' to quit\n"
                "      '0' to toggle virtual lock on wrist joint 0\n"
                "      '1' to toggle virtual lock on wrist joint 1\n"
                "      '2' to toggle virtual lock on wrist joint 2\n"
                "      'a' to toggle virtual lock on all wrist joints\n\n");
  tklEnableForce(true, -1);

  bool locked[3] = {};
  double reference[3] = {};  // angle at which each lock holds its joint, rad
  double angle[8] = {};      // joint angles, rad
  double velocity[8] = {};   // joint velocities, rad/s
  double torque[3] = {};     // commanded wrist joint torques, Nm
  bool stop = false;

  while (true) {
    // read results are ignored: a failed read leaves the last values (zero
    // before the first)
    tklGetJointAngles(angle, -1);
    tklGetJointVelocities(velocity, -1);
    for (int k = 0; k < 3; ++k) {
      const double a = angle[kFirstWristChannel + k];
      const double w = velocity[kFirstWristChannel + k];
      torque[k] = locked[k] ? -kStiffness[k] * (a - reference[k]) - kDamping[k] * w : 0.0;
    }

    const int result = tklSetForceAndWristJointTorquesAndGripperForce(
        0.0, 0.0, 0.0, torque[0], torque[1], torque[2], 0.0, -1);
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
    const double rate = tklGetComFreq(-1);
    const double *wristAngle = angle + kFirstWristChannel;
    console.Printf("j (%+0.03f %+0.03f %+0.03f) deg  |  r (%+04.0f %+04.0f %+04.0f) Nmm  |  "
                   "freq %0.02f kHz   \r",
                   Degrees(wristAngle[0]), Degrees(wristAngle[1]), Degrees(wristAngle[2]),
                   torque[0] * 1000.0, torque[1] * 1000.0, torque[2] * 1000.0, rate);
    if (console.KbHit()) {
      const int key = console.KbGet();
      if (key == 'q') break;
      if (key >= '0' && key <= '2') {
        const int k = key - '0';
        locked[k] = !locked[k];
        reference[k] = wristAngle[k];
      } else if (key == 'a' && ToggleAllLocks(locked)) {
        for (int k = 0; k < 3; ++k) reference[k] = wristAngle[k];
      }
    }
    if (stop) break;
  }

  tklClose(-1);
  console.Print("\ndone.\n");
  return 0;
}

}  // namespace tools
