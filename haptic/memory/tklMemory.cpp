/*
 * Keeps device parameters as doubles and moves them between the owning device object and the
 * controller's memory. The typed load and save functions turn values into bytes and pass them to
 * ReadBytes and WriteBytes, which talk to the transport and keep the byte mirror current. Update
 * copies values in from the owner and PushParams hands them back. SetParam clears an id's
 * synchronized flag when its value changes, and Load and Save set the flags of the header ids once
 * their transfers succeed.
 */
#include "haptic/memory/tklMemory.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklMechanism.h"
#include "haptic/memory/tklMemoryC8051.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "haptic/memory/tklMemoryNoMem.h"
#include "haptic/transports/tklCom.h"
#include "tkl.h"

// Filled when the first tklMemory object is constructed, not at program start.
std::map<unsigned char, const char *> QXHandSensorVersionMap;
std::map<unsigned char, const char *> QXHandSensorFullVersionMap;

namespace {

// One more than the highest 16-bit address, so an end position equal to it is still valid.
constexpr int kMemorySpan = 65536;

std::string Prefixed(const char *suffix) { return std::string("TKL_EEPROM_") + suffix; }

// Indexed by id - 100, so the order is fixed: entry 0 is id 100 and entry 8 is id 108.
const std::string HeaderParamName[9] = {
    Prefixed("VERSION"),       Prefixed("TKC_VERSION"), Prefixed("TKL_VERSION"),
    Prefixed("TKW_VERSION"),   Prefixed("SERIAL_NUMBER"), Prefixed("TKC_SERIAL"),
    Prefixed("TKL_SERIAL"),    Prefixed("TKW_SERIAL"),  Prefixed("HANDSENSOR_VERSION")};

// Expects an id from 0 to 95. Single names cover 0-17, the blocks of eight most of the rest, and
// the switch the gaps. For example, 45 falls in the block starting at 42 and gives
// TKL_EEPROM_ENCMIN3.
std::string MemoryName(int id) {
  static const char *const single[] = {
      "DEVICETYPE", "ENCMASK",   "ENCROTMASK", "MOTMASK",   "MOTROTMASK",   "VELMASK",
      "ENCPRSTMASK", "WATCHDOGCOUNT", "REGMASK", "REGSHIFTERR", "REGSHIFTVEL", "BTNSHIFT",
      "BTNPEAK",    "BTNRECALL", "BTNSTRESS",  "BTNDEPTH",  "VELTHRESH",    "REGSLEEPCOUNT"};
  struct Block {
    int first;
    const char *stem;
  };
  static const Block blocks[] = {{18, "DACGAIN"}, {26, "DACOFST"}, {34, "ENCPRST"}, {42, "ENCMIN"},
                                 {50, "ENCMAX"},  {58, "REGREST"}, {66, "REGSTEP"}, {76, "MOTREST"},
                                 {84, "MOTCALIB"}};
  if (id <= 17) return Prefixed(single[id]);
  for (const Block &b : blocks)
    if (id >= b.first && id < b.first + 8) return Prefixed(b.stem) + std::to_string(id - b.first);
  switch (id) {
    case 74: return Prefixed("MOTZEROVAL");
    case 75: return Prefixed("MOTVALMAX");
    case 92: return Prefixed("DEVICEREV");
    case 93: return Prefixed("LOCKMASK");
    case 94: return Prefixed("INPUTSIGNMASK0");
    default: return Prefixed("INPUTSIGNMASK1");
  }
}

// Builds the names once at start-up, because GetParamName returns references and needs strings
// that outlive the call.
struct MemoryNames {
  std::string names[96];
  MemoryNames() {
    for (int i = 0; i < 96; ++i) names[i] = MemoryName(i);
  }
};
const MemoryNames MemoryParamName;

// Two groups of eight in one array: entries 0-7 serve ids 500-507, and entries 8-15 serve ids
// 508-515.
struct CntrllrNames {
  std::string names[16];
  CntrllrNames() {
    for (int i = 0; i < 8; ++i) {
      names[i] = Prefixed("CNTRLLR_TRQRED") + std::to_string(i);
      names[8 + i] = Prefixed("CNTRLLR_ENCLOCK") + std::to_string(i);
    }
  }
};
const CntrllrNames CntrllrParamName;

// The maps are process-wide and devices may be opened from several threads:
// fill them once.
void FillHandSensorMaps() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char *const shortText[] = {"none", "unversioned", "unversioned, default high",
                                     "unversioned, default low", "1.0.0", "1.1.0", "1.2.0"};
    for (unsigned char c = 0; c < 7; ++c) {
      QXHandSensorVersionMap[c] = shortText[c];
      QXHandSensorFullVersionMap[c] = shortText[c];
    }
    // Codes 5 and 6 are the two whose full text differs from the short one, so they replace what
    // the loop stored.
    QXHandSensorFullVersionMap[5] = "1.1.0+gdf6446b";
    QXHandSensorFullVersionMap[6] = "1.2.0+g43c46e2";
    // Codes 7 to 254 get no entry, so a lookup has to allow for a missing key.
    QXHandSensorVersionMap[255] = "undefined";
    QXHandSensorFullVersionMap[255] = "undefined";
  });
}

bool IsController(unsigned id) { return id >= 500 && id <= 515; }

}  // namespace

int64_t tklMemoryTruncate(double value) {
  // Tested first because comparisons with NaN are false: it would pass both range checks and reach
  // the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The trailing parentheses zero both arrays. A zero in Valid means the byte is unknown, so the
// first save of an address goes out even if its value is 0.
tklMemory::tklMemory(TKL *owner)
    : Owner(owner), Mirror(new unsigned char[kMemorySpan]()), Valid(new unsigned char[kMemorySpan]()) {
  for (double &v : FixedVal) v = 0.0;
  // Skips 96-99, which lie inside FixedVal but are not parameter ids.
  for (unsigned id = 0; id <= 108; ++id)
    if (IsFixedId(id)) Sync[static_cast<unsigned short>(id)] = false;
  for (unsigned short id = 500; id <= 515; ++id) {
    DynamicMap[id] = 0.0;
    Sync[id] = false;
  }
  FillHandSensorMaps();
}

tklMemory::~tklMemory() = default;

// An id without a flag counts as not synchronized. Ids wrap to 16 bits, so 65636 is looked up as
// 100.
bool tklMemory::IsSynchronized(int id) {
  auto it = Sync.find(static_cast<unsigned short>(id));
  return it != Sync.end() && it->second;
}

int tklMemory::GetParamCount() { return 0; }
int tklMemory::GetAllParams(double *, int) { return 0; }
int tklMemory::SetAllParams(double *, int) { return 0; }
int tklMemory::GetMemorySize() { return 0; }

// ReadFromFile and WriteToFile (the memconfig document) live in
// tklMemoryFile.cpp.

double tklMemory::GetParam(int id) const {
  unsigned u = static_cast<unsigned short>(id);
  if (IsFixedId(u)) return FixedVal[u];
  // Uses find rather than the index operator, which would insert the id and make HasParam report
  // it.
  auto it = DynamicMap.find(static_cast<unsigned short>(u));
  return it == DynamicMap.end() ? 0.0 : it->second;
}

int tklMemory::SetParam(int id, double value) {
  unsigned short u = static_cast<unsigned short>(id);
  double *slot;
  if (IsFixedId(u)) {
    slot = &FixedVal[u];
  } else {
    auto it = DynamicMap.find(u);
    // NaN equals nothing, so the comparison below fails even for a first value of 0 and the flag
    // is cleared. This matters after Purge, which removes values but leaves the flags in place.
    if (it == DynamicMap.end()) it = DynamicMap.emplace(u, std::nan("")).first;
    slot = &it->second;
  }
  // Setting the same value again keeps the synchronized flag. A NaN passes this test each time and
  // so marks the id as changed.
  if (*slot == value) return 0;
  *slot = value;
  Sync[u] = false;
  return 0;
}

// Returns 2 for ids that exist in every object (fixed map and 500-515), 1 for an id added at run
// time and 0 for an unknown one.
int tklMemory::HasParam(int id) const {
  unsigned u = static_cast<unsigned short>(id);
  if (IsFixedId(u) || IsController(u)) return 2;
  return DynamicMap.count(static_cast<unsigned short>(u)) ? 1 : 0;
}

// Ids 96-99 and ids added at run time have no name here and give the undefined name, even where
// HasParam is nonzero.
const std::string &tklMemory::GetParamName(int id) const {
  unsigned u = static_cast<unsigned short>(id);
  if (u <= 95) return MemoryParamName.names[u];
  if (u >= 100 && u <= 108) return HeaderParamName[u - 100];
  if (IsController(u)) return CntrllrParamName.names[u - 500];
  return tklParamNameUndefined;
}

// Update and PushParams pass over these ids, so they are not exchanged with the owner.
bool tklMemory::IsDeprecated(int id) {
  return (id >= 162 && id <= 167) || (id >= 303 && id <= 308) || id == 418 || id == 419;
}

// Drops the ids added at run time but carries the values of 500-515 across the clear. The fixed
// map is not touched.
void tklMemory::Purge() {
  double keep[16];
  for (unsigned short id = 500; id <= 515; ++id) {
    auto it = DynamicMap.find(id);
    keep[id - 500] = it == DynamicMap.end() ? 0.0 : it->second;
  }
  DynamicMap.clear();
  for (unsigned short id = 500; id <= 515; ++id) DynamicMap[id] = keep[id - 500];
}

// Goes through SetParam, so the ids whose value really differs lose their synchronized flag and
// the others keep it.
void tklMemory::Update() {
  if (!Owner) return;
  for (int id = 0; id <= 2000; ++id)
    if (!IsDeprecated(id) && Owner->HasParam(id)) SetParam(id, Owner->GetParam(id));
}

int tklMemory::PushParams() {
  if (!Owner) return 0;
  // Both sides must know the id. Without the check on this object, GetParam would supply 0.0 for
  // an unknown id and overwrite the owner's value.
  for (int id = 0; id <= 2000; ++id)
    if (!IsDeprecated(id) && Owner->HasParam(id) && HasParam(id))
      tklOwnerPushParam(Owner, id, GetParam(id));
  return 0;
}

// Makes the next save of each address go to the controller. Parameter values and flags stay as
// they are.
void tklMemory::ResetDeviceMirror() {
  std::memset(Mirror.get(), 0, kMemorySpan);
  std::memset(Valid.get(), 0, kMemorySpan);
}

int tklMemory::GetModel(tklCom *com) {
  if (!com) return 0;
  // Settled before the memory is read: a simulator is given the dynamic map whatever its bytes
  // hold.
  if (com->IsSimulator()) return 3;
  if (com->GetSysType() == 60) return 0;
  unsigned char b[2] = {0, 0};
  // An unreadable memory counts as unrecognised: the bytes stay zero.
  if (com->GetMemAddr(100, b, 2) < 0) {
    b[0] = 0;
    b[1] = 0;
  }
  // The same two bytes that Load reads as parameter 100: 0x0110 selects model 2 and 0x1001 model
  // 3.
  if (b[0] == 0x01 && b[1] == 0x10) return 2;
  if (b[0] == 0x10 && b[1] == 0x01) return 3;
  return 1;
}

// Looked up anew for each transfer, so no pointer to the transport is kept here.
tklCom *tklMemory::Transport() const {
  return Owner ? static_cast<tklCom *>(Owner->GetHandle(4)) : nullptr;
}

int tklMemory::ReadBytes(unsigned short address, unsigned char *bytes, int count) {
  // The sum is an int and does not wrap at 16 bits: 65528 + 8 is accepted, 65530 + 8 is refused.
  // Callers pass at most 8 bytes, the size of the local buffer.
  if (address + count > kMemorySpan) return tklFail(TKL_INVALID_INDEX);
  tklCom *com = Transport();
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  // Some transports answer without writing the buffer: never decode stale
  // stack bytes.
  unsigned char buf[8] = {0};
  if (com->GetMemAddr(address, buf, static_cast<unsigned char>(count)) < 0) return -1;
  // Reached after a successful transfer, so a failed read changes neither the mirror nor the
  // caller's bytes.
  std::memcpy(Mirror.get() + address, buf, count);
  std::memset(Valid.get() + address, 0xFF, count);
  std::memcpy(bytes, buf, count);
  return 0;
}

// Skips the transfer when the whole span is known and equal. One unknown or different byte sends
// the full span, and forceWrite bypasses the comparison.
int tklMemory::WriteBytes(unsigned short address, const unsigned char *bytes, int count, bool forceWrite) {
  if (address + count > kMemorySpan) return tklFail(TKL_INVALID_INDEX);
  bool known = !forceWrite;
  for (int i = 0; known && i < count; ++i)
    known = Valid[address + i] == 0xFF && Mirror[address + i] == bytes[i];
  // Comes before the transport lookup, so a save that changes nothing succeeds even with no device
  // attached.
  if (known) return 0;
  tklCom *com = Transport();
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  unsigned char buf[8];
  std::memcpy(buf, bytes, count);
  if (com->SetMemAddr(address, buf, static_cast<unsigned char>(count)) < 0) return -1;
  // Updated after the controller accepted the bytes. Doing it earlier would make a retry after a
  // failed write look redundant.
  std::memcpy(Mirror.get() + address, bytes, count);
  std::memset(Valid.get() + address, 0xFF, count);
  return 0;
}

namespace {
// Shifts instead of copying memory, so the byte order does not depend on the host: 0x1234 in two
// bytes becomes 34 12.
void PutLE(unsigned char *b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GetLE(const unsigned char *b, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}
}  // namespace

int tklMemory::LoadDouble(unsigned short address, double &value) {
  unsigned char b[8];
  if (ReadBytes(address, b, 8) < 0) return -1;
  uint64_t bits = GetLE(b, 8);
  // Copies the bit pattern rather than converting the number. On failure the value is left alone,
  // unlike in the integer loads into a double.
  std::memcpy(&value, &bits, 8);
  return 0;
}

int tklMemory::SaveDouble(unsigned short address, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  unsigned char b[8];
  PutLE(b, bits, 8);
  // A mirrored NaN is always written again.
  return WriteBytes(address, b, 8, std::isnan(value));
}

int tklMemory::LoadUInt(unsigned short address, unsigned int &value) {
  unsigned char b[4];
  if (ReadBytes(address, b, 4) < 0) return -1;
  value = static_cast<unsigned int>(GetLE(b, 4));
  return 0;
}

int tklMemory::LoadUInt(unsigned short address, double &value) {
  unsigned int v = 0;
  int r = LoadUInt(address, v);
  // A failed read gives 0.0 instead of leaving the old value. The other overloads built this way
  // do the same.
  value = r < 0 ? 0.0 : static_cast<double>(v);
  return r;
}

int tklMemory::LoadInt(unsigned short address, double &value) {
  unsigned int v = 0;
  int r = LoadUInt(address, v);
  // The signed cast is the difference from LoadUInt: bytes FF FF FF FF give -1 here and 4294967295
  // there.
  value = r < 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(v));
  return r;
}

int tklMemory::SaveUInt(unsigned short address, unsigned int value) {
  unsigned char b[4];
  PutLE(b, value, 4);
  return WriteBytes(address, b, 4);
}

int tklMemory::SaveUInt(unsigned short address, double value) {
  // Truncates and then keeps the low 32 bits. A value of -1 is stored as FF FF FF FF, which
  // LoadInt reads back as -1, so negative values need no save function of their own.
  return SaveUInt(address, static_cast<unsigned int>(static_cast<uint64_t>(tklMemoryTruncate(value))));
}

int tklMemory::LoadUShort(unsigned short address, unsigned short &value) {
  unsigned char b[2];
  if (ReadBytes(address, b, 2) < 0) return -1;
  value = static_cast<unsigned short>(GetLE(b, 2));
  return 0;
}

int tklMemory::LoadUShort(unsigned short address, double &value) {
  unsigned short v = 0;
  int r = LoadUShort(address, v);
  value = r < 0 ? 0.0 : static_cast<double>(v);
  return r;
}

int tklMemory::SaveUShort(unsigned short address, unsigned short value) {
  unsigned char b[2];
  PutLE(b, value, 2);
  return WriteBytes(address, b, 2);
}

int tklMemory::SaveUShort(unsigned short address, double value) {
  // Wraps rather than saturates: 65537.9 is stored as 1.
  return SaveUShort(address, static_cast<unsigned short>(static_cast<uint64_t>(tklMemoryTruncate(value))));
}

int tklMemory::LoadUShortBE(unsigned short address, double &value) {
  unsigned char b[2];
  if (ReadBytes(address, b, 2) < 0) return -1;
  // High byte first: 01 10 gives 272. The value is not touched when the read fails.
  value = static_cast<double>((b[0] << 8) | b[1]);
  return 0;
}

int tklMemory::SaveUShortBE(unsigned short address, double value) {
  unsigned v = static_cast<unsigned>(static_cast<uint64_t>(tklMemoryTruncate(value))) & 0xFFFF;
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return WriteBytes(address, b, 2);
}

int tklMemory::LoadUChar(unsigned short address, unsigned char &value) {
  unsigned char b;
  if (ReadBytes(address, &b, 1) < 0) return -1;
  value = b;
  return 0;
}

int tklMemory::LoadUChar(unsigned short address, double &value) {
  unsigned char v = 0;
  int r = LoadUChar(address, v);
  value = r < 0 ? 0.0 : static_cast<double>(v);
  return r;
}

int tklMemory::SaveUChar(unsigned short address, unsigned char value) { return WriteBytes(address, &value, 1); }

int tklMemory::SaveUChar(unsigned short address, double value) {
  // Keeps the low byte, so 261 is stored as 5. Save relies on this for values that are split over
  // two bytes.
  return SaveUChar(address, static_cast<unsigned char>(static_cast<uint64_t>(tklMemoryTruncate(value))));
}

int tklMemory::LoadChar(unsigned short address, char &value) {
  unsigned char b;
  if (ReadBytes(address, &b, 1) < 0) return -1;
  value = static_cast<char>(b);
  return 0;
}

int tklMemory::LoadChar(unsigned short address, double &value) {
  unsigned char b = 0;
  int r = ReadBytes(address, &b, 1);
  // The signed char cast fixes the sign on platforms where plain char is unsigned: FF gives -1.
  value = r < 0 ? 0.0 : static_cast<double>(static_cast<signed char>(b));
  return r;
}

int tklMemory::SaveChar(unsigned short address, char value) {
  unsigned char b = static_cast<unsigned char>(value);
  return WriteBytes(address, &b, 1);
}

int tklMemory::SaveChar(unsigned short address, double value) {
  return SaveChar(address, static_cast<char>(static_cast<unsigned char>(static_cast<uint64_t>(tklMemoryTruncate(value)))));
}

// Common header at bytes 100-116, big-endian.
int tklMemory::Load() {
  // The values come straight from the controller afterwards, so ids added at run time and mirrored
  // bytes from an earlier state are dropped first.
  Purge();
  ResetDeviceMirror();
  if (LoadUShortBE(100, FixedVal[100]) < 0) return -1;
  if (LoadUChar(102, FixedVal[101]) < 0) return -1;
  if (LoadUChar(103, FixedVal[102]) < 0) return -1;
  if (LoadUChar(104, FixedVal[103]) < 0) return -1;
  // Four 16-bit values at addresses 105, 107, 109 and 111 fill ids 104-107.
  for (int k = 0; k < 4; ++k)
    if (LoadUShortBE(static_cast<unsigned short>(105 + 2 * k), FixedVal[104 + k]) < 0) return -1;
  if (LoadUChar(116, FixedVal[108]) < 0) return -1;
  // Ids 101-103 are split: low bytes at 102-104, high bytes at 113-115. The low bytes must already
  // be loaded, since the high part is added to them. Low 5 with high 1 gives 261, while a high
  // byte of FF counts as absent and leaves 5.
  for (int k = 0; k < 3; ++k) {
    unsigned char high;
    if (LoadUChar(static_cast<unsigned short>(113 + k), high) < 0) return -1;
    if (high != 0xFF) FixedVal[101 + k] += 256.0 * high;
  }
  // Set after the last read, so an early return does not mark the header as matching the
  // controller.
  for (unsigned short id = 100; id <= 108; ++id) Sync[id] = true;
  return 0;
}

int tklMemory::Save() {
  if (SaveUShortBE(100, FixedVal[100]) < 0) return -1;
  for (int k = 0; k < 3; ++k)
    if (SaveUChar(static_cast<unsigned short>(102 + k), FixedVal[101 + k]) < 0) return -1;
  for (int k = 0; k < 4; ++k)
    if (SaveUShortBE(static_cast<unsigned short>(105 + 2 * k), FixedVal[104 + k]) < 0) return -1;
  if (SaveUChar(116, FixedVal[108]) < 0) return -1;
  for (int k = 0; k < 3; ++k) {
    // Counterpart of the split in Load: 261 has 5 written to its low address above and 1 to its
    // high address here. A value below 256 writes 0 as the high byte.
    int64_t v = tklMemoryTruncate(FixedVal[101 + k]);
    if (SaveUChar(static_cast<unsigned short>(113 + k), static_cast<unsigned char>((static_cast<uint64_t>(v) >> 8) & 0xFF)) < 0)
      return -1;
  }
  for (unsigned short id = 100; id <= 108; ++id) Sync[id] = true;
  return 0;
}

// The caller owns the new object and can delete it through the base pointer, as the destructor is
// virtual. Model 1, an unrecognised memory, gives null, so the result has to be checked.
tklMemory *tklMemoryCreate(int model, TKL *owner) {
  switch (model) {
    case 0: return new tklMemoryNoMem(owner);
    case 2: return new tklMemoryC8051(owner);
    case 3: return new tklMemoryDynMM(owner);
    default: return nullptr;
  }
}
