/* C++ interface of the haptic layer: class TKL and the C++-linkage extras. */
#ifndef TKL_H
#define TKL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tklc.h"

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

  // ---- controller memory, memory images and firmware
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

 private:
  friend struct tklAccess;
  ITKL *const Impl;
};

// Opens a simulated device of `type` (communication delay in seconds) into
// the device table like tklOpen; stores the TKL through `handle` when not
// null. Returns the device ID, or -1.
TKL_API int tklTestOpen(int type, void **handle = nullptr, double delay = 0.0);

#endif
