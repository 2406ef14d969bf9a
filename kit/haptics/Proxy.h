// The finger-proxy contact algorithm: a proxy sphere follows the device's
// point through the world but never passes through a touchable surface,
// however far the device moves in one tick. It slides on triangle meshes
// (through their AABB trees) and on sphere and box shapes, with static and
// dynamic friction, force shading across mesh normals, front-side-only
// contact and haptic textures from an object's normal map. The force is a
// spring from the device's point to the proxy with the touched material's
// stiffness.
//
// With dynamic objects on, the proxy also follows the touchable objects
// that move between its ticks (bodies of a simulation): before each step a
// proxy resting on an object moves with that object's surface, and one
// that an object runs into is pushed along by it, so the user feels the
// object push. The proxy reads each object's global pose; it keeps the
// poses it saw last for up to kMaxTracked objects, and lets motions under a
// ten-thousandth of its radius (a body at rest trembling) add up before it
// follows them.
//
// A plain class on the haptics thread: no allocation, no lock, no clock.
#ifndef KIT_HAPTICS_PROXY_H
#define KIT_HAPTICS_PROXY_H

#include "haptics/Collision.h"
#include "scene/Mesh.h"

// One contact found in a tick: the object touched, its triangle array and
// triangle (null and -1 for shapes), and the contact point on the surface
// in the object's frame and in the world.
struct cCollisionEvent {
  cSceneObject *m_object = nullptr;
  const cTriangleArray *m_triangles = nullptr;
  int m_index = -1;
  cVec3 m_localPos;
  cVec3 m_globalPos;
  cVec3 m_globalNormal;
};

class cProxyAlgorithm {
 public:
  static constexpr int kMaxEvents = 3;

  // The objects below `root` (including it) are what the proxy touches.
  void setWorld(cSceneObject *root) { m_root = root; }
  cSceneObject *getWorld() const { return m_root; }
  void setRadius(double r) { m_radius = r > 0 && std::isfinite(r) ? r : 0; }
  double getRadius() const { return m_radius; }
  void setUseForceShading(bool on) { m_forceShading = on; }
  bool getUseForceShading() const { return m_forceShading; }
  // Following moving objects (off by default).
  void setUseDynamicObjects(bool on);
  bool getUseDynamicObjects() const { return m_dynamicObjects; }
  // Forgets where the objects were: the next step follows no motion. For
  // objects put somewhere else at once (a reset), which the proxy is not
  // to be dragged along with.
  void forgetObjectPoses() { m_numPoses = 0; }
  static constexpr int kMaxTracked = 64;

  // Places the proxy at the device's point (call with the proxy out of
  // every surface, or it starts inside).
  void initialize(const cVec3 &devicePos);
  // One tick: moves the proxy toward the device's point and returns the
  // force on the device (world frame).
  cVec3 computeForces(const cVec3 &devicePos);

  const cVec3 &getProxyGlobalPosition() const { return m_proxy; }
  const cVec3 &getDeviceGlobalPosition() const { return m_device; }
  const cVec3 &getForce() const { return m_force; }
  // The normal the force is shaped by (shaded and textured), zero when
  // there is no contact.
  const cVec3 &getContactNormal() const { return m_normal; }
  int getNumCollisionEvents() const { return m_numEvents; }
  const cCollisionEvent &getCollisionEvent(int i) const { return m_events[i]; }
  bool isInContact(const cSceneObject *object) const;

 private:
  struct Hit {
    double t = 2;
    cVec3 normal;
    cSceneObject *object = nullptr;
    int triangle = -1;
  };
  // Sweeps against the objects below `o` (but `skip`), in world
  // coordinates; sweepOne against `o` alone in its own frame.
  void sweepObject(cSceneObject *o, const cVec3 &p, const cVec3 &d, Hit &best, const cSceneObject *skip = nullptr);
  // (`data` is the object's haptic data, or null.)
  bool sweepOne(const cSceneObject *o, const cHapticData *data, const cVec3 &lp, const cVec3 &ld, double tMax,
                cSweepHit &hit);
  // Whether the proxy touches `o` at all (a surface); `data` is set to its
  // haptic data.
  static bool touchable(const cSceneObject *o, const cHapticData *&data);
  // Before a step: follows the objects that moved since the last one.
  void followMovingObjects(cSceneObject *o, const cSceneObject *contact, int &count);
  void carryTo(const cVec3 &target, const cSceneObject *mover);
  void record(const Hit &h);
  cVec3 shapeNormal(const cCollisionEvent &e, const cVec3 &n) const;
  // The parts of a step (computeForces): the proxy's moves toward the
  // device, the first contact's friction cone, the second contact's
  // planes, the settle after sliding off an edge, and the contact's force.
  struct Step;
  bool moveProxy();
  void frictionCone(const Hit &hit, const cVec3 &d, Step &s);
  bool resettle(Step &s);
  cVec3 contactForce();

  cSceneObject *m_root = nullptr;
  double m_radius = 0.01;
  bool m_forceShading = true;
  bool m_dynamicObjects = false;
  bool m_sliding = false;
  bool m_inContact = false;
  cVec3 m_proxy, m_device, m_force, m_normal;
  cCollisionEvent m_events[kMaxEvents];
  int m_numEvents = 0;
  // The triangle touched last and its object (only compared, never
  // followed): the first candidate of the next sweep.
  const cSceneObject *m_lastObject = nullptr;
  int m_lastTriangle = -1;
  // The triangles near the proxy on that object's tree.
  cSweepCache m_cache;
  // With dynamic objects: the touchable objects' poses at the last step,
  // in the order the world's tree lists them (only compared until the
  // walk of the next step reaches the object again).
  struct Pose {
    const cSceneObject *object = nullptr;
    cVec3 pos;
    cRot3 rot;
  };
  Pose m_poses[kMaxTracked];
  int m_numPoses = 0;
};

#endif
