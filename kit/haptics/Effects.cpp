// Force effects. Haptics thread only: no allocation, no lock.
#include "haptics/Effects.h"

#include <cmath>

#include "haptics/Collision.h"
#include "scene/Shapes.h"

bool cSurfaceDistance(const cGenericObject *o, const cVector3d &gp, double maxDist, double &distance,
                      cVector3d &normal) {
  if (!o || !gp.isFinite()) return false;
  const cMatrix3d &R = o->getGlobalRot();
  cVector3d p = R.transpose() * (gp - o->getGlobalPos());
  if (auto *s = dynamic_cast<const cShapeSphere *>(o)) {
    double l = p.length();
    distance = l - s->getRadius();
    normal = l > C_SMALL ? R * (p / l) : cVector3d();
    return true;
  }
  if (auto *b = dynamic_cast<const cShapeBox *>(o)) {
    cVector3d h(b->getSizeX() / 2, b->getSizeY() / 2, b->getSizeZ() / 2);
    cVector3d q(std::fabs(p.x) - h.x, std::fabs(p.y) - h.y, std::fabs(p.z) - h.z);
    cVector3d out(std::max(q.x, 0.0), std::max(q.y, 0.0), std::max(q.z, 0.0));
    double ol = out.length();
    cVector3d n;
    if (ol > 0) {
      distance = ol;
      n.set(std::copysign(out.x, p.x), std::copysign(out.y, p.y), std::copysign(out.z, p.z));
      n /= ol;
    } else {
      // Inside: the nearest face.
      int a = q.x >= q.y && q.x >= q.z ? 0 : (q.y >= q.z ? 1 : 2);
      distance = q(a);
      n(a) = p(a) >= 0 ? 1 : -1;
    }
    normal = R * n;
    return true;
  }
  const cHapticData *h = cFindHapticData(o);
  if (h && h->tree) {
    cVector3d q, n;
    int tri = -1;
    double reach = std::isfinite(maxDist) ? maxDist : 1e300;
    if (!h->tree->closest(p, reach, q, tri, n)) return false;
    cVector3d d = p - q;
    double l = d.length();
    // Behind the nearest triangle counts as inside.
    bool inside = d.dot(n) < 0;
    distance = inside ? -l : l;
    cVector3d dir = l > C_SMALL ? d / l : n;
    if (inside) dir = -dir;
    normal = R * dir;
    return true;
  }
  return false;
}

bool cGenericEffect::gap(const cEffectInput &in, double maxGap, double &g, cVector3d &n) const {
  double d;
  if (!cSurfaceDistance(m_parent, in.pos, maxGap + in.radius, d, n)) return false;
  g = d - in.radius;
  return std::isfinite(g);
}

bool cEffectMagnet::computeForce(const cEffectInput &in, cVector3d &force) {
  force.zero();
  const cMaterial *m = material();
  if (!m_enabled || !m) return false;
  double fmax = m->getMagnetMaxForce(), dmax = m->getMagnetMaxDistance();
  if (!(fmax > 0) || !(dmax > 0)) return false;
  double g;
  cVector3d n;
  if (!gap(in, dmax, g, n) || g >= dmax || n.lengthsq() < 0.5) return false;
  double f = g <= dmax / 2 ? fmax : fmax * (dmax - g) / (dmax / 2);
  force = n * -f;
  return true;
}

bool cEffectViscosity::computeForce(const cEffectInput &in, cVector3d &force) {
  force.zero();
  const cMaterial *m = material();
  if (!m_enabled || !m || !(m->getViscosity() > 0) || !in.vel.isFinite()) return false;
  double g;
  cVector3d n;
  if (!gap(in, 0, g, n) || g >= 0) return false;
  force = in.vel * -m->getViscosity();
  return true;
}

bool cEffectStickSlip::computeForce(const cEffectInput &in, cVector3d &force) {
  force.zero();
  State &s = m_state[static_cast<unsigned>(in.slot) % kSlots];
  const cMaterial *m = material();
  double g;
  cVector3d n;
  if (!m_enabled || !m || !gap(in, 0, g, n) || g >= 0) {
    s.active = false;
    return false;
  }
  double k = m->getStickSlipStiffness(), fmax = m->getStickSlipForceMax();
  if (!s.active) {
    s.active = true;
    s.anchor = in.pos;
  }
  cVector3d f = (s.anchor - in.pos) * k;
  if (f.length() > fmax) {
    s.anchor = in.pos;
    f.zero();
  }
  force = f;
  return true;
}

bool cEffectVibration::computeForce(const cEffectInput &in, cVector3d &force) {
  force.zero();
  double &phase = m_phase[static_cast<unsigned>(in.slot) % kSlots];
  const cMaterial *m = material();
  double g;
  cVector3d n;
  if (!m_enabled || !m || !gap(in, 0, g, n) || g >= 0) {
    phase = 0;
    return false;
  }
  double hz = m->getVibrationFrequency(), a = m->getVibrationAmplitude();
  if (std::isfinite(in.dt) && in.dt > 0) phase = std::fmod(phase + 2 * C_PI * hz * in.dt, 2 * C_PI);
  if (n.lengthsq() < 0.5) n.set(0, 0, 1);
  force = n * (a * std::sin(phase));
  return true;
}
