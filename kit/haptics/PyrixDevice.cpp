// The device class for this system's devices. It uses only these exported
// functions of the two layers (a link test checks the archive's undefined
// symbols): tklGetDeviceCount, tklGetSystemType, tklIsLeftHanded,
// tklEnableForce, tklGetPosition, tklGetLinearVelocity,
// tklGetOrientationFrame, tklGetGripperAngleRad, tklGetButton,
// tklSetForceAndTorqueAndGripperForce, tkrOpenID, tkrIsInitialized,
// tkrCalvex, tkrStop and tkrClose.
//
// Reads are cached until the next command, so a tick that asks for a
// quantity twice (a switch read by the program and by a tool) costs one
// exchange. Every call names the device's own slot.
//
// A user switch is read from the haptic layer's button word, which the
// layer answers from its cache between its query periods, even once the
// device has stopped answering. So a switch read also fails while the
// device's last exchange (a position read or a force command) failed: a
// lost device then reads as lost within one tick. The class sees that a
// call failed, not why (the error code is not among its functions), so any
// such failure counts.
#include <cmath>

#include "haptics/Device.h"
#include "tkrc.h"

namespace {

struct SpecRow {
  int type;
  double force, stiffness, damping, radius, torque, gripperForce;
};

// By device family: the consumer device, the three-axis bases, the
// six- and seven-axis devices. Anything else gets the last row.
const SpecRow kSpecs[] = {
    {60, 9.0, 3000, 10, 0.050, 0.0, 0.0},
    {33, 12.0, 14500, 20, 0.075, 0.0, 0.0},
    {63, 20.0, 6000, 15, 0.080, 0.0, 0.0},
    {110, 20.0, 6000, 15, 0.080, 0.0, 0.0},
    {34, 12.0, 14500, 20, 0.075, 0.0, 0.0},
    {36, 12.0, 14500, 20, 0.075, 0.0, 0.0},
    {35, 12.0, 14500, 20, 0.075, 0.0, 8.0},
    {37, 12.0, 14500, 20, 0.075, 0.0, 8.0},
    {0, 12.0, 10000, 15, 0.075, 0.3, 8.0},
};

}  // namespace

cDeviceSpec cPyrixDevice::limitsOf(int type) {
  const SpecRow *row = &kSpecs[sizeof(kSpecs) / sizeof(kSpecs[0]) - 1];
  for (const SpecRow &r : kSpecs)
    if (r.type == type) {
      row = &r;
      break;
    }
  cDeviceSpec s;
  s.m_modelName = "pyrix device";
  s.m_manufacturerName = "Quorvex";
  s.m_maxForce = row->force;
  s.m_maxStiffness = row->stiffness;
  s.m_maxDamping = row->damping;
  s.m_workspaceRadius = row->radius;
  s.m_maxAngularTorque = row->torque;
  s.m_maxAngularStiffness = row->torque > 0 ? 1.0 : 0.0;
  s.m_maxAngularDamping = row->torque > 0 ? 0.02 : 0.0;
  s.m_maxGripperForce = row->gripperForce;
  s.m_sensedGripper = s.m_actuatedGripper = row->gripperForce > 0;
  s.m_gripperMaxAngleRad = row->gripperForce > 0 ? cDegToRad(30.0) : 0.0;
  s.m_sensedRotation = type != 33 && type != 63 && type != 60 && type != 110;
  return s;
}

int cPyrixDevice::getNumDevices() {
  int n = tklGetDeviceCount();
  return n > 0 ? n : 0;
}

cPyrixDevice::cPyrixDevice(unsigned index, bool openNow) : m_index(index) {
  m_spec = limitsOf(-1);
  if (openNow) open();
}

cPyrixDevice::~cPyrixDevice() { close(); }

int cPyrixDevice::getSlot() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_open ? m_slot : -1;
}

bool cPyrixDevice::isOpen() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_open;
}

bool cPyrixDevice::open() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_open) return true;
  if (m_index > 127) return false;
  int slot = tkrOpenID(static_cast<signed char>(m_index));
  if (slot < 0 || slot > 127) return false;
  m_slot = slot;
  m_open = true;
  m_valid = 0;
  m_buttonValid = 0;
  m_exchangeFailed = false;
  m_gripperReadOpen = false;
  signed char id = static_cast<signed char>(m_slot);
  m_spec = limitsOf(tklGetSystemType(id));
  m_spec.m_leftHand = tklIsLeftHanded(id);
  m_hasGripper = m_spec.m_sensedGripper;
  return true;
}

bool cPyrixDevice::close() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) return true;
  // The robotic close closes the haptic device too.
  int r = tkrClose(static_cast<signed char>(m_slot));
  m_open = false;
  m_slot = -1;
  return r == 0;
}

bool cPyrixDevice::calibrate(bool forceCalibration) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) return false;
  signed char id = static_cast<signed char>(m_slot);
  if (forceCalibration || !tkrIsInitialized(id)) {
    if (tkrCalvex(id) != 0) return false;
    // Leave the regulation with gravity compensation: the program drives
    // the forces from here on.
    tkrStop(true, id);
  }
  m_valid = 0;
  // Wherever the initialisation left the gripper, no hand has closed it.
  m_gripperReadOpen = false;
  // The device answered: what reads failed before it was ready is past.
  const bool ok = tklEnableForce(1, id) == 0;
  if (ok) m_exchangeFailed = false;
  return ok;
}

bool cPyrixDevice::getPosition(cVec3 &pos) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) {
    pos.zero();
    return false;
  }
  if (!(m_valid & kPos)) {
    double x = 0, y = 0, z = 0;
    m_posOk = tklGetPosition(&x, &y, &z, static_cast<signed char>(m_slot)) == 0;
    m_pos = m_posOk ? cVec3(x, y, z) : cVec3();
    m_valid |= kPos;
    m_exchangeFailed = !m_posOk;
  }
  pos = m_pos;
  return m_posOk;
}

bool cPyrixDevice::getRotation(cRot3 &rot) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) {
    rot.identity();
    return false;
  }
  if (!(m_valid & kRot)) {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m_rotOk = tklGetOrientationFrame(m, static_cast<signed char>(m_slot)) == 0;
    m_rot = m_rotOk ? cRot3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2])
                    : cRot3();
    m_valid |= kRot;
  }
  rot = m_rot;
  return m_rotOk;
}

bool cPyrixDevice::getGripperAngleRad(double &angle) {
  std::lock_guard<std::mutex> hold(m_lock);
  angle = 0;
  if (!m_open) return false;
  if (!(m_valid & kGrip)) {
    double a = 0;
    m_gripOk = m_hasGripper && tklGetGripperAngleRad(&a, static_cast<signed char>(m_slot)) == 0 && std::isfinite(a);
    m_grip = m_gripOk ? a : 0;
    m_valid |= kGrip;
  }
  angle = m_grip;
  return m_gripOk;
}

bool cPyrixDevice::getLinearVelocity(cVec3 &vel) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) {
    vel.zero();
    return false;
  }
  if (!(m_valid & kVel)) {
    double x = 0, y = 0, z = 0;
    m_velOk = tklGetLinearVelocity(&x, &y, &z, static_cast<signed char>(m_slot)) == 0;
    m_vel = m_velOk ? cVec3(x, y, z) : cVec3();
    m_valid |= kVel;
  }
  vel = m_vel;
  return m_velOk;
}

bool cPyrixDevice::readButton(int index, bool &pressed) {
  pressed = false;
  if (index < 0 || index > 7) return false;
  unsigned bit = 1u << index;
  if (!(m_buttonValid & bit)) {
    m_buttons[index] = tklGetButton(index, static_cast<signed char>(m_slot));
    m_buttonValid |= bit;
  }
  if (m_buttons[index] < 0) return false;
  pressed = m_buttons[index] == 1;
  return true;
}

bool cPyrixDevice::getUserSwitch(int index, bool &pressed) {
  pressed = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open || m_exchangeFailed) return false;
    bool ok = readButton(index, pressed);
    if (!(index == 0 && m_gripperSwitch && m_hasGripper)) return ok;
    if (ok && pressed) return true;
  }
  // The gripper closed below a tenth of its range presses switch 0, once it
  // has been read open since the switch was armed.
  double a = 0;
  bool gripOk = getGripperAngleRad(a);
  std::lock_guard<std::mutex> hold(m_lock);
  if (gripOk) {
    if (a >= 0.1 * m_spec.m_gripperMaxAngleRad)
      m_gripperReadOpen = true;
    else
      pressed = m_gripperReadOpen;
  }
  return gripOk || (m_buttons[0] >= 0);
}

bool cPyrixDevice::setForceAndTorqueAndGripperForce(const cVec3 &f, const cVec3 &t, double g) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A new update begins: every quantity is read again.
  m_valid = 0;
  m_buttonValid = 0;
  if (!m_open) return false;
  if (!f.isFinite() || !t.isFinite() || !std::isfinite(g)) return false;
  int r = tklSetForceAndTorqueAndGripperForce(f.x, f.y, f.z, t.x, t.y, t.z, g, static_cast<signed char>(m_slot));
  m_exchangeFailed = r < 0;
  return r == 0 || r == 2;
}

bool cPyrixDevice::enableForces(bool on) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) return false;
  return tklEnableForce(on ? 1 : 0, static_cast<signed char>(m_slot)) == 0;
}
