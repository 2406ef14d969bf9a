// The finger-proxy contact algorithm: a proxy sphere follows the device's
// point through the world but never passes through a touchable surface,
// however far the device moves in one tick. It slides on triangle meshes
// (through their AABB trees) and on sphere and box shapes, with static and
// dynamic friction, force shading across mesh normals, front-side-only
// contact and haptic textures from an object's normal map. The force is a
// spring from the device's point to the proxy with the touched material's
// stiffness.
//
// A plain class on the haptics thread: no allocation, no lock, no clock.
#ifndef KIT_HAPTICS_PROXY_H
#define KIT_HAPTICS_PROXY_H

#include "scene/Mesh.h"

// One contact found in a tick: the object touched, its triangle array and
// triangle (null and -1 for shapes), and the contact point on the surface
// in the object's frame and in the world.
struct cCollisionEvent {
  cGenericObject *m_object = nullptr;
  const cTriangleArray *m_triangles = nullptr;
  int m_index = -1;
  cVector3d m_localPos;
  cVector3d m_globalPos;
  cVector3d m_globalNormal;
};

class cProxyAlgorithm {
 public:
  static constexpr int kMaxEvents = 3;

  // The objects below `root` (including it) are what the proxy touches.
  void setWorld(cGenericObject *root) { m_root = root; }
  cGenericObject *getWorld() const { return m_root; }
  void setRadius(double r) { m_radius = r > 0 && std::isfinite(r) ? r : 0; }
  double getRadius() const { return m_radius; }
  void setUseForceShading(bool on) { m_forceShading = on; }
  bool getUseForceShading() const { return m_forceShading; }

  // Places the proxy at the device's point (call with the proxy out of
  // every surface, or it starts inside).
  void initialize(const cVector3d &devicePos);
  // One tick: moves the proxy toward the device's point and returns the
  // force on the device (world frame).
  cVector3d computeForces(const cVector3d &devicePos);

  const cVector3d &getProxyGlobalPosition() const { return m_proxy; }
  const cVector3d &getDeviceGlobalPosition() const { return m_device; }
  const cVector3d &getForce() const { return m_force; }
  // The normal the force is shaped by (shaded and textured), zero when
  // there is no contact.
  const cVector3d &getContactNormal() const { return m_normal; }
  int getNumCollisionEvents() const { return m_numEvents; }
  const cCollisionEvent &getCollisionEvent(int i) const { return m_events[i]; }
  bool isInContact(const cGenericObject *object) const;

 private:
  struct Hit {
    double t = 2;
    cVector3d normal;
    cGenericObject *object = nullptr;
    int triangle = -1;
  };
  void sweepObject(cGenericObject *o, const cVector3d &p, const cVector3d &d, Hit &best) const;
  void record(const Hit &h);
  cVector3d shapeNormal(const cCollisionEvent &e, const cVector3d &n) const;

  cGenericObject *m_root = nullptr;
  double m_radius = 0.01;
  bool m_forceShading = true;
  bool m_sliding = false;
  bool m_inContact = false;
  cVector3d m_proxy, m_device, m_force, m_normal;
  cCollisionEvent m_events[kMaxEvents];
  int m_numEvents = 0;
};

#endif
