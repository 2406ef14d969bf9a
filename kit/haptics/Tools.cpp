// Cursor and gripper tools. Per-tick paths allocate nothing and lock
// nothing of their own (the device serialises its own calls).
#include "haptics/Tools.h"

#include <atomic>
#include <cmath>

#include "haptics/Collision.h"
#include "haptics/Effects.h"
#include "scene/World.h"

namespace {
std::atomic<int> g_nextSlot{0};
}

// ---------------------------------------------------------------- point

cHapticPoint::cHapticPoint(cGenericTool *tool, int slot) : m_tool(tool), m_slot(slot) {
  m_algorithmFingerProxy.setWorld(tool->getParentWorld());
  m_sphereProxy = new cShapeSphere(0.01);
  m_sphereGoal = new cShapeSphere(0.01);
  for (cShapeSphere *s : {m_sphereProxy, m_sphereGoal}) {
    s->setHapticEnabled(false);
    s->setShowEnabled(false);
    tool->addChild(s);
  }
}

void cHapticPoint::setRadius(double contact, double display) {
  m_algorithmFingerProxy.setRadius(contact);
  m_sphereProxy->setRadius(display);
  m_sphereGoal->setRadius(display);
}

void cHapticPoint::initialize(const cVector3d &globalPos) {
  m_algorithmFingerProxy.initialize(globalPos);
  m_goal = globalPos;
  m_force.zero();
}

void cHapticPoint::addEffects(cGenericObject *o, const cVector3d &pos, const cVector3d &vel, double dt,
                              cVector3d &sum) {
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
        cVector3d f;
        if (e->computeForce(in, f) && f.isFinite()) sum += f;
      }
    }
  }
  for (size_t i = 0; i < o->getNumChildren(); ++i) addEffects(o->getChild(i), pos, vel, dt, sum);
}

const cVector3d &cHapticPoint::computeInteractionForces(const cVector3d &globalPos, const cVector3d &globalVel,
                                                        double dt) {
  m_goal = globalPos;
  cVector3d f = m_algorithmFingerProxy.computeForces(globalPos);
  if (cGenericObject *root = m_algorithmFingerProxy.getWorld()) addEffects(root, globalPos, globalVel, dt, f);
  m_force = f.isFinite() ? f : cVector3d();
  return m_force;
}

void cHapticPoint::updateDisplay(const cVector3d &toolPos, const cMatrix3d &toolRot) {
  cMatrix3d rt = toolRot.transpose();
  m_sphereProxy->setLocalPos(rt * (getGlobalPosProxy() - toolPos));
  m_sphereGoal->setLocalPos(rt * (m_goal - toolPos));
}

// ---------------------------------------------------------------- tool

cGenericTool::cGenericTool(cWorld *world) : m_world(world) {}

cGenericTool::~cGenericTool() = default;

void cGenericTool::addPoint() {
  if (m_numPoints >= 2) return;
  m_points[m_numPoints++] = std::make_unique<cHapticPoint>(this, g_nextSlot.fetch_add(1) % cGenericEffect::kSlots);
}

void cGenericTool::setWorkspaceRadius(double r) {
  if (r > 0 && std::isfinite(r)) m_workspaceRadius = r;
}

double cGenericTool::getWorkspaceScaleFactor() const {
  double d = m_device ? m_device->getSpecifications().m_workspaceRadius : 0;
  return d > 0 ? m_workspaceRadius / d : 1.0;
}

void cGenericTool::setRadius(double contact, double display) {
  for (int i = 0; i < m_numPoints; ++i) m_points[i]->setRadius(contact, display);
}

void cGenericTool::setShowContactPoints(bool showProxy, bool showGoal, const cColorf &color) {
  for (int i = 0; i < m_numPoints; ++i) {
    m_points[i]->m_sphereProxy->setShowEnabled(showProxy);
    m_points[i]->m_sphereGoal->setShowEnabled(showGoal);
    m_points[i]->m_sphereGoal->m_material->setColor(color);
  }
}

bool cGenericTool::start() {
  if (!m_device || !m_device->open()) return false;
  m_clock.reset();
  m_clock.start();
  m_lastTime = 0;
  initialize();
  setForcesON();
  return true;
}

bool cGenericTool::stop() {
  m_forcesOn = false;
  if (!m_device) return false;
  m_device->setForceAndTorqueAndGripperForce(cVector3d(), cVector3d(), 0);
  return m_device->close();
}

void cGenericTool::initialize() {
  updateFromDevice();
  computeGlobalPositions(getParent() ? getParent()->getGlobalPos() : cVector3d(),
                         getParent() ? getParent()->getGlobalRot() : cMatrix3d());
  updateFromDevice();
  for (int i = 0; i < m_numPoints; ++i) m_points[i]->initialize(pointGlobalPos(i));
  m_globalForce.zero();
  m_globalTorque.zero();
  m_gripperForce = 0;
}

void cGenericTool::setForcesON() {
  if (!m_forcesOn && m_waitForSmallForce) m_waiting = true;
  m_forcesOn = true;
}

void cGenericTool::setForcesOFF() {
  m_forcesOn = false;
  m_waiting = false;
  if (m_device) m_device->setForceAndTorqueAndGripperForce(cVector3d(), cVector3d(), 0);
}

double cGenericTool::tickDt() {
  double now = m_clock.getCurrentTimeSeconds();
  double dt = now - m_lastTime;
  m_lastTime = now;
  return dt > 0 && std::isfinite(dt) ? dt : 0;
}

void cGenericTool::updateFromDevice() {
  cVector3d p, v;
  cMatrix3d r;
  double g = 0;
  if (m_device) {
    m_device->getPosition(p);
    m_device->getRotation(r);
    m_device->getLinearVelocity(v);
    m_device->getGripperAngleRad(g);
  }
  double s = getWorkspaceScaleFactor();
  m_deviceLocalPos = p * s;
  m_deviceLocalRot = r;
  m_gripperAngle = g;
  const cMatrix3d &R = getGlobalRot();
  m_deviceGlobalPos = getGlobalPos() + R * m_deviceLocalPos;
  m_deviceGlobalRot = R * r;
  m_deviceGlobalVel = R * (v * s);
}

void cGenericTool::computeInteractionForces() {}

bool cGenericTool::getUserSwitch(int index) {
  bool pressed = false;
  if (m_device) m_device->getUserSwitch(index, pressed);
  return pressed;
}

bool cGenericTool::applyToDevice() {
  if (!m_device) return false;
  cVector3d f = m_globalForce, t = m_globalTorque;
  double g = m_gripperForce;
  if (!f.isFinite() || !t.isFinite() || !std::isfinite(g)) {
    f.zero();
    t.zero();
    g = 0;
  }
  if (m_waiting) {
    if (f.length() < m_smallForce)
      m_waiting = false;
    else
      f.zero(), t.zero(), g = 0;
  }
  if (!m_forcesOn) {
    f.zero();
    t.zero();
    g = 0;
  }
  // Into the device's frame: the tool's rotation is the workspace's.
  cMatrix3d rt = getGlobalRot().transpose();
  return m_device->setForceAndTorqueAndGripperForce(rt * f, rt * t, g);
}

// ---------------------------------------------------------------- cursor

cToolCursor::cToolCursor(cWorld *world) : cGenericTool(world) {
  addPoint();
  m_hapticPoint = m_points[0].get();
}

void cToolCursor::computeInteractionForces() {
  double dt = tickDt();
  m_globalForce = m_hapticPoint->computeInteractionForces(m_deviceGlobalPos, m_deviceGlobalVel, dt);
  m_globalTorque.zero();
  m_gripperForce = 0;
  m_hapticPoint->updateDisplay(getGlobalPos(), getGlobalRot());
}

// ---------------------------------------------------------------- gripper

cToolGripper::cToolGripper(cWorld *world) : cGenericTool(world) {
  addPoint();
  addPoint();
  m_hapticPointThumb = m_points[0].get();
  m_hapticPointFinger = m_points[1].get();
}

void cToolGripper::fingerPositions(const cVector3d &pos, const cMatrix3d &rot, double angle, double length,
                                   cVector3d &thumb, cVector3d &finger) {
  double a = std::isfinite(angle) ? angle : 0;
  cVector3d off = rot * cVector3d(0, length * std::sin(a / 2), 0);
  thumb = pos - off;
  finger = pos + off;
}

void cToolGripper::updateFromDevice() {
  cGenericTool::updateFromDevice();
  double s = getWorkspaceScaleFactor();
  fingerPositions(m_deviceGlobalPos, m_deviceGlobalRot, m_gripperAngle, m_length * s, m_thumbGlobal, m_fingerGlobal);
}


void cToolGripper::computeInteractionForces() {
  double dt = tickDt();
  const cVector3d &ft = m_hapticPointThumb->computeInteractionForces(m_thumbGlobal, m_deviceGlobalVel, dt);
  const cVector3d &ff = m_hapticPointFinger->computeInteractionForces(m_fingerGlobal, m_deviceGlobalVel, dt);
  m_globalForce = ft + ff;
  m_globalTorque = (m_thumbGlobal - m_deviceGlobalPos).cross(ft) + (m_fingerGlobal - m_deviceGlobalPos).cross(ff);
  // Forces that push the fingers apart open the gripper.
  cVector3d y = m_deviceGlobalRot.getCol1();
  m_gripperForce = 0.5 * (ff - ft).dot(y);
  m_hapticPointThumb->updateDisplay(getGlobalPos(), getGlobalRot());
  m_hapticPointFinger->updateDisplay(getGlobalPos(), getGlobalRot());
}
