// The desk without its window: the open devices with their robots, the
// selected one, the force loop that drives it, the automatic
// initialisation's thread and the lock protocol. The window forwards its
// clicks to the calls below and shows what Poll and Setup read; what the
// session changes of the device list, and the ends of the threads' work,
// come back through its Listener.
//
// Threads: every call is made on one thread, the window's. The Listener is
// called on that thread too, inside the call that caused it, except
// TestEnded (the force loop's thread) and InitialisationEnded (the
// initialisation's thread). The owner calls Close while its Listener is
// still whole: the destructor closes without telling it.
//
// The device lock (recursive) serialises the selection, the list, the
// options, the status read and the starts of the loop and of the test; a
// Listener may call back into the session from inside a call (adding the
// first entry to a list can select it).
#ifndef DESK_DESKSESSION_H
#define DESK_DESKSESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeskStatus.h"
#include "DisplayPlan.h"
#include "ForceLoop.h"
#include "Robot.h"

class TKL;

class DeskSession {
 public:
  // Each call does nothing unless overridden.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A device joined the end of the list under this entry text.
    virtual void Listed(const std::string &) {}
    // Entry `index` left the list.
    virtual void Unlisted(int) {}
    // The list's choice is `index` (-1: none): said at the end of every
    // removal, which may have moved the selected device up one entry.
    virtual void ListChoice(int) {}
    // Device `index` (-1: none) is the selected one now, its loop started:
    // the display is rebuilt for it.
    virtual void Selected(int) {}
    // The 3-D scene was stopped with the device it drove.
    virtual void SceneStopped() {}
    // A performance test under way was ended by a reset.
    virtual void TestReset() {}
    // On the force loop's thread: a test ended by itself.
    virtual void TestEnded() {}
    // On the initialisation's thread, as it ends.
    virtual void InitialisationEnded() {}
  };

  // `listener` (not owned; null: none) is told from the first call on.
  explicit DeskSession(Listener *listener);
  // Closes, if the owner has not, without telling the listener.
  ~DeskSession();
  DeskSession(const DeskSession &) = delete;
  DeskSession &operator=(const DeskSession &) = delete;

  // ---- devices
  // Removes the devices whose type query fails, opens and lists every new
  // one, and selects the first when none is selected. Returns the number
  // listed.
  int Rescan();
  // Lists an open device (owned from here on) with its robot, which is
  // opened.
  void Insert(TKL *device, std::unique_ptr<Robot> robot);
  // Removes entry `i`; a selected one first loses everything that drives
  // it, and the entry before it is selected (none for the first).
  void Remove(int i);
  // Ends the initialisation, the scene, the loop and the test of the
  // selected device, then selects entry `i` (out of range: none) and starts
  // its loop, with forces on unless it is locked.
  void Select(int i);
  // Stops everything and removes every device.
  void Close();
  int Count() const { return static_cast<int>(devices_.size()); }
  int Current() const { return current_; }
  TKL *Device(int i) const { return devices_[i].get(); }

  // ---- what the window shows
  // The status panel of the selected device (every 50 ms).
  DeskStatus Poll();
  // The selected device's firmware, and what its display is built from.
  std::string Firmware();
  DeskSetup Setup();
  // The selected device's exchange rate (kHz); none without a device.
  std::optional<double> RefreshRate();
  // The selected device has its locks engaged (false without a device).
  bool CurrentLocked();

  // ---- options; false without a device selected
  bool SetForces(bool on);
  bool SetGripperForces(bool on);
  // Also makes the loop command the base only while emulation is on with
  // a firmware older than 3.0.
  bool SetButtonEmulation(bool on);
  // The selected device's locks are not yet as `engage` asks.
  bool LocksDiffer(bool engage);
  // Engages (the brakes on, forces off) or releases (gravity held, forces
  // on) every lock, with the loop stopped meanwhile.
  void SetLocks(bool engage);

  // ---- the force loop and the scenes
  ForceLoop &Loop() { return loop_; }
  void SetDisplayFlag(uint8_t bit, bool on);
  // Sets up the scene of a 3-D tab with the selected robot and lets the
  // loop render it; false without a device or for another tab.
  bool StartScene(DeskTab tab);
  void StopScene();

  // ---- the automatic initialisation
  // Starts it on the selected device's robot, unless one runs.
  void StartInitialisation();
  // Ends a running one and waits for its thread.
  void StopInitialisation();
  bool Initialising() const { return calvexBusy_.load(); }

  // ---- the performance test
  void SetTestLength(double seconds) { testLength_ = seconds; }
  // A fresh buffer; a test under way ends and the device's forces go off.
  void ResetTest();
  // Starts a test from the selected device's clock; false without one. A
  // device whose clock cannot be read ends the test at once, lost.
  bool BeginTest();

 private:
  // The initialisation, the scene and the loop end, the selected device's
  // forces go off; StopDriving also resets the test.
  void StopThreads();
  void StopDriving();
  void StartForceLoop(bool forces);
  void StopForceLoop(bool keepForces);
  void Initialise(Robot *robot, TKL *device);
  Listener &Tell() { return *listener_.load(); }

  std::atomic<Listener *> listener_;
  std::vector<std::unique_ptr<TKL>> devices_;
  std::vector<std::unique_ptr<Robot>> robots_;  // index-parallel to devices_
  int current_ = -1;
  double testLength_ = 0;

  ForceLoop loop_;
  std::thread calvexThread_;
  Robot *calvexRobot_ = nullptr;  // the robot the initialisation drives
  std::atomic<bool> calvexBusy_{false};
  std::atomic<bool> calvexStop_{false};
  std::recursive_mutex lock_;  // the device lock
};

#endif
