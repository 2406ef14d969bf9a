/*
 * Tests what the memory classes share: the parameter map and its names, the conversion between
 * doubles and device cells, the mirror that saves needless writes, the header block, and model
 * detection. tklMemoryNoMem often stands for the common base because its own Load and Save
 * transfer nothing, while tklMemoryDynMM is used where header or synchronization state matters.
 * Tests on a Device check stored bytes and logged transfers, and those built on nullptr work
 * without a transport.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "haptic/memory/tklMemoryNoMem.h"
#include "support/MemoryCom.h"

namespace {

// A device object whose transport is a MemoryCom, with a memory object of
// its own built by the test.
struct Device {
  TKL tkl;
  MemoryCom *com;
  // MemoryCom receives the address of tkl, which is constructed first because it is declared
  // first.
  Device() : com(new MemoryCom(&tkl)) { tklAccess::Impl(&tkl)->Com = com; }
};

}  // namespace

TEST(Memory, ParameterMaps) {
  tklMemoryNoMem m(nullptr);
  EXPECT_EQ(m.GetParam(120), 0.0);
  EXPECT_EQ(m.HasParam(120), 0) << "a read never creates an entry";
  // HasParam tells three cases apart: 0 for no entry, 1 for an entry added by SetParam, 2 for an
  // id that belongs to the fixed set.
  EXPECT_EQ(m.HasParam(500), 2);
  EXPECT_EQ(m.HasParam(0), 2);
  EXPECT_EQ(m.HasParam(108), 2);
  EXPECT_EQ(m.HasParam(99), 0);
  m.SetParam(120, 1.5);
  EXPECT_EQ(m.HasParam(120), 1);
  EXPECT_EQ(m.GetParam(120), 1.5);
  // Ids are taken as 16 bits, so 65636 addresses id 100.
  m.SetParam(100 + 65536, 7.0);
  EXPECT_EQ(m.GetParam(100), 7.0);

  m.SetParam(500, 3.0);
  // Purge drops the added entries; fixed ids stay and keep their changed values.
  m.Purge();
  EXPECT_EQ(m.HasParam(120), 0);
  EXPECT_EQ(m.GetParam(500), 3.0);
}

TEST(Memory, Names) {
  tklMemoryDynMM m(nullptr);
  struct {
    int id;
    // Numbered names are checked at the ends of their runs, where an offset error would show, and
    // 96, 499 and 516 lie just outside the named ranges.
    const char *name;
  } cases[] = {{0, "TKL_EEPROM_DEVICETYPE"},       {17, "TKL_EEPROM_REGSLEEPCOUNT"},
               {18, "TKL_EEPROM_DACGAIN0"},         {25, "TKL_EEPROM_DACGAIN7"},
               {34, "TKL_EEPROM_ENCPRST0"},         {57, "TKL_EEPROM_ENCMAX7"},
               {73, "TKL_EEPROM_REGSTEP7"},         {74, "TKL_EEPROM_MOTZEROVAL"},
               {75, "TKL_EEPROM_MOTVALMAX"},        {91, "TKL_EEPROM_MOTCALIB7"},
               {92, "TKL_EEPROM_DEVICEREV"},        {93, "TKL_EEPROM_LOCKMASK"},
               {95, "TKL_EEPROM_INPUTSIGNMASK1"},   {100, "TKL_EEPROM_VERSION"},
               {104, "TKL_EEPROM_SERIAL_NUMBER"},   {108, "TKL_EEPROM_HANDSENSOR_VERSION"},
               {500, "TKL_EEPROM_CNTRLLR_TRQRED0"}, {508, "TKL_EEPROM_CNTRLLR_ENCLOCK0"},
               {515, "TKL_EEPROM_CNTRLLR_ENCLOCK7"}, {96, "undefined"},
               {499, "undefined"},                  {516, "undefined"}};
  for (auto &c : cases) EXPECT_EQ(m.GetParamName(c.id), c.name) << c.id;
  // Comparing addresses shows that GetParamName returns a reference to one common string for
  // unnamed ids, not a text per id.
  EXPECT_EQ(&m.GetParamName(96), &m.GetParamName(1000)) << "one shared text";
}

TEST(Memory, SynchronizationFollowsChanges) {
  Device d;
  tklMemoryDynMM m(&d.tkl);
  EXPECT_FALSE(m.IsSynchronized(120));
  EXPECT_TRUE(m.IsSynchronized(74)) << "a constant of the layout";
  ASSERT_EQ(m.Save(), 0);
  // A successful save marks the value as equal to the device; a later SetParam removes the mark if
  // the value differs.
  EXPECT_TRUE(m.IsSynchronized(500));
  m.SetParam(500, 0.0);
  EXPECT_TRUE(m.IsSynchronized(500)) << "an equal value changes nothing";
  m.SetParam(500, 1.0);
  EXPECT_FALSE(m.IsSynchronized(500));
  ASSERT_EQ(m.Save(), 0);
  m.SetParam(500, std::nan(""));
  EXPECT_FALSE(m.IsSynchronized(500)) << "NaN never compares equal";
}

TEST(Memory, AccessorEncodings) {
  // Integers keep their low bytes: 70000 - 65536 = 4464 = 0x1170, stored as 70 11. Cells are
  // little-endian except for the BE accessor, where 4097 = 0x1001 is stored as 10 01. Fractions
  // are cut towards zero, so -2.9 becomes -2, or FE FF FF FF. NaN gives 0.
  struct {
    const char *what;
    int (*save)(tklMemory &, unsigned short);
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"ushort 70000", [](tklMemory &m, unsigned short a) { return m.SaveUShort(a, 70000.0); }, {0x70, 0x11}},
      {"uchar 300", [](tklMemory &m, unsigned short a) { return m.SaveUChar(a, 300.0); }, {44}},
      {"char -1", [](tklMemory &m, unsigned short a) { return m.SaveChar(a, -1.0); }, {0xFF}},
      {"ushort BE 4097", [](tklMemory &m, unsigned short a) { return m.SaveUShortBE(a, 4097.0); }, {0x10, 0x01}},
      {"uint -100", [](tklMemory &m, unsigned short a) { return m.SaveUInt(a, -100.0); }, {0x9C, 0xFF, 0xFF, 0xFF}},
      {"uint 2.9 truncates", [](tklMemory &m, unsigned short a) { return m.SaveUInt(a, 2.9); }, {2, 0, 0, 0}},
      {"uint -2.9 truncates", [](tklMemory &m, unsigned short a) { return m.SaveUInt(a, -2.9); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"ushort NaN", [](tklMemory &m, unsigned short a) { return m.SaveUShort(a, std::nan("")); }, {0, 0}},
      {"uint +inf", [](tklMemory &m, unsigned short a) { return m.SaveUInt(a, HUGE_VAL); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uchar -1e300", [](tklMemory &m, unsigned short a) { return m.SaveUChar(a, -1e300); }, {0}},
      {"double 1.5", [](tklMemory &m, unsigned short a) { return m.SaveDouble(a, 1.5); },
       {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
  };
  for (auto &c : cases) {
    Device d;
    tklMemoryNoMem m(&d.tkl);
    // 0xAA differs from each expected byte, so a skipped write shows up, and the byte behind the
    // cell reveals a write that is too wide.
    std::fill(d.com->Mem.begin(), d.com->Mem.end(), 0xAA);
    ASSERT_EQ(c.save(m, 1000), 0) << c.what;
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(d.com->Mem[1000 + i], c.bytes[i]) << c.what << " byte " << i;
    EXPECT_EQ(d.com->Mem[1000 + c.bytes.size()], 0xAA) << c.what << " wrote too far";
  }
}

TEST(Memory, LoadsDecodeAndFailSafely) {
  Device d;
  tklMemoryNoMem m(&d.tkl);
  d.com->Mem[10] = 0xFF;
  double v = 5.0;
  ASSERT_EQ(m.LoadChar(10, v), 0);
  EXPECT_EQ(v, -1.0);
  ASSERT_EQ(m.LoadUChar(10, v), 0);
  EXPECT_EQ(v, 255.0);
  // The same four bytes read as 4294967296 - 100 unsigned and as -100 signed.
  d.com->PutUInt(20, 0xFFFFFF9Cu);
  ASSERT_EQ(m.LoadUInt(20, v), 0);
  EXPECT_EQ(v, 4294967196.0);
  ASSERT_EQ(m.LoadInt(20, v), 0);
  EXPECT_EQ(v, -100.0);

  // Failure treats the output in two ways: the one-byte loads set it to 0.0, while the double and
  // big-endian loads leave the caller's value in place.
  d.com->FailReads = true;
  v = 5.0;
  EXPECT_EQ(m.LoadUChar(10, v), -1);
  EXPECT_EQ(v, 0.0);
  v = 5.0;
  EXPECT_EQ(m.LoadChar(10, v), -1);
  EXPECT_EQ(v, 0.0);
  v = 5.0;
  EXPECT_EQ(m.LoadDouble(10, v), -1);
  EXPECT_EQ(v, 5.0) << "the double load leaves its output alone";
  EXPECT_EQ(m.LoadUShortBE(10, v), -1);
  EXPECT_EQ(v, 5.0);
}

TEST(Memory, SpansPastTheAddressSpaceAreRefused) {
  Device d;
  tklMemoryNoMem m(&d.tkl);
  double v = 0;
  // 65532 + 8 passes the end at 65536. The check comes before the transport is used, so the
  // transfer log stays empty.
  EXPECT_EQ(m.LoadDouble(65532, v), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  EXPECT_EQ(m.SaveUInt(65534, 1u), -1);
  EXPECT_EQ(m.SaveUShort(65535, 1.0), -1);
  EXPECT_TRUE(d.com->Transfers.empty());
  // The last single byte still fits, since 65535 + 1 = 65536.
  EXPECT_EQ(m.SaveUChar(65535, 1.0), 0);
}

TEST(Memory, NoTransportIsNoDevice) {
  tklMemoryNoMem m(nullptr);
  double v;
  EXPECT_EQ(m.LoadUInt(0, v), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(m.SaveUShort(0, 1.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST(Memory, MirrorSkipsUnchangedBytes) {
  Device d;
  tklMemoryNoMem m(&d.tkl);
  // The first save records the bytes in the mirror, so the second finds them equal and sends
  // nothing. ResetDeviceMirror forgets them and the next save writes again.
  ASSERT_EQ(m.SaveUShort(200, 1234.0), 0);
  ASSERT_EQ(m.SaveUShort(200, 1234.0), 0);
  EXPECT_EQ(d.com->Writes(), 1);
  m.ResetDeviceMirror();
  ASSERT_EQ(m.SaveUShort(200, 1234.0), 0);
  EXPECT_EQ(d.com->Writes(), 2);

  // A failed write leaves the mirror as it was: the retry really writes.
  d.com->FailAddress = 300;
  // Had the mirror taken the 7 despite the error, the retry would skip the write and the device
  // would keep its old byte.
  EXPECT_EQ(m.SaveUShort(300, 7.0), -1);
  d.com->FailAddress = -1;
  d.com->Mem[300] = 0;
  ASSERT_EQ(m.SaveUShort(300, 7.0), 0);
  EXPECT_EQ(d.com->Mem[300], 7);

  // A load makes the bytes known: saving what was read transfers nothing.
  d.com->PutUShort(400, 99);
  double v;
  ASSERT_EQ(m.LoadUShort(400, v), 0);
  int before = d.com->Writes();
  ASSERT_EQ(m.SaveUShort(400, 99.0), 0);
  EXPECT_EQ(d.com->Writes(), before);

  // A mirrored NaN double is written again every time.
  ASSERT_EQ(m.SaveDouble(500, std::nan("")), 0);
  ASSERT_EQ(m.SaveDouble(500, std::nan("")), 0);
  EXPECT_EQ(d.com->Writes(), before + 2);
}

TEST(Memory, HeaderRoundTrip) {
  struct {
    double tkc;
    uint8_t low, high;
  } cases[] = {{258, 0x02, 0x01}, {5, 0x05, 0x00}};
  // The value of id 101 is split: the low byte is at 102 and the high byte at 113, so 258 = 0x0102
  // is stored as 02 and 01. Bytes 100 and 101 hold the value of id 100, 4097, high byte first.
  for (auto &c : cases) {
    Device d;
    tklMemoryDynMM m(&d.tkl);
    m.SetParam(101, c.tkc);
    m.SetParam(104, 54321);
    m.SetParam(108, 6);
    // The qualified call runs the base version, which handles the header without the rest of the
    // DynMM layout.
    ASSERT_EQ(m.tklMemory::Save(), 0);
    EXPECT_EQ(d.com->Mem[102], c.low);
    EXPECT_EQ(d.com->Mem[113], c.high);
    EXPECT_EQ(d.com->Mem[100], 0x10);
    EXPECT_EQ(d.com->Mem[101], 0x01);
    tklMemoryDynMM back(&d.tkl);
    ASSERT_EQ(back.tklMemory::Load(), 0);
    EXPECT_EQ(back.GetParam(101), c.tkc);
    EXPECT_EQ(back.GetParam(104), 54321.0);
    EXPECT_EQ(back.GetParam(108), 6.0);
    EXPECT_TRUE(back.IsSynchronized(104));
  }
  Device d;
  tklMemoryDynMM m(&d.tkl);
  // With 0xFF as the high byte the result is 7, not 0xFF07 = 65287. Blank or older contents of
  // byte 113 would otherwise distort the value.
  d.com->Mem[102] = 0x07;
  d.com->Mem[113] = 0xFF;
  ASSERT_EQ(m.tklMemory::Load(), 0);
  EXPECT_EQ(m.GetParam(101), 7.0) << "0xFF marks an absent high byte";
}

TEST(Memory, HeaderLoadStopsAtTheFirstFailedRead) {
  for (int k = 0; k < 12; ++k) {
    Device d;
    tklMemoryDynMM m(&d.tkl);
    d.com->FailTransferAt = k;
    EXPECT_EQ(m.tklMemory::Load(), -1) << k;
    // Failing transfer k must leave k + 1 log entries, the failed one included; more would mean
    // the load went on after the error.
    EXPECT_EQ(static_cast<int>(d.com->Transfers.size()), k + 1);
  }
}

TEST(Memory, ModelDetection) {
  // The two bytes at 100 and 101 decide: 01 10 gives model 2, and 10 01, the order a DynMM header
  // save writes, gives model 3. Other contents or a failed read fall back to 1.
  struct {
    uint8_t b0, b1;
    bool fail;
    int model;
  } cases[] = {{0x01, 0x10, false, 2}, {0x10, 0x01, false, 3}, {0x00, 0x00, false, 1},
               {0x10, 0x01, true, 1},  {0xFF, 0xFF, false, 1}};
  for (auto &c : cases) {
    MemoryCom com;
    com.Mem[100] = c.b0;
    com.Mem[101] = c.b1;
    com.FailReads = c.fail;
    EXPECT_EQ(tklMemory::GetModel(&com), c.model) << int(c.b0) << " " << int(c.b1);
  }
  MemoryCom sim;
  // A simulator, a device of type 60 and a null transport are decided without reading memory.
  sim.Simulator = true;
  EXPECT_EQ(tklMemory::GetModel(&sim), 3);
  EXPECT_TRUE(sim.Transfers.empty());
  MemoryCom consumer;
  consumer.SysType = 60;
  EXPECT_EQ(tklMemory::GetModel(&consumer), 0);
  EXPECT_TRUE(consumer.Transfers.empty());
  EXPECT_EQ(tklMemory::GetModel(nullptr), 0);
}

TEST(Memory, HandSensorMaps) {
  // The maps are process-wide; a memory object is built before they are read.
  tklMemoryNoMem m(nullptr);
  EXPECT_STREQ(QXHandSensorVersionMap.at(0), "none");
  EXPECT_STREQ(QXHandSensorVersionMap.at(5), "1.1.0");
  EXPECT_STREQ(QXHandSensorFullVersionMap.at(5), "1.1.0+gdf6446b");
  EXPECT_STREQ(QXHandSensorFullVersionMap.at(6), "1.2.0+g43c46e2");
  EXPECT_STREQ(QXHandSensorVersionMap.at(255), "undefined");
  // The lookups above use at(), which does not insert, so the sizes count real entries.
  EXPECT_EQ(QXHandSensorVersionMap.size(), 8u);
  EXPECT_EQ(QXHandSensorFullVersionMap.size(), 8u);
}

TEST(MemoryNoMem, NeverTransfers) {
  Device d;
  tklMemoryNoMem m(&d.tkl);
  EXPECT_EQ(m.Load(), 0);
  EXPECT_EQ(m.Save(), 0);
  EXPECT_TRUE(d.com->Transfers.empty());
  // With no device memory behind it, the object reports even an id it does not hold as
  // synchronized.
  EXPECT_TRUE(m.IsSynchronized(12345));
  EXPECT_EQ(m.GetModel(), 0);
  EXPECT_EQ(m.GetParamCount(), 0);
  EXPECT_EQ(m.GetMemorySize(), 0);
  // A DynMM object starts with 4097 here, while this class has no version to report.
  EXPECT_EQ(m.GetParam(100), 0.0);
  double a[4] = {1, 2, 3, 4};
  // Returns a count of 0 and leaves the caller's array alone.
  EXPECT_EQ(m.GetAllParams(a, 0), 0);
  EXPECT_EQ(a[0], 1.0);
}
