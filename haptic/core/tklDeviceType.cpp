/*
 * Maps a device type number to its properties and builds the matching mechanisms. One table holds
 * the name, acceptance, left-hand flags and mechanisms of each type, while separate lists hold
 * features that only some types have; Info joins both into one record. tklBuildDevice turns that
 * record into base, wrist and gripper objects, then initialises the estimators with the windows
 * from GetEstimatorWindows, skipping those whose mechanism does not exist. The tables are
 * constant, so the only thing built at run time and kept is the name map behind GetSystemName.
 */
#include "haptic/core/tklDeviceType.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <new>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklEstimatorWindow.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklGyratoZRV.h"
#include "haptic/mechanisms/tklPincher.h"
#include "haptic/mechanisms/tklPincherPLN.h"
#include "haptic/mechanisms/tklPincherRWT.h"
#include "haptic/mechanisms/tklPincherSKV.h"
#include "haptic/mechanisms/tklPyrix.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/mechanisms/tklWristSKV.h"

namespace {

// cos(90°) in double precision, as the mounting matrices use it.
constexpr double kC = 6.123233995736766e-17;
constexpr double kPi = 3.14159265358979323846;
constexpr double kAngle75 = 1.3089969389957472;  // 75°, rad

// The aliases keep a table row on one line; NB, NW, NG and NM are also the defaults that Info sets
// for a type without a row.
constexpr tklBaseKind P = tklBaseKind::Pyrix;
constexpr tklBaseKind NB = tklBaseKind::None;
constexpr tklWristKind NW = tklWristKind::None;
constexpr tklWristKind GY = tklWristKind::Gyrato;
constexpr tklWristKind ZRV = tklWristKind::GyratoZRV;
constexpr tklWristKind SKVW = tklWristKind::WristSKV;
constexpr tklGripperKind NG = tklGripperKind::None;
constexpr tklGripperKind PIN = tklGripperKind::Pincher;
constexpr tklGripperKind RWT = tklGripperKind::PincherRWT;
constexpr tklGripperKind SKV = tklGripperKind::PincherSKV;
constexpr tklGripperKind PLN = tklGripperKind::PincherPLN;
constexpr tklMount NM = tklMount::None;
constexpr tklMount M1 = tklMount::M1;
constexpr tklMount M2 = tklMount::M2;

// Names, acceptance, left-hand variants and mechanisms.
struct Row {
  // Lookup key. FindRow stops at the first match, so a number must appear in one row only.
  int type;
  const char *name;
  // Having a row does not make a type accepted: 0, 1, 11 and 91 have names, yet known is false and
  // IsKnownType rejects them.
  bool known, leftWrist, leftGripper;
  tklBaseKind base;
  tklWristKind wrist;
  double angle;
  tklMount mount;
  bool wristActive;
  tklGripperKind gripper;
  bool gripperActive;
};

// Example: type 121 gets a Pyrix base, an active Gyrato wrist at 75° on mount M1 and an active
// Pincher. The lists below add 14 buttons, lock channel 7 and velocity threshold 100.
const Row kRows[] = {
    // type name                              known  leftW  leftG  base wrist angle     mount act   gripper act
    {0, "none", false, false, false, NB, NW, 0, NM, false, NG, false},
    {1, "unconfigured device", false, false, false, NB, NW, 0, NM, false, NG, false},
    {11, "simulator", false, false, false, NB, NW, 0, NM, false, NG, false},
    {33, "vanta.3", true, false, false, P, NW, 0, NM, false, NG, false},
    {34, "vanta.6", true, false, false, P, GY, kPi / 4, M1, false, NG, false},
    {35, "vanta.7", true, false, false, P, GY, 0, NM, false, PIN, true},
    {36, "vanta.6 (left-hand)", true, true, false, P, GY, kPi / 4, M1, false, NG, false},
    {37, "vanta.7 (left-hand)", true, true, true, P, GY, 0, NM, false, PIN, true},
    {60, "Torvik", true, false, false, P, NW, 0, NM, false, NG, false},
    {63, "pyrix.3", true, false, false, P, NW, 0, NM, false, NG, false},
    {81, "controller", true, false, false, NB, NW, 0, NM, false, NG, false},
    {82, "controller (high-resolution)", true, false, false, NB, NW, 0, NM, false, NG, false},
    {91, "custom", false, false, false, NB, NW, 0, NM, false, NG, false},
    {101, "KR-5500", true, false, false, P, NW, 0, NM, false, NG, false},
    {102, "ZRV.7", true, false, false, P, ZRV, 0, NM, true, PIN, true},
    {103, "ZRV.7 (left-hand)", true, true, true, P, ZRV, 0, NM, true, PIN, true},
    {104, "kresta.7", true, false, false, P, GY, 0, NM, true, PIN, true},
    {105, "kresta.7 (left-hand)", true, true, true, P, GY, 0, NM, true, PIN, true},
    {108, "nuvo.7", true, false, false, P, GY, kPi / 2, M1, true, PIN, true},
    {109, "nuvo.7 (left-hand)", true, true, true, P, GY, kPi / 2, M1, true, PIN, true},
    {110, "TRB 1.0", true, false, false, P, NW, 0, NM, false, NG, false},
    {111, "ZPL 1.0", true, false, false, P, GY, kPi / 2, M1, false, NG, false},
    {112, "QMS2R", true, false, false, P, GY, kPi / 2, M1, true, NG, false},
    {113, "QMS2L", true, true, false, P, GY, kPi / 2, M1, true, NG, false},
    {114, "RWT1-5000", true, false, false, P, GY, 0, M2, true, RWT, false},
    {115, "SKV1-5100", true, false, false, P, SKVW, 0, NM, true, SKV, false},
    {116, "SKV1-5200", true, true, true, P, SKVW, 0, NM, true, SKV, false},
    {117, "PLN1-5000", true, false, false, P, GY, kPi / 2, M1, true, PLN, false},
    {118, "PLN1-5100", true, true, true, P, GY, kPi / 2, M1, true, PLN, false},
    {121, "WKD1-5001", true, false, false, P, GY, kAngle75, M1, true, PIN, true},
    {122, "WKD1-5101", true, true, true, P, GY, kAngle75, M1, true, PIN, true},
    {207, "PLN proto 2.0", true, false, false, P, GY, 0, NM, true, PIN, true},
    {208, "PLN proto 2.0 (left-hand)", true, true, true, P, GY, 0, NM, true, PIN, true},
};

// Per-type features: a value and the types that have it.
struct Feature {
  // Result of Lookup for the listed types. A type belongs in one entry of a table only, because
  // the first entry that contains it wins.
  int value;
  std::initializer_list<int> types;
};

const Feature kButtons[] = {
    {4, {60}},
    {3, {110}},
    {5, {115, 116}},
    {14, {108, 109, 112, 113, 114, 117, 118, 121, 122}},
};
// These are the types with a gripper, except 114, whose PincherRWT is listed for vibration
// instead.
const std::initializer_list<int> kEmulation = {35,  37,  102, 103, 104, 105, 108, 109,
                                               115, 116, 117, 118, 121, 122, 207, 208};
// Must stay the union of the types in kLockChannel and kMotorisedLocks. Types 115 and 116 have
// locks but no channel entry, so their LockChannel is -1.
const std::initializer_list<int> kLocks = {108, 109, 112, 113, 114, 115, 116, 117, 118, 121, 122};
const Feature kLockChannel[] = {
    {7, {108, 109, 117, 118, 121, 122}},
    {6, {112, 113, 114}},
};
const std::initializer_list<int> kMotorisedLocks = {115, 116};
const std::initializer_list<int> kVibration = {114};
const std::initializer_list<int> kGripperFrcSwitch = {115, 116};
// The entry for 100 holds exactly the types whose row has an active wrist; a new row of that kind
// needs adding here too, or its threshold is 0.
const Feature kVelThresh[] = {
    {75, {33}},
    {150, {34, 36}},
    {175, {35, 37}},
    {50, {63}},
    {100, {102, 103, 104, 105, 108, 109, 112, 113, 114, 115, 116, 117, 118, 121, 122, 207, 208}},
};
const std::initializer_list<int> kResetWristParams = {102, 103};
const std::initializer_list<int> kDefaultLockMask = {112, 113};
// Active wrists whose estimator looks at a short window.
const std::initializer_list<int> kShortWristWindow = {108, 109, 112, 113, 114, 115,
                                                      116, 117, 118, 121, 122};

// Passing the list by value copies only a view of it; the elements live as long as the tables
// themselves.
bool In(std::initializer_list<int> list, int type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

// Linear search through a feature table, whose size N is deduced from the array. A type found in
// no entry yields otherwise, so that value should differ from the real ones: -1 for lock channels,
// 0 for thresholds.
template <size_t N>
int Lookup(const Feature (&features)[N], int type, int otherwise) {
  for (const Feature &f : features)
    if (In(f.types, type)) return f.value;
  return otherwise;
}

// Returns a pointer into the static table, or null for a number without a row, which callers must
// check.
const Row *FindRow(int type) {
  for (const Row &r : kRows)
    if (r.type == type) return &r;
  return nullptr;
}

}  // namespace

tklDeviceTypeInfo tklDeviceType::Info(int type) {
  // Value initialisation clears every flag and the wrist angle, so a type without a row keeps
  // false and 0 in the fields not set here.
  tklDeviceTypeInfo info{};
  info.Type = type;
  info.Name = "unknown device";
  info.WristMount = NM;
  info.Base = NB;
  info.Wrist = NW;
  info.Gripper = NG;
  if (const Row *r = FindRow(type)) {
    info.Name = r->name;
    info.Known = r->known;
    info.LeftWrist = r->leftWrist;
    info.LeftGripper = r->leftGripper;
    info.Base = r->base;
    info.Wrist = r->wrist;
    info.WristAngle = r->angle;
    info.WristMount = r->mount;
    info.WristActive = r->wristActive;
    info.Gripper = r->gripper;
    info.GripperActive = r->gripperActive;
  }
  // The features are looked up by number, independently of the row. A type missing from all lists
  // ends with 1 button, channel -1, threshold 0 and false elsewhere.
  info.Buttons = Lookup(kButtons, type, 1);
  info.ButtonEmulation = In(kEmulation, type);
  info.Locks = In(kLocks, type);
  info.LockChannel = Lookup(kLockChannel, type, -1);
  info.MotorisedLocks = In(kMotorisedLocks, type);
  info.Vibration = In(kVibration, type);
  info.GripperFrcSwitch = In(kGripperFrcSwitch, type);
  info.VelThresh = Lookup(kVelThresh, type, 0);
  info.ResetWristParams = In(kResetWristParams, type);
  info.DefaultLockMask = In(kDefaultLockMask, type);
  return info;
}

const std::string &tklDeviceType::GetSystemName(int type) {
  // Built once, on first use, and kept for the whole process (never
  // destroyed, so threads still running at exit can read it).
  static const std::map<int, std::string> *const names = [] {
    auto *m = new std::map<int, std::string>();
    for (const Row &r : kRows) m->emplace(r.type, r.name);
    return m;
  }();
  // Separate from the map so that a lookup with an unlisted number never inserts anything; after
  // its construction the map is only read, which needs no lock.
  static const std::string *const unknown = new std::string("unknown device");
  const auto it = names->find(type);
  return it == names->end() ? *unknown : it->second;
}

// Sets the calling thread's last error on rejection only; on success an earlier error code stays
// as it was.
bool tklDeviceType::IsKnownType(int type) {
  const Row *r = FindRow(type);
  if (r && r->known) return true;
  tklSetError(TKL_CONFIGURATION);
  return false;
}

tklEstimatorWindows tklDeviceType::GetEstimatorWindows(int type) {
  const tklDeviceTypeInfo info = Info(type);
  // The encoder window applies to every type, even one without mechanisms. The other three start
  // at -1 and are replaced only where the type has that mechanism.
  tklEstimatorWindows w{0.02, -1.0, -1.0, -1.0};
  if (info.Base != NB) w.Base = 0.02;
  if (info.Gripper != NG) w.Gripper = 0.02;
  if (info.Wrist != NW) {
    // Three cases: type 34 has a passive wrist and gets 0.1 s, type 104 an active one and gets
    // 0.02 s, and type 108 is also in kShortWristWindow and gets 0.005 s.
    w.Wrist = info.WristActive ? 0.02 : 0.1;
    if (info.WristActive && In(kShortWristWindow, type)) w.Wrist = 0.005;
  }
  return w;
}

// Quarter turn about the y axis: x is mapped to z, and z to -x. The diagonal holds kC instead of
// an exact 0.
void tklDeviceType::GetMountM1(double m[3][3]) {
  const double m1[3][3] = {{kC, 0, -1}, {0, 1, 0}, {1, 0, kC}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = m1[r][c];
}

// Taking kC as 0, Ry·Rx has the rows (0,-1,0), (0,0,-1), (1,0,0). Multiplying by Rz from the left
// gives (0,0,-1), (0,1,0), (1,0,0), the layout of M1.
void tklDeviceType::GetMountM2(double m[3][3]) {
  double rz[3][3] = {{kC, 1, 0}, {-1, kC, 0}, {0, 0, 1}};
  double ry[3][3];
  GetMountM1(ry);
  double rx[3][3] = {{1, 0, 0}, {0, kC, -1}, {0, 1, kC}};
  // Writes out while still reading a and b, so out must not be one of the operands; hence the
  // separate ryx.
  auto mul = [](const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  };
  double ryx[3][3];
  mul(ry, rx, ryx);
  mul(rz, ryx, m);
}

namespace {

// Null means either that the type has no base or that the allocation failed; the caller tells them
// apart with Missing. The same holds for MakeWrist and MakeGripper.
tklTranslator *MakeBase(TKL *owner, const tklDeviceTypeInfo &info) {
  switch (info.Base) {
    case tklBaseKind::Pyrix: return new (std::nothrow) tklPyrix(owner);
    case tklBaseKind::None: break;
  }
  return nullptr;
}

tklRotator *MakeWrist(const tklDeviceTypeInfo &info) {
  // Declared outside the branches because m points into it until the constructor call has
  // finished. The array ends with this function, so the pointer must not be used later.
  double mount[3][3];
  // Stays null for tklMount::None, which stands for the identity.
  const double(*m)[3] = nullptr;
  if (info.WristMount == tklMount::M1) {
    tklDeviceType::GetMountM1(mount);
    m = mount;
  } else if (info.WristMount == tklMount::M2) {
    tklDeviceType::GetMountM2(mount);
    m = mount;
  }
  switch (info.Wrist) {
    case tklWristKind::Gyrato: return new (std::nothrow) tklGyrato(info.WristAngle, m, info.WristActive);
    case tklWristKind::GyratoZRV:
      return new (std::nothrow) tklGyratoZRV(info.WristAngle, m, info.WristActive);
    case tklWristKind::WristSKV: return new (std::nothrow) tklWristSKV(info.WristAngle, m, info.WristActive);
    case tklWristKind::None: break;
  }
  return nullptr;
}

tklGripper *MakeGripper(TKL *owner, const tklDeviceTypeInfo &info) {
  switch (info.Gripper) {
    case tklGripperKind::Pincher: return new (std::nothrow) tklPincher(info.GripperActive);
    case tklGripperKind::PincherRWT: return new (std::nothrow) tklPincherRWT(owner);
    case tklGripperKind::PincherSKV: return new (std::nothrow) tklPincherSKV(owner);
    case tklGripperKind::PincherPLN: return new (std::nothrow) tklPincherPLN();
    case tklGripperKind::None: break;
  }
  return nullptr;
}

// True when the type calls for a mechanism but the pointer is null, which can then only be a
// failed allocation.
bool Missing(bool wanted, const void *built) { return wanted && !built; }

}  // namespace

int tklBuildDevice(TKL *owner, int type, tklTranslator **base, tklRotator **wrist,
                   tklGripper **gripper, EstimatorWindow *encEstimator,
                   EstimatorWindow *baseEstimator, EstimatorWindow *wristEstimator,
                   EstimatorWindow *gripEstimator) {
  // Checked before anything is deleted, so a call with a null slot leaves the existing mechanisms
  // untouched.
  if (!base || !wrist || !gripper) return tklFail(TKL_NULL_ARGUMENT);
  // The slots must hold null or an object made with new. Each is cleared right after its delete,
  // so an early return below never leaves a dangling pointer for the caller.
  delete *base;
  *base = nullptr;
  delete *wrist;
  *wrist = nullptr;
  delete *gripper;
  *gripper = nullptr;

  const tklDeviceTypeInfo info = tklDeviceType::Info(type);
  *base = MakeBase(owner, info);
  if (Missing(info.Base != tklBaseKind::None, *base)) return tklFail(TKL_OUT_OF_MEMORY);
  *wrist = MakeWrist(info);
  if (Missing(info.Wrist != tklWristKind::None, *wrist)) return tklFail(TKL_OUT_OF_MEMORY);
  *gripper = MakeGripper(owner, info);
  if (Missing(info.Gripper != tklGripperKind::None, *gripper)) return tklFail(TKL_OUT_OF_MEMORY);

  // The flag has to be set before UpdateConfig, which recomputes the derived values from it. The
  // two flags are independent: type 113 has a left-hand wrist and no gripper.
  if (info.LeftGripper && *gripper) {
    (*gripper)->LeftHanded = true;
    (*gripper)->UpdateConfig();
  }
  if (info.LeftWrist && *wrist) {
    (*wrist)->LeftHanded = true;
    (*wrist)->UpdateConfig();
  }

  const tklEstimatorWindows w = tklDeviceType::GetEstimatorWindows(type);
  // Channels, velocity window and acceleration window. The encoder estimator covers 8 channels and
  // does not depend on a mechanism.
  if (encEstimator) encEstimator->Init(8, w.Enc, 0.0);
  // Testing the mechanism as well as the estimator keeps the -1 windows from reaching Init.
  if (baseEstimator && *base) baseEstimator->Init(3, w.Base, 0.0);
  if (wristEstimator && *wrist) wristEstimator->Init(3, w.Wrist, 0.0);
  if (gripEstimator && *gripper) gripEstimator->Init(1, w.Gripper, 0.0);
  return 0;
}
