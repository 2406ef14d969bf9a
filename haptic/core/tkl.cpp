#include "tkl.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklMechanism.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklCom.h"
#include "haptic/transports/tklFamilies.h"
#include "qxosa.h"

bool TKL::ITKL::UseSimulator = false;

namespace {
// Mechanisms and estimator windows of the device-type table.
int BuildFromTypeTable(TKL::ITKL &d, int type) {
  return tklBuildDevice(d.Owner, type, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                        &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
}
}  // namespace

TKL::ITKL::Builder TKL::ITKL::DeviceBuilder = BuildFromTypeTable;

namespace {

// Replacement of a deprecated per-mechanism encoder-limit id; the id itself
// when it is not deprecated.
int Redirect(int id) {
  switch (id) {
    case 162: return 42;
    case 163: return 50;
    case 164: return 43;
    case 165: return 51;
    case 166: return 44;
    case 167: return 52;
    case 303: return 45;
    case 304: return 53;
    case 305: return 46;
    case 306: return 54;
    case 307: return 47;
    case 308: return 55;
    case 418: return 48;
    case 419: return 56;
    default: return id;
  }
}

// A parameter value as an int, without undefined behaviour on NaN or huge
// values.
int AsInt(double v) {
  int64_t t = tklMemoryTruncate(v);
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int>(t);
}

bool IsWholeNumberIn(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi;
}

}  // namespace

// ======================================================================
// TKL: forwarding

TKL::TKL() : Impl(new ITKL(this)) {}
TKL::~TKL() { delete Impl; }

int TKL::GetAvailableCountLAN() { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::Open() { return Impl->Open(); }
int TKL::Open(int index, int type) { return Impl->Open(index, type); }
int TKL::OpenType(int type) { return Impl->OpenType(type); }
int TKL::OpenSerial(int serial) { return Impl->OpenSerial(serial); }
int TKL::OpenLAN() { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::OpenLANType(int) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::OpenLANSerial(int) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::OpenNet(std::string, unsigned short) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::OpenNetType(std::string, unsigned short, int) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::OpenNetSerial(std::string, unsigned short, int) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKL::Close() {
  if (tklHeldByProcedure(this)) return tklFail(TKL_DEVICE_NOT_READY);
  tklReconfiguration claim(*Impl);
  if (claim.Refused()) return tklFail(TKL_DEVICE_NOT_READY);
  return Impl->Close();
}
bool TKL::IsOpen() { return Impl->Com != nullptr; }
int TKL::GetID() { return Impl->Index; }
void *TKL::GetHandle(int which) { return Impl->GetHandle(which); }
void TKL::EnableSimulator(bool on) { ITKL::UseSimulator = on; }

void TKL::GetVersion(int *major, int *minor, int *release, int *revision) {
  if (major) *major = 3;
  if (minor) *minor = 11;
  if (release) *release = 1;
  if (revision) *revision = TKL_BUILD_REVISION;
}

const char *TKL::GetVersionStr(bool full) { return full ? "3.11.1+g27fe3033-dirty" : "3.11.1"; }

bool TKL::GetBuildFlag(int n) { return n == 1 || n == 2 || n == 4 || n == 5; }

double TKL::GetTime() { return qxoGetTimeMonotonic(); }

void TKL::Sleep(double seconds) { qxoSleepMonotonic(seconds); }

int TKL::GetSystemType(bool ask) {
  if (!ask) return Impl->SystemType;
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetSysType();
}

const std::string &TKL::ITKL::GetSystemName(int type) { return tklDeviceType::GetSystemName(type); }

bool TKL::ITKL::IsKnownType(int type) { return tklDeviceType::IsKnownType(type); }

const std::string &TKL::GetSystemName() { return ITKL::GetSystemName(Impl->SystemType); }

const std::string &TKL::GetSystemName(int type) { return ITKL::GetSystemName(type); }

bool TKL::IsKnownType() { return ITKL::IsKnownType(Impl->SystemType); }

bool TKL::IsKnownType(int type) { return ITKL::IsKnownType(type); }

int TKL::GetButtonCount() { return tklDeviceType::GetButtonCount(Impl->SystemType); }

bool TKL::HasButtonEmulation() { return tklDeviceType::HasButtonEmulation(Impl->SystemType); }

int TKL::GetFwVersion(double *version, int *revision) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (version) *version = 0.0;
  return Impl->Com->GetVersion(version, revision);
}

const std::string &TKL::GetFwVersionStr() {
  if (!Impl->Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return Impl->FwVersionStr;
  }
  if (Impl->Com->GetVersion(&Impl->FwVersionStr) < 0) Impl->FwVersionStr = "0.0.0";
  return Impl->FwVersionStr;
}

int TKL::GetRawStatus(unsigned int *status) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetStatus(status, Impl->ComAsync);
}

bool TKL::IsInitialized() {
  if (!Impl->Com) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return false;
  }
  uint32_t status = 0;
  if (Impl->Com->GetStatus(&status, Impl->ComAsync) < 0) return false;
  return (status & 0x4u) != 0;
}

bool TKL::IsLeftHanded() { return Impl->Wrist ? Impl->Wrist->LeftHanded : false; }
bool TKL::IsRedundant() { return Impl->Redundant; }
bool TKL::IsConfigDefault() { return Impl->ConfigDefault; }
int TKL::Calibrate() { return tklFail(Impl->Com ? TKL_NOT_AVAILABLE : TKL_NO_DEVICE_FOUND); }

bool TKL::HasParam(int id) { return Impl->HasParam(id); }
bool TKL::IsParamDeprecated(int id) { return tklMemory::IsDeprecated(id); }
double TKL::GetParam(int id) { return Impl->GetParam(id); }
const std::string &TKL::GetParamName(int id) { return Impl->GetParamName(id); }
int TKL::SetParam(int id, double value) {
  // The DAC gains and offsets (18-33) are written through to the controller,
  // whose transport locks come before the device lock: they are stored
  // without it (no conversion reads them).
  if (id >= 18 && id <= 33) return Impl->SetParam(id, value);
  // Mechanism parameters change under the device lock the force path reads
  // them under.
  qxoHold hold(Impl->Lock);
  return Impl->SetParam(id, value);
}
double TKL::GetDefaultParam(int id) { return Impl->GetDefaultParam(id); }
double TKL::GetLowerParam(int id) { return Impl->GetLowerParam(id); }
double TKL::GetUpperParam(int id) { return Impl->GetUpperParam(id); }
int TKL::GetSerialNumber() { return AsInt(Impl->GetParam(104)); }
int TKL::SetSerialNumber(unsigned short serial) { return Impl->SetParam(104, serial); }

int TKL::GetSystemRev() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return AsInt(Impl->GetParam(92));
}

// The configuration, the mechanisms and the memory object are replaced
// only while no robotic regulation drives the device.
#define TKL_RECONFIGURE(call)                                          \
  tklReconfiguration claim(*Impl);                                     \
  if (claim.Refused()) return tklFail(TKL_DEVICE_NOT_READY);           \
  return Impl->call;

int TKL::ReadConfig() { TKL_RECONFIGURE(ReadConfig()) }
int TKL::SetDefaultConfig(int type) { TKL_RECONFIGURE(SetDefaultConfig(type)) }
int TKL::ReloadConfig(bool reconfigure) { TKL_RECONFIGURE(ReloadConfig(reconfigure)) }
int TKL::ReadConfigFromFile(const std::string &path) { TKL_RECONFIGURE(ReadConfigFromFile(path)) }
int TKL::GetConfigSize() { return Impl->GetConfigSize(); }
int TKL::GetConfig(double *out) { return Impl->GetConfig(out); }
int TKL::SetConfig(double *in) { TKL_RECONFIGURE(SetConfig(in)) }

#undef TKL_RECONFIGURE

namespace {
// The device whose reconfiguration this thread holds, if any.
thread_local const TKL::ITKL *tklHeldForReconfiguration = nullptr;
}  // namespace

tklReconfiguration::tklReconfiguration(TKL::ITKL &d) : d_(d) {
  if (tklHeldForReconfiguration == &d) return;  // inside one of this thread
  for (int n = d.Regulations.load();;) {
    if (n > 0) {
      refused_ = true;
      return;
    }
    if (n == 0 && d.Regulations.compare_exchange_weak(n, -1)) break;
    if (n < 0) {
      qxoThreadYield();
      n = d.Regulations.load();
    }
  }
  claimed_ = true;
  tklHeldForReconfiguration = &d;
  // Robotic calls already using the device end first.
  while (d.RoboticCalls.load() != 0) qxoThreadYield();
}

tklReconfiguration::~tklReconfiguration() {
  if (!claimed_) return;
  tklHeldForReconfiguration = nullptr;
  d_.Regulations.store(0);
}

void tklTakeForRegulation(TKL *device) {
  TKL::ITKL &d = *tklAccess::Impl(device);
  for (int n = d.Regulations.load();;) {
    if (n >= 0 && d.Regulations.compare_exchange_weak(n, n + 1)) return;
    if (n < 0) {
      qxoThreadYield();
      n = d.Regulations.load();
    }
  }
}

void tklLetGoFromRegulation(TKL *device) { tklAccess::Impl(device)->Regulations.fetch_sub(1); }

void tklEnterRoboticCall(TKL *device) {
  TKL::ITKL &d = *tklAccess::Impl(device);
  if (tklHeldForReconfiguration == &d) return;  // the replacement's own thread
  for (;;) {
    d.RoboticCalls.fetch_add(1);
    if (d.Regulations.load() >= 0) return;
    d.RoboticCalls.fetch_sub(1);
    while (d.Regulations.load() < 0) qxoThreadYield();
  }
}

void tklTakeForProcedure(TKL *device) { tklAccess::Impl(device)->Procedures.fetch_add(1); }

void tklLetGoFromProcedure(TKL *device) { tklAccess::Impl(device)->Procedures.fetch_sub(1); }

bool tklHeldByProcedure(TKL *device) { return tklAccess::Impl(device)->Procedures.load() > 0; }

void tklLeaveRoboticCall(TKL *device) {
  TKL::ITKL &d = *tklAccess::Impl(device);
  if (tklHeldForReconfiguration == &d) return;
  d.RoboticCalls.fetch_sub(1);
}

// ======================================================================
// TKL::ITKL: construction and closing

TKL::ITKL::ITKL(TKL *owner) : Lock(qxoLockNew()), GravityRampStart(qxoGetTimeMonotonic()), Owner(owner) {
  for (int i = 0; i < 8; ++i) {
    MotCmd[i] = 0x7FFF;
    MaxMot[i] = 0x7FFF;
    MaxUsableMot[i] = 0x7FFF;
    QueuedMot[i] = 0x8000;
    MonitorMot[i] = 0x8000;
  }
  tklSetError(TKL_NO_ERROR);
}

// Objects can be attached while Index is -1 (a configuration built on a
// never-opened object, a simulated device that failed to open): always
// release them.
TKL::ITKL::~ITKL() {
  Close();
  qxoLockDelete(Lock);
  if (MonitorFile.is_open()) MonitorFile.close();
}

void TKL::ITKL::DeleteMechanisms() {
  delete Base;
  Base = nullptr;
  delete Wrist;
  Wrist = nullptr;
  delete Gripper;
  Gripper = nullptr;
}

int TKL::ITKL::Close() {
  StopMonitor();
  if (Com) Com->Close();
  DeleteMechanisms();
  delete Com;
  Com = nullptr;
  delete Memory;
  Memory = nullptr;
  Index = -1;
  return 0;
}

void *TKL::ITKL::GetHandle(int which) const {
  switch (which) {
    case 1: return Base;
    case 2: return Wrist;
    case 3: return Gripper;
    case 4: return Com;
    case 5: return Memory;
    default: return nullptr;
  }
}

bool TKL::ITKL::NewMemory(int model) {
  delete Memory;
  Memory = tklMemoryCreate(model, Owner);
  return Memory != nullptr;
}

// ======================================================================
// Parameters

bool TKL::ITKL::HasParam(int id) const {
  if (Base && Base->HasParam(id)) return true;
  if (Wrist && Wrist->HasParam(id)) return true;
  if (Gripper && Gripper->HasParam(id)) return true;
  return Memory && Memory->HasParam(id) == 2;
}

double TKL::ITKL::GetParam(int id) const {
  id = Redirect(id);
  if (Base && Base->HasParam(id)) return Base->GetParam(id);
  if (Wrist && Wrist->HasParam(id)) return Wrist->GetParam(id);
  if (Gripper && Gripper->HasParam(id)) return Gripper->GetParam(id);
  if (Memory && Memory->HasParam(id)) return Memory->GetParam(id);
  return 0.0;
}

const std::string &TKL::ITKL::GetParamName(int id) const {
  if (Base && Base->HasParam(id)) return Base->GetParamName(id);
  if (Wrist && Wrist->HasParam(id)) return Wrist->GetParamName(id);
  if (Gripper && Gripper->HasParam(id)) return Gripper->GetParamName(id);
  if (Memory && Memory->HasParam(id) == 2) return Memory->GetParamName(id);
  return tklParamNameUndefined;
}

int TKL::ITKL::SetParam(int id, double value, bool toController) {
  int replacement = Redirect(id);
  if (replacement != id) {
    SetParam(replacement, value, toController);
    if (id <= 167) {
      if (Base) Base->UpdateConfig();
    } else if (id <= 308) {
      if (Wrist) Wrist->UpdateConfig();
    } else if (Gripper) {
      Gripper->UpdateConfig();
    }
  }

  if (Memory) Memory->SetParam(id, value);

  if ((id >= 42 && id <= 47) || (id >= 50 && id <= 55)) {
    if (Base) Base->UpdateConfig();
  }

  // DAC gains and offsets take effect in the controller only once its
  // memory holds them: save and reload at once on the dynamic memory map.
  // Loads and file reads come here with toController false: what they
  // push is already in (or meant to stay out of) the controller.
  if (id >= 18 && id <= 33 && toController && Memory && Memory->GetModel() == 3) {
    if (Memory->SaveUShort(static_cast<unsigned short>(152 + 2 * (id - 18)), value) < 0) return -1;
    if (Com)
      Com->ReloadConfig();
    else
      tklSetError(TKL_NO_DEVICE_FOUND);
  }

  int result;
  if (Base && Base->HasParam(id)) {
    result = Base->SetParam(id, value);
  } else if (Wrist && Wrist->HasParam(id)) {
    result = Wrist->SetParam(id, value);
  } else if (Gripper && Gripper->HasParam(id)) {
    result = Gripper->SetParam(id, value);
  } else {
    if ((id >= 500 && id <= 515) || (id >= 0 && id <= 119)) return 0;
    return tklFail(TKL_NOT_AVAILABLE);
  }
  switch (id) {
    case 141: case 142: case 176: case 177: case 301: case 376: case 426:
      return UpdateConfig();
    default:
      return result;
  }
}

namespace {

// Default values of every parameter id 0-2000 for one device type, read from
// a temporary device configured with that type's defaults. Building one is
// costly (mechanisms, the whole default table), so each type is built once.
struct DefaultCache {
  std::mutex lock;
  std::map<int, std::shared_ptr<const std::vector<double>>> byType;
};

DefaultCache &Defaults() {
  static DefaultCache cache;
  return cache;
}

}  // namespace

void TKL::ITKL::ClearDefaultCache() {
  std::lock_guard<std::mutex> hold(Defaults().lock);
  Defaults().byType.clear();
}

double TKL::ITKL::GetDefaultParam(int id) {
  if ((SystemType == 112 || SystemType == 113) && AsInt(GetParam(92)) == 0 && id >= 508 && id <= 510)
    return 340200.0;
  int saved = tklErrorGetLast();
  std::shared_ptr<const std::vector<double>> values;
  {
    DefaultCache &cache = Defaults();
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = cache.byType.find(SystemType);
    if (it != cache.byType.end()) {
      values = it->second;
    } else {
      // The same configuration a simulated device of this type starts with.
      auto table = std::make_shared<std::vector<double>>(2001, 0.0);
      TKL scratch;
      ITKL *s = scratch.Impl;
      s->NewMemory(3);
      if (s->SetDefaultConfig(SystemType) == 0) {
        static const int header[7][2] = {{104, 1}, {105, 999}, {101, 1}, {106, 999},
                                         {102, 1}, {107, 999}, {103, 1}};
        for (const auto &h : header) s->SetParam(h[0], h[1], false);
        for (int i = 0; i <= 2000; ++i) (*table)[i] = s->GetParam(i);
      }
      values = table;
      cache.byType.emplace(SystemType, table);
    }
  }
  tklSetError(saved);
  return (id >= 0 && id <= 2000) ? (*values)[id] : 0.0;
}

double TKL::ITKL::GetLowerParam(int id) {
  if (Base && Base->HasParam(id)) return Base->GetLowerParam(id, SystemType, MotZero);
  if (Wrist && Wrist->HasParam(id)) return Wrist->GetLowerParam(id, SystemType, MotZero);
  if (Gripper && Gripper->HasParam(id)) return Gripper->GetLowerParam(id, SystemType, MotZero);
  return GetDefaultParam(id);
}

double TKL::ITKL::GetUpperParam(int id) {
  if (Base && Base->HasParam(id)) return Base->GetUpperParam(id, SystemType, MotZero);
  if (Wrist && Wrist->HasParam(id)) return Wrist->GetUpperParam(id, SystemType, MotZero);
  if (Gripper && Gripper->HasParam(id)) return Gripper->GetUpperParam(id, SystemType, MotZero);
  return GetDefaultParam(id);
}

// ======================================================================
// Configuration

int TKL::ITKL::UpdateConfig() {
  if (Base) {
    Base->AddedMass = 0.0;
    Base->UpdateConfig();
    if (Wrist) {
      Base->AddedMass = Base->EffectorMass + Wrist->Mass - Base->BaseMass;
      Base->UpdateConfig();
    }
    if (Gripper) {
      Base->AddedMass = Base->EffectorMass + Gripper->Mass - Base->BaseMass;
      Base->UpdateConfig();
    }
  }
  if (Gripper && Wrist) {
    Wrist->GripperMass = Gripper->Mass;
    Wrist->UpdateConfig();
  }
  if (Wrist && Base) {
    Wrist->BaseAngleX = Base->BaseAngleX;
    Wrist->UpdateConfig();
    Wrist->BaseAngleY = Base->BaseAngleY;
    Wrist->UpdateConfig();
    Wrist->BaseAngleZ = Base->BaseAngleZ;
    Wrist->UpdateConfig();
  }

  // The half range bounds every motor command around the zero value: keep
  // zero plus or minus it inside 16 bits whatever parameter 75 holds.
  int64_t half = tklMemoryTruncate(GetParam(75));
  int64_t cap = MotZero < 0xFFFF - MotZero ? MotZero : 0xFFFF - MotZero;
  if (half < 0) half = 0;
  if (half > cap) half = cap;
  MotHalfRange = static_cast<uint16_t>(half);
  for (uint16_t &m : MotCmd) tklPutMot(m, MotZero);

  Redundant = GetParam(180) > 0.0;

  if (Base) Base->UpdateConfig();
  if (Wrist) Wrist->UpdateConfig();
  if (Gripper) Gripper->UpdateConfig();
  return 0;
}

int TKL::ITKL::BuildDevice(int type) {
  DeleteMechanisms();
  return DeviceBuilder(*this, type);
}

int TKL::ITKL::SetDefaultConfig(int type) {
  if (!Memory) return tklFail(TKL_CONFIGURATION);
  if (type >= 0) SystemType = type;
  MotZero = Memory->GetModel() == 2 ? 2048 : 0x8000;
  Memory->Purge();
  SetParam(0, SystemType, false);
  BuildDevice(SystemType);
  if (Wrist) Wrist->SetConfig(SystemType, MotZero);
  if (Base) Base->SetConfig(SystemType, MotZero);
  if (Gripper) Gripper->SetConfig(SystemType, MotZero);
  SetInternalConfig(SystemType, MotZero);
  Memory->Update();
  ConfigDefault = true;
  return UpdateConfig();
}

int TKL::ITKL::ReadConfig() {
  if (!Com) return tklFail(TKL_NO_DEVICE_FOUND);
  delete Memory;
  Memory = nullptr;
  int model = tklMemory::GetModel(Com);
  // Memory of no known layout: the caller may reload and read again.
  if (model != 0 && model != 2 && model != 3) return tklSetError(TKL_CONFIGURATION), -2;
  if (!NewMemory(model)) return tklSetError(TKL_CONFIGURATION), -2;
  if (SetDefaultConfig(-1) < 0) return -1;
  int r = Memory->Load();
  if (r == 0) ConfigDefault = false;
  return r;
}

int TKL::ITKL::ReloadConfig(bool reconfigure) {
  if (!Com) return tklFail(TKL_NO_DEVICE_FOUND);
  int r = Com->ReloadConfig();
  if (!reconfigure) return r;
  // A reconfiguration that fails leaves the transport closed under a
  // half-built configuration: release the device as a failed open does, so
  // that it no longer counts as open and a later Open() starts afresh.
  if (ConfigDevice(Index, -1) < 0) {
    int error = tklErrorGetLast();
    Close();
    tklSetError(error);
    return -1;
  }
  return Index;
}

int TKL::ITKL::ReadConfigFromFile(const std::string &path) {
  if (!Memory) return tklFail(TKL_CONFIGURATION);
  // Look at the file's device type on a scratch copy first: a file written
  // for a type this library does not know must change nothing (the device
  // would lose its mechanisms). A file without one keeps the present type.
  std::unique_ptr<tklMemory> scratch(tklMemoryCreate(Memory->GetModel(), nullptr));
  if (!scratch) return tklFail(TKL_CONFIGURATION);
  scratch->SetParam(0, SystemType);
  if (scratch->ReadFromFile(path) < 0) return tklFail(TKL_CONFIGURATION);
  const int fileType = AsInt(scratch->GetParam(0));
  if (!tklDeviceType::IsKnownType(fileType)) return tklFail(TKL_CONFIGURATION);
  if (Memory->ReadFromFile(path) < 0) return tklFail(TKL_CONFIGURATION);
  if (fileType != SystemType) {
    if (SetDefaultConfig(fileType) < 0) return -1;
    if (Memory->ReadFromFile(path) < 0) return tklFail(TKL_CONFIGURATION);
  }
  ConfigDefault = false;
  return UpdateConfig();
}

int TKL::ITKL::GetConfigSize() const {
  int count = 0;
  if (Memory) count += Memory->GetParamCount();
  if (Base) count += Base->GetParamCount();
  if (Wrist) count += Wrist->GetParamCount();
  if (Gripper) count += Gripper->GetParamCount();
  if (count <= 0) return tklFail(TKL_NOT_AVAILABLE);
  return count + 3;
}

int TKL::ITKL::GetConfig(double *out) const {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  int size = GetConfigSize();
  if (size < 0) return -1;
  out[0] = size;
  out[1] = SystemType;
  out[2] = Memory ? Memory->GetModel() : 1;
  int offset = 3;
  if (Memory) offset += Memory->GetAllParams(out, offset);
  if (Base) offset += Base->GetAllParams(out, offset);
  if (Wrist) offset += Wrist->GetAllParams(out, offset);
  if (Gripper) offset += Gripper->GetAllParams(out, offset);
  return offset;
}

int TKL::ITKL::SetConfig(const double *in) {
  if (!in) return tklFail(TKL_NULL_ARGUMENT);
  // The array comes from outside: its type and model must be plain numbers
  // of a buildable configuration, and its count the size that configuration
  // has, before anything of it is read or this device is touched.
  if (!IsWholeNumberIn(in[1], INT32_MIN, INT32_MAX) || !IsWholeNumberIn(in[2], 0, 3))
    return tklFail(TKL_CONFIGURATION);
  int type = static_cast<int>(in[1]);
  int model = static_cast<int>(in[2]);
  {
    TKL scratch;
    ITKL *s = scratch.Impl;
    if (!s->NewMemory(model)) return tklFail(TKL_CONFIGURATION);
    if (s->SetDefaultConfig(type) < 0) return tklFail(TKL_CONFIGURATION);
    int size = s->GetConfigSize();
    if (size < 0 || !IsWholeNumberIn(in[0], size, size)) return tklFail(TKL_CONFIGURATION);
  }

  SystemType = type;
  if (!NewMemory(model)) return tklFail(TKL_CONFIGURATION);
  if (SetDefaultConfig(-1) < 0) return -1;
  // The blocks are read, not written; the mechanisms take a mutable array.
  double *values = const_cast<double *>(in);
  int offset = 3;
  offset += Memory->SetAllParams(values, offset);
  if (Base) offset += Base->SetAllParams(values, offset);
  if (Wrist) offset += Wrist->SetAllParams(values, offset);
  if (Gripper) offset += Gripper->SetAllParams(values, offset);
  UpdateConfig();
  return offset;
}

// ======================================================================
// Opening

int TKL::ITKL::Open(int index, int type) {
  if (index < 0) return tklFail(TKL_NO_DEVICE_FOUND);
  if (Index != -1 || Com) return tklFail(TKL_DEVICE_IN_USE);
  tklCom *com = tklComOpenIndex(Owner, index, UseSimulator);
  if (!com) return -1;
  Com = com;
  Index = index;
  // A device that fails its configuration is closed again: nothing stays
  // attached (a claimed interface, a half-built configuration) and a later
  // open starts afresh.
  if (ConfigDevice(index, type) < 0) {
    int error = tklErrorGetLast();
    Close();
    tklSetError(error);
    return -1;
  }
  return index;
}

int TKL::ITKL::Open() {
  if (Com) return 0;
  int count = GetDeviceCount();
  for (int i = 0; i < count; ++i)
    if (Open(i, -1) >= 0) return 0;
  return tklFail(TKL_NO_DEVICE_FOUND);
}

int TKL::ITKL::OpenType(int type) {
  if (Com) return 0;
  int count = GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    if (Open(i, -1) < 0) continue;
    if (SystemType == type) return 0;
    Close();
  }
  return tklFail(TKL_NO_DEVICE_FOUND);
}

int TKL::ITKL::OpenSerial(int serial) {
  if (Com) return 0;
  int count = GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    if (Open(i, -1) < 0) continue;
    int found = static_cast<int>(static_cast<uint16_t>(tklMemoryTruncate(GetParam(104))));
    if (found == serial) return 0;
    Close();
  }
  return tklFail(TKL_NO_DEVICE_FOUND);
}

int TKL::ITKL::GetDeviceCount() { return tklComDeviceCount(UseSimulator); }

// Runs after every transport open. A failure leaves things attached; the
// opens close them again.
int TKL::ITKL::ConfigDevice(int index, int type) {
  if (!Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (Com->Stop() < 0) return tklFail(TKL_DEPRECATED);

  if (type > 0) {
    SystemType = type;
  } else {
    int reported = Com->GetSysType();
    SystemType = reported < 0 ? type : reported;
  }

  if (BuildDevice(SystemType) < 0) {
    Close();
    return -1;
  }

  // An unrecognised memory content may be a controller still loading its
  // configuration: reload and read again, four reads in all.
  int r = ReadConfig();
  for (int reads = 1; r == -2 && reads < 4; ++reads) {
    Com->ReloadConfig();
    r = ReadConfig();
  }
  if (r == -2) {
    int model = Com->GetRMM();
    if ((model != 0 && model != 2 && model != 3) || !NewMemory(model)) {
      delete Memory;
      Memory = nullptr;
      Com->Close();
      return tklFail(TKL_CONFIGURATION);
    }
    if (SetDefaultConfig(-1) < 0) {
      Com->Close();
      return -1;
    }
  } else if (r < 0) {
    Com->Close();
    return -1;
  }

  Com->EmulateButton(0);
  Com->EnableTimeGuard(0.002);

  const int model = Memory->GetModel();
  if (model == 2) {
    const int threshold = tklDeviceType::GetVelThresh(SystemType);
    if (threshold > 0) Com->SetVelThresh(static_cast<uint32_t>(threshold));
  }
  if (Wrist && model == 2 && tklDeviceType::ResetsWristParams(SystemType)) {
    for (int id = 324; id <= 329; ++id) Wrist->SetParam(id, Wrist->GetDefaultParam(id, SystemType, 0x8000));
  }
  if (tklDeviceType::SetsDefaultLockMask(SystemType) && AsInt(GetParam(92)) <= 1) SetParam(93, 7);

  UpdateConfig();
  UsableMotLimited = false;
  for (int i = 0; i < 8; ++i) MaxMot[i] = MaxUsableMot[i] = MotHalfRange;
  return index;
}

int TKL::GetDeviceCount() { return ITKL::GetDeviceCount(); }
int TKL::GetAvailableCount() { return tklComAvailableCount(ITKL::UseSimulator); }
