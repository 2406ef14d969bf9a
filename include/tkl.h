/* C++ interface of the haptic layer: class TKL and the C++-linkage extras. */
#ifndef TKL_H
#define TKL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tklc.h"

// Raw button bits of lock k engaged (LockOn[k]) and released (LockOff[k]).
// Locks 0, 1 and 2 exist; entries 3 to 7 are 0.
TKL_API extern const uint16_t LockOn[8];
TKL_API extern const uint16_t LockOff[8];

// One haptic device. The object owns its implementation (TKL::ITKL) and
// forwards every operation to it. Operations return 0 on success and -1 on
// failure with the calling thread's last error set, unless noted.
class TKL_API TKL {
 public:
  class ITKL;

  TKL();
  ~TKL();
  TKL(const TKL &) = delete;
  TKL &operator=(const TKL &) = delete;

  // ---- enumeration, opening and closing
  static int GetDeviceCount();
  static int GetAvailableCount();
  int GetAvailableCountLAN();
  int Open();
  int Open(int index, int type = -1);  // returns the index, or -1
  int OpenType(int type);
  int OpenSerial(int serial);
  int OpenLAN();
  int OpenLANType(int type);
  int OpenLANSerial(int serial);
  int OpenNet(std::string address, unsigned short port);
  int OpenNetType(std::string address, unsigned short port, int type);
  int OpenNetSerial(std::string address, unsigned short port, int serial);
  int Close();
  bool IsOpen();
  int GetID();
  void *GetHandle(int which);
  static void EnableSimulator(bool on);

  // ---- identity and version
  static void GetVersion(int *major, int *minor, int *release, int *revision);
  static const char *GetVersionStr(bool full = false);
  static bool GetBuildFlag(int n);
  static double GetTime();
  static void Sleep(double seconds);
  int GetSystemType(bool ask = false);
  // Model name of the configured type, or of any type; "unknown device"
  // outside the device-type table. The text lives as long as the process.
  const std::string &GetSystemName();
  static const std::string &GetSystemName(int type);
  // Whether the configured type (or any type) is one the C interface
  // accepts; false with error 14 otherwise.
  bool IsKnownType();
  static bool IsKnownType(int type);
  // User buttons of the configured type (1 when the type lists none), and
  // whether its gripper can emulate a button.
  int GetButtonCount();
  bool HasButtonEmulation();
  int GetFwVersion(double *version, int *revision);
  const std::string &GetFwVersionStr();
  int GetRawStatus(unsigned int *status);
  bool IsInitialized();
  bool IsLeftHanded();
  bool IsRedundant();
  bool IsConfigDefault();
  int Calibrate();

  // ---- parameters
  bool HasParam(int id);
  static bool IsParamDeprecated(int id);
  double GetParam(int id);
  const std::string &GetParamName(int id);
  int SetParam(int id, double value);
  double GetDefaultParam(int id);
  double GetLowerParam(int id);
  double GetUpperParam(int id);
  int GetSerialNumber();
  int SetSerialNumber(unsigned short serial);
  int GetSystemRev();

  // ---- configuration
  int ReadConfig();
  int SetDefaultConfig(int type);
  int ReloadConfig(bool reconfigure = false);
  int ReadConfigFromFile(const std::string &path);
  int GetConfigSize();
  int GetConfig(double *out);
  int SetConfig(double *in);

  // ======================================================================
  // Position, orientation and joint space
  // Channels: 0-2 base, 3-5 wrist, 6 gripper, 7 no mechanism; masks have
  // bit i for channel i. Every array holds eight entries unless noted.

  // ---- mechanisms present
  bool HasBase();
  bool HasWrist();
  bool HasActiveWrist();
  bool HasGripper();
  bool HasActiveGripper();
  double GetGripperRadius();  // m; 0.0 without a gripper
  int GetPassiveMask();       // channels of the mechanisms present
  int GetActiveMask();        // channels with motors

  // ---- encoders (a read served from the transport's cache returns 1:
  // test failure with < 0)
  int GetEnc(int32_t *enc, double *time = nullptr, bool cached = false);
  int GetEnc(int32_t *enc, uint8_t mask, double *time = nullptr, bool cached = false);
  int GetRawEnc(int32_t *enc, double *time = nullptr, bool cached = false);
  int GetRawEnc(int32_t *enc, uint8_t mask, double *time = nullptr, bool cached = false);
  int UpdateAllEnc();
  int GetEncRange(int32_t *min, int32_t *max);

  // ---- operational space: position (m), wrist angles (rad), gripper gap (m)
  int GetOpPos(double *op, double frame[3][3] = nullptr, double *time = nullptr);
  int EncToOpPos(int32_t *enc, double *op, double frame[3][3] = nullptr);
  // Inverse conversion; checkRange fails with error 8 for a count outside
  // its channel's encoder range (the gripper count is clamped instead).
  int OpPosToEnc(double *op, int32_t *enc, bool checkBase = false, bool checkRange = false);
  // Thumb and finger tip positions (3 values; the end-effector position on
  // a device without a gripper).
  int GetThumb(double *pos, double *time = nullptr);
  int GetFinger(double *pos, double *time = nullptr);
  int GripEncToCG(int enc, double *cg);

  // ---- joint space (rad)
  int GetJointAng(double *q, uint8_t mask = 0xFF, double *time = nullptr);
  int EncToJointAng(int32_t *enc, double *q, uint8_t mask = 0xFF);
  int JointAngToEnc(double *q, int32_t *enc, uint8_t mask = 0xFF);
  int GetJointAngleRange(double *qmin, double *qmax);
  int JointAngToMatrix(double *q, double frame[3][3]);

  // ---- mounting angles (rad) and end-effector mass (kg); getters give
  // -1e10 with error 6 without a base
  int SetBaseAngleX(double angle);
  int SetBaseAngleY(double angle);
  int SetBaseAngleZ(double angle);
  double GetBaseAngleX();
  double GetBaseAngleY();
  double GetBaseAngleZ();
  int SetEffectorMass(double mass);
  double GetEffectorMass();

  // ---- velocities (windows in s)
  int ConfigEncVel(double window, int mode = 0);
  int ConfigTranVel(double window, int mode = 0);
  int ConfigRotaVel(double window, int mode = 0);
  int ConfigGripVel(double window, int mode = 0);
  int GetEncVel(double *v);
  // Joint velocities; a positive result counts the estimators without
  // samples yet (their values are 0).
  int GetJointVel(double *v);
  // Linear (m/s), angular (rad/s) and gripper finger (m/s) velocities.
  int GetVel(double *v);

  // ======================================================================
  // Force pipeline and motor commands
  // Force vector: 0-2 force (N), 3-5 torque (N m), 6 gripper force (N).
  // Setters return 0, 2 when a command was limited, or -1. A non-finite
  // force is never converted: its mechanism gets the zero-current command
  // and the call fails with error 17.

  // ---- gravity compensation
  double GetG(double time = -1.0);
  int SetGravity(bool on, double ramp = 0.2);
  bool GetGravity();
  int SetStandardGravity(double g);
  double GetStandardGravity();

  // ---- force limits (negative: none; 0 zeroes that part)
  int SetMaxFrc(double f);
  int SetMaxTrq(double t);
  int SetMaxGripFrc(double f);
  double GetMaxFrc();
  double GetMaxTrq();
  double GetMaxGripFrc();

  // ---- motor limits around the zero-current command
  int SetMaxMot(uint16_t *lim);
  int GetMaxMot(uint16_t *lim);
  int SetMaxMotRatio(double r);
  double GetMaxMotRatio();
  // Usable limits: how far a command may move from the zero-force command
  // at the present position.
  int SetMaxUsableMot(uint16_t *lim);
  int GetMaxUsableMot(uint16_t *lim);
  int SetMaxUsableMotRatio(double r);
  double GetMaxUsableMotRatio();

  // ---- conversions (nothing is sent)
  int OpFrcToMot(double *f, int32_t *enc, uint16_t *mot);
  int MotToOpFrc(uint16_t *mot, int32_t *enc, double *f);
  int GetOpFrc(double *f);
  int JointTrqToMot(double *trq, double *q, uint16_t *mot, uint8_t mask = 0xFF);
  int MotToJointTrq(uint16_t *mot, double *q, double *trq, uint8_t mask = 0xFF);
  int GripFrcToTrq(double f, double &t);
  int GripTrqToFrc(double t, double &f);

  // ---- commands
  int SetOpFrc(double *f, uint8_t mask = 0x7F);
  int SetNullFrc();
  // in: force (0-2), wrist joint torques (3-5), gripper force (6).
  int SetFrcAndWristJointTrq(double *in, uint8_t mask = 0x7F);
  int SetJointTrq(double *trq, double *q, uint8_t mask = 0xFF);
  int SetMot(uint16_t *mot, uint8_t mask);
  // One channel (0-7; error 15 otherwise), sent at once.
  int SetMot(int index, uint16_t value);
  int GetMot(uint16_t *mot, uint8_t mask = 0xFF);
  // Stores commands that go out with the next motor write.
  int PreloadMot(uint16_t *mot, uint8_t mask);
  int SetVibration(double frequency, double amplitude, int profile = 0);
  int SetFrcEnabled(bool on);
  int SetGripperFrcEnabled(bool on);
  bool GetFrcEnabled(bool cached = false);
  // Two different operations share this name: SetBrakes(int) with 1 stops
  // the device (brakes on) and with any other value releases every brake,
  // while SetBrakes(uint8_t) sets the brake mask. An integer literal picks
  // the int form: pass a uint8_t to set a mask.
  int SetBrakes(int on = 1);
  int SetBrakes(uint8_t mask);
  int GetBrakes(uint8_t *mask);

  // ======================================================================
  // Status, buttons, locks, presets and controller services

  // ---- status and buttons
  // 17-entry status vector.
  int GetStatus(int32_t *status, bool cached = false);
  // The value of button bit `index` (0-15; not 1), the whole raw word for
  // any other index, -1 when the read fails.
  int GetButton(int index = 0, bool cached = false);
  int GetRawButtons(uint32_t *buttons, bool cached = false);
  int EmulateButton(bool on);

  // ---- locks
  bool IsLocked();
  // Pulses the lock motor for `duration` s; error 12 when the lock did not
  // follow.
  int SetLocks(bool engage, double duration = 0.5);

  // ---- presets, persistent word and axis checks
  // One channel (0-7; error 15 otherwise).
  int Preset(uint8_t index, int32_t value);
  bool HasPersistent();
  int SetPersistent(uint16_t value, uint16_t mask);
  int GetPersistent(uint16_t *word);
  int ValidateAxis(int axis);    // axes outside 0-7 are ignored
  int InvalidateAxis(int axis);

  // ---- controller services
  int Reset();
  int ResetWrist();
  // Resets and waits for the controller's initialised bit; timeout in ms,
  // 0 or less waits without limit.
  int WaitForReset(int timeout = 0);
  bool HasWatchdog();
  int SetWatchdog(uint8_t value);
  int GetWatchdog(uint8_t *value);
  int SetVelThresh(uint32_t value);
  int GetVelThresh(uint32_t *value);
  int SetOutput(uint32_t value);
  // Time-guard period in s (0 disables the guard, negative: 2 ms).
  int SetTimeGuard(double seconds);
  int SetComMode(int mode);
  int GetComMode();
  double GetComFreq();  // kHz

  // ---- redundant encoders
  int GetRedundantTol();
  int GetRedundantErr(int32_t *err);
  int GetRedundantRatio(double *ratio);

  // ======================================================================
  // Controller memory, memory images and firmware
  // Progress values are whole percentages written through `progress` when
  // it is not null.
  int WriteConfig();
  int WriteConfigToFile(const std::string &path);
  int ClearDeviceMemory(bool all, uint8_t value, int *progress = nullptr);
  // Raw image of the controller memory: its bytes from address 0, in
  // blocks of 8, no header.
  int WriteMemoryToFile(const std::string &path, int *progress = nullptr);
  int WriteMemoryFromFile(const std::string &path, int *progress = nullptr);
  int GetMemoryModel();
  int SetMemoryModel(int model);
  int SetMemAddr(uint16_t address, uint8_t *data, uint8_t length);
  int GetMemAddr(uint16_t address, uint8_t *data, uint8_t length);
  int GetFirmwareType();
  int WriteFirmware(const std::string &path, int *progress = nullptr);
  int WriteFirmwareBuf(uint8_t *data, size_t length, int *progress = nullptr);
  int EraseFirmware();
  int ReadFirmware(const std::string &path, int *progress = nullptr);
  // 16-bit checksum of the controller (firmware) memory, 0 when consistent;
  // 0xFFFF when it could not be computed.
  int ComputeConfigChecksum();
  int ComputeFwChecksum();
  int OverrideChecksum(bool on);
  int HasFeature(uint8_t feature);
  int GetComponentVersion(unsigned component, bool full, std::string *text);
  int ControllerSetDevice(int type);
  int Echo(char *data, uint8_t length);

  // ---- locks
  // Lock calibration positions in encoder counts; -1 when the type or
  // index (0-2) has none.
  static int GetExtendedLock(int type, int revision, int index);
  static int GetRetractedLock(int type, int revision, int index);
  // The lock mask (parameter 93) on types with locks, else 0.
  int GetLockMask();
  bool HasLocks();
  // Motorised locks (types 115 and 116).
  bool HasActiveLocks();
  // Channel of the lock motor, or -1.
  int GetLockChannel();

  // ---- presets and device time
  bool HasInitPit();
  // Presets the encoders of the channels in mask (8 entries; on a redundant
  // base entries 3-5 are rewritten with the mapped values of 0-2).
  int Preset(int32_t *enc, uint8_t mask);
  // Time stamp of the last reply (s); -1.0 with error 12 when not open.
  double GetDeviceTime();

  // ---- simulated devices
  // Opens the object on an in-process simulated controller of `type`, with
  // a communication delay in seconds (0 or less: none).
  int Simulate(int type, double delay = 0.0);
  bool IsSimulated();
  // Sets simulated encoder counts (channels in mask) stamped `time` (s;
  // negative: just after the present device time). 0, or 1 when a value
  // was clamped into its range or derived for a redundant channel.
  int SimulateSetEnc(int32_t *enc, uint8_t mask, double time = -1.0);
  // Moves the simulated mechanism to an operational position (8 values).
  int SimulateSetPos(double *pos, double time = -1.0);
  int SimulateSetRawButtons(uint32_t buttons);
  int SimulateSetButton(int index, bool on);
  // Force, torque and gripper force (8 values) the simulated motors apply.
  int SimulateGetFrc(double *out);

  // ---- encoder callback and asynchronous communication
  // Called by the transport with each reply's 8 encoder counts and time
  // stamp; -1 with error 18 when redundant encoders disagree.
  int ComCallback(int32_t *enc, double time);
  int SetComAsync(bool on);
  bool IsComAsync();
  // Sends the queued commands (or a bare request) / reads its reply.
  int ComWrite();
  int ComRead();

  // ---- monitor log
  // Opens "<prefix><date>-<serial> [<model>].log" and records a line on
  // every change; period (s) between samples, negative for no thread (the
  // application then calls Monitor). -1 with error 13 when the log cannot
  // be opened, error 3 when a monitor already runs.
  int StartMonitor(std::string prefix, double period, int priority);
  // Stops recording, closes the log and returns its file name.
  std::string StopMonitor();
  int Monitor();
  bool IsMonitoring();
  static void *_monitor(void *owner);

  // ---- Jacobians, gravity joint torques and inertia
  // All take the joint vector q (8 entries: base 0-2, wrist 3-5, gripper 6)
  // and need no transport. Matrices are row-major; 6x6 matrices hold the
  // base in rows and columns 0-2 and the wrist in 3-5.
  // Base Jacobian; zeros and error 6 without a base.
  int JointAngToJacobianTrans(const double *q, double J[3][3]);
  // Wrist Jacobian; the identity and error 6 without a wrist.
  int JointAngToJacobianRot(const double *q, double J[3][3]);
  // Joint-torque extrema of the channels in mask (entries outside the mask
  // are not written); error 6 when a selected mechanism is missing.
  int JointAngToJointTrqExtrema(const double *q, double *tmin, double *tmax, uint8_t mask);
  // Joint torques (8 entries, zero outside mask) that compensate gravity at
  // the gravity of the compensation ramp for `time` (s; <= 0: the last
  // reply's time stamp). Missing mechanisms are skipped.
  int JointAngToGravityJointTrq(const double *q, double *trq, uint8_t mask, double time = 0.0);
  // Joint-space inertia of base and wrist, of the base joints, of the wrist
  // joints.
  int JointAngToJointInertia(const double *q, double M[6][6]);
  int JointAngToJointInertiaTrans(const double *q, double M[3][3]);
  int JointAngToJointInertiaRot(const double *q, double M[3][3]);
  // Cartesian inertia of base and wrist (the wrist only when it is active),
  // translational inertia of the base alone, rotational inertia of the
  // wrist.
  int JointAngToInertia(const double *q, double M[6][6]);
  int JointAngToInertiaTrans(const double *q, double M[3][3]);
  int JointAngToInertiaRot(const double *q, double M[3][3]);
  // Centre of gravity and inertia of what the wrist carries; zeros and
  // error 6 without a wrist.
  int GetOutputInertia(double *cg, double M[6][6]);

 private:
  friend struct tklAccess;
  ITKL *const Impl;
};

// Address of the calling thread's last error code (what tklErrorGetLast
// reads).
TKL_API int *tklErrnoLocation();

// The device in table slot `index`, or null for an empty slot or an index
// outside the table.
TKL_API TKL *_tkl(unsigned int index);

// Opens a simulated device of `type` (communication delay in seconds) into
// the device table like tklOpen; stores the TKL through `handle` when not
// null. Returns the device ID, or -1.
TKL_API int tklTestOpen(int type, void **handle = nullptr, double delay = 0.0);

// Engages (true) or releases the locks of a simulated device and checks that
// its status follows: 0, or -1 (no error code) when the device is not
// simulated or the status disagrees.
TKL_API int tklTestLocks(bool engage, signed char ID = -1);

// Motor limits (expert mode): per-channel limits of the distance of a
// command from the motor zero value (8 entries), the same as a ratio of the
// motor half range, and the usable limits, measured from the command of
// zero force at the present position. The ratio getters return -1.0 on
// failure.
TKL_API int tklSetMaxMot(uint16_t limits[8], signed char ID = -1);
TKL_API int tklGetMaxMot(uint16_t limits[8], signed char ID = -1);
TKL_API int tklSetMaxMotRatio(double ratio, signed char ID = -1);
TKL_API double tklGetMaxMotRatio(signed char ID = -1);
TKL_API int tklSetMaxUsableMot(uint16_t limits[8], signed char ID = -1);
TKL_API int tklGetMaxUsableMot(uint16_t limits[8], signed char ID = -1);
TKL_API int tklSetMaxUsableMotRatio(double ratio, signed char ID = -1);
TKL_API double tklGetMaxUsableMotRatio(signed char ID = -1);

#endif
