/* C++ interface of the robotic layer: the robotic device class TKR and the
   numeric classes its regulation drives (motion profiles, the encoder PID,
   constraints and joysticks). */
#ifndef TKR_H
#define TKR_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tkl.h"
#include "tkrc.h"
#include "tkrModel.h"
#include "tkrControllerPID.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"
#include "tkrProfile.h"

class Model;
class Constraint;
class JoystickBase;

// Initialisation recipe of a robotic device: fifty 8-byte words. Filled by
// TKR::Configure from the device's type and calibration, changed through the
// robotic parameters 150-162 and read by the initialisation procedures.
struct TKRInitParams {
  uint8_t Valid;             // 1 when the record holds a recipe for this device
  double Timeout;            // s, longest end-stop phase
  double TimeHold;           // s
  uint8_t Enable[8];         // 1 keeps a delayed axis regulated at EncInit
  int32_t EncAcc;            // increments/s^2 of initialisation moves
  int32_t EncVel;            // increments/s
  int32_t EncJerk;           // increments/s^3
  int32_t EncDelta;          // increments
  double MotorRatioMax[8];   // factor on the controller's MotorRatioMax
  double MotorRatio[8];      // replaces the controller's MotorRatio
  double Delay[8];           // s after the start of the end-stop phase
  int32_t EncInit[8];        // preset before the end-stop phase
  int32_t EncTarget[8];      // target beyond the end stop
  int32_t EncSet[8];         // preset at the end stop
  double PoseInit[8];        // pose reached after initialisation (m, rad)
};
static_assert(sizeof(TKRInitParams) == 50 * 8, "the recipe is fifty 8-byte words");

// Text callback of the lock calibration (progress and error texts).
typedef void (*TKRTextCallback)(const char *text, void *user);

// Ways the regulation thread can end (TKR::GetStopReason).
enum TKRStopReason {
  TKR_STOP_NONE = 0,          // not ended yet, or never started
  TKR_STOP_REQUESTED = 1,     // Stop, Close or SetDevice asked for it
  TKR_STOP_NOT_INITIALIZED = 2,  // the controller reported itself not initialised
  TKR_STOP_REDUNDANT = 3,     // the redundant encoders disagreed
  TKR_STOP_DEVICE = 4,        // a send, read or status read failed
  TKR_STOP_UNSTABLE = 5,      // cycle times unstable (stop on unstable set)
  TKR_STOP_RATE = 6,          // loop rate below 500 Hz
  TKR_STOP_CLOCK = 7,         // device clock went backwards or stood still
  TKR_STOP_WATCHDOG = 8,      // the watchdog could not be set up
};

// A robotic device: one haptic device driven by its own regulation thread.
// Operations return 0 on success and -1 with the calling thread's last error
// set, unless noted; boolean queries return false on failure.
class TKL_API TKR {
 public:
  class ITKR;

  explicit TKR(TKL *device = nullptr);
  virtual ~TKR();
  TKR(const TKR &) = delete;
  TKR &operator=(const TKR &) = delete;

  static void GetVersion(int *major, int *minor, int *release, int *revision);

  // ---- device binding and opening
  TKL *GetDevice();
  int SetDevice(TKL *device);
  bool IsConnected();
  int Open();
  int Open(int index);
  int OpenLAN();
  int OpenLANSerial(int serial);
  int OpenLANType(int type);
  int OpenNet(std::string address, uint16_t port);
  int OpenNetSerial(std::string address, uint16_t port, int serial);
  int OpenNetType(std::string address, uint16_t port, int type);
  // Picks the model, recipe, gains and limits for the opened device; does
  // nothing on a configured one. Error 12 while regulation still runs on a
  // device that is not configured.
  int Configure();

  // ---- regulation
  int Start(bool holdInPlace = false, bool nested = false);
  int Stop(bool keepForces = false);
  int Close(bool leaveDevice = false);
  int Idle();
  // Waits for the next regulation cycle (at most 1 s); at once when
  // regulation does not run.
  int WaitForTick();
  // Why the regulation thread last ended (TKRStopReason).
  int GetStopReason();

  // ---- status
  bool IsRunning();
  bool IsMoving();
  bool IsFiltering();
  bool IsUnstable();
  bool IsVanta();
  bool IsPreconfigured();
  bool IsInitialized();

  // ---- measured and regulated quantities
  int GetPose(double pose[8], double frame[3][3] = nullptr);
  int GetVelocity(double v[8]);
  int GetEncoders(int32_t enc[8]);
  int GetMotors(uint16_t mot[8]);
  int GetPoseRegulated(double pose[8], double frame[3][3] = nullptr);
  int GetEncodersRegulated(int32_t enc[8]);
  double GetDeviceTime();
  int GetParkPose(double pose[8]);
  int GetCenterPose(double pose[8]);
  int GetConstrainedPose(double out[3]);

  // ---- masks and model
  uint8_t GetPoseMask();
  uint8_t GetEncMask();
  uint8_t GetMotMask();
  uint8_t GetPresetMask();
  uint8_t GetRegMask();
  void SetPoseMask(uint8_t mask);
  void SetRegMask(uint8_t mask);
  double GetPoseMin(int k);
  double GetPoseMax(int k);
  int GetEncMin(int i);
  int GetEncMax(int i);
  // Installs a model (null: the family model of the device); the object
  // takes ownership. Refused with error 12 while regulation runs.
  int SetModel(Model *model);
  int GetInitParams(TKRInitParams *out);

  // ---- loop-rate counters
  double GetFreq();
  void GetFreq(double *regulationKHz, double *communicationKHz, double *minCycle,
               double *maxCycle, int *fastCount, int *slowCount);
  void ResetFreq();

  // ---- holding and presetting
  int Hold(const int32_t enc[8], bool nested = false);
  int Hold(bool nested = false);
  int Preset(int32_t enc[8], uint8_t mask, bool nested = false);

  // ---- direct commands
  int SetForce(double f[8]);
  int SetMot(uint16_t mot[8], uint8_t mask);

  // ---- gravity, priority, simulation
  void SetGravityCompensation(bool on);
  bool GetGravityCompensation();
  int SetThreadPriority(int priority);
  int GetThreadPriority();
  static double GetTime();
  static void Sleep(double seconds);
  double GetSimulatedTimeStep();
  void SetSimulatedTimeStep(double step);
  double GetDefaultParam(int id, int index);

  // ---- parameters
  int SetParam(int id, double value, int index);
  double GetParam(int id, int index);

  // ---- moves and tracking
  int MoveTo(const double pose[8], bool wait = true, bool nested = false);
  int MoveTo(const int32_t enc[8], bool wait = true, bool nested = false);
  int Park(bool wait = true);
  int Track(const double pose[8], bool nested = false);
  int Track(const int32_t enc[8], bool nested = false);
  int EnableFilter(bool on);

  // ---- constraints (each installs the object and returns EnableConstrain)
  int EnableConstrain(Constraint *c);
  int ConstrainPoint(const double p[3]);
  int ConstrainPlane(double a, double b, double c, double d);
  int ConstrainPlane(const double point[3], const double normal[3]);
  int ConstrainPlane(const double p1[3], const double p2[3], const double p3[3]);
  int ConstrainSphere(const double centre[3], double radius);
  int ConstrainSphere(const double centre[3], const double pointOnSurface[3]);
  int ConstrainSphereSurface(const double centre[3], double radius);
  int ConstrainSphereSurface(const double centre[3], const double pointOnSurface[3]);
  int ConstrainLine(const double point[3], double dx, double dy, double dz);
  int ConstrainLine(const double p1[3], const double p2[3]);
  int ConstrainSegment(const double p1[3], const double p2[3]);
  int ConstrainCircle(const double centre[3], const double normal[3], double radius);
  int ConstrainCircle(const double p1[3], const double p2[3], const double p3[3]);
  int ConstrainPolyline(const std::vector<std::array<double, 3>> &points);
  int ConstrainCurve(const std::vector<std::array<double, 3>> &points,
                     const std::vector<double> &tensions);
  int ConstrainCurve(const std::vector<std::array<double, 3>> &points, double tension);

  // ---- joysticks
  int EnableJoystick(JoystickBase *joystick);
  int Joystick3D(double centre[3]);
  int Joystick2D(double centre[3]);
  int Joystick1D(double dx, double dy, double dz, double centre[3]);
  int Joystick1D(double a[3], double b[3]);
  int JoystickSetGain(double gain[3]);
  int JoystickSetTrim(double trim[3]);
  int GetJoystick(double out[3]);

  // ---- settings file
  int SaveParam(const char *path);
  int LoadParam(const char *path);

  // ---- initialisation procedures
  // Error 14 for a recipe that is not valid.
  int Calvex(TKRInitParams *recipe, double *pose, bool force, bool check, bool nested);
  // With the device's own recipe: error 6 when the type has none (not valid).
  int Calvex(double *pose = nullptr, bool force = false, bool check = false, bool nested = false);
  int SweepAxis(int32_t lower[8], int32_t upper[8], bool limitRatio, bool validate, bool nested);
  int SweepAxis(int32_t start[8], int32_t lower[8], int32_t upper[8], uint8_t axes,
                uint8_t together, double ratio, bool validate, bool nested);
  int SequentialInit(bool direction[8], int32_t velocity[8], double damping[8], double *pose,
                     bool nested);

  // ---- locks and calibration
  int Lock(uint8_t mask, bool init, double delay, bool nested);
  int CalibrateLocks(uint8_t mask, int32_t position[8], const int32_t initial[8], int32_t step,
                     int32_t range);
  int AutoCalibrateLocks(const int32_t initial[8], int32_t step, int32_t range,
                         TKRTextCallback progress, TKRTextCallback error, void *user);
  // Ends a running regulation first (the motors keep their gravity
  // commands) and leaves it stopped; the device's configuration and every
  // robotic parameter are as before the call.
  int CalibrateDAC(uint8_t mask, double kp, double kd, uint16_t offset[8], uint16_t down[8],
                   uint16_t up[8]);

  // ---- encoder waits of the procedures
  // Waits until the axes of `mask` moved at most `threshold` counts between
  // two samples `period` seconds apart that the regulation read afresh.
  bool WaitForEndstops(int threshold, double period, uint8_t mask, double timeout);
  bool WaitForTargetReached(int32_t *target, int threshold, uint8_t mask, double timeout);

 private:
  friend struct tkrAccess;
  void EngageBrakes();

  ITKR *impl;
  TKRInitParams *initParams;
  bool ownsDevice;
};


// ---- overloadable functions of the robotic C interface (C++ linkage)

// Attaches a robotic device to a simulated haptic device of `type` (its
// communication delay in seconds, see tklTestOpen) and sets the simulated
// regulation step (s). Stores the robotic and the haptic object through the
// pointers that are not null; returns the device ID, or -1.
TKL_API int tkrTestOpen(int type, void **robotic = nullptr, void **haptic = nullptr,
                        double delay = 0.0, double step = 0.00025);
// The measured base encoders into the pointers that are not null.
TKL_API int tkrGetEnc(int *enc0, int *enc1, int *enc2, signed char ID = -1);
// Initialisation with a changed recipe: per axis, true starts at the lower
// limit and drives beyond the upper one; encVel > 0 replaces the recipe's
// velocity; delay (s), pose and enable may be null (recipe delays, the
// recipe's final pose, every axis enabled).
TKL_API int tkrCustomInit(bool direction[8], int encVel = 0, double delay[8] = nullptr,
                          double pose[8] = nullptr, bool enable[8] = nullptr,
                          signed char ID = -1);
// Initialises the axes one after another from the calibrated encoder range:
// per-axis direction, velocity (increments/s) and the damping that holds
// the other axes back; pose null holds the final position.
TKL_API int tkrSequentialInit(bool *direction, int *velocity, double *damping,
                              double *pose = nullptr, signed char ID = -1);
// The robotic device of a table slot; null for an empty slot or beyond the
// table.
TKL_API TKR *_tkr(unsigned int index);

#endif
