// Cursor and gripper tools. Per-tick paths allocate nothing and lock
// nothing of their own (the device serialises its own calls).
#include "haptics/Tools.h"

#include <atomic>
#include <cmath>

#include "haptics/Collision.h"
#include "haptics/Effects.h"
#include "scene/World.h"

namespace {
// Counts the contact points made in the process. addPoint takes this count modulo
// cEffectBase::kSlots as the point's slot, which is passed to effects on every call. Points get
// distinct slots until kSlots of them have been made; after that slots are shared.
std::atomic<int> g_nextSlot{0};
}

// ---------------------------------------------------------------- point

cContactPoint::cContactPoint(cToolBase *tool, int slot) : m_tool(tool), m_slot(slot) {
  m_algorithmFingerProxy.setWorld(tool->getParentWorld());
  m_sphereProxy = new cSphereShape(0.01);
  m_sphereGoal = new cSphereShape(0.01);
  for (cSphereShape *s : {m_sphereProxy, m_sphereGoal}) {
    s->setHapticEnabled(false);
    s->setShowEnabled(false);
    tool->addChild(s);
  }
}

void cContactPoint::setRadius(double contact, double display) {
  m_algorithmFingerProxy.setRadius(contact);
  m_sphereProxy->setRadius(display);
  m_sphereGoal->setRadius(display);
}

void cContactPoint::initialize(const cVec3 &globalPos) {
  m_algorithmFingerProxy.initialize(globalPos);
  m_goal = globalPos;
  m_force.zero();
}

// Walks the subtree below `o` depth first and adds each effect's force to `sum`. An object with
// haptics off adds nothing itself, yet its children are still visited. An effect whose force is
// not finite is skipped, so it cannot spoil the sum of the others.
void cContactPoint::addEffects(cSceneObject *o, const cVec3 &pos, const cVec3 &vel, double dt,
                              cVec3 &sum) {
  if (o == m_tool) return;
  if (o->getHapticEnabled()) {
    if (cHapticData *h = cFindHapticData(o)) {
      cEffectInput in;
      in.pos = pos;
      in.vel = vel;
      in.radius = m_algorithmFingerProxy.getRadius();
      in.dt = dt;
      in.slot = m_slot;
      for (const auto &e : h->effects) {
        cVec3 f;
        if (e->computeForce(in, f) && f.isFinite()) sum += f;
      }
    }
  }
  for (size_t i = 0; i < o->getNumChildren(); ++i) addEffects(o->getChild(i), pos, vel, dt, sum);
}

// The proxy's contact force comes first, then the world's effects are added, evaluated at the
// device's point and not at the proxy. A non-finite total becomes zero. The returned reference is
// to m_force, which the next call overwrites.
const cVec3 &cContactPoint::computeInteractionForces(const cVec3 &globalPos, const cVec3 &globalVel,
                                                        double dt) {
  m_goal = globalPos;
  cVec3 f = m_algorithmFingerProxy.computeForces(globalPos);
  if (cSceneObject *root = m_algorithmFingerProxy.getWorld()) addEffects(root, globalPos, globalVel, dt, f);
  m_force = f.isFinite() ? f : cVec3();
  return m_force;
}

void cContactPoint::updateDisplay(const cVec3 &toolPos, const cRot3 &toolRot) {
  cRot3 rt = toolRot.transpose();
  m_sphereProxy->setLocalPos(rt * (getGlobalPosProxy() - toolPos));
  m_sphereGoal->setLocalPos(rt * (m_goal - toolPos));
}

// ---------------------------------------------------------------- tool

cToolBase::cToolBase(cWorld *world) : m_world(world) {}

cToolBase::~cToolBase() = default;

// A third call is ignored, as m_points holds two. The dynamic-object setting is handed on so that
// a point made after enableDynamicObjects follows it too.
void cToolBase::addPoint() {
  if (m_numPoints >= 2) return;
  m_points[m_numPoints++] = std::make_unique<cContactPoint>(this, g_nextSlot.fetch_add(1) % cEffectBase::kSlots);
  m_points[m_numPoints - 1]->m_algorithmFingerProxy.setUseDynamicObjects(m_dynamicObjects);
}

void cToolBase::enableDynamicObjects(bool on) {
  m_dynamicObjects = on;
  for (int i = 0; i < m_numPoints; ++i) m_points[i]->m_algorithmFingerProxy.setUseDynamicObjects(on);
}

void cToolBase::setWorkspaceRadius(double r) {
  if (r > 0 && std::isfinite(r)) m_workspaceRadius = r;
}

// With the default workspace radius of 1 and a device radius of 0.075, one device metre becomes
// about 13.3 world metres. Without a device, or with a device radius of zero, the factor is 1.
double cToolBase::getWorkspaceScaleFactor() const {
  double d = m_device ? m_device->getSpec().m_workspaceRadius : 0;
  return d > 0 ? m_workspaceRadius / d : 1.0;
}

void cToolBase::setRadius(double contact, double display) {
  for (int i = 0; i < m_numPoints; ++i) m_points[i]->setRadius(contact, display);
}

void cToolBase::setShowContactPoints(bool showProxy, bool showGoal, const cColorF &color) {
  for (int i = 0; i < m_numPoints; ++i) {
    m_points[i]->m_sphereProxy->setShowEnabled(showProxy);
    m_points[i]->m_sphereGoal->setShowEnabled(showGoal);
    m_points[i]->m_sphereGoal->m_material->setColor(color);
  }
}

// The clock restarts before the first tick so that its dt counts from here. The proxies are placed
// before the forces go on, since a proxy left at an old position could pull the device toward it.
bool cToolBase::start() {
  if (!m_device || !m_device->open()) return false;
  m_clock.reset();
  m_clock.start();
  m_lastTime = 0;
  initialize();
  setForcesON();
  return true;
}

bool cToolBase::stop() {
  m_forcesOn = false;
  if (!m_device) return false;
  m_device->setForceAndTorqueAndGripperForce(cVec3(), cVec3(), 0);
  return m_device->close();
}

void cToolBase::initialize() {
  updateFromDevice();
  computeGlobalPositions(getParent() ? getParent()->getGlobalPos() : cVec3(),
                         getParent() ? getParent()->getGlobalRot() : cRot3());
  // Read again because the global device pose depends on the tool's own global pose, just
  // recomputed from the parent; pointGlobalPos below uses the result. cPyrixDevice answers this
  // second read from its cache.
  updateFromDevice();
  for (int i = 0; i < m_numPoints; ++i) m_points[i]->initialize(pointGlobalPos(i));
  m_globalForce.zero();
  m_globalTorque.zero();
  m_gripperForce = 0;
}

void cToolBase::setForcesON() {
  if (!m_forcesOn && m_waitForSmallForce) m_waiting = true;
  m_forcesOn = true;
}

void cToolBase::setForcesOFF() {
  m_forcesOn = false;
  m_waiting = false;
  if (m_device) m_device->setForceAndTorqueAndGripperForce(cVec3(), cVec3(), 0);
}

double cToolBase::tickDt() {
  double now = m_clock.getCurrentTimeSeconds();
  double dt = now - m_lastTime;
  m_lastTime = now;
  return dt > 0 && std::isfinite(dt) ? dt : 0;
}

void cToolBase::updateFromDevice() {
  cVec3 p, v;
  cRot3 r;
  double g = 0;
  m_deviceReadOk = m_device && m_device->getPosition(p);
  // Once the position read fails the other reads would fail as well, each
  // perhaps after a time-out: they are not tried.
  if (m_deviceReadOk) {
    m_device->getRotation(r);
    m_device->getLinearVelocity(v);
    m_device->getGripperAngleRad(g);
  }
  double s = getWorkspaceScaleFactor();
  // Without a device the local values take their defaults, while a device that fails to answer
  // leaves the pose and gripper angle as they were. Only positions and velocities are scaled, not
  // the rotation or the angle.
  if (m_deviceReadOk || !m_device) {
    m_deviceLocalPos = p * s;
    m_deviceLocalRot = r;
    m_gripperAngle = g;
    m_deviceLocalVel = v * s;
  } else {
    // A device that does not answer has not moved as far as anyone
    // knows: the tool stays where it was read last, at rest.
    m_deviceLocalVel.zero();
  }
  const cRot3 &R = getGlobalRot();
  m_deviceGlobalPos = getGlobalPos() + R * m_deviceLocalPos;
  m_deviceGlobalRot = R * m_deviceLocalRot;
  m_deviceGlobalVel = R * m_deviceLocalVel;
}

void cToolBase::computeInteractionForces() {}

bool cToolBase::getUserSwitch(int index) {
  bool pressed = false;
  getUserSwitch(index, pressed);
  return pressed;
}

bool cToolBase::getUserSwitch(int index, bool &pressed) {
  const bool ok = m_device && m_device->getUserSwitch(index, pressed);
  if (!ok) pressed = false;
  return ok;
}

bool cToolBase::applyToDevice() {
  if (!m_device) return false;
  cVec3 f = m_globalForce, t = m_globalTorque;
  double g = m_gripperForce;
  if (!f.isFinite() || !t.isFinite() || !std::isfinite(g)) {
    f.zero();
    t.zero();
    g = 0;
  }
  // The force that ends the wait is itself passed on: at the default threshold of 1 newton, a
  // force of 3 is held at zero and a later one of 0.8 goes through.
  if (m_waiting) {
    if (f.length() < m_smallForce)
      m_waiting = false;
    else
      f.zero(), t.zero(), g = 0;
  }
  // Zeros are still sent while forces are off. cPyrixDevice drops its cached reads on a force
  // command, so without one the next updateFromDevice would get old values.
  if (!m_forcesOn) {
    f.zero();
    t.zero();
    g = 0;
  }
  // Into the device's frame: the tool's rotation is the workspace's.
  cRot3 rt = getGlobalRot().transpose();
  return m_device->setForceAndTorqueAndGripperForce(rt * f, rt * t, g);
}

// ---------------------------------------------------------------- cursor

cToolCursor::cToolCursor(cWorld *world) : cToolBase(world) {
  addPoint();
  m_hapticPoint = m_points[0].get();
}

// Overwrites force, torque and gripper force, so whatever the program adds before this call is
// lost.
void cToolCursor::computeInteractionForces() {
  double dt = tickDt();
  m_globalForce = m_hapticPoint->computeInteractionForces(m_deviceGlobalPos, m_deviceGlobalVel, dt);
  m_globalTorque.zero();
  m_gripperForce = 0;
  m_hapticPoint->updateDisplay(getGlobalPos(), getGlobalRot());
}

// ---------------------------------------------------------------- gripper

cToolGripper::cToolGripper(cWorld *world) : cToolBase(world) {
  addPoint();
  addPoint();
  m_hapticPointThumb = m_points[0].get();
  m_hapticPointFinger = m_points[1].get();
}

// With an angle of 0.5 and a length of 0.04 the offset is 0.04 x sin(0.25), about 0.0099, so the
// points lie about 0.0198 apart. A non-finite angle counts as closed, and both points then
// coincide at `pos`.
void cToolGripper::fingerPositions(const cVec3 &pos, const cRot3 &rot, double angle, double length,
                                   cVec3 &thumb, cVec3 &finger) {
  double a = std::isfinite(angle) ? angle : 0;
  cVec3 off = rot * cVec3(0, length * std::sin(a / 2), 0);
  thumb = pos - off;
  finger = pos + off;
}

void cToolGripper::updateFromDevice() {
  cToolBase::updateFromDevice();
  double s = getWorkspaceScaleFactor();
  fingerPositions(m_deviceGlobalPos, m_deviceGlobalRot, m_gripperAngle, m_length * s, m_thumbGlobal, m_fingerGlobal);
}


void cToolGripper::computeInteractionForces() {
  double dt = tickDt();
  // Both points get the device's velocity; the speed at which the gripper opens or closes is not
  // included.
  const cVec3 &ft = m_hapticPointThumb->computeInteractionForces(m_thumbGlobal, m_deviceGlobalVel, dt);
  const cVec3 &ff = m_hapticPointFinger->computeInteractionForces(m_fingerGlobal, m_deviceGlobalVel, dt);
  m_globalForce = ft + ff;
  m_globalTorque = (m_thumbGlobal - m_deviceGlobalPos).cross(ft) + (m_fingerGlobal - m_deviceGlobalPos).cross(ff);
  // Forces that push the fingers apart open the gripper.
  cVec3 y = m_deviceGlobalRot.getCol1();
  // With ft at -2 along y and ff at +2, the result is 2 and the net force is zero. With both at +2
  // the gripper force is zero and the net force is 4.
  m_gripperForce = 0.5 * (ff - ft).dot(y);
  m_hapticPointThumb->updateDisplay(getGlobalPos(), getGlobalRot());
  m_hapticPointFinger->updateDisplay(getGlobalPos(), getGlobalRot());
}
