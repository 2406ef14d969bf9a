/*
 * Exercises dumping device memory to a file, restoring it from one and clearing it, all against an
 * in-memory transport whose byte array and call log the tests inspect directly. Each Device wires
 * a TKL to that transport, builds its memory object and then empties the log, so later counts
 * leave out the setup. The tests alter the transport's bytes directly or save values through the
 * memory object, run one operation, and compare bytes, transport calls, progress and the last
 * error. The closing test uses a bare TKL and expects its calls to fail.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemory.h"
#include "support/FakeCom.h"
#include "support/TempFiles.h"

namespace {

// A device on a fake transport with a memory object of a model.
struct Device {
  // Declared before com because members are initialised in declaration order and the FakeCom
  // constructor is given a pointer to it.
  TKL tkl;
  FakeCom *com;
  explicit Device(int model = 3, int type = 104) : com(new FakeCom(&tkl)) {
    TKL::ITKL &d = *tklAccess::Impl(&tkl);
    d.Com = com;
    com->IsOpen = true;
    EXPECT_TRUE(d.NewMemory(model));
    EXPECT_EQ(d.SetDefaultConfig(type), 0);
    com->ClearLog();
  }
  tklMemory &Memory() { return *tklAccess::Impl(&tkl)->Memory; }
  void Fill() {
    // The step 7 is odd, so 256 consecutive addresses hold 256 different bytes and a misplaced
    // block shows up. Address 0 holds 3, address 36 holds 255 and address 37 wraps to 6.
    for (size_t i = 0; i < com->Memory.size(); ++i) com->Memory[i] = static_cast<uint8_t>(i * 7 + 3);
  }
};

// Adds the 8192 bytes as little-endian words modulo 65536. The total is 0 when the checksum word
// balances the rest: if the other words add up to 0x1234, it must be 0xEDCC.
uint16_t WordSum(const FakeCom &com) {
  uint16_t sum = 0;
  for (int a = 0; a < 8192; a += 2) sum = static_cast<uint16_t>(sum + (com.Memory[a] | (com.Memory[a + 1] << 8)));
  return sum;
}

}  // namespace

TEST(MemoryImage, DumpCorruptRestoreGivesTheSameBytes) {
  TempDir dir;
  const std::string path = dir.Path("image.bin");
  Device d(3);
  d.Fill();
  const auto original = d.com->Memory;
  int progress = -1;
  ASSERT_EQ(d.tkl.WriteMemoryToFile(path, &progress), 0);
  const int size = d.Memory().GetMemorySize();
  // The file holds whole 8-byte blocks, so the size is rounded up: 13 would give 16, while 16
  // stays 16.
  EXPECT_EQ(ReadBytes(path).size(), static_cast<size_t>((size + 7) / 8 * 8));
  EXPECT_GE(progress, 90);

  // XOR with 0xFF changes a byte whatever it held. Writing straight into the transport also keeps
  // the memory object unaware of the damage.
  for (int a = 0; a < size; a += 13) d.com->Memory[a] ^= 0xFF;
  // A value the mirror knows must be written again after the restore.
  ASSERT_EQ(d.Memory().SaveUShort(152, 1234.0), 0);
  d.com->ClearLog();
  ASSERT_EQ(d.tkl.WriteMemoryFromFile(path, &progress), 0);
  EXPECT_EQ(progress, 100);
  for (int a = 0; a < size; ++a) ASSERT_EQ(d.com->Memory[a], original[a]) << a;
  EXPECT_EQ(WordSum(*d.com), 0) << "checksum refreshed";
  d.com->ClearLog();
  // The restore put other bytes at 152, so a stale mirror would take 1234 for already stored and
  // skip the write, giving a count of 0.
  ASSERT_EQ(d.Memory().SaveUShort(152, 1234.0), 0);
  EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 1) << "the mirror was invalidated";
}

TEST(MemoryImage, SizesByModel) {
  TempDir dir;
  struct {
    int model;
    size_t bytes;
  } rows[] = {{2, 8104}, {0, 0}};
  for (const auto &row : rows) {
    Device d(row.model);
    const std::string path = dir.Path("m" + std::to_string(row.model));
    ASSERT_EQ(d.tkl.WriteMemoryToFile(path), 0);
    EXPECT_EQ(ReadBytes(path).size(), row.bytes);
    // Model 0 has nothing to dump, yet the call succeeds and must still create the file, so
    // existence is checked as well as length.
    EXPECT_TRUE(Exists(path));
  }
}

// A failed read must not leave an image of zeros that passes as a backup;
// an older image at the path stays as it was.
TEST(MemoryImage, AFailedReadFailsTheDumpAndLeavesTheFileAlone) {
  TempDir dir;
  for (bool existed : {false, true}) {
    Device d(2);
    const std::string path = dir.Path(existed ? "old.bin" : "new.bin");
    if (existed) WriteBytes(path, "previous image");
    // The third argument lets 500 reads succeed first, so the dump fails partway and not at its
    // start.
    d.com->FailOn(FakeCom::Op::GetMemAddr, TKL_COM_ERROR, 500, 1);
    EXPECT_EQ(d.tkl.WriteMemoryToFile(path), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    EXPECT_EQ(Exists(path), existed);
    if (existed) {
      EXPECT_EQ(ReadBytes(path), "previous image");
    }
  }
}

TEST(MemoryImage, AnOversizedImageIsRefusedBeforeAnyWrite) {
  TempDir dir;
  const std::string path = dir.Path("big.bin");
  // 8200 bytes is one block more than the memory holds. The size is refused before the transport
  // is used, hence no reads either.
  WriteBytes(path, std::string(8192 + 8, '\x11'));
  Device d(3);
  EXPECT_EQ(d.tkl.WriteMemoryFromFile(path), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 0);
  EXPECT_EQ(d.com->Count(FakeCom::Op::GetMemAddr), 0);
  WriteBytes(path, std::string(8192, '\x11'));
  EXPECT_EQ(d.tkl.WriteMemoryFromFile(path), 0) << "the whole memory fits";
}

TEST(MemoryImage, PartialBlocksIdenticalImagesAndFailures) {
  TempDir dir;
  const std::string path = dir.Path("img.bin");
  {
    Device d(3);
    WriteBytes(path, "ABCDEFGHIJKLM");  // 13 bytes: the first block only
    ASSERT_EQ(d.tkl.WriteMemoryFromFile(path), 0);
    // The ninth byte shows that the five trailing characters were dropped: address 8 still holds
    // 0. The explicit length 9 keeps that NUL in the expected string.
    EXPECT_EQ(std::string(d.com->Memory.begin(), d.com->Memory.begin() + 9), std::string("ABCDEFGH\0", 9));
  }
  {
    Device d(3);
    d.Fill();
    // The image repeats what the device already holds in its first 4096 bytes, so no data block
    // needs writing.
    WriteBytes(path, std::string(d.com->Memory.begin(), d.com->Memory.begin() + 4096));
    ASSERT_EQ(d.tkl.WriteMemoryFromFile(path), 0);
    auto writes = d.com->Calls(FakeCom::Op::SetMemAddr);
    ASSERT_EQ(writes.size(), 1u) << "only the checksum word";
    EXPECT_EQ(writes[0].address, tklCom::ChecksumAddress);
  }
  {
    Device d(3);
    WriteBytes(path, std::string(64, '\x22'));
    // Two writes pass and the third fails. The count of 3 includes the failed one, although the
    // 64-byte image has eight blocks.
    d.com->FailOn(FakeCom::Op::SetMemAddr, TKL_COM_ERROR, 2, 1);
    EXPECT_EQ(d.tkl.WriteMemoryFromFile(path), -1) << "a failed write is reported";
    EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 3) << "stops there, no checksum";
  }
  {
    Device d(3);
    EXPECT_EQ(d.tkl.WriteMemoryFromFile(dir.Path("none.bin")), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  }
}

TEST(MemoryImage, ClearKeepsTheFixedBlockOfTheDynamicMapUnlessAll) {
  for (bool all : {false, true}) {
    Device d(3);
    d.Fill();
    for (int a = 1024; a < 2048; ++a) d.com->Memory[a] = 0;  // already clear
    // This write stays in the log, but 600 lies between 512 and 1023, so it passes both address
    // checks below.
    ASSERT_EQ(d.Memory().SaveUShort(600, 1.0), 0);
    const auto before = d.com->Memory;
    int progress = -1;
    ASSERT_EQ(d.tkl.ClearDeviceMemory(all, 0, &progress), 0);
    // 8184 is the address of the last 8-byte block, and integer division makes the final value 99,
    // not 100.
    EXPECT_EQ(progress, 100 * 8184 / 8191);
    for (int a = 0; a < 512; ++a) ASSERT_EQ(d.com->Memory[a], all ? 0 : before[a]) << a;
    for (int a = 512; a < 8192; ++a) ASSERT_EQ(d.com->Memory[a], 0) << a;
    for (const auto &w : d.com->Calls(FakeCom::Op::SetMemAddr)) {
      EXPECT_TRUE(w.address < 1024 || w.address >= 2048) << "blocks already clear are not written";
      if (!all) {
        EXPECT_GE(w.address, 512);
      }
    }
    d.com->ClearLog();
    ASSERT_EQ(d.Memory().SaveUShort(600, 1.0), 0);
    EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 1) << "mirror invalidated";
  }
  Device d(2);
  d.Fill();
  // A null progress pointer is accepted. Fill left 3 at address 0, so 0xFF there can only come
  // from the clear.
  ASSERT_EQ(d.tkl.ClearDeviceMemory(false, 0xFF, nullptr), 0);
  EXPECT_EQ(d.com->Memory[0], 0xFF) << "other layouts clear from address 0";
}

TEST(MemoryImage, WithoutTransportOrMemoryObject) {
  TKL t;
  EXPECT_EQ(t.WriteMemoryToFile("/tmp/x"), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(t.ClearDeviceMemory(true, 0, nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(t.WriteConfig(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(t.GetMemoryModel(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  // Seeds an error that the calls above do not set, so a change made by Echo would show.
  tklSetError(TKL_TIMEOUT);
  char echo[2] = {1, 2};
  EXPECT_EQ(t.Echo(echo, 2), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT) << "echo sets no error";
  EXPECT_EQ(t.OverrideChecksum(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}
