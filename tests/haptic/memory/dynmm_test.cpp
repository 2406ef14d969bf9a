/*
 * Checks how tklMemoryDynMM lays parameters out in an 8 KB controller memory and reads them back,
 * over a MemoryCom that holds the bytes, logs transfers and can be told to fail one. Tests save
 * through one memory object and often load through a second, so values have to travel through the
 * device bytes. The layout has an area length at 512, format and record count at 516 and 518,
 * ten-byte records from 520, a zero word behind the area, and a checksum word at 8190.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "support/MemoryCom.h"

namespace {

struct Device {
  TKL tkl;
  MemoryCom *com;
  // tkl is declared before com, so it is already constructed when its address goes to MemoryCom.
  // com then stays as an alias of the transport the device uses, for editing bytes and reading the
  // transfer log.
  Device() : com(new MemoryCom(&tkl)) { tklAccess::Impl(&tkl)->Com = com; }
};

// Sum of the 4096 little-endian words of the 8 KB controller memory.
uint16_t WordSum(const MemoryCom &com) {
  // Wraps at 16 bits. The checksum word at 8190 is part of the sum, and a save chooses it so that
  // the total becomes 0 modulo 65536.
  uint16_t sum = 0;
  for (int a = 0; a < 8192; a += 2) sum = static_cast<uint16_t>(sum + com.Word(a));
  return sum;
}

// A saved layout, ready to be edited into a hostile one.
void SaveFresh(Device &d) {
  tklMemoryDynMM m(&d.tkl);
  ASSERT_EQ(m.Save(), 0);
  // An empty log lets a test look at the transfers of its own load alone.
  d.com->Transfers.clear();
}

}  // namespace

TEST(DynMM, AreaLengths) {
  // A record is a 2-byte id and an 8-byte double, after 4 bytes of format and count, and the total
  // is rounded up to a multiple of 16: 4 + 160 = 164 becomes 176, 4 + 220 = 224 stays, and 4 alone
  // becomes 16.
  EXPECT_EQ(tklMemoryDynMM::AreaLength(16), 176);
  EXPECT_EQ(tklMemoryDynMM::AreaLength(22), 224);
  EXPECT_EQ(tklMemoryDynMM::AreaLength(0), 16);
  tklMemoryDynMM m(nullptr);
  // 516 bytes in front of the area plus 176 for the 16 fixed records, ids 500 to 515, which exist
  // from construction.
  EXPECT_EQ(m.GetMemorySize(), 692);
  EXPECT_EQ(m.GetParam(100), 4097.0);
  EXPECT_EQ(m.GetParam(74), 32768.0);
  EXPECT_EQ(m.GetParam(75), 32767.0);
}

TEST(DynMM, FreshSaveLayout) {
  Device d;
  // The filler makes untouched bytes recognisable, and the checksum must also account for filler
  // bytes the save did not write.
  std::fill(d.com->Mem.begin(), d.com->Mem.begin() + 8192, 0x5A);
  tklMemoryDynMM m(&d.tkl);
  ASSERT_EQ(m.Save(), 0);
  EXPECT_EQ(d.com->UInt(512), 176u);
  EXPECT_EQ(d.com->Word(516), 1);
  EXPECT_EQ(d.com->Word(518), 16);
  EXPECT_EQ(d.com->Word(520), 500);
  // The sixteenth id sits 15 * 10 = 150 bytes behind the first.
  EXPECT_EQ(d.com->Word(520 + 150), 515);
  EXPECT_EQ(d.com->UInt(696), 0u) << "zero word after the area";
  EXPECT_EQ(d.com->Mem[692], 0x5A) << "bytes 516+L .. 519+L are not part of the layout";
  EXPECT_EQ(d.com->Mem[8], 0x5A);
  EXPECT_EQ(WordSum(*d.com), 0) << "checksum refreshed";
}

TEST(DynMM, SaveLoadRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Device d;
    tklMemoryDynMM m(&d.tkl);
    // Values within each cell's range, signed where the cell is signed.
    std::uniform_int_distribution<int> u8(0, 255), s8(-128, 127), u16(0, 65535);
    std::uniform_int_distribution<int> s32(-2000000, 2000000);
    m.SetParam(0, u16(rng));
    m.SetParam(92, u16(rng));
    for (int id = 1; id <= 11; ++id) m.SetParam(id, u8(rng));
    for (int id = 12; id <= 33; ++id) m.SetParam(id, u16(rng));
    for (int id = 34; id <= 57; ++id) m.SetParam(id, s32(rng));
    for (int id = 58; id <= 65; ++id) m.SetParam(id, u16(rng));
    for (int id = 66; id <= 73; ++id) m.SetParam(id, s8(rng));
    for (int id = 76; id <= 91; ++id) m.SetParam(id, u16(rng));
    for (int id = 93; id <= 95; ++id) m.SetParam(id, u8(rng));
    // Values stay at or below 0xFEFF, because a high byte of 0xFF is read back as absent: 0xFF07
    // would return as 7.
    for (int id = 101; id <= 103; ++id) m.SetParam(id, u16(rng) % 0xFF00);
    for (int id = 104; id <= 107; ++id) m.SetParam(id, u16(rng));
    m.SetParam(108, u8(rng));
    int extra = round * 7;
    // Multiples of 1/128 shifted by -100 are exact in a double, so the comparison below can ask
    // for equality.
    for (int k = 0; k < extra; ++k) m.SetParam(120 + k, std::ldexp(double(u16(rng)), -7) - 100.0);
    ASSERT_EQ(m.Save(), 0);
    EXPECT_EQ(WordSum(*d.com), 0);
    EXPECT_EQ(d.com->UInt(512), unsigned(tklMemoryDynMM::AreaLength(16 + extra)));

    tklMemoryDynMM back(&d.tkl);
    ASSERT_EQ(back.Load(), 0);
    // Ids without an entry read as 0.0 and are compared too, so a stray non-zero record would also
    // be noticed.
    for (int id = 0; id <= 2000; ++id) {
      if (id == 74 || id == 75) continue;
      ASSERT_EQ(back.GetParam(id), m.GetParam(id)) << "id " << id << " round " << round;
      if (m.HasParam(id)) {
        EXPECT_TRUE(back.IsSynchronized(id)) << id;
      }
    }
  }
}

TEST(DynMM, CellConversions) {
  Device d;
  tklMemoryDynMM m(&d.tkl);
  m.SetParam(42, -100);
  m.SetParam(66, -3);
  // One byte keeps 300 modulo 256, which is 44, so this value does not survive the round trip.
  m.SetParam(1, 300);
  ASSERT_EQ(m.Save(), 0);
  EXPECT_EQ(d.com->UInt(216), 0xFFFFFF9Cu);
  EXPECT_EQ(d.com->Mem[312], 253);
  EXPECT_EQ(d.com->Mem[120], 44);
  tklMemoryDynMM back(&d.tkl);
  ASSERT_EQ(back.Load(), 0);
  EXPECT_EQ(back.GetParam(42), -100.0) << "encoder limits keep their sign";
  EXPECT_EQ(back.GetParam(66), -3.0);
  EXPECT_EQ(back.GetParam(1), 44.0);
}

TEST(DynMM, SecondSaveOnlyRefreshesTheChecksum) {
  Device d;
  tklMemoryDynMM m(&d.tkl);
  m.SetParam(130, 2.5);
  ASSERT_EQ(m.Save(), 0);
  d.com->Transfers.clear();
  ASSERT_EQ(m.Save(), 0);
  ASSERT_EQ(d.com->Writes(), 1);
  // With unchanged values the mirror suppresses the cell writes; the one write left is the
  // checksum word.
  for (auto &t : d.com->Transfers) {
    if (t.write) {
      EXPECT_EQ(t.address, 8190);
    }
  }

  // After a load, a save transfers only the cells that changed.
  tklMemoryDynMM back(&d.tkl);
  ASSERT_EQ(back.Load(), 0);
  back.SetParam(20, 1234);
  d.com->Transfers.clear();
  ASSERT_EQ(back.Save(), 0);
  // The zero word behind the area is not read by a load, so it is written
  // again; every other cell is known.
  int cells = 0;
  for (auto &t : d.com->Transfers) {
    if (!t.write || t.address == 8190 || t.address == 696) continue;
    // 156 is the cell of id 20, the one value changed after the load.
    EXPECT_EQ(t.address, 156);
    ++cells;
  }
  EXPECT_EQ(cells, 1);
}

TEST(DynMM, LoadRejections) {
  // Records must fit the area and end by 8190. 18 records need 4 + 180 = 184 bytes, more than 176.
  // 767 records end at 520 + 7670 = 8190, just before the checksum, while 768 would end at 8200.
  // Lengths up to 0xFE00 = 65024 pass if the count fits.
  struct {
    const char *what;
    uint32_t length;
    uint16_t format;
    uint16_t count;
    int result;
  } cases[] = {
      {"blank memory", 0, 1, 16, -2},
      {"length above 0xFE00", 65025, 1, 16, -2},
      {"format 2", 176, 2, 16, -2},
      {"records beyond the area", 176, 1, 18, -2},
      {"corrupt count", 65024, 1, 65535, -2},
      {"records reaching the checksum", 65024, 1, 768, -2},
      {"records just below the checksum", 65024, 1, 767, 0},
      {"longest area, no records", 65024, 1, 0, 0},
      {"area longer than needed", 400, 1, 16, 0},
  };
  for (auto &c : cases) {
    Device d;
    SaveFresh(d);
    d.com->PutUInt(512, c.length);
    d.com->PutUShort(516, c.format);
    d.com->PutUShort(518, c.count);
    tklMemoryDynMM m(&d.tkl);
    tklSetError(0);
    EXPECT_EQ(m.Load(), c.result) << c.what;
    if (c.result == -2) {
      EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << c.what;
      // The checks have to come before the first record, since records start at 520.
      for (auto &t : d.com->Transfers) EXPECT_LT(t.address, 520) << c.what << ": a record was read";
    }
  }
}

TEST(DynMM, FailedReadOfTheAreaLengthIsAFailedLoad) {
  Device d;
  SaveFresh(d);
  d.com->FailAddress = 512;
  tklMemoryDynMM m(&d.tkl);
  // A transfer error gives -1, unlike the -2 for contents that were read but rejected.
  EXPECT_EQ(m.Load(), -1);
}

TEST(DynMM, FailedReadsAnywhereFailTheLoad) {
  Device d;
  SaveFresh(d);
  int total;
  {
    // A clean load counts the transfers; the loop below then fails each of them in turn.
    tklMemoryDynMM m(&d.tkl);
    ASSERT_EQ(m.Load(), 0);
    total = static_cast<int>(d.com->Transfers.size());
  }
  for (int k = 0; k < total; ++k) {
    d.com->Transfers.clear();
    d.com->FailTransferAt = k;
    tklMemoryDynMM m(&d.tkl);
    EXPECT_EQ(m.Load(), -1) << k;
  }
}

TEST(DynMM, EveryFailedWriteFailsTheSave) {
  int total;
  {
    Device d;
    tklMemoryDynMM m(&d.tkl);
    ASSERT_EQ(m.Save(), 0);
    total = static_cast<int>(d.com->Transfers.size());
  }
  for (int k = 0; k < total; ++k) {
    // A new device per pass makes transfer k the same one as in the counting run.
    Device d;
    tklMemoryDynMM m(&d.tkl);
    d.com->FailTransferAt = k;
    EXPECT_EQ(m.Save(), -1) << "transfer " << k << " failed unreported";
  }
}

TEST(DynMM, TooManyEntriesWriteNothing) {
  Device d;
  tklMemoryDynMM m(&d.tkl);
  // 766 records need exactly 4 + 7660 = 7664 bytes. One more rounds up to 7680 and ends the loop;
  // the id bound stops it if the size never grows.
  for (int id = 2000; m.GetMemorySize() - 516 <= 7664 && id < 3000; ++id) m.SetParam(id, 1.0);
  tklSetError(0);
  EXPECT_EQ(m.Save(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(d.com->Writes(), 0);

  Device ok;
  tklMemoryDynMM full(&ok.tkl);
  for (int id = 2000; id < 2000 + tklMemoryDynMM::MaxRecords - 16; ++id) full.SetParam(id, 1.0);
  ASSERT_EQ(full.Save(), 0);
  EXPECT_EQ(ok.com->UInt(520 + 7664), 0u);
  EXPECT_EQ(WordSum(*ok.com), 0);
}

TEST(DynMM, ConfigurationArrayBlock) {
  tklMemoryDynMM m(nullptr);
  m.SetParam(100, 1.0);
  m.SetParam(0, 2.0);
  m.SetParam(515, 3.0);
  std::vector<double> a(130, -7.0);
  // The block runs from a[5] to a[125] in the order ids 100 to 108, 0 to 95, 500 to 515: 9 + 96 +
  // 16 = 121 values. Id 0 therefore lands at 5 + 9 = 14, and the -7.0 on either side shows that
  // nothing else is written.
  EXPECT_EQ(m.GetAllParams(a.data(), 5), 121);
  EXPECT_EQ(a[4], -7.0);
  EXPECT_EQ(a[5], 1.0);
  EXPECT_EQ(a[14], 2.0);
  EXPECT_EQ(a[125], 3.0);
  EXPECT_EQ(a[126], -7.0);
  tklMemoryDynMM other(nullptr);
  EXPECT_EQ(other.SetAllParams(a.data(), 5), 121);
  EXPECT_EQ(other.GetParam(515), 3.0);
}
