// The finger-proxy algorithm. Haptics thread: no allocation, no lock.
#include "haptics/Proxy.h"

#include <cmath>

#include "haptics/Collision.h"

namespace {

// Gap kept between the proxy and a surface after a contact, relative to
// the proxy's radius (so the next motion along the surface does not touch
// it again).
constexpr double kSkin = 1e-6;
constexpr int kMaxIterations = 6;
// Relative to the radius: the least motion of an object, seen from the
// proxy, that the proxy follows at once (smaller ones add up first).
constexpr double kFollow = 1e-4;

const cMaterial *surfaceMaterial(const cSceneObject *o) {
  const cMaterial *m = o->m_material.get();
  return m && m->getStiffness() > 0 ? m : nullptr;
}

// Whether an object has anything a proxy can touch: a triangle tree, or a
// sphere or box shape.
bool hasGeometry(const cSceneObject *o, const cHapticData *h) {
  return (h && h->tree) || cGetShape(o).kind != cShape::kNone;
}

double skinFor(double radius) { return (radius > 0 ? radius : 1e-3) * kSkin; }

// Second contact, at `proxy` on planes n1 and n2: the goal kept off n2, or,
// when that would take it into n1, moved along the crease of the two.
cVec3 alongBothPlanes(const cVec3 &proxy, const cVec3 &goal, const cVec3 &n1, const cVec3 &n2) {
  cVec3 g2 = goal - n2 * std::min(0.0, (goal - proxy).dot(n2));
  if ((g2 - proxy).dot(n1) >= 0) return g2;
  cVec3 dir = n1.cross(n2);
  double l = dir.length();
  return l > 1e-9 ? proxy + dir * ((goal - proxy).dot(dir) / (l * l)) : proxy;
}

}  // namespace

void cProxyAlgorithm::initialize(const cVec3 &devicePos) {
  m_proxy = m_device = devicePos.isFinite() ? devicePos : cVec3();
  m_force.zero();
  m_normal.zero();
  m_numEvents = 0;
  m_sliding = false;
  m_inContact = false;
  m_numPoses = 0;
}

void cProxyAlgorithm::setUseDynamicObjects(bool on) {
  if (!on) m_numPoses = 0;
  m_dynamicObjects = on;
}

bool cProxyAlgorithm::touchable(const cSceneObject *o, const cHapticData *&data) {
  if (!o->getHapticEnabled() || !surfaceMaterial(o)) return false;
  data = cFindHapticData(o);
  return !data || data->surface();
}

bool cProxyAlgorithm::isInContact(const cSceneObject *object) const {
  for (int i = 0; i < m_numEvents; ++i)
    if (m_events[i].m_object == object) return true;
  return false;
}

bool cProxyAlgorithm::sweepOne(const cSceneObject *o, const cHapticData *h, const cVec3 &lp, const cVec3 &ld,
                               double tMax, cSweepHit &hit) {
  if (h && h->tree) {
    const cMaterial *m = o->m_material.get();
    cSides sides{m->getHapticTriangleFrontSide(), m->getHapticTriangleBackSide()};
    const bool last = o == m_lastObject;
    return h->tree->sweep(lp, ld, m_radius, std::max(h->radius, m_radius), sides, tMax, hit,
                          last ? m_lastTriangle : -1, last ? &m_cache : nullptr);
  }
  const cShape shape = cGetShape(o);
  switch (shape.kind) {
    case cShape::kSphere:
      return cSweepSphereSphere(lp, ld, m_radius, shape.radius, tMax, hit);
    case cShape::kBox:
      return cSweepSphereBox(lp, ld, m_radius, shape.half, tMax, hit);
    case cShape::kNone:
      break;
  }
  return false;
}

void cProxyAlgorithm::sweepObject(cSceneObject *o, const cVec3 &p, const cVec3 &d, Hit &best,
                                  const cSceneObject *skip) {
  const cHapticData *data = nullptr;
  if (o != skip && touchable(o, data)) {
    const cRot3 Rt = o->getGlobalRot().transpose();
    cVec3 lp = Rt * (p - o->getGlobalPos());
    cVec3 ld = Rt * d;
    cSweepHit hit;
    if (sweepOne(o, data, lp, ld, std::min(1.0, best.t), hit) && hit.t < best.t) {
      best.t = hit.t;
      best.normal = o->getGlobalRot() * hit.normal;
      best.object = o;
      best.triangle = hit.triangle;
    }
  }
  for (size_t i = 0; i < o->getNumChildren(); ++i) sweepObject(o->getChild(i), p, d, best, skip);
}

// Moves the proxy toward `target` (where a moving object takes it) without
// passing through the other objects: stopped by one, it slides along it.
void cProxyAlgorithm::carryTo(const cVec3 &target, const cSceneObject *mover) {
  if (!target.isFinite()) return;
  const double skin = skinFor(m_radius);
  cVec3 goal = target;
  for (int it = 0; it < 3; ++it) {
    const cVec3 d = goal - m_proxy;
    if (d.lengthsq() < 1e-24) return;
    Hit hit;
    sweepObject(m_root, m_proxy, d, hit, mover);
    if (!hit.object) {
      m_proxy = goal;
      return;
    }
    m_proxy += d * hit.t + hit.normal * skin;
    const cVec3 rest = goal - m_proxy;
    goal = m_proxy + rest - hit.normal * std::min(0.0, rest.dot(hit.normal));
  }
}

// Each touchable object whose pose changed since the last step: the proxy
// resting on it (`contact`, the object it touched last) keeps its place
// on the object's surface; any other that comes at the proxy takes it
// along from where it meets it (the proxy's path seen from the object).
void cProxyAlgorithm::followMovingObjects(cSceneObject *o, const cSceneObject *contact, int &count) {
  const cHapticData *data = nullptr;
  if (count < kMaxTracked && touchable(o, data) && hasGeometry(o, data)) {
    Pose &was = m_poses[count];
    const cVec3 &pos = o->getGlobalPos();
    const cRot3 &rot = o->getGlobalRot();
    bool update = true;
    if (count < m_numPoses && was.object == o && (pos != was.pos || !(rot == was.rot))) {
      // The proxy's path seen from the object. Motions too small to matter
      // (a body at rest trembling) are left to add up, measured from the
      // pose last acted on.
      const cVec3 from = was.rot.transpose() * (m_proxy - was.pos);
      const cVec3 to = rot.transpose() * (m_proxy - pos);
      const double least = kFollow * m_radius;
      if ((to - from).lengthsq() < least * least) {
        update = false;
      } else if (o == contact) {
        carryTo(pos + rot * from, o);
      } else {
        cSweepHit hit;
        if (sweepOne(o, data, from, to - from, 1.0, hit))
          carryTo(pos + rot * (from + (to - from) * hit.t + hit.normal * skinFor(m_radius)), o);
      }
    }
    if (update) {
      was.object = o;
      was.pos = pos;
      was.rot = rot;
    }
    ++count;
  }
  for (size_t i = 0; i < o->getNumChildren(); ++i) followMovingObjects(o->getChild(i), contact, count);
}

void cProxyAlgorithm::record(const Hit &h) {
  if (m_numEvents >= kMaxEvents) return;
  cCollisionEvent &e = m_events[m_numEvents++];
  e.m_object = h.object;
  e.m_index = h.triangle;
  const cHapticData *data = cFindHapticData(h.object);
  e.m_triangles = (data && data->tree && h.triangle >= 0) ? data->tree->getTriangles().get() : nullptr;
  e.m_globalNormal = h.normal;
  e.m_globalPos = m_proxy - h.normal * m_radius;
  e.m_localPos = h.object->getGlobalRot().transpose() * (e.m_globalPos - h.object->getGlobalPos());
}

// The normal that shapes the force at a contact: the mesh's vertex normals
// interpolated at the contact (force shading), tilted by the object's
// normal map (haptic texture). The geometric normal `n` when neither
// applies.
cVec3 cProxyAlgorithm::shapeNormal(const cCollisionEvent &e, const cVec3 &n) const {
  if (!e.m_triangles || e.m_index < 0) return n;
  const cTriangleArray &tr = *e.m_triangles;
  const cVertexArray &v = *tr.getVertices();
  uint32_t i0 = tr.getVertexIndex0(e.m_index), i1 = tr.getVertexIndex1(e.m_index), i2 = tr.getVertexIndex2(e.m_index);
  const cVec3 &a = v.m_localPos[i0], &b = v.m_localPos[i1], &c = v.m_localPos[i2];
  const cRot3 &R = e.m_object->getGlobalRot();
  cVec3 face = tr.computeNormal(e.m_index);
  if (face.lengthsq() < 0.5) return n;
  // Which side the proxy is on.
  double side = (R * face).dot(n) >= 0 ? 1.0 : -1.0;
  cVec3 out = n;
  // Barycentric weights of the contact point.
  cVec3 e0 = b - a, e1 = c - a, q = cClosestPointTriangle(e.m_localPos, a, b, c) - a;
  double d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1), d20 = q.dot(e0), d21 = q.dot(e1);
  double den = d00 * d11 - d01 * d01;
  if (!(den > C_SMALL * d00 * d11)) return n;
  double wb = (d11 * d20 - d01 * d21) / den, wc = (d00 * d21 - d01 * d20) / den, wa = 1 - wb - wc;
  if (m_forceShading) {
    cVec3 s = v.m_normal[i0] * wa + v.m_normal[i1] * wb + v.m_normal[i2] * wc;
    s = R * s * side;
    double l = s.length();
    if (l > C_SMALL && s.dot(n) > 0) out = s / l;
  }
  const cMaterial *m = e.m_object->m_material.get();
  const cNormalMap *map = e.m_object->m_normalMap.get();
  if (m && map && m->getTextureLevel() != 0) {
    const cVec3 &ta = v.m_texCoord[i0], &tb = v.m_texCoord[i1], &tc = v.m_texCoord[i2];
    cVec3 uv = ta * wa + tb * wb + tc * wc;
    // Directions of increasing u and v on the triangle.
    double du1 = tb.x - ta.x, dv1 = tb.y - ta.y, du2 = tc.x - ta.x, dv2 = tc.y - ta.y;
    double det = du1 * dv2 - du2 * dv1;
    if (std::fabs(det) > C_SMALL) {
      cVec3 T = R * ((e0 * dv2 - e1 * dv1) / det);
      cVec3 B = R * ((e1 * du1 - e0 * du2) / det);
      T.normalize();
      B.normalize();
      cVec3 tn = map->getNormal(uv.x, uv.y);
      cVec3 t = out * tn.z + (T * tn.x + B * tn.y) * m->getTextureLevel();
      double l = t.length();
      if (l > C_SMALL && t.dot(n) > 0) out = t / l;
    }
  }
  return out;
}

// One step's way toward the device: the goal the proxy heads for, the
// planes it has come to rest against, and what it has done so far.
struct cProxyAlgorithm::Step {
  cVec3 start;                // where the proxy was before the step
  bool wasInContact = false;  // whether it rested on a surface then
  double skin = 0;            // the gap kept from a surface
  cVec3 goal;
  cVec3 planes[2];
  int numPlanes = 0;
  bool slid = false;
  bool resettled = false;
  // A probe toward the device that is followed by a settle along the same
  // path: its result serves the settle's sweep.
  Hit probe;
  bool probed = false;
};

cVec3 cProxyAlgorithm::computeForces(const cVec3 &devicePos) {
  // The object the proxy rested on at the end of the last step.
  const cSceneObject *contact = m_inContact && m_numEvents > 0 ? m_events[0].m_object : nullptr;
  m_numEvents = 0;
  m_force.zero();
  m_normal.zero();
  if (!devicePos.isFinite()) return m_force;
  m_device = devicePos;
  if (!m_root) {
    m_proxy = m_device;
    return m_force;
  }
  if (m_dynamicObjects) {
    int count = 0;
    followMovingObjects(m_root, contact, count);
    m_numPoses = count;
  }
  m_sliding = moveProxy();
  m_inContact = m_numEvents > 0;
  if (m_numEvents > 0) m_force = contactForce();
  return m_force;
}

// Moves the proxy toward the device until a surface stops it: at the first
// contact the friction cone sets the goal on that surface, at a second the
// goal runs along both, a third holds the proxy where it is. True when the
// proxy slid (it left the friction cone).
inline bool cProxyAlgorithm::moveProxy() {
  Step s;
  s.start = m_proxy;
  s.wasInContact = m_inContact;
  s.skin = skinFor(m_radius);
  s.goal = m_device;
  for (int it = 0; it < kMaxIterations; ++it) {
    const cVec3 d = s.goal - m_proxy;
    if (d.lengthsq() < 1e-24) break;
    Hit hit;
    if (s.probed) {
      hit = s.probe;
      s.probed = false;
    } else {
      sweepObject(m_root, m_proxy, d, hit);
    }
    if (!hit.object) {
      m_proxy = s.goal;
      if (resettle(s)) continue;
      break;
    }
    m_proxy += d * hit.t + hit.normal * s.skin;
    record(hit);
    m_lastObject = hit.object;
    m_lastTriangle = hit.triangle;
    if (s.numPlanes == 2) {
      s.goal = m_proxy;
      break;
    }
    if (s.numPlanes == 0)
      frictionCone(hit, d, s);
    else
      s.goal = alongBothPlanes(m_proxy, s.goal, s.planes[0], hit.normal);
    s.planes[s.numPlanes++] = hit.normal;
  }
  return s.slid;
}

// First contact: the friction cone of the touched material decides whether
// the proxy sticks or slides toward the device's projection on the plane
// (the proxy came to the contact along d).
void cProxyAlgorithm::frictionCone(const Hit &hit, const cVec3 &d, Step &s) {
  const cVec3 &n = hit.normal;
  double depth = (m_proxy - m_device).dot(n);
  cVec3 g = m_device + n * depth;
  const cMaterial *m = hit.object->m_material.get();
  double mus = m ? m->getStaticFriction() : 0, mud = m ? m->getDynamicFriction() : 0;
  cVec3 tan = g - m_proxy;
  double tl = tan.length();
  double cone = (m_sliding ? mud : mus) * std::max(depth, 0.0);
  if (tl <= cone) {
    // Sticks: a proxy already resting on the surface stays exactly where
    // it was (no creep toward the device).
    if (s.wasInContact && hit.t * d.length() <= 4 * s.skin) m_proxy = s.start;
    s.goal = m_proxy;
    return;
  }
  s.slid = true;
  double keep = mud * std::max(depth, 0.0);
  s.goal = tl > 0 ? g - tan * (keep / tl) : g;
  if (keep >= tl) s.goal = m_proxy;
}

// The proxy reached its goal without touching anything. When it slid off
// the edge of a convex corner, it settles again toward the device, so that
// it rests on the next face in this same step instead of floating above it
// until the next; once per step. True when the step goes on.
inline bool cProxyAlgorithm::resettle(Step &s) {
  if (s.numPlanes == 0 || s.resettled || s.goal == m_device) return false;
  const cVec3 toDevice = m_device - m_proxy;
  s.probe = Hit();
  sweepObject(m_root, m_proxy, toDevice, s.probe);
  if (!s.probe.object) {
    // Nothing between the proxy and the device any more.
    m_proxy = m_device;
    m_numEvents = 0;
    return false;
  }
  // Still resting on the surface it slid on: done.
  if (s.probe.t * toDevice.length() <= 4 * s.skin) return false;
  s.resettled = true;
  s.probed = true;
  s.numPlanes = 0;
  m_numEvents = 0;
  s.goal = m_device;
  return true;
}

// The force of the contact the step ended in: a spring from the device to
// the proxy with the touched material's stiffness, its normal part turned
// along the shaped normal (which it also keeps).
cVec3 cProxyAlgorithm::contactForce() {
  const cMaterial *m = surfaceMaterial(m_events[0].m_object);
  double k = m ? m->getStiffness() : 0;
  cVec3 f = (m_proxy - m_device) * k;
  const cVec3 &n = m_events[0].m_globalNormal;
  cVec3 shaped = m_numEvents == 1 ? shapeNormal(m_events[0], n) : n;
  double fn = f.dot(n);
  if (fn > 0) f = f - n * fn + shaped * fn;
  m_normal = shaped;
  return f.isFinite() ? f : cVec3();
}
