// The desk's haptic scenes. The force functions run in the force loop:
// nothing here allocates or logs.
#include "Scenes.h"

#include <algorithm>
#include <cmath>

#include "Robot.h"
#include "qxosa.h"
#include "tkl.h"

namespace renderbase {
std::mutex Lock;
double Pos[3] = {0, 0, 0};
int Button = 0;
bool FrcUnsafe = true;
}  // namespace renderbase

namespace renderwrist {
std::mutex Lock;
double Rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}  // namespace renderwrist

namespace rendergripper {
std::mutex Lock;
double Pos[3] = {0, 0, 0};
double Grip = 0;
bool FrcUnsafe = true;

// A cylinder of radius 0.015 from z = -0.02 to 0, with a cone on each side that narrows to nothing
// at 0.04 and -0.06. Halfway along either cone, at z = 0.02 or -0.04, the radius is 0.0075.
double SpindleRadius(double z) {
  if (z > 0.04) return 0;
  if (z > 0) return 0.015 * (1 - z / 0.04);
  if (z > -0.02) return 0.015;
  if (z > -0.06) return 0.015 - 0.015 * (-z - 0.02) / 0.04;
  return 0;
}
}  // namespace rendergripper

// ---------------------------------------------------------------- base

void initBaseHaptics(Robot *robot) {
  robot->GetDevice()->SetFrcEnabled(true);
  // If GetPose leaves these zeros in place, the position counts as the sphere's centre and the
  // push stays withheld.
  double pose[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  robot->GetPose(pose);
  const double r = std::sqrt(pose[0] * pose[0] + pose[1] * pose[1] + pose[2] * pose[2]);
  // Only ever sets the flag. Clearing it is left to renderBaseHaptics, once the cursor is seen
  // outside, so entering the tab inside the sphere gives no sudden kick.
  if (r - renderbase::SphereRadius - renderbase::ProxyRadius < 0) renderbase::FrcUnsafe = true;
}

void renderBaseHaptics(TKL *device, double *f) {
  double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  device->GetOpPos(p);
  const int b = device->GetButton(-1, false);
  {
    // Held for the copy alone; the force below is computed from the local p, so the view delays a
    // pass only briefly.
    std::lock_guard<std::mutex> hold(renderbase::Lock);
    std::copy(p, p + 3, renderbase::Pos);
    renderbase::Button = b;
  }
  for (int i = 0; i < 7; ++i) f[i] = 0;
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const double d = r - renderbase::SphereRadius - renderbase::ProxyRadius;
  if (d < 0) {
    // At the very centre there is no outward direction: no push.
    if (!renderbase::FrcUnsafe && r > 1e-9) {
      // A spring of 5000 N/m along the outward direction: at r = 0.030 the depth is 0.002 and the
      // push 10 N.
      for (int i = 0; i < 3; ++i) f[i] = p[i] / r * 5000.0 * (-d);
    }
  } else if (d > 0) {
    renderbase::FrcUnsafe = false;
  }
}

// ---------------------------------------------------------------- wrist

void initWristHaptics(Robot *robot) {
  TKL *d = robot->GetDevice();
  if (!d->HasActiveWrist()) return;
  double pose[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Only entries 3 to 5 are replaced below, so the move keeps the base position read here.
  robot->GetPose(pose);
  const int type = d->GetSystemType(false);
  if (type == 114) {
    pose[3] = 0;
    pose[4] = 0;
    pose[5] = -M_PI / 2;
  } else {
    pose[3] = d->GetParam(177);
    pose[4] = d->GetParam(141);
    pose[5] = d->GetParam(176) + d->GetParam(342);
  }
  if (type == 121 || type == 122) pose[4] += M_PI / 12;
  // The move runs on the regulation thread; wait for its end a bounded
  // time, then leave the device under gravity compensation in any case.
  if (robot->Start(true, false) == 0 && robot->MoveTo(pose, false, false) == 0) {
    // The clock is looked at between ticks only, so the wait can outlast MoveTimeout by one
    // WaitForTick.
    const double until = qxoGetTimeMonotonic() + renderwrist::MoveTimeout;
    while (robot->IsMoving() && qxoGetTimeMonotonic() < until) robot->WaitForTick();
  }
  robot->Stop(true);
}

void renderWristHaptics(TKL *device, double *f) {
  double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  device->GetOpPos(p, R);
  device->GetJointVel(v);
  {
    std::lock_guard<std::mutex> hold(renderwrist::Lock);
    std::copy(&R[0][0], &R[0][0] + 9, &renderwrist::Rot[0][0]);
  }
  f[0] = f[1] = f[2] = f[6] = 0;
  // A spring towards joint angle zero with damping: 0.5 rad at rest gives -0.3 N m.
  for (int j = 3; j < 6; ++j) f[j] = -0.6 * p[j] - 0.02 * v[j];
}

// ---------------------------------------------------------------- gripper

void initGripperHaptics(Robot *robot) {
  TKL *d = robot->GetDevice();
  d->SetGripperFrcEnabled(true);
  double f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // One pass of the force function serves as the contact test: f[6] can differ from zero only when
  // the fingers overlap the spindle. It also publishes Pos and Grip, and clears FrcUnsafe when the
  // fingers are clear.
  renderGripperHaptics(d, f);
  if (f[6] != 0) rendergripper::FrcUnsafe = true;
}

void renderGripperHaptics(TKL *device, double *f) {
  double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double q[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  device->GetOpPos(p);
  device->GetJointAng(q, 0xFF);
  device->GetVel(v);
  device->GetButton(-1, false);
  // The geometry below needs an opening that is not negative; the force's sign for a left-handed
  // device is restored afterwards.
  const double g = std::fabs(q[6]), z = p[2];
  const double r = rendergripper::SpindleRadius(z);
  // Distance from the pivot axis to the finger line, in the fingers' plane.
  const double s = std::sin(g / 2), c = std::cos(g / 2);
  // (A, B) is the pivot at (0.1, 0.005) moved by the finger's radius to its inner side. t is the
  // distance from there along the finger to the point Q nearest the spindle's axis, and e the gap
  // left to the surface, negative on overlap. With g = 0.2 and r = 0.015, Q lies about 0.00996
  // from the axis, so e is about -0.005 and the spring force about 10 N.
  const double A = 0.1 - 0.005 * s, B = 0.005 - 0.005 * c;
  const double t = (A * c - B * s) / (c * c + s * s);
  const double Qx = A - t * c, Qy = B + t * s;
  const double e = std::sqrt(Qx * Qx + Qy * Qy) - r;
  {
    std::lock_guard<std::mutex> hold(rendergripper::Lock);
    std::copy(p, p + 3, rendergripper::Pos);
    // The opening shown never falls below the one at which the fingers touch the spindle, about
    // 0.301 rad at r = 0.015, so the drawn fingers do not sink into it.
    rendergripper::Grip = std::max(2 * std::asin(r / 0.1), g);
  }
  f[6] = 0;
  if (e < 0 && !rendergripper::FrcUnsafe) f[6] = -2000 * e;
  if (e > 0) rendergripper::FrcUnsafe = false;
  // Flipped before the damping is added, since that term already takes its sign from the measured
  // velocity.
  if (device->IsLeftHanded()) f[6] = -f[6];
  for (int i = 0; i < 6; ++i) f[i] = 0;
  if (e < 0) {
    // Friction that grows with the squeeze; e is negative here, so the force opposes the vertical
    // motion. At e = -0.005 and 0.1 m/s it is -2.5 N.
    f[2] = 5000 * e * v[2];
    f[6] -= 0.005 * v[6];
  }
}
