// What the desk's status panel shows of the selected device: the values one
// poll reads, and what they make of the panel (the initialisation prompt,
// the value texts, the rows that are filled, whether the force group can be
// used), decided without any device or widget so that tables can test it.
#ifndef DESK_DESKSTATUS_H
#define DESK_DESKSTATUS_H

#include <cstdint>
#include <string>

#include "DisplayPlan.h"

// The reads of one poll, in the device's own units.
struct DeviceReading {
  int32_t status[17] = {};
  double pos[8] = {};    // position (m) and orientation (rad)
  double joint[8] = {};  // joint angles (rad); 6 is the gripper's
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  uint32_t buttons = 0;
  bool forces = false;  // forces enabled
  double motMask = 0;   // parameter 3
  double encMask = 0;   // parameter 1
  int type = -1;
};

// Where the selected device stands. A device that needs initialisation
// says so first, even while an initialisation is under way.
enum class DeskStage { NeedsInitialisation, Initialising, Ready };

struct DeskStatus {
  enum class Poll {
    NoDevice,  // none selected: nothing was read
    Lost,      // the status read failed: the devices want a rescan
    Read
  };
  Poll poll = Poll::NoDevice;
  DeviceReading reading;
  DeskStage stage = DeskStage::Ready;
  // The initialisation thread runs (the force and torque values show 0).
  bool initialising = false;
  // A type-60 device initialises as it is moved back and forth: the prompt
  // says so and the initialisation button stays hidden.
  bool moveToInitialise = false;
  bool locksEngaged = false;      // status element 15
  bool forceGroupUsable = false;  // forces on and no lock engaged
  uint8_t motorRows = 0;          // rows whose motor command is shown
  uint8_t encoderRows = 0;        // rows whose encoder count is shown
  std::string position[3];        // "%+08.03f mm"
  std::string rotation[3];        // "%+08.03f deg"
  std::string gripper;            // the gripper joint, "%+08.03f deg"
  std::string motor[8];           // "%05d" on the motor rows
  std::string encoder[8];         // "%+07d" on the encoder rows
};

// The panel of a poll that read `r`, with the initialisation thread running
// or not.
DeskStatus DescribeStatus(const DeviceReading &r, bool initialising);

// What the desk shows of a device once it is selected: the display plan and
// the facts the window keeps for its sliders and options.
struct DeskSetup {
  DisplayPlan plan;
  bool locked = false;  // read only when the plan shows the lock option
  int buttonCount = 0;
  bool hasBase = false, hasActiveWrist = false, hasActiveGripper = false;
  bool needsInitialisation = false;  // status element 3
  bool locksEngaged = false;         // status element 15
};

#endif
