// State behind one TKR, shared between the caller's threads and the
// regulation thread. Internal to the library; tests reach it through
// tkrAccess.
//
// Sharing rules: the flags and counters below that both sides touch without
// a lock are atomics (relaxed unless noted). Everything else that the thread
// publishes or reads each cycle is guarded by stateLock; commands that change
// the regulation are serialised by commandLock (taken before stateLock,
// never after). tickLock guards tickCount and tickCondition alone.
#ifndef TKR_ROBOTIC_ITKR_H
#define TKR_ROBOTIC_ITKR_H

#include <atomic>
#include <cstdint>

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

class TKR::ITKR {
 public:
  ITKR();
  ~ITKR();
  ITKR(const ITKR &) = delete;
  ITKR &operator=(const ITKR &) = delete;

  // ---- owned objects
  quorvex::controllerPID *pid = nullptr;
  // Owned only when TKR::ownsDevice. Rebound (SetDevice, a closing haptic
  // device) while other threads read it: each use loads it once.
  std::atomic<TKL *> device{nullptr};
  Model *model = nullptr;
  EncoderFilter *encoderFilter = nullptr;
  TranslationFilter *translationFilter = nullptr;
  RotationFilter *rotationFilter = nullptr;
  GripperFilter *gripperFilter = nullptr;
  EncoderGenerator *encoderGenerator = nullptr;
  TranslationGenerator *translationGenerator = nullptr;
  RotationGenerator *rotationGenerator = nullptr;
  GripperGenerator *gripperGenerator = nullptr;
  Constraint *constraint = nullptr;        // under stateLock
  ConstraintPID *constraintPID = nullptr;  // under stateLock
  JoystickBase *joystick = nullptr;        // under stateLock

  // ---- thread and locks
  void *thread = nullptr;
  std::atomic<int32_t> threadPriority;
  void *stateLock = nullptr;
  void *runLock = nullptr;
  void *tickLock = nullptr;
  void *tickCondition = nullptr;
  uint64_t tickCount = 0;  // under tickLock: cycles broadcast, plus the end
  void *commandLock = nullptr;

  // ---- published by the thread (under stateLock)
  double deviceTime = 0.0;
  double pose[8] = {};
  double frame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double velocity[8] = {};
  double regPose[8] = {};
  double regFrame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int32_t encoders[8] = {};
  uint16_t motors[8] = {};

  // ---- commands and requests for the thread (under stateLock)
  double cartTrackTarget[8] = {};
  int32_t encTrackTarget[8] = {};
  int32_t encTargets[8] = {};  // regulated targets; mailbox of hold and preset
  double userForce[8] = {};
  uint16_t overrideMotors[8] = {};
  uint8_t overrideMask = 0;
  bool holdRequest = false;
  bool presetRequest = false;
  uint8_t pendingPresetMask = 0xFF;
  double simulatedStep = 0.00025;
  // Moves planned so far: the thread ends a move only when no other was
  // planned since it evaluated it.
  uint64_t moveCount = 0;
  // Cycles that regulated (not those that found nothing new on the
  // device's clock), counted where each takes its snapshot of the commands.
  uint64_t regulatedCycles = 0;

  // ---- flags shared without a lock
  std::atomic<int32_t> mode{TKR_MODE_FORCE};
  std::atomic<bool> running{false};
  std::atomic<bool> configured{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> starting{false};
  std::atomic<bool> filtering{false};
  std::atomic<bool> vantaModel{false};
  std::atomic<bool> moving{false};
  std::atomic<bool> inUse{false};
  // Calls that use the device themselves because regulation is off; Start
  // waits for them to end before regulation takes the device.
  std::atomic<int> directCalls{0};
  std::atomic<bool> gravity{true};
  std::atomic<int32_t> stopReason{TKR_STOP_NONE};
  // Status word the thread read last (bit 2: initialised), for readers that
  // must not talk to the device while regulation runs.
  std::atomic<uint32_t> status{0};

  // ---- masks
  std::atomic<uint8_t> poseMask{0x3F};
  std::atomic<uint8_t> encMask{0xFF};
  std::atomic<uint8_t> motMask{0xFF};
  std::atomic<uint8_t> presetMask{0xFF};
  std::atomic<uint8_t> regMask{0xFF};

  // ---- cycle checks and loop-rate counters (minCycle, maxCycle,
  // cycleCount, fastCount, slowCount, unstable and parameters 163-167)
  TKRCycleCounters cycle;
  std::atomic<double> rateStart{0.0};

  // ---- thread life
  // Set by Start before the thread is created, cleared by the thread as its
  // last touch of this object before it lets go of runLock.
  std::atomic<bool> threadAlive{false};
  // The haptic device the regulation took (tklTakeForRegulation): set by
  // Start before the thread starts, let go by the thread when it ends.
  TKL *heldDevice = nullptr;
  // Callers inside WaitForTick (under tickLock); the destructor waits for
  // them to leave.
  int tickWaiters = 0;
  bool closing = false;  // under tickLock: the object is being destroyed

  // ---- requests answered by the thread (under stateLock)
  bool forcesOnRequest = false;  // switch the controller's forces on
  int presetResult = 0;          // result of the last preset request
  int presetError = 0;           // its error code when it failed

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
