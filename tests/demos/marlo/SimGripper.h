// An in-process gripper device for Marlo's tests and benchmark: a script
// sets where the handle is, how it is turned and how far the gripper is
// open; the device records what it is sent. No communication, no delay.
// The script and the haptics thread may use it at once (one lock, never
// held across anything else).
#ifndef MARLO_TEST_SIMGRIPPER_H
#define MARLO_TEST_SIMGRIPPER_H

#include <functional>
#include <mutex>

#include "haptics/Device.h"

class SimGripper : public cDeviceBase {
 public:
  SimGripper() {
    m_spec.m_modelName = "simulated gripper";
    m_spec.m_maxForce = 12;
    m_spec.m_maxAngularTorque = 0.2;
    m_spec.m_maxGripperForce = 8;
    m_spec.m_maxStiffness = 3000;
    m_spec.m_maxDamping = 10;
    m_spec.m_workspaceRadius = 0.15;
    m_spec.m_gripperMaxAngleRad = 1.0;
    m_spec.m_sensedRotation = true;
    m_spec.m_sensedGripper = true;
  }

  // ---- the script's side
  // Called at every position read, on the reading thread (the haptics
  // thread, once it runs), before the read: it may place the device. Set
  // it before the device is read from another thread.
  void setScript(std::function<void()> script) { m_script = std::move(script); }
  void place(const cVec3 &pos, double gripperAngle) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pos = pos;
    m_grip = gripperAngle;
  }
  // A lost device: every read and command fails (reads give zero, as this
  // system's devices do) until it is found again.
  void lose(bool on) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lost = on;
  }
  void turn(const cRot3 &rot) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rot = rot;
  }
  cVec3 force() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_force;
  }
  cVec3 torque() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_torque;
  }
  int commands() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_commands;
  }
  int closes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closes;
  }
  bool forcesEnabled() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_forcesOn;
  }

  // ---- the device
  bool open() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    return true;
  }
  bool close() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_open) ++m_closes;
    m_open = false;
    return true;
  }
  bool isOpen() const override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
  }
  bool calibrate(bool) override { return isOpen(); }
  bool getPosition(cVec3 &p) override {
    if (m_script) m_script();
    std::lock_guard<std::mutex> hold(m_lock);
    p = answers() ? m_pos : cVec3();
    return answers();
  }
  bool getRotation(cRot3 &r) override {
    std::lock_guard<std::mutex> hold(m_lock);
    r = answers() ? m_rot : cRot3();
    return answers();
  }
  bool getGripperAngleRad(double &a) override {
    std::lock_guard<std::mutex> hold(m_lock);
    a = answers() ? m_grip : 0;
    return answers();
  }
  bool getLinearVelocity(cVec3 &v) override {
    v = cVec3();
    return isOpen();
  }
  bool getUserSwitch(int, bool &pressed) override {
    pressed = false;
    return isOpen();
  }
  bool setForceAndTorqueAndGripperForce(const cVec3 &f, const cVec3 &t, double g) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!answers()) return false;
    m_force = f;
    m_torque = t;
    m_gripperForce = g;
    ++m_commands;
    return true;
  }
  bool enableForces(bool on) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_forcesOn = on;
    return m_open;
  }

 private:
  bool answers() const { return m_open && !m_lost; }

  std::function<void()> m_script;
  mutable std::mutex m_lock;
  bool m_open = false, m_forcesOn = false, m_lost = false;
  cVec3 m_pos, m_force, m_torque;
  cRot3 m_rot;
  double m_grip = 0, m_gripperForce = 0;
  int m_commands = 0, m_closes = 0;
};

#endif
