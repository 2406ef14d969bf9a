// State behind one TKL: the per-device fields and the owned transport,
// controller-memory object and mechanisms. Internal to the library; tests
// reach it through tklAccess.
#ifndef TKL_CORE_ITKL_H
#define TKL_CORE_ITKL_H

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

#include "haptic/core/tklEstimatorWindow.h"
#include "tkl.h"

class tklCom;
class tklMemory;
class tklTranslator;
class tklRotator;
class tklGripper;

class TKL::ITKL {
 public:
  explicit ITKL(TKL *owner);
  ~ITKL();
  ITKL(const ITKL &) = delete;
  ITKL &operator=(const ITKL &) = delete;

  // ---- device object (opening, configuration, closing)
  int Open(int index, int type);
  int Open();
  int OpenType(int type);
  int OpenSerial(int serial);
  int ConfigDevice(int index, int type);
  static int GetDeviceCount();
  int Close();
  void *GetHandle(int which) const;

  // ---- parameters and configuration
  bool HasParam(int id) const;
  double GetParam(int id) const;
  const std::string &GetParamName(int id) const;
  // `toController` false is the path of loads and file reads: the value is
  // stored and routed, but nothing is written to the controller.
  int SetParam(int id, double value, bool toController = true);
  double GetDefaultParam(int id);
  double GetLowerParam(int id);
  double GetUpperParam(int id);
  int ReadConfig();
  int SetDefaultConfig(int type);
  int ReloadConfig(bool reconfigure);
  int ReadConfigFromFile(const std::string &path);
  int GetConfigSize() const;
  int GetConfig(double *out) const;
  int SetConfig(const double *in);
  int UpdateConfig();
  int SetInternalConfig(int type, uint16_t motorZero);
  int BuildDevice(int type);
  // Replaces the memory object by a new one of a model (0, 2 or 3); false,
  // leaving no memory object, for a model without a class.
  bool NewMemory(int model);

  // Answers of the device-type table for any type.
  static const std::string &GetSystemName(int type);
  static bool IsKnownType(int type);

  static bool UseSimulator;
  // Builds the mechanisms of a device type into a device whose mechanisms
  // were just deleted; tests install stand-ins here.
  using Builder = int (*)(ITKL &device, int type);
  static Builder DeviceBuilder;
  // Forgets the cached defaults of every type (for a changed builder).
  static void ClearDefaultCache();

  int32_t Index = -1;
  int32_t SystemType = 0;
  bool ConfigDefault = true;
  uint16_t MotCmd[8];
  uint16_t MotZero = 0x8000;
  uint16_t MotHalfRange = 0x7FFF;
  int32_t JointStatus = 0;
  int32_t JointError = 0;
  double JointAng[8] = {};
  std::string FwVersionStr = "0.0.0";
  uint16_t MaxMot[8];
  uint16_t MaxUsableMot[8];
  bool UsableMotLimited = false;
  double MaxFrc = -1.0;
  double MaxTrq = -1.0;
  double MaxGripFrc = -1.0;
  double MaxMotRatio = -1.0;
  double MaxUsableMotRatio = -1.0;
  void *Lock;  // foundation lock over the joint-angle cache and estimators
  EstimatorWindow EncVelEstimator;
  EstimatorWindow BaseVelEstimator;
  EstimatorWindow WristVelEstimator;
  EstimatorWindow GripVelEstimator;
  bool GravityOn = true;
  double GravityRampTime = 0.2;
  double GravityRampStart = 0.0;
  double GravityRampFrom = 0.0;
  double GravityFraction = 1.0;
  double StandardGravity = 9.81;
  double Gravity = 9.81;
  bool Redundant = false;
  bool RedundantOk = true;
  uint8_t CheckedAxes = 0;
  bool ComAsync = false;
  bool MotQueued = false;
  double SavedTimeGuard = 0.0;
  int32_t AsyncEnc[8] = {};
  uint16_t QueuedMot[8];
  uint8_t QueuedMotMask = 0;
  // Preloaded channels not sent yet; set and cleared from any thread.
  std::atomic<uint8_t> PendingMotMask{0};
  // Signals between the monitor thread and StopMonitor.
  std::atomic<bool> Monitoring{false};
  bool MonitorManual = false;
  double MonitorStartTime = 0.0;
  double MonitorStartDeviceTime = 0.0;
  std::atomic<double> MonitorPeriod{0.0};
  void *MonitorThread = nullptr;
  std::string MonitorFileName;
  std::ofstream MonitorFile;
  int32_t MonitorStatus = -1;
  int32_t MonitorButtons = -1;
  int32_t MonitorEnc[8] = {};
  uint16_t MonitorMot[8];
  TKL *Owner;
  tklCom *Com = nullptr;
  tklMemory *Memory = nullptr;
  tklTranslator *Base = nullptr;
  tklRotator *Wrist = nullptr;
  tklGripper *Gripper = nullptr;
  // Robotic regulation threads driving the device, or -1 while an
  // operation replaces its configuration, its mechanisms or its memory
  // object: the two never overlap (tklReconfiguration, tklTakeForRegulation).
  std::atomic<int> Regulations{0};
  // Robotic calls using the device themselves (regulation off), each
  // excluded against a replacement (tklEnterRoboticCall).
  std::atomic<int> RoboticCalls{0};
  // Robotic procedures using the device, with or without their regulation
  // running: the device is not closed under them (tklTakeForProcedure).
  std::atomic<int> Procedures{0};

 private:
  void DeleteMechanisms();
  // Monitor-log stop hook run by Close before the transport goes away.
  void StopMonitor();
};

// Claims a device for an operation that replaces its configuration or its
// mechanism and memory objects, for the scope's lifetime. Refused while a
// robotic regulation thread drives the device (that thread uses them every
// cycle); a replacement under way on another thread is waited for, one made
// inside another on the same thread goes through.
class tklReconfiguration {
 public:
  explicit tklReconfiguration(TKL::ITKL &d);
  ~tklReconfiguration();
  tklReconfiguration(const tklReconfiguration &) = delete;
  tklReconfiguration &operator=(const tklReconfiguration &) = delete;
  bool Refused() const { return refused_; }

 private:
  TKL::ITKL &d_;
  bool claimed_ = false;
  bool refused_ = false;
};

// The robotic layer's regulation takes the device before its thread starts
// (waiting out a replacement of the configuration under way) and lets go of
// it once the thread no longer uses it.
void tklTakeForRegulation(TKL *device);
void tklLetGoFromRegulation(TKL *device);
// A robotic call that uses the device itself while its regulation does not
// run, from enter to leave: it waits out a replacement under way, and a
// replacement waits for it.
void tklEnterRoboticCall(TKL *device);
void tklLeaveRoboticCall(TKL *device);
// A robotic procedure holds the device from its start to its end, its
// regulation stopped and started again meanwhile: closing the device is
// refused (error 12) until it lets go. Its own reconfigurations go on.
void tklTakeForProcedure(TKL *device);
void tklLetGoFromProcedure(TKL *device);
bool tklHeldByProcedure(TKL *device);

// Internal access to the implementation of a TKL.
struct tklAccess {
  static TKL::ITKL *Impl(TKL *t) { return t->Impl; }
  static const TKL::ITKL *Impl(const TKL *t) { return t->Impl; }
};

#endif
