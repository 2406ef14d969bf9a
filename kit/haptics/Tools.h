// Haptic tools: a cursor (one haptic point) and a gripper (a thumb and a
// finger point opened by the device's gripper angle), bound to a device
// through a shared handle. Each tick the program calls, in order:
// updateFromDevice, computeInteractionForces, (optionally
// addDeviceGlobalForce / setDeviceGlobalTorque), applyToDevice.
//
// A tool hangs in the scene graph like any object: its own pose places the
// device's workspace in the world, scaled by the workspace scale factor.
// Its display spheres are its children. Haptics thread only once started:
// the per-tick calls allocate nothing.
#ifndef KIT_HAPTICS_TOOLS_H
#define KIT_HAPTICS_TOOLS_H

#include <memory>

#include "haptics/Device.h"
#include "haptics/Proxy.h"
#include "scene/Clock.h"
#include "scene/Shapes.h"

class cWorld;
class cToolBase;

// One contact point of a tool: its proxy, its last force and the spheres
// that show the proxy and the device's point.
class cContactPoint {
 public:
  cContactPoint(cToolBase *tool, int slot);

  cProxyAlgorithm m_algorithmFingerProxy;
  // Display of the proxy and of the device's point (children of the tool).
  cSphereShape *m_sphereProxy = nullptr;
  cSphereShape *m_sphereGoal = nullptr;

  const cVec3 &getLastComputedForce() const { return m_force; }
  const cVec3 &getGlobalPosProxy() const { return m_algorithmFingerProxy.getProxyGlobalPosition(); }
  const cVec3 &getGlobalPosGoal() const { return m_goal; }
  bool isInContact(const cSceneObject *object) const { return m_algorithmFingerProxy.isInContact(object); }
  int getNumCollisionEvents() const { return m_algorithmFingerProxy.getNumCollisionEvents(); }
  const cCollisionEvent &getCollisionEvent(int i) const { return m_algorithmFingerProxy.getCollisionEvent(i); }

  void setRadius(double contact, double display);
  double getRadiusContact() const { return m_algorithmFingerProxy.getRadius(); }

  // Tool internals.
  void initialize(const cVec3 &globalPos);
  const cVec3 &computeInteractionForces(const cVec3 &globalPos, const cVec3 &globalVel, double dt);
  void updateDisplay(const cVec3 &toolPos, const cRot3 &toolRot);

 private:
  void addEffects(cSceneObject *o, const cVec3 &pos, const cVec3 &vel, double dt, cVec3 &sum);

  cToolBase *m_tool;
  int m_slot;
  cVec3 m_goal, m_force;
};

class cToolBase : public cSceneObject {
 public:
  // A tool that touches the objects of `world`.
  explicit cToolBase(cWorld *world);
  ~cToolBase() override;

  void setHapticDevice(const cDevicePtr &device) { m_device = device; }
  const cDevicePtr &getHapticDevice() const { return m_device; }
  // Opens the device, places the proxies at the device's point and turns
  // the forces on. False when the device cannot be opened.
  bool start();
  // Sends zero force and closes the device.
  bool stop();
  // Places the proxies at the device's point again.
  void initialize();

  void setWorkspaceRadius(double r);
  double getWorkspaceRadius() const { return m_workspaceRadius; }
  // Workspace radius over the device's: world metres per device metre.
  double getWorkspaceScaleFactor() const;

  void setRadius(double r) { setRadius(r, r); }
  void setRadius(double contact, double display);
  void setShowContactPoints(bool showProxy, bool showGoal, const cColorF &color = cColorF(0.5f, 0.5f, 0.5f, 1));

  // Forces off: the device gets zero. On: the computed force (after the
  // wait for a small force, when that is on).
  void setForcesON();
  void setForcesOFF();
  bool getForcesEnabled() const { return m_forcesOn; }
  // After forces are switched on, the device gets zero until the computed
  // force first falls below `threshold` newtons (so a tool that starts in
  // contact does not jump).
  void setWaitForSmallForce(bool on) { m_waitForSmallForce = on; }
  bool getWaitForSmallForce() const { return m_waitForSmallForce; }
  void setSmallForceThreshold(double n) { m_smallForce = n > 0 ? n : 0; }
  bool getWaitingForSmallForce() const { return m_waiting; }
  // Interaction with dynamic objects: the tool's proxies follow the
  // touchable objects that move between ticks, so a moving body pushes the
  // user (see cProxyAlgorithm).
  void enableDynamicObjects(bool on);
  bool getEnableDynamicObjects() const { return m_dynamicObjects; }

  int getNumHapticPoints() const { return m_numPoints; }
  cContactPoint *getHapticPoint(int i) const { return i >= 0 && i < m_numPoints ? m_points[i].get() : nullptr; }

  // ---- per tick
  // Reads the device once: position, rotation, velocity, gripper angle.
  // When the position cannot be read (the device stopped answering), the
  // tool keeps the pose it read last, at rest.
  virtual void updateFromDevice();
  // Whether the last updateFromDevice read the device's position.
  bool getDeviceReadOk() const { return m_deviceReadOk; }
  virtual void computeInteractionForces();
  // Sends the global force and torque (and gripper force) to the device,
  // turned into the device's frame.
  bool applyToDevice();

  const cVec3 &getDeviceGlobalPos() const { return m_deviceGlobalPos; }
  const cRot3 &getDeviceGlobalRot() const { return m_deviceGlobalRot; }
  const cVec3 &getDeviceGlobalLinVel() const { return m_deviceGlobalVel; }
  const cVec3 &getDeviceLocalPos() const { return m_deviceLocalPos; }
  double getGripperAngleRad() const { return m_gripperAngle; }
  const cVec3 &getDeviceGlobalForce() const { return m_globalForce; }
  const cVec3 &getDeviceGlobalTorque() const { return m_globalTorque; }
  double getGripperForce() const { return m_gripperForce; }
  void setDeviceGlobalForce(const cVec3 &f) { m_globalForce = f; }
  void setDeviceGlobalTorque(const cVec3 &t) { m_globalTorque = t; }
  void addDeviceGlobalForce(const cVec3 &f) { m_globalForce += f; }
  void addDeviceGlobalTorque(const cVec3 &t) { m_globalTorque += t; }
  void setGripperForce(double f) { m_gripperForce = f; }
  // User switch `index` of the device: pressed, or released when it
  // cannot be read. The second form says whether it could be read (not
  // when the device has stopped answering).
  bool getUserSwitch(int index);
  bool getUserSwitch(int index, bool &pressed);

  cWorld *getParentWorld() const { return m_world; }

 protected:
  void addPoint();
  double tickDt();
  // Where haptic point i is after updateFromDevice.
  virtual cVec3 pointGlobalPos(int) const { return m_deviceGlobalPos; }

  cWorld *m_world;
  cDevicePtr m_device;
  std::unique_ptr<cContactPoint> m_points[2];
  int m_numPoints = 0;
  double m_workspaceRadius = 1.0;
  bool m_forcesOn = false;
  bool m_waitForSmallForce = false;
  bool m_waiting = false;
  double m_smallForce = 1.0;
  bool m_dynamicObjects = false;
  cClock m_clock;
  double m_lastTime = 0;

  bool m_deviceReadOk = false;
  cVec3 m_deviceLocalPos, m_deviceLocalVel, m_deviceGlobalPos, m_deviceGlobalVel;
  cRot3 m_deviceLocalRot, m_deviceGlobalRot;
  double m_gripperAngle = 0;
  cVec3 m_globalForce, m_globalTorque;
  double m_gripperForce = 0;
};

class cToolCursor : public cToolBase {
 public:
  explicit cToolCursor(cWorld *world);
  cContactPoint *m_hapticPoint;
  void computeInteractionForces() override;
};

// Thumb and finger on the device's y axis, opened by the gripper angle g:
// each sits length x sin(g / 2) (device metres, scaled like the workspace)
// from the device's point, the thumb on -y and the finger on +y.
class cToolGripper : public cToolBase {
 public:
  explicit cToolGripper(cWorld *world);
  cContactPoint *m_hapticPointThumb;
  cContactPoint *m_hapticPointFinger;
  void setGripperLength(double l) { m_length = l > 0 ? l : 0; }
  double getGripperLength() const { return m_length; }
  // The two points for a device at `pos`, turned `rot`, opened `angle`, in
  // the tool's frame before the workspace scale.
  static void fingerPositions(const cVec3 &pos, const cRot3 &rot, double angle, double length,
                              cVec3 &thumb, cVec3 &finger);
  const cVec3 &getThumbGlobalPos() const { return m_thumbGlobal; }
  const cVec3 &getFingerGlobalPos() const { return m_fingerGlobal; }
  void updateFromDevice() override;
  void computeInteractionForces() override;

 protected:
  cVec3 pointGlobalPos(int i) const override { return i == 0 ? m_thumbGlobal : m_fingerGlobal; }

 private:
  double m_length = 0.04;
  cVec3 m_thumbGlobal, m_fingerGlobal;
};

#endif
