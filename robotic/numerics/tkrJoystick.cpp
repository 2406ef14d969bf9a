// Joystick force laws. ComputeForce runs in the regulation cycle: it
// allocates nothing and holds the joystick's lock only for the arithmetic.
#include "tkrJoystick.h"

#include <algorithm>
#include <cmath>

#include "foundation/qxoHold.h"
#include "tkrConstraint.h"

namespace {

double Sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// Restoring magnitude along one coordinate d: inside the inner zone the
// inner spring, outside it the inner spring's force at the zone's edge
// plus the outer spring beyond it.
double Spring(double d, double g, double ks, double r0, double k) {
  // Both branches meet at a = r0, so the force does not jump there. With g = 1, ks = 100, r0 =
  // 0.005 and k = 200, d = 0.015 gives -(0.5 + 2) = -2.5.
  const double a = std::fabs(d);
  if (a < r0) return -ks * g * d;
  return -Sign(d) * g * (ks * r0 + k * (a - r0));
}

}  // namespace

JoystickBase::JoystickBase(const double c[3])
    : axes(3),
      centre{0, 0, 0},
      trim{0, 0, 0},
      stiffness{200, 200, 200},
      damping(10.0),
      gain{1, 1, 1},
      innerStiffness(0.0),
      innerRadius(0.005),
      perAxis(false),
      lock(qxoLockNew()) {
  // A null c leaves the centre at the origin.
  if (c)
    for (int i = 0; i < 3; ++i) centre[i] = c[i];
}

JoystickBase::~JoystickBase() { qxoLockDelete(lock); }

// Pulls towards centre plus trim, either on each axis separately or along the straight line to it.
// Only the first axes entries of pos and vel are used, and outputs beyond them carry no force.
void JoystickBase::ComputeForce(const double pos[3], const double vel[3], double out[3]) {
  qxoHold hold(lock);
  out[0] = out[1] = out[2] = 0.0;
  const double ks = innerStiffness, r0 = innerRadius, c = damping;
  if (perAxis) {
    // Each axis has its own inner zone and spring here, and damping acts even at the centre,
    // unlike in the radial branch below.
    for (int i = 0; i < axes; ++i) {
      const double d = pos[i] - (centre[i] + trim[i]);
      out[i] = Spring(d, gain[i], ks, r0, stiffness[i]) - c * vel[i];
    }
    return;
  }
  double d[3] = {0, 0, 0};
  for (int i = 0; i < axes; ++i) d[i] = pos[i] - (centre[i] + trim[i]);
  // Dividing by the largest component keeps the squares from overflowing or vanishing: d = (0.03,
  // 0.04, 0) gives m = 0.04, ratios 0.75 and 1, and r = 0.04 * 1.25 = 0.05.
  const double m = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  // This return also protects the divisions by m and r from zero.
  if (!(m > 0.0)) return;  // at the centre: no force, no damping
  const double x = d[0] / m, y = d[1] / m, z = d[2] / m;
  const double r = m * std::sqrt(x * x + y * y + z * z);
  const double u[3] = {d[0] / r, d[1] / r, d[2] / r};
  double G;
  if (r < r0)
    G = ks * r;
  else
    G = ks * r0 + (std::fabs(u[0]) * stiffness[0] + std::fabs(u[1]) * stiffness[1] + std::fabs(u[2]) * stiffness[2]) * (r - r0);
  for (int i = 0; i < 3; ++i) out[i] = -G * u[i];
  // Damping opposes the whole velocity on the active axes, including motion across the pull
  // direction.
  for (int i = 0; i < axes; ++i) out[i] -= c * vel[i];
}

// Trim is left out on purpose of the reading: with centre 0.1 and trim 0.02 the spring rests at
// 0.12, where this reports 0.02.
int JoystickBase::GetJoystick(const double pos[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = i < axes ? pos[i] - centre[i] : 0.0;
  return 0;
}

// A null g restores unit gain; SetTrim likewise treats null as no trim.
int JoystickBase::SetGain(const double g[3]) {
  qxoHold hold(lock);
  for (int i = 0; i < 3; ++i) gain[i] = g ? g[i] : 1.0;
  return 0;
}

int JoystickBase::SetTrim(const double t[3]) {
  qxoHold hold(lock);
  for (int i = 0; i < 3; ++i) trim[i] = t ? t[i] : 0.0;
  return 0;
}

void JoystickBase::GetCenter(double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = centre[i];
}

// Index matters only for id 140, where -1 sets all three stiffnesses. An unknown id or a bad
// stiffness index returns -1 and changes nothing.
int JoystickBase::SetParam(int id, double value, int index) {
  qxoHold hold(lock);
  switch (id) {
    case 140:
      if (index == -1) {
        for (double &k : stiffness) k = value;
      } else if (index >= 0 && index <= 2) {
        stiffness[index] = value;
      } else {
        return -1;
      }
      return 0;
    case 141: damping = value; return 0;
    case 142: innerStiffness = value; return 0;
    case 143: innerRadius = value; return 0;
    case 144: perAxis = value != 0.0; return 0;
    default: return -1;
  }
}

double JoystickBase::GetParam(int id, int index) {
  // Read under the lock: the setters may run on another thread.
  qxoHold hold(lock);
  switch (id) {
    case 140:
      // Index -1 reports axis 0, which speaks for all three only while they are equal.
      if (index == -1) return stiffness[0];
      return index >= 0 && index <= 2 ? stiffness[index] : 0.0;
    case 141: return damping;
    case 142: return innerStiffness;
    case 143: return innerRadius;
    case 144: return perAxis ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// ------------------------------------------------------------------ line

Joystick1::Joystick1(const double dir[3], const double c[3]) : JoystickBase(c), direction{0, 0, 0} {
  axes = 1;
  if (dir) {
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // A null, zero-length or non-finite direction stays at zero, and both the force and the
    // reading are then zero. Otherwise it is made unit length, as the projections need: (0, 3, 4)
    // becomes (0, 0.6, 0.8).
    if (len > 0.0 && std::isfinite(len))
      for (int i = 0; i < 3; ++i) direction[i] = dir[i] / len;
  }
}

// Allocates a new object on each call and keeps no pointer to it. The line is given the centre
// without trim.
Constraint *Joystick1::GetConstraint() { return new ConstraintLine(centre, direction); }

// Projects offset and velocity onto the line and applies one spring and damper along it, using
// entry 0 of gain and stiffness. Motion across the line is neither resisted nor damped.
void Joystick1::ComputeForce(const double pos[3], const double vel[3], double out[3]) {
  qxoHold hold(lock);
  const double *u = direction;
  double e = 0.0, vp = 0.0;
  for (int i = 0; i < 3; ++i) {
    e += (pos[i] - (centre[i] + trim[i])) * u[i];
    vp += vel[i] * u[i];
  }
  const double f = Spring(e, gain[0], innerStiffness, innerRadius, stiffness[0]) - damping * vp;
  // With direction (0, 0.6, 0.8), offset (0.1, 0, 0.05), no velocity and the default settings, e
  // is 0.04, f is -200 * 0.035 = -7 and the output is (0, -4.2, -5.6).
  for (int i = 0; i < 3; ++i) out[i] = f * u[i];
}

int Joystick1::GetJoystick(const double pos[3], double out[3]) {
  out[0] = (pos[0] - centre[0]) * direction[0] + (pos[1] - centre[1]) * direction[1] +
           (pos[2] - centre[2]) * direction[2];
  out[1] = out[2] = 0.0;
  return 0;
}

// ----------------------------------------------------------------- plane

Joystick2::Joystick2(const double c[3]) : JoystickBase(c) { axes = 2; }

Constraint *Joystick2::GetConstraint() {
  const double up[3] = {0, 0, 1};
  // For the normal (0, 0, 1), points level with the centre satisfy z + offset = 0, so a centre at
  // z = 0.1 gives the offset -0.1.
  return new ConstraintPlane(-centre[2], up);
}

// ----------------------------------------------------------------- space

Joystick3::Joystick3(const double c[3]) : JoystickBase(c) { axes = 3; }

// Movement is free in all three directions, so there is no constraint object; callers must check
// for null before using the result.
Constraint *Joystick3::GetConstraint() { return nullptr; }
