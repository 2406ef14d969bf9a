// State behind one TKR, shared between the caller's threads and the
// regulation thread. Internal to the library; tests reach it through
// tkrAccess.
//
// Three sharing rules, three groups:
// - commands (TKRCommands): what the callers' commands write for the
//   regulation, and the requests it answers, under stateLock. The cycle
//   takes them once, at its end.
// - published (TKRPublished): what the cycle measured and regulated, put
//   in place once at the end of each cycle under stateLock; readers copy it.
// - flags (TKRFlags): flags, masks and counters that both sides read and
//   write without a lock, all atomics (relaxed unless noted).
// Commands that change the regulation are serialised by commandLock (taken
// before stateLock, never after). tickLock guards tickCount and
// tickCondition alone.
#ifndef TKR_ROBOTIC_ITKR_H
#define TKR_ROBOTIC_ITKR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "robotic/core/tkrClock.h"
#include "robotic/regulation/tkrCycleCheck.h"
#include "tkr.h"

namespace quorvex {
class controllerPID;
}
class Model;
class Constraint;
class ConstraintPID;
class JoystickBase;
class EncoderFilter;
class TranslationFilter;
class RotationFilter;
class GripperFilter;
class EncoderGenerator;
class TranslationGenerator;
class RotationGenerator;
class GripperGenerator;

// Regulation modes.
enum TKRMode : int32_t {
  TKR_MODE_FORCE = 0,
  TKR_MODE_HOLD = 1,
  TKR_MODE_CART_MOVE = 3,
  TKR_MODE_ENC_MOVE = 4,
  TKR_MODE_CART_TRACK = 5,
  TKR_MODE_ENC_TRACK = 6,
  TKR_MODE_CONSTRAINT = 7,
  TKR_MODE_JOYSTICK = 8,
  TKR_MODE_STOPPED = 9,
};

// What the callers' commands leave for the regulation (under stateLock).
struct TKRCommands {
  int32_t encTrackTarget[8] = {};
  double cartTrackTarget[8] = {};
  double userForce[8] = {};
  uint16_t overrideMotors[8] = {};
  uint8_t overrideMask = 0;
  double simulatedStep = 0.00025;
  // Moves planned so far: the thread ends a move only when no other was
  // planned since it evaluated it.
  uint64_t moveCount = 0;

  // Requests the cycle answers at its end.
  bool holdRequest = false;    // hold on requestTargets
  bool presetRequest = false;  // preset the axes of pendingPresetMask to requestTargets
  uint8_t pendingPresetMask = 0xFF;
  int32_t requestTargets[8] = {};
  bool forcesOnRequest = false;  // switch the controller's forces on
};

// What the cycle publishes (under stateLock): the measured device, the
// regulated targets and commands of its last cycle, and the answers to
// requests.
struct TKRPublished {
  double deviceTime = 0.0;
  double pose[8] = {};
  double frame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double velocity[8] = {};
  double regPose[8] = {};
  double regFrame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int32_t encoders[8] = {};
  int32_t encTargets[8] = {};  // the regulated targets
  uint16_t motors[8] = {};
  // Cycles that regulated (not those that found nothing new on the
  // device's clock), counted where each takes its snapshot of the commands.
  uint64_t regulatedCycles = 0;
  int presetResult = 0;  // result of the last preset request
  int presetError = 0;   // its error code when it failed
};

// Shared without a lock.
struct TKRFlags {
  std::atomic<int32_t> mode{TKR_MODE_FORCE};
  std::atomic<bool> running{false};
  std::atomic<bool> configured{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> starting{false};
  std::atomic<bool> filtering{false};
  std::atomic<bool> vantaModel{false};
  std::atomic<bool> moving{false};
  // A procedure owns the device (set and cleared by its claim, under
  // TKR::ITKR::claimLock).
  std::atomic<bool> inUse{false};
  // Another thread ended regulation under that procedure (Stop, Close, the
  // object's destruction, a lost device): it starts nothing again, sends
  // the device no more commands and ends with error 22. Under claimLock
  // too; cleared with the claim.
  std::atomic<bool> interrupted{false};
  // Calls that use the device themselves because regulation is off; Start
  // waits for them to end before regulation takes the device.
  std::atomic<int> directCalls{0};
  std::atomic<bool> gravity{true};
  std::atomic<int32_t> stopReason{TKR_STOP_NONE};
  // Status word the thread read last (bit 2: initialised), for readers that
  // must not talk to the device while regulation runs.
  std::atomic<uint32_t> status{0};

  std::atomic<uint8_t> poseMask{0x3F};
  std::atomic<uint8_t> encMask{0xFF};
  std::atomic<uint8_t> motMask{0xFF};
  std::atomic<uint8_t> presetMask{0xFF};
  std::atomic<uint8_t> regMask{0xFF};

  // Cycle checks and loop-rate counters (minCycle, maxCycle, cycleCount,
  // fastCount, slowCount, unstable and parameters 163-167).
  TKRCycleCounters cycle;
  std::atomic<double> rateStart{0.0};

  std::atomic<int32_t> threadPriority;
  // Set by Start before the thread is created, cleared by the thread as its
  // last touch of this object before it lets go of runLock.
  std::atomic<bool> threadAlive{false};

  TKRFlags();
};

class TKR::ITKR {
 public:
  ITKR();
  ~ITKR();
  ITKR(const ITKR &) = delete;
  ITKR &operator=(const ITKR &) = delete;

  // The haptic device when the robotic device made it itself (TKR::
  // ownsDevice); destroyed last.
  std::unique_ptr<TKL> ownDevice;
  // The haptic device. Rebound (SetDevice, a closing haptic device) while
  // other threads read it: each use loads it once.
  std::atomic<TKL *> device{nullptr};

  TKRCommands commands;
  TKRPublished published;
  TKRFlags flags;

  // The clock of the procedures and waits (the real one unless a test gives
  // another, which must outlive its use).
  std::atomic<tkrClock *> clock{&tkrRealClock()};

  // ---- owned objects
  std::unique_ptr<quorvex::controllerPID> pid;
  std::unique_ptr<Model> model;
  std::unique_ptr<EncoderFilter> encoderFilter;
  std::unique_ptr<TranslationFilter> translationFilter;
  std::unique_ptr<RotationFilter> rotationFilter;
  std::unique_ptr<GripperFilter> gripperFilter;
  std::unique_ptr<EncoderGenerator> encoderGenerator;
  std::unique_ptr<TranslationGenerator> translationGenerator;
  std::unique_ptr<RotationGenerator> rotationGenerator;
  std::unique_ptr<GripperGenerator> gripperGenerator;
  // Under stateLock: callers install and configure them, the cycle reads
  // them and lets them go when the mode no longer needs them.
  std::unique_ptr<Constraint> constraint;
  std::unique_ptr<ConstraintPID> constraintPID;
  std::unique_ptr<JoystickBase> joystick;

  // ---- thread and locks
  void *thread = nullptr;
  void *stateLock = nullptr;
  void *runLock = nullptr;
  void *tickLock = nullptr;
  void *tickCondition = nullptr;
  uint64_t tickCount = 0;  // under tickLock: cycles broadcast, plus the end
  void *commandLock = nullptr;
  // The haptic device the regulation took (tklTakeForRegulation): set by
  // Start before the thread starts, let go by the thread when it ends.
  TKL *heldDevice = nullptr;
  // Callers inside WaitForTick (under tickLock); the destructor waits for
  // them to leave.
  int tickWaiters = 0;
  bool closing = false;  // under tickLock: the object is being destroyed

  // ---- the procedure that owns the device (tkrClaim)
  // Guards the claim: flags.inUse and flags.interrupted, the owner's thread
  // and the haptic device kept open for it. Taken alone, briefly.
  std::mutex claimLock;
  std::thread::id claimOwner;
  TKL *claimDevice = nullptr;
  // Threads inside a claim, from its first touch of this object to its
  // last: the destructor frees nothing before they have left.
  std::atomic<int> claims{0};

  // Wakes every tick waiter: one more tick under tickLock, then broadcast.
  void Tick();
};

// Body of the regulation thread; the argument is the device's TKR::ITKR.
void *ControlThread(void *state);

// Tests reach the private state of a TKR through this.
struct tkrAccess {
  static TKR::ITKR &Impl(TKR &r) { return *r.impl; }
  static TKRInitParams &Recipe(TKR &r) { return *r.initParams; }
  static bool OwnsDevice(TKR &r) { return r.ownsDevice; }
};

#endif
