/*
 * Transfers a controller memory made of a fixed block of typed cells and a variable area of (id,
 * double) records. One table of ids, addresses and cell types drives both Load and Save, so the
 * two agree on the layout; the records come from and go to the dynamic map. Load checks the area's
 * length, format and count before it reads a record, and pushes the parameters at the end. Save
 * writes the cells, the records, the words describing the area and the common header, then has the
 * controller store a new checksum. Parameters are marked synchronized one by one as their
 * transfers succeed.
 */
#include "haptic/memory/tklMemoryDynMM.h"

#include "haptic/core/tklError.h"
#include "haptic/transports/tklCom.h"

namespace {

enum Cell { U8, S8, U16, U32, S32 };

struct Field {
  unsigned short id;
  unsigned short address;
  Cell cell;
};

// The fixed block in load and save order. Encoder presets and limits are
// signed counts (type 60 uses -1600), so they load back with their sign.
struct FixedBlock {
  // Exactly filled: ids 0 to 95 without 74 and 75, which have no cell. Add does not check the
  // bound, so a further cell needs a larger array.
  Field fields[94];
  int count = 0;
  void Add(int id, int address, Cell cell) {
    fields[count++] = {static_cast<unsigned short>(id), static_cast<unsigned short>(address), cell};
  }
  FixedBlock() {
    Add(0, 0, U32);
    Add(92, 4, U32);
    // Addresses are computed from the first id of each run: id 1 lands at 120 and id 11 at 130.
    for (int k = 1; k <= 11; ++k) Add(k, 119 + k, U8);
    for (int k = 12; k <= 14; ++k) Add(k, 132 + 2 * (k - 12), U16);
    for (int k = 15; k <= 17; ++k) Add(k, 140 + 4 * (k - 15), U32);
    for (int k = 18; k <= 25; ++k) Add(k, 152 + 2 * (k - 18), U16);
    for (int k = 26; k <= 33; ++k) Add(k, 168 + 2 * (k - 26), U16);
    for (int k = 34; k <= 41; ++k) Add(k, 184 + 4 * (k - 34), S32);
    for (int k = 42; k <= 49; ++k) Add(k, 216 + 4 * (k - 42), S32);
    for (int k = 50; k <= 57; ++k) Add(k, 248 + 4 * (k - 50), S32);
    for (int k = 58; k <= 65; ++k) Add(k, 280 + 4 * (k - 58), U32);
    for (int k = 66; k <= 73; ++k) Add(k, 312 + (k - 66), S8);
    for (int k = 76; k <= 83; ++k) Add(k, 320 + 2 * (k - 76), U16);
    for (int k = 84; k <= 91; ++k) Add(k, 336 + 2 * (k - 84), U16);
    for (int k = 93; k <= 95; ++k) Add(k, 352 + (k - 93), U8);
  }
};
const FixedBlock Block;

constexpr unsigned short kAreaLength = 512;
constexpr unsigned short kAreaFormat = 516;
constexpr unsigned short kAreaCount = 518;
// The records start behind the four-byte length at 512 and the two-byte format and count words at
// 516 and 518.
constexpr unsigned short kRecords = 520;
constexpr unsigned kMaxAreaLength = 0xFE00;
constexpr unsigned kChecksumWord = 8190;

}  // namespace

tklMemoryDynMM::tklMemoryDynMM(TKL *owner) : tklMemory(owner) {
  SetParam(100, 4097.0);
  // This layout has no cell for the motor zero and range: constants.
  SetParam(74, 32768.0);
  SetParam(75, 32767.0);
  MarkSynchronized(74);
  MarkSynchronized(75);
}

// 9 header values, 96 memory parameters and 16 values from 500 to 515 make 121; the two bulk
// methods below must keep to this count.
int tklMemoryDynMM::GetParamCount() { return 121; }

// Fills values[index] to values[index + 120], which the caller must provide. The order is 100 to
// 108, 0 to 95, then 500 to 515; SetAllParams expects the same one. A null array transfers nothing
// and returns 0.
int tklMemoryDynMM::GetAllParams(double *values, int index) {
  if (!values) return 0;
  int k = index;
  for (int id = 100; id <= 108; ++id) values[k++] = GetParam(id);
  for (int id = 0; id <= 95; ++id) values[k++] = GetParam(id);
  for (int id = 500; id <= 515; ++id) values[k++] = GetParam(id);
  return 121;
}

int tklMemoryDynMM::SetAllParams(double *values, int index) {
  if (!values) return 0;
  int k = index;
  for (int id = 100; id <= 108; ++id) SetParam(id, values[k++]);
  for (int id = 0; id <= 95; ++id) SetParam(id, values[k++]);
  for (int id = 500; id <= 515; ++id) SetParam(id, values[k++]);
  return 121;
}

// Follows the current number of dynamic entries: none gives 516 + 16 = 532, three give 516 + 48 =
// 564.
int tklMemoryDynMM::GetMemorySize() { return 516 + AreaLength(static_cast<int>(Dynamic().size())); }

// Returns -1 when a transfer fails and -2 when the memory was read but its area is not acceptable.
// Either way, values already loaded stay in place and the final push is not reached.
int tklMemoryDynMM::Load() {
  if (tklMemory::Load() < 0) return -1;

  for (int i = 0; i < Block.count; ++i) {
    const Field &f = Block.fields[i];
    // A reference, so each read below stores straight into the parameter.
    double &slot = Fixed(f.id);
    int r;
    switch (f.cell) {
      case U8: r = LoadUChar(f.address, slot); break;
      case S8: r = LoadChar(f.address, slot); break;
      case U16: r = LoadUShort(f.address, slot); break;
      case U32: r = LoadUInt(f.address, slot); break;
      default: r = LoadInt(f.address, slot); break;
    }
    if (r < 0) return -1;
    MarkSynchronized(f.id);
  }

  // A failed read of the area length is a failed transfer, not blank memory.
  unsigned int length = 0;
  if (LoadUInt(kAreaLength, length) < 0) return -1;
  if (length == 0 || length > kMaxAreaLength) return tklSetError(TKL_CONFIGURATION), -2;
  unsigned short format = 0, count = 0;
  if (LoadUShort(kAreaFormat, format) < 0 || LoadUShort(kAreaCount, count) < 0) return -1;
  if (format != 1) return tklSetError(TKL_CONFIGURATION), -2;
  // Refuse a record count that the area cannot hold, or records that would
  // run into the checksum word, before reading any of them.
  if (10u * count + 4u > length || kRecords + 10u * count > kChecksumWord)
    return tklSetError(TKL_CONFIGURATION), -2;

  for (unsigned k = 0; k < count; ++k) {
    // A record is a two-byte id followed by an eight-byte double, so record 2 starts at 540 and
    // its value at 542.
    unsigned short address = static_cast<unsigned short>(kRecords + 10 * k);
    unsigned short id = 0;
    if (LoadUShort(address, id) < 0) return -1;
    double value = 0.0;
    if (LoadDouble(static_cast<unsigned short>(address + 2), value) < 0) return -1;
    // If an id occurs twice, the later record wins.
    Dynamic()[id] = value;
    MarkSynchronized(id);
  }

  PushParams();
  return 0;
}

int tklMemoryDynMM::Save() {
  int count = static_cast<int>(Dynamic().size());
  // More entries than fit below the checksum word: write nothing at all.
  if (count > MaxRecords) return tklFail(TKL_CONFIGURATION);

  for (int i = 0; i < Block.count; ++i) {
    const Field &f = Block.fields[i];
    double value = Fixed(f.id);
    int r;
    switch (f.cell) {
      case U8: r = SaveUChar(f.address, value); break;
      case S8: r = SaveChar(f.address, value); break;
      case U16: r = SaveUShort(f.address, value); break;
      // U32 and S32 share this writer; the two are told apart only when Load reads them.
      default: r = SaveUInt(f.address, value); break;
    }
    if (r < 0) return -1;
    MarkSynchronized(f.id);
  }

  int length = AreaLength(count);
  int k = 0;
  // Records are packed in map order, with k giving the position, so an id has no fixed address and
  // may move when entries are added.
  for (const auto &entry : Dynamic()) {
    unsigned short address = static_cast<unsigned short>(kRecords + 10 * k);
    if (SaveUShort(address, entry.first) < 0) return -1;
    if (SaveDouble(static_cast<unsigned short>(address + 2), entry.second) < 0) return -1;
    MarkSynchronized(entry.first);
    ++k;
  }

  // Written after the records, so a failure in the loop above leaves the previous length, format
  // and count words untouched.
  if (SaveUInt(kAreaLength, static_cast<unsigned int>(length)) < 0) return -1;
  if (SaveUShort(kAreaFormat, static_cast<unsigned short>(1)) < 0) return -1;
  if (SaveUShort(kAreaCount, static_cast<unsigned short>(count)) < 0) return -1;
  if (SaveUInt(static_cast<unsigned short>(kRecords + length), 0u) < 0) return -1;

  // A header or checksum that did not reach the controller leaves it with a
  // memory it will not accept: report it.
  if (tklMemory::Save() < 0) return -1;
  tklCom *com = Transport();
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  // Must stay the last step: anything written afterwards would not be reflected in the stored
  // checksum.
  if (com->checksum(tklCom::CONTROLLER_MEMORY, tklCom::COMPUTE_STORE, nullptr) < 0) return -1;
  return 0;
}
