/*
 * Moves calibration values between controller memory and the parameter store, slot by slot in
 * big-endian form. The device type picks the sections, each section has an ordered slot list, and
 * LoadSlot and SaveSlot convert one slot between its bytes and a double in the dynamic map. Load
 * reads the sections first, then copies deprecated encoder limits to their fixed ids and pushes
 * the parameters last. Save goes back through SlotValue, where the fixed ids win. The wrist and
 * gripper lists depend on the wrist state, so a load and a save cover the same slots only while
 * that state is unchanged.
 */
#include "haptic/memory/tklMemoryC8051.h"

#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/transports/tklCom.h"
#include "tkl.h"

namespace {

struct Alias {
  int deprecated;
  int fixed;
};
// Visiting order of the deprecated encoder limits and the fixed ids that
// replaced them.
const Alias kAliases[] = {{162, 42}, {164, 43}, {166, 44}, {163, 50}, {165, 51}, {167, 52}, {303, 45},
                          {305, 46}, {307, 47}, {304, 53}, {306, 54}, {308, 55}, {418, 48}, {419, 56}};

using Slots = std::vector<tklMemoryC8051::Slot>;

// Both ends are included, so Add(s, 300, 300, form) appends one slot.
void Add(Slots &s, int first, int last, tklMemoryC8051::Form form) {
  for (int id = first; id <= last; ++id) s.push_back({static_cast<unsigned short>(id), form});
}

Slots MakePyrix() {
  Slots s;
  Add(s, 120, 122, tklMemoryC8051::U16);
  Add(s, 123, 161, tklMemoryC8051::SINGLE);
  Add(s, 162, 167, tklMemoryC8051::INT32);
  return s;
}

// The order of the calls is the transfer order, 313 before 312 included. Id 302 gets no slot in
// either list, although the text file covers 300 to 308 without a gap.
Slots MakeGyrato(bool active) {
  Slots s;
  Add(s, 300, 300, tklMemoryC8051::U16);
  Add(s, 301, 301, tklMemoryC8051::SINGLE);
  Add(s, 303, 308, tklMemoryC8051::INT32);
  if (!active) return s;
  Add(s, 313, 313, tklMemoryC8051::U16);
  Add(s, 312, 312, tklMemoryC8051::U16);
  Add(s, 309, 311, tklMemoryC8051::SINGLE);
  Add(s, 314, 323, tklMemoryC8051::SINGLE);
  Add(s, 324, 329, tklMemoryC8051::U16);
  Add(s, 330, 348, tklMemoryC8051::SINGLE);
  return s;
}

Slots MakePincher(bool active) {
  Slots s;
  Add(s, 400, 400, tklMemoryC8051::U16);
  Add(s, 403, 403, tklMemoryC8051::U16);
  Add(s, 402, 402, tklMemoryC8051::U16);
  Add(s, 418, 419, tklMemoryC8051::INT32);
  Add(s, 401, 401, tklMemoryC8051::SINGLE);
  Add(s, 404, 417, tklMemoryC8051::SINGLE);
  Add(s, 420, 421, tklMemoryC8051::SINGLE);
  if (active) Add(s, 422, 426, tklMemoryC8051::SINGLE);
  return s;
}

struct Masks {
  double enc, mot, vel, preset;
};

// Bit masks that Load stores in parameters 1, 3, 5 and 6. For types 35 and 37 the second one is 71
// = 64 + 7, that is bits 0 to 2 and bit 6. An unknown type returns false and leaves m unset, so
// test the result before using it.
bool MasksOf(int type, Masks &m) {
  switch (type) {
    case 33: case 60: case 63: m = {7, 7, 7, 7}; return true;
    case 101: case 110: case 34: case 36: case 111: m = {63, 7, 7, 7}; return true;
    case 35: case 37: m = {127, 71, 7, 7}; return true;
    case 102: case 103: case 104: case 105: m = {127, 127, 7, 0}; return true;
    case 81: case 82: m = {255, 255, 0, 0}; return true;
    default: return false;
  }
}

// The text file code tests these bits as plain 1, 2 and 4, so the values cannot be changed here
// alone.
enum : int { kBase = 1, kWrist = 2, kGripper = 4 };

}  // namespace

int tklMemoryAliasOf(int deprecated) {
  for (const Alias &a : kAliases)
    if (a.deprecated == deprecated) return a.fixed;
  return -1;
}

const std::vector<tklMemoryC8051::Slot> &tklMemoryC8051::PyrixSlots() {
  // Built once on the first call; the returned reference stays valid for the rest of the run.
  static const Slots s = MakePyrix();
  return s;
}

const std::vector<tklMemoryC8051::Slot> &tklMemoryC8051::GyratoSlots(bool activeWrist) {
  static const Slots passive = MakeGyrato(false), active = MakeGyrato(true);
  return activeWrist ? active : passive;
}

const std::vector<tklMemoryC8051::Slot> &tklMemoryC8051::PincherSlots(bool activeWrist) {
  static const Slots passive = MakePincher(false), active = MakePincher(true);
  return activeWrist ? active : passive;
}

int tklMemoryC8051::Sections(int type) {
  switch (type) {
    case 33: case 60: case 63: case 101: case 110: return kBase;
    case 34: case 36: case 111: return kBase | kWrist;
    case 35: case 37: case 102: case 103: case 104: case 105: return kBase | kWrist | kGripper;
    // Known types without sections give 0, which keeps them apart from the -1 of an unknown type.
    case 81: case 82: return 0;
    default: return -1;
  }
}

tklMemoryC8051::tklMemoryC8051(TKL *owner) : tklMemory(owner) { SetParam(100, 272.0); }

// The owner's answer takes precedence; parameter 0 is used only when the object stands alone.
int tklMemoryC8051::SystemType() const {
  if (Owner) return Owner->GetSystemType(false);
  return static_cast<int>(tklMemoryTruncate(GetParam(0)));
}

// Without an owner or a wrist the answer is false, which selects the shorter passive slot lists.
bool tklMemoryC8051::ActiveWrist() const {
  if (!Owner) return false;
  const tklRotator *wrist = tklAccess::Impl(Owner)->Wrist;
  return wrist && wrist->Active;
}

// ---------------------------------------------------------------- slots

int tklMemoryC8051::LoadSlot(const Slot &slot) {
  tklCom *com = Transport();
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  // A U16 value fills only the first two bytes of its four-byte slot. Id 120, for example, is read
  // from 100 + 4 * 120 = 580 and 581.
  const int width = slot.form == U16 ? 2 : 4;
  unsigned char b[4] = {0, 0, 0, 0};
  // A slot that could not be read must not reach the calibration as 0.
  if (com->GetMemAddr(SlotAddress(slot.id), b, static_cast<unsigned char>(width)) < 0) return -1;
  // Shifts put the high byte first whatever the byte order of the host.
  const uint32_t word = width == 2 ? (uint32_t(b[0]) << 8) | b[1]
                                   : (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  double value;
  switch (slot.form) {
    case U16: value = static_cast<double>(word); break;
    case SINGLE: {
      float f;
      // Copies the bit pattern into the float; a cast would convert the integer's numeric value
      // instead.
      std::memcpy(&f, &word, 4);
      value = static_cast<double>(f);
      break;
    }
    default:
      // Encoder limits are signed counts: what Save writes for -1600 must
      // load back as -1600.
      value = static_cast<double>(static_cast<int32_t>(word));
      break;
  }
  Dynamic()[slot.id] = value;
  return 0;
}

double tklMemoryC8051::SlotValue(unsigned short id) {
  const int fixed = tklMemoryAliasOf(id);
  double value;
  // For an alias the fixed id wins even if the map already holds the deprecated one, so a change
  // to parameter 42 is what slot 162 saves.
  if (fixed >= 0) {
    value = GetParam(fixed);
  } else {
    auto it = Dynamic().find(id);
    if (it != Dynamic().end()) return it->second;
    value = Owner ? tklOwnerGetParam(Owner, id) : 0.0;
  }
  // Remembers the value in the map, so a later lookup of an id without an alias no longer asks the
  // owner.
  Dynamic()[id] = value;
  return value;
}

int tklMemoryC8051::SaveSlot(const Slot &slot) {
  const double value = SlotValue(slot.id);
  unsigned char b[4];
  int width = 4;
  switch (slot.form) {
    case U16: {
      // Only the low 16 bits are kept, so larger values wrap, whereas INT32 slots clamp.
      const uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(tklMemoryTruncate(value)));
      b[0] = static_cast<unsigned char>(v >> 8);
      b[1] = static_cast<unsigned char>(v);
      width = 2;
      break;
    }
    case SINGLE: {
      const float f = static_cast<float>(value);
      uint32_t v;
      std::memcpy(&v, &f, 4);
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
      break;
    }
    default: {
      int64_t t = tklMemoryTruncate(value);
      // Clamping comes before the narrowing cast, which would otherwise drop the high bits:
      // 3000000000 is stored as 2147483647.
      if (t > INT32_MAX) t = INT32_MAX;
      if (t < INT32_MIN) t = INT32_MIN;
      const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(t));
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
      break;
    }
  }
  tklCom *com = Transport();
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  return com->SetMemAddr(SlotAddress(slot.id), b, static_cast<unsigned char>(width)) < 0 ? -1 : 0;
}

int tklMemoryC8051::LoadShort(int id) { return LoadSlot({static_cast<unsigned short>(id), U16}); }
int tklMemoryC8051::SaveShort(int id) { return SaveSlot({static_cast<unsigned short>(id), U16}); }
int tklMemoryC8051::SaveFloat(int id) { return SaveSlot({static_cast<unsigned short>(id), SINGLE}); }

// Slots read before a failure keep their new values in the map; there is no rollback.
int tklMemoryC8051::LoadSection(const std::vector<Slot> &slots) {
  for (const Slot &s : slots)
    if (LoadSlot(s) < 0) return -1;
  return 0;
}

// Slots written before a failure stay written in the controller.
int tklMemoryC8051::SaveSection(const std::vector<Slot> &slots) {
  for (const Slot &s : slots)
    if (SaveSlot(s) < 0) return -1;
  return 0;
}

int tklMemoryC8051::PyrixLoad() { return LoadSection(PyrixSlots()); }
int tklMemoryC8051::PyrixSave() { return SaveSection(PyrixSlots()); }
int tklMemoryC8051::GyratoLoad() { return LoadSection(GyratoSlots(ActiveWrist())); }
int tklMemoryC8051::GyratoSave() { return SaveSection(GyratoSlots(ActiveWrist())); }
int tklMemoryC8051::PincherLoad() { return LoadSection(PincherSlots(ActiveWrist())); }
int tklMemoryC8051::PincherSave() { return SaveSection(PincherSlots(ActiveWrist())); }

// ---------------------------------------------------------------- load, save

int tklMemoryC8051::Load() {
  if (tklMemory::Load() < 0) return -1;
  const int type = SystemType();
  Fixed(74) = 2048.0;
  Fixed(75) = 2047.0;

  const int sections = Sections(type);
  // The test must be for a positive value: -1 has every bit set and would otherwise run all three
  // sections for an unknown type.
  if (sections > 0) {
    if ((sections & kBase) && PyrixLoad() < 0) return -1;
    if ((sections & kWrist) && GyratoLoad() < 0) return -1;
    if ((sections & kGripper) && PincherLoad() < 0) return -1;
  }
  Masks m;
  // A type without masks leaves parameters 1, 3, 5 and 6 as they were.
  if (MasksOf(type, m)) {
    Fixed(1) = m.enc;
    Fixed(3) = m.mot;
    Fixed(5) = m.vel;
    Fixed(6) = m.preset;
  }

  // Has to follow the section loads, which bring in the deprecated ids. HasParam keeps a limit
  // that was never loaded, such as 418 on a device without a gripper, from overwriting its fixed
  // id.
  for (const Alias &a : kAliases)
    if (HasParam(a.deprecated)) Fixed(a.fixed) = GetParam(a.deprecated);

  // Eight two-byte presets: k = 3 reads address 6 into parameter 37.
  for (int k = 0; k < 8; ++k)
    if (LoadUShortBE(static_cast<unsigned short>(2 * k), Fixed(34 + k)) < 0) return -1;

  Fixed(0) = type;
  // Comes last, so a load that fails part way returns before reaching this push.
  PushParams();
  return 0;
}

int tklMemoryC8051::Save() {
  const int type = SystemType();
  const int sections = Sections(type);
  // Types without sections skip this block but still get their presets, type byte and common
  // header written.
  if (sections > 0) {
    if ((sections & kBase) && PyrixSave() < 0) return -1;
    if ((sections & kWrist) && GyratoSave() < 0) return -1;
    if ((sections & kGripper) && PincherSave() < 0) return -1;
  }
  for (int k = 0; k < 8; ++k)
    if (SaveUShortBE(static_cast<unsigned short>(2 * k), GetParam(34 + k)) < 0) return -1;
  // Takes the stored parameter 0, which Load sets from the device type.
  if (SaveUChar(64, GetParam(0)) < 0) return -1;
  return tklMemory::Save() < 0 ? -1 : 0;
}
