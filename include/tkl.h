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

 private:
  friend struct tklAccess;
  ITKL *const Impl;
};

#endif
