/*
 * Runs the 8-bit controller memory object against an in-RAM transport that records transfers and
 * can fail at a chosen address. A Device configures a TKL for one type; tests then change
 * parameters, call Save() or Load(), and compare the bytes in RAM, the transfer list, the memory
 * object's values and the device's values. Those last two are separate stores: a successful load
 * fills the first and pushes into the second. The slot of an id sits at 100 + 4 * id, and its
 * bytes are big-endian.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/memory/tklMemoryC8051.h"
#include "support/MemoryCom.h"

namespace {

// A device of a type on the 8-bit layout, its mechanisms from the type
// table, its transport an in-RAM controller memory.
struct Device {
  // Declared before com, so it is already constructed when com is initialised from its address.
  TKL tkl;
  // The same pointer is given to the TKL as its transport; it is kept here so tests can reach Mem,
  // Transfers and FailAddress.
  MemoryCom *com;
  explicit Device(int type) : com(new MemoryCom(&tkl)) {
    TKL::ITKL &d = *tklAccess::Impl(&tkl);
    d.Com = com;
    com->IsOpen = true;
    EXPECT_TRUE(d.NewMemory(2));
    EXPECT_EQ(d.SetDefaultConfig(type), 0);
    // Drops whatever the configuration transferred, so later counts cover just the load or save
    // under test.
    com->Transfers.clear();
  }
  tklMemoryC8051 &Memory() { return *static_cast<tklMemoryC8051 *>(tklAccess::Impl(&tkl)->Memory); }
  // Addresses of the slot transfers (ids 120 and up sit at 580 and up).
  std::vector<int> SlotIds(bool writes) const {
    std::vector<int> ids;
    for (const auto &t : com->Transfers)
      if (t.write == writes && t.address >= 580) ids.push_back((t.address - 100) / 4);
    return ids;
  }
  // Writes the low n bytes of v, highest first: -500 over four bytes becomes FF FF FE 0C.
  void PutBE(int address, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) com->Mem[address + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  }
};

std::vector<int> Ids(const std::vector<tklMemoryC8051::Slot> &slots) {
  std::vector<int> ids;
  for (const auto &s : slots) ids.push_back(s.id);
  return ids;
}

}  // namespace

// Works with no TKL behind it. Id 100 answers 272 although the parameter count is 0, so that value
// is not counted as a stored one.
TEST(C8051, FreshObject) {
  tklMemoryC8051 m(nullptr);
  EXPECT_EQ(m.GetModel(), 2);
  EXPECT_EQ(m.GetMemorySize(), 8104);
  EXPECT_EQ(m.GetParam(100), 272.0);
  EXPECT_EQ(m.GetParamCount(), 0);
}

TEST(C8051, LoadVisitsTheSectionsOfTheTypeInOrderAndSetsTheMasks) {
  // The slot sums are arm, wrist and gripper: 48 + 8 + 22 for type 35 with a passive wrist, 48 +
  // 48 + 27 = 123 for type 104 with an active one. The second mask differs accordingly: 71 is 64 +
  // 7, without bits 3 to 5 that 127 has. Type 81 has no slots but still gets its masks.
  struct {
    int type;
    size_t slots;
    double masks[4];
  } rows[] = {{35, 48 + 8 + 22, {127, 71, 7, 7}},
              {104, 123, {127, 127, 7, 0}},
              {33, 48, {7, 7, 7, 7}},
              {34, 48 + 8, {63, 7, 7, 7}},
              {81, 0, {255, 255, 0, 0}}};
  for (const auto &row : rows) {
    Device d(row.type);
    ASSERT_EQ(d.Memory().Load(), 0) << row.type;
    // Tests the pointer first because a type may come without a wrist object.
    const bool active = tklAccess::Impl(&d.tkl)->Wrist && tklAccess::Impl(&d.tkl)->Wrist->Active;
    std::vector<int> expected;
    // A bit set: 1 adds the arm slots, 2 the wrist's and 4 the gripper's. They are appended in
    // that order because the load must read them in it.
    const int sections = tklMemoryC8051::Sections(row.type);
    if (sections & 1) expected = Ids(tklMemoryC8051::PyrixSlots());
    if (sections & 2) for (int id : Ids(tklMemoryC8051::GyratoSlots(active))) expected.push_back(id);
    if (sections & 4) for (int id : Ids(tklMemoryC8051::PincherSlots(active))) expected.push_back(id);
    EXPECT_EQ(expected.size(), row.slots) << row.type;
    EXPECT_EQ(d.SlotIds(false), expected) << row.type;
    EXPECT_EQ(d.Memory().GetParam(1), row.masks[0]) << row.type;
    EXPECT_EQ(d.Memory().GetParam(3), row.masks[1]) << row.type;
    EXPECT_EQ(d.Memory().GetParam(5), row.masks[2]) << row.type;
    EXPECT_EQ(d.Memory().GetParam(6), row.masks[3]) << row.type;
    EXPECT_EQ(d.Memory().GetParam(0), row.type);
    EXPECT_EQ(d.Memory().GetParam(74), 2048.0);
    EXPECT_EQ(d.Memory().GetParam(75), 2047.0);
    EXPECT_EQ(d.com->Writes(), 0) << "a load writes nothing";
  }
}

TEST(C8051, ActiveWristSlotOrder) {
  // The lists are not ascending: 313 and 312 come before 309, and 403 before 401. Sorting them
  // would change the transfer order that loads and saves follow.
  auto ids = Ids(tklMemoryC8051::GyratoSlots(true));
  std::vector<int> head(ids.begin(), ids.begin() + 12);
  EXPECT_EQ(head, (std::vector<int>{300, 301, 303, 304, 305, 306, 307, 308, 313, 312, 309, 310}));
  EXPECT_EQ(ids.size(), 48u);
  auto grip = Ids(tklMemoryC8051::PincherSlots(false));
  std::vector<int> ghead(grip.begin(), grip.begin() + 7);
  EXPECT_EQ(ghead, (std::vector<int>{400, 403, 402, 418, 419, 401, 404}));
  EXPECT_EQ(Ids(tklMemoryC8051::PincherSlots(true)).size(), 27u);
}

TEST(C8051, SlotEncodings) {
  struct {
    int id;  // 120 u16, 130 single, 162 int32
    double value;
    std::vector<uint8_t> bytes;
    // A u16 slot wraps and loses the sign, so -2 is stored as FFFE and loads as 65534. Fractions
    // are cut toward zero, 4095.9 to 4095 and 2.9 to 2. The int32 slot keeps the sign and
    // saturates, so 1e12 becomes 2147483647. A single keeps float precision only.
    double loaded;
  } rows[] = {
      {120, -2.0, {0xFF, 0xFE}, 65534.0},
      {120, 4095.9, {0x0F, 0xFF}, 4095.0},
      {130, 0.1, {0x3D, 0xCC, 0xCC, 0xCD}, static_cast<double>(0.1f)},
      {162, -1.0, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
      {162, 2.9, {0x00, 0x00, 0x00, 0x02}, 2.0},
      {162, -1600.0, {0xFF, 0xFF, 0xF9, 0xC0}, -1600.0},
      {162, 1e12, {0x7F, 0xFF, 0xFF, 0xFF}, 2147483647.0},
  };
  for (const auto &row : rows) {
    Device d(33);
    const int address = 100 + 4 * row.id;
    d.com->Mem[address + 2] = 0xAB;  // a u16 slot leaves its last two bytes alone
    d.com->Mem[address + 3] = 0xCD;
    // Straight into the memory object: the mechanisms would refuse some of
    // these values. A deprecated limit is saved from the id that replaced it.
    const int fixed = tklMemoryAliasOf(row.id);
    // Id 162 has a replacement, so the value is set there and read back there after the load,
    // while the bytes are still checked at the slot of 162.
    d.Memory().SetParam(fixed >= 0 ? fixed : row.id, row.value);
    ASSERT_EQ(d.Memory().Save(), 0);
    std::vector<uint8_t> got(d.com->Mem.begin() + address, d.com->Mem.begin() + address + row.bytes.size());
    EXPECT_EQ(got, row.bytes) << row.id << " " << row.value;
    if (row.bytes.size() == 2) {
      EXPECT_EQ(d.com->Mem[address + 2], 0xAB);
    }
    ASSERT_EQ(d.Memory().Load(), 0);
    EXPECT_EQ(d.Memory().GetParam(fixed >= 0 ? fixed : row.id), row.loaded) << row.id << " " << row.value;
  }
}

// The device's calibration must never be replaced by 0 because one slot
// could not be read.
TEST(C8051, AFailedSlotReadFailsTheLoadAndKeepsTheCalibration) {
  Device d(104);
  ASSERT_EQ(d.tkl.SetParam(130, 1.25), 0);
  ASSERT_EQ(d.Memory().Save(), 0);
  ASSERT_EQ(d.tkl.SetParam(130, 3.5), 0);
  // One slot from each section plus a preset. By the time 330 or 426 fails, 1.25 has already been
  // read for id 130, so the load must hold values back until every read has succeeded.
  for (int address : {100 + 4 * 130, 100 + 4 * 330, 100 + 4 * 426, 6 /* a preset */}) {
    d.com->FailAddress = address;
    EXPECT_EQ(d.Memory().Load(), -1) << address;
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    EXPECT_EQ(d.tkl.GetParam(130), 3.5) << "nothing pushed into the device";
  }
  d.com->FailAddress = -1;
  EXPECT_EQ(d.Memory().Load(), 0);
  EXPECT_EQ(d.tkl.GetParam(130), 1.25);
}

TEST(C8051, ASaveReportsAFailedWrite) {
  for (int address : {100 + 4 * 121, 100 + 4 * 420, 2, 64, 105}) {
    // A new device per address: a repeated save skips unchanged presets and the type byte, and
    // would then never touch the failing address.
    Device d(104);
    d.com->FailAddress = address;
    EXPECT_EQ(d.Memory().Save(), -1) << address;
  }
  Device d(104);
  EXPECT_EQ(d.Memory().Save(), 0);
}

// After a default configuration (which does not record the deprecated
// limits) or a model change, the int32 slots must still receive the real
// encoder limits.
TEST(C8051, SaveWritesTheEncoderLimitsItDidNotLoad) {
  Device d(104);
  ASSERT_EQ(d.tkl.SetParam(42, -1234.0), 0);
  ASSERT_EQ(d.tkl.SetParam(56, 4321.0), 0);
  ASSERT_EQ(d.Memory().Save(), 0);
  auto be32 = [&](int id) {
    const int a = 100 + 4 * id;
    return static_cast<int32_t>((d.com->Mem[a] << 24) | (d.com->Mem[a + 1] << 16) | (d.com->Mem[a + 2] << 8) |
                                d.com->Mem[a + 3]);
  };
  // Slot 162 carries id 42, slot 419 carries id 56 and slot 164 carries id 43. The first two were
  // set above; the third is still at its default.
  EXPECT_EQ(be32(162), -1234);
  EXPECT_EQ(be32(419), 4321);
  EXPECT_EQ(be32(164), static_cast<int32_t>(d.tkl.GetParam(43)));
  // Without this the check of slot 164 could pass on zeroed memory.
  ASSERT_NE(d.tkl.GetParam(43), 0.0) << "the type has a real default limit";
  // A slot id the memory object does not hold takes the device's value.
  const double v = d.tkl.GetParam(131);
  d.Memory().Purge();
  ASSERT_EQ(d.Memory().Save(), 0);
  float f;
  uint32_t w = (d.com->Mem[100 + 4 * 131] << 24) | (d.com->Mem[101 + 4 * 131] << 16) |
               (d.com->Mem[102 + 4 * 131] << 8) | d.com->Mem[103 + 4 * 131];
  // Copies the bit pattern into a float; the slot holds a single, so the device's double is
  // narrowed before comparing.
  std::memcpy(&f, &w, 4);
  EXPECT_EQ(f, static_cast<float>(v));
}

TEST(C8051, SecondSaveRewritesSlotsButSkipsUnchangedPresetsAndType) {
  Device d(104);
  ASSERT_EQ(d.Memory().Save(), 0);
  const auto firstSlots = d.SlotIds(true).size();
  EXPECT_EQ(firstSlots, 123u);
  d.com->Transfers.clear();
  ASSERT_EQ(d.Memory().Save(), 0);
  EXPECT_EQ(d.SlotIds(true).size(), 123u);
  // Equal to the slot count, which leaves no room for any other write.
  EXPECT_EQ(d.com->Writes(), 123) << "presets, type byte and header unchanged";
  EXPECT_EQ(d.com->Mem[64], 104);
}

TEST(C8051, LoadCopiesTheDeprecatedLimitsIntoTheFixedIds) {
  Device d(104);
  // The values go straight into controller memory under the old ids 162, 419 and 306, and must
  // appear under 42, 56 and 54.
  d.PutBE(100 + 4 * 162, static_cast<uint32_t>(-500), 4);
  d.PutBE(100 + 4 * 419, 777, 4);
  d.PutBE(100 + 4 * 306, 4242, 4);
  ASSERT_EQ(d.Memory().Load(), 0);
  EXPECT_EQ(d.Memory().GetParam(42), -500.0);
  EXPECT_EQ(d.Memory().GetParam(56), 777.0);
  EXPECT_EQ(d.Memory().GetParam(54), 4242.0);
  EXPECT_EQ(d.tkl.GetParam(42), -500.0) << "pushed into the device";
}

TEST(C8051, WithoutTransportEveryTransferFailsWithError5) {
  // A null TKL means there is no transport to find; single transfers and the whole load return -1
  // instead of dereferencing it.
  tklMemoryC8051 m(nullptr);
  EXPECT_EQ(m.LoadShort(120), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(m.SaveFloat(130), -1);
  EXPECT_EQ(m.Load(), -1);
}
