// An in-process haptic device for the tools' tests: its position, rotation,
// gripper angle, velocity and switches are set by the test, and it records
// the commands it receives and how often it was opened and closed.
#ifndef KIT_TEST_FAKEDEVICE_H
#define KIT_TEST_FAKEDEVICE_H

#include "haptics/Device.h"

class FakeDevice : public cDeviceBase {
 public:
  FakeDevice() {
    m_spec.m_modelName = "fake";
    m_spec.m_maxForce = 10;
    m_spec.m_maxStiffness = 2000;
    m_spec.m_maxDamping = 10;
    m_spec.m_workspaceRadius = 0.1;
    m_spec.m_gripperMaxAngleRad = 0.5;
  }
  bool open() override {
    ++opens;
    if (failOpen) return false;
    isOpen_ = true;
    return true;
  }
  bool close() override {
    ++closes;
    isOpen_ = false;
    return true;
  }
  bool isOpen() const override { return isOpen_; }
  bool calibrate(bool) override { return isOpen_; }
  bool getPosition(cVec3 &p) override {
    ++reads;
    p = pos;
    return isOpen_;
  }
  bool getRotation(cRot3 &r) override {
    r = rot;
    return isOpen_;
  }
  bool getGripperAngleRad(double &a) override {
    a = grip;
    return isOpen_;
  }
  bool getLinearVelocity(cVec3 &v) override {
    v = vel;
    return isOpen_;
  }
  bool getUserSwitch(int i, bool &p) override {
    p = i >= 0 && i < 4 && switches[i];
    return isOpen_;
  }
  bool setForceAndTorqueAndGripperForce(const cVec3 &f, const cVec3 &t, double g) override {
    force = f;
    torque = t;
    gripperForce = g;
    ++commands;
    return isOpen_;
  }
  bool enableForces(bool on) override {
    forcesEnabled = on;
    return isOpen_;
  }

  cVec3 pos, vel, force, torque;
  cRot3 rot;
  double grip = 0, gripperForce = 0;
  bool switches[4] = {};
  bool forcesEnabled = false, failOpen = false, isOpen_ = false;
  int opens = 0, closes = 0, commands = 0, reads = 0;
};

#endif
