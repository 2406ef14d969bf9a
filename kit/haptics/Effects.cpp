// Force effects. Haptics thread only: no allocation, no lock.
#include "haptics/Effects.h"

#include <cmath>

#include "haptics/Collision.h"

// Turns a haptic point's position and velocity into forces from the object's shape and material.
// The distance query works in the object's frame, and gap() subtracts the point's radius from its
// result, so a negative gap means overlap. Each computeForce clears its output first, then returns
// false when its effect does not act. Stick-slip and vibration also carry state between ticks,
// reset when contact ends.
bool cSurfaceDistance(const cSceneObject *o, const cVec3 &gp, double maxDist, double &distance,
                      cVec3 &normal) {
  if (!o || !gp.isFinite()) return false;
  const cRot3 &R = o->getGlobalRot();
  cVec3 p = R.transpose() * (gp - o->getGlobalPos());
  const cShape shape = cGetShape(o);
  if (shape.kind == cShape::kSphere) {
    double l = p.length();
    distance = l - shape.radius;
    normal = l > C_SMALL ? R * (p / l) : cVec3();
    return true;
  }
  if (shape.kind == cShape::kBox) {
    const cVec3 &h = shape.half;
    cVec3 q(std::fabs(p.x) - h.x, std::fabs(p.y) - h.y, std::fabs(p.z) - h.z);
    cVec3 out(std::max(q.x, 0.0), std::max(q.y, 0.0), std::max(q.z, 0.0));
    double ol = out.length();
    cVec3 n;
    if (ol > 0) {
      distance = ol;
      n.set(std::copysign(out.x, p.x), std::copysign(out.y, p.y), std::copysign(out.z, p.z));
      n /= ol;
    } else {
      // Inside: the nearest face.
      int a = q.x >= q.y && q.x >= q.z ? 0 : (q.y >= q.z ? 1 : 2);
      // All components of q are at most zero here, so the largest marks the nearest face. With
      // half sizes 1 and p = (0.9, 0.2, 0), q = (-0.1, -0.8, -1) gives distance -0.1 and normal
      // +x.
      distance = q(a);
      n(a) = p(a) >= 0 ? 1 : -1;
    }
    normal = R * n;
    return true;
  }
  const cHapticData *h = cFindHapticData(o);
  if (h && h->tree) {
    cVec3 q, n;
    int tri = -1;
    double reach = std::isfinite(maxDist) ? maxDist : 1e300;
    if (!h->tree->closest(p, reach, q, tri, n)) return false;
    cVec3 d = p - q;
    double l = d.length();
    // Behind the nearest triangle counts as inside.
    bool inside = d.dot(n) < 0;
    distance = inside ? -l : l;
    cVec3 dir = l > C_SMALL ? d / l : n;
    if (inside) dir = -dir;
    normal = R * dir;
    return true;
  }
  return false;
}

bool cEffectBase::gap(const cEffectInput &in, double maxGap, double &g, cVec3 &n) const {
  double d;
  // The search reach includes the radius because the distance is measured from the sphere's
  // centre.
  if (!cSurfaceDistance(m_parent, in.pos, maxGap + in.radius, d, n)) return false;
  g = d - in.radius;
  return std::isfinite(g);
}

bool cMagnetEffect::computeForce(const cEffectInput &in, cVec3 &force) {
  force.zero();
  const cMaterial *m = material();
  if (!m_enabled || !m) return false;
  double fmax = m->getMagnetMaxForce(), dmax = m->getMagnetMaxDistance();
  if (!(fmax > 0) || !(dmax > 0)) return false;
  double g;
  cVec3 n;
  if (!gap(in, dmax, g, n) || g >= dmax || n.lengthsq() < 0.5) return false;
  // With fmax 4 and dmax 0.02, a gap of 0.015 gives 4 * 0.005 / 0.01 = 2; both branches meet at
  // fmax at half distance.
  double f = g <= dmax / 2 ? fmax : fmax * (dmax - g) / (dmax / 2);
  force = n * -f;
  return true;
}

bool cViscosityEffect::computeForce(const cEffectInput &in, cVec3 &force) {
  force.zero();
  const cMaterial *m = material();
  if (!m_enabled || !m || !(m->getViscosity() > 0) || !in.vel.isFinite()) return false;
  double g;
  cVec3 n;
  if (!gap(in, 0, g, n) || g >= 0) return false;
  force = in.vel * -m->getViscosity();
  return true;
}

bool cStickSlipEffect::computeForce(const cEffectInput &in, cVec3 &force) {
  force.zero();
  // The unsigned cast keeps a negative slot in range: -1 maps to 15. Slots 16 apart share state.
  State &s = m_state[static_cast<unsigned>(in.slot) % kSlots];
  const cMaterial *m = material();
  double g;
  cVec3 n;
  if (!m_enabled || !m || !gap(in, 0, g, n) || g >= 0) {
    s.active = false;
    return false;
  }
  double k = m->getStickSlipStiffness(), fmax = m->getStickSlipForceMax();
  if (!s.active) {
    s.active = true;
    s.anchor = in.pos;
  }
  cVec3 f = (s.anchor - in.pos) * k;
  // With stiffness 100 and maximum 2, the anchor lets go once the point is more than 0.02 away.
  if (f.length() > fmax) {
    s.anchor = in.pos;
    f.zero();
  }
  force = f;
  return true;
}

bool cVibrationEffect::computeForce(const cEffectInput &in, cVec3 &force) {
  force.zero();
  double &phase = m_phase[static_cast<unsigned>(in.slot) % kSlots];
  const cMaterial *m = material();
  double g;
  cVec3 n;
  if (!m_enabled || !m || !gap(in, 0, g, n) || g >= 0) {
    phase = 0;
    return false;
  }
  double hz = m->getVibrationFrequency(), a = m->getVibrationAmplitude();
  // Accumulating phase keeps the sine continuous when the frequency changes; an unusable dt leaves
  // it where it was.
  if (std::isfinite(in.dt) && in.dt > 0) phase = std::fmod(phase + 2 * C_PI * hz * in.dt, 2 * C_PI);
  // A zero normal, as at a sphere's centre, would silence the vibration, so world z stands in.
  if (n.lengthsq() < 0.5) n.set(0, 0, 1);
  force = n * (a * std::sin(phase));
  return true;
}
