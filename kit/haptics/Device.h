// Haptic devices as the kit's tools see them: a generic device behind a
// shared handle (so that a device outlives the handler or tool that found
// it), the class for this system's devices, and the device handler.
#ifndef KIT_HAPTICS_DEVICE_H
#define KIT_HAPTICS_DEVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scene/Math.h"

// What a device can do, from a table of the device's model.
struct cDeviceSpec {
  std::string m_modelName = "no device";
  std::string m_manufacturerName;
  double m_maxForce = 0;      // N
  double m_maxAngularTorque = 0;    // N.m
  double m_maxGripperForce = 0;     // N
  double m_maxStiffness = 0;  // N/m
  double m_maxAngularStiffness = 0; // N.m/rad
  double m_maxDamping = 0;    // N.s/m
  double m_maxAngularDamping = 0;   // N.m.s/rad
  double m_workspaceRadius = 0;     // m
  double m_gripperMaxAngleRad = 0;  // rad
  bool m_sensedRotation = false;
  bool m_sensedGripper = false;
  bool m_actuatedGripper = false;
  bool m_leftHand = false;
};

class cDeviceBase {
 public:
  virtual ~cDeviceBase() = default;

  // Opening an open device and closing a closed one do nothing and
  // succeed.
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool isOpen() const = 0;
  // Makes the device ready for forces: initialises it when it is not (or
  // always, when forced) and enables its forces.
  virtual bool calibrate(bool forceCalibration = false) = 0;

  // Reads, in the device's frame (metres, radians). False when the read
  // fails; the output is then zero (identity for a rotation).
  virtual bool getPosition(cVec3 &pos) = 0;
  virtual bool getRotation(cRot3 &rot) = 0;
  virtual bool getGripperAngleRad(double &angle) = 0;
  virtual bool getLinearVelocity(cVec3 &vel) = 0;
  // User switch `index`: false when it cannot be read (then released),
  // which includes a device that has stopped answering.
  virtual bool getUserSwitch(int index, bool &pressed) = 0;

  // Commands, in the device's frame (N, N.m).
  virtual bool setForceAndTorqueAndGripperForce(const cVec3 &force, const cVec3 &torque,
                                                double gripperForce) = 0;
  bool setForce(const cVec3 &force) { return setForceAndTorqueAndGripperForce(force, cVec3(), 0); }
  bool setForceAndTorque(const cVec3 &f, const cVec3 &t) { return setForceAndTorqueAndGripperForce(f, t, 0); }
  virtual bool enableForces(bool on) = 0;

  // The gripper acts as user switch 0 too: a hand presses it by closing the
  // gripper below a tenth of its range, and releases it by opening it again.
  // A gripper that lies closed when the option goes on (or, on this system's
  // devices, when the device is opened or calibrated: the initialisation
  // parks the gripper closed) is no press; it presses once it has been read
  // open and closes again.
  void setEnableGripperUserSwitch(bool on) {
    if (on && !m_gripperSwitch) m_gripperReadOpen = false;
    m_gripperSwitch = on;
  }
  bool getEnableGripperUserSwitch() const { return m_gripperSwitch; }

  const cDeviceSpec &getSpec() const { return m_spec; }

 protected:
  cDeviceSpec m_spec;
  bool m_gripperSwitch = false;
  // The gripper switch has read the gripper open since it was armed afresh.
  bool m_gripperReadOpen = false;
};

using cDevicePtr = std::shared_ptr<cDeviceBase>;

// A device of this system, driven through the haptic and robotic layers'
// exported functions. Opening goes through the robotic layer (which opens
// the haptic device and makes it the current device of the process); every
// later call names the device's own slot, never the current device.
// Calls on one object are serialised with its close.
//
// A device that stops answering: while its last position read or force
// command failed, its user switches read as failed too (the haptic layer
// may still answer a button read from its cache). A later position read or
// force command that succeeds, or a calibration, ends that.
class cPyrixDevice : public cDeviceBase {
 public:
  // Number of devices the system finds (0 on failure).
  static int getNumDevices();
  // The device of enumeration index `index`; opened at once when `openNow`.
  explicit cPyrixDevice(unsigned index = 0, bool openNow = false);
  ~cPyrixDevice() override;

  bool open() override;
  bool close() override;
  bool isOpen() const override;
  bool calibrate(bool forceCalibration = false) override;
  bool getPosition(cVec3 &pos) override;
  bool getRotation(cRot3 &rot) override;
  bool getGripperAngleRad(double &angle) override;
  bool getLinearVelocity(cVec3 &vel) override;
  bool getUserSwitch(int index, bool &pressed) override;
  bool setForceAndTorqueAndGripperForce(const cVec3 &force, const cVec3 &torque,
                                        double gripperForce) override;
  bool enableForces(bool on) override;

  unsigned getIndex() const { return m_index; }
  // The slot the robotic layer gave the open device (-1 while closed).
  int getSlot() const;
  // Stiffness, force, damping and workspace limits of a device type, from
  // the table the class keeps by type.
  static cDeviceSpec limitsOf(int type);

 private:
  bool readButton(int index, bool &pressed);

  mutable std::mutex m_lock;
  unsigned m_index;
  int m_slot = -1;
  bool m_open = false;
  bool m_hasGripper = false;
  // What was read since the last command: each quantity once per update.
  enum : unsigned { kPos = 1, kRot = 2, kGrip = 4, kVel = 8, kButton0 = 16 };
  unsigned m_valid = 0;
  bool m_posOk = false, m_rotOk = false, m_gripOk = false, m_velOk = false;
  cVec3 m_pos, m_vel;
  cRot3 m_rot;
  double m_grip = 0;
  int m_buttons[8] = {};
  unsigned m_buttonValid = 0;
  // The last position read or force command failed.
  bool m_exchangeFailed = false;
};

// Finds the devices: this system's devices by index (never other vendors'
// device libraries). A test build may add in-process devices.
class cDeviceHandler {
 public:
  cDeviceHandler();
  unsigned getNumDevices() const { return static_cast<unsigned>(m_devices.size()); }
  // Device `index` (a shared handle); false beyond the count.
  bool getDevice(cDevicePtr &device, unsigned index = 0) const;

  // Devices that handlers made from now on list after this system's own
  // (for tests and simulations; empty the list to stop).
  static void setExtraDevices(const std::vector<cDevicePtr> &devices);

 private:
  std::vector<cDevicePtr> m_devices;
};

#endif
