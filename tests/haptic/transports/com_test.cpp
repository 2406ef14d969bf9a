/*
 * Checks the behaviour that tklCom shares between transports: the refusals of one that overrides
 * nothing, the exchange rate, raw encoders, version text, memory checksums and firmware transfers.
 * FakeCom stands in for the device: its Memory and Firmware arrays take the bytes written, and its
 * log keeps each call so that order, addresses and counts can be compared. A test opens the fake,
 * sets up state or an injected failure, makes the call, then compares the return value, the last
 * error and the log. The last error outlives a call, so most failure checks first set it to a
 * known value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklCom.h"
#include "support/FakeCom.h"
#include "support/TempFiles.h"

namespace {

using Op = FakeCom::Op;

// A transport that replaces nothing.
struct BareCom : tklCom {
  BareCom() : tklCom(nullptr) {}
};

// Records the progress value seen at every firmware write.
struct ProgressCom : FakeCom {
  // Borrowed pointer to the same int that the test hands to the download, so it must outlive the
  // writes. While it is null, -1 is recorded, which is also the value the tests start their own
  // counter from.
  int *progress = nullptr;
  std::vector<int> seen;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override {
    // The value is taken before the write is passed on, so entry k is the progress a caller would
    // see while write k is still under way.
    seen.push_back(progress ? *progress : -1);
    return FakeCom::SetFwAddr(address, data, length);
  }
};

// The process id keeps test processes running side by side from sharing a file, and the tag keeps
// the tests within one process apart.
std::string TempPath(const char *tag) {
  return std::string(::testing::TempDir()) + "tkl_com_" + tag + "_" + std::to_string(getpid());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes climb by 7 and wrap modulo 256, so neighbouring chunks differ. With seed 3 the first 16
// run 4, 11, 18 up to 109; none is zero, so the real first chunk cannot be mistaken for the zeros
// written ahead of it.
std::vector<uint8_t> Bytes(int n, int seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i + 1);
  return v;
}

// Words are little-endian: bytes B2 A1 read as 0xA1B2. The address may be at most MemorySize - 2,
// since the byte after it is read too.
uint16_t WordAt(const std::array<uint8_t, tklCom::MemorySize> &m, int address) {
  return static_cast<uint16_t>(m[address] | (m[address + 1] << 8));
}

// The sum wraps modulo 65536. It includes the word at 8190 where the checksum is stored, so a
// correctly stored checksum brings the total to exactly 0.
uint16_t SumOfWords(const std::array<uint8_t, tklCom::MemorySize> &m) {
  uint16_t sum = 0;
  for (int a = 0; a < tklCom::MemorySize; a += 2) sum = static_cast<uint16_t>(sum + WordAt(m, a));
  return sum;
}

TEST(Com, BareTransportOffersNothing) {
  BareCom com;
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  uint32_t u32 = 0;
  uint8_t u8 = 0, bytes[4] = {};
  uint16_t u16 = 0;
  double d = 0;
  int i = 0;
  char buf[4] = {};
  // Each entry pairs a name, shown when a check fails, with a call on the bare transport. The
  // arguments are valid buffers, so a refusal can only come from the operation being unavailable.
  // Both GetVersion overloads are listed because they are separate functions.
  const std::vector<std::pair<const char *, std::function<int()>>> ops = {
      {"Open", [&] { return com.Open(0); }},
      {"GetVersion", [&] { return com.GetVersion(&d, &i); }},
      {"GetVersionStr", [&] { std::string s; return com.GetVersion(&s); }},
      {"GetSysType", [&] { return com.GetSysType(); }},
      {"Stop", [&] { return com.Stop(); }},
      {"Close", [&] { return com.Close(); }},
      {"Echo", [&] { return com.Echo(buf, 4); }},
      {"Reset", [&] { return com.Reset(); }},
      {"ResetWrist", [&] { return com.ResetWrist(); }},
      {"Preset", [&] { return com.Preset(enc, 0xFF); }},
      {"SelfCalib", [&] { return com.SelfCalib(); }},
      {"GetStatus", [&] { return com.GetStatus(&u32, false); }},
      {"GetButtons", [&] { return com.GetButtons(&u32, false); }},
      {"SetOutput", [&] { return com.SetOutput(1); }},
      {"GetEnc", [&] { return com.GetEnc(enc, 0xFF, &d, false); }},
      {"GetRawEnc", [&] { return com.GetRawEnc(enc, 0xFF, &d, false); }},
      {"SetMot", [&] { return com.SetMot(mot, 0xFF); }},
      {"GetMot", [&] { return com.GetMot(mot, 0xFF); }},
      {"SetBrakes", [&] { return com.SetBrakes(1); }},
      {"EnableFrc", [&] { return com.EnableFrc(1); }},
      {"EnableGripperFrc", [&] { return com.EnableGripperFrc(1); }},
      {"SetVelThresh", [&] { return com.SetVelThresh(1); }},
      {"GetVelThresh", [&] { return com.GetVelThresh(&u32); }},
      {"SetWatchdog", [&] { return com.SetWatchdog(1); }},
      {"GetWatchdog", [&] { return com.GetWatchdog(&u8); }},
      {"EmulateButton", [&] { return com.EmulateButton(1); }},
      {"ReloadEEPROM", [&] { return com.ReloadEEPROM(); }},
      {"ReloadConfig", [&] { return com.ReloadConfig(); }},
      {"SetMemAddr", [&] { return com.SetMemAddr(0, bytes, 4); }},
      {"GetMemAddr", [&] { return com.GetMemAddr(0, bytes, 4); }},
      {"GetFwType", [&] { return com.GetFwType(); }},
      {"SetFwAddr", [&] { return com.SetFwAddr(0, bytes, 4); }},
      {"GetFwAddr", [&] { return com.GetFwAddr(0, bytes, 4); }},
      {"SetPersistent", [&] { return com.SetPersistent(0, 1); }},
      {"GetPersistent", [&] { return com.GetPersistent(&u16); }},
      {"SetMode", [&] { return com.SetMode(1); }},
      {"GetMode", [&] { return com.GetMode(); }},
      {"WriteMot", [&] { return com.WriteMot(mot, 0xFF); }},
      {"WriteRequest", [&] { return com.WriteRequest(); }},
      {"ReadEnc", [&] { return com.ReadEnc(enc, 0xFF, &d); }},
      {"overrideChecksum", [&] { return com.overrideChecksum(true); }},
      {"checksum(memory)", [&] { return com.checksum(tklCom::CONTROLLER_MEMORY, tklCom::VERIFY, &u16); }},
      {"checksum(firmware)", [&] { return com.checksum(tklCom::FIRMWARE_MEMORY, tklCom::COMPUTE_STORE, nullptr); }},
  };
  for (const auto &op : ops) {
    // Cleared before each call; otherwise the code left by the previous entry would satisfy the
    // check even if this operation set none.
    tklSetError(0);
    EXPECT_EQ(-1, op.second()) << op.first;
    EXPECT_EQ(TKL_NOT_AVAILABLE, tklErrorGetLast()) << op.first;
  }
  // The queries have no error to return, so they answer with false or 0 instead of failing.
  EXPECT_FALSE(com.Ready());
  EXPECT_FALSE(com.HasWatchdog());
  EXPECT_FALSE(com.HasPersistent());
  EXPECT_FALSE(com.IsSimulator());
  EXPECT_FALSE(com.IsVirtual());
  EXPECT_EQ(0, com.GetRMM());
  EXPECT_TRUE(com.ComError);
  EXPECT_EQ(8, com.EncCount);
  EXPECT_EQ(8, com.MotCount);
  EXPECT_EQ(0.0, com.GetTimeGuard());
}

TEST(Com, GetFreqMeasuresExchangesSinceLastCall) {
  FakeCom com;
  com.Open(0);
  uint16_t mot[8] = {};
  for (int k = 0; k < 4000; ++k) com.SetMot(mot, 0xFF);
  // The interval is one second plus however long this thread is kept
  // from the call: bound the rate by both ends rather than by a tolerance
  // that a loaded machine can exceed.
  const double before = tklMonotonicNow();
  // Moving the start back by one second after the 4000 exchanges gives an interval of at least 1
  // s, hence at most 4000 / 1 s = 4 kHz. If the call comes 0.25 s late, the rate may drop to 4 /
  // 1.25 = 3.2 kHz.
  com.FreqStart = before - 1.0;
  const double rate = com.GetFreq();
  const double after = tklMonotonicNow();
  EXPECT_LE(rate, 4.0);
  EXPECT_GE(rate, 4.0 / (1.0 + (after - before)));
  // The previous call took the count and began a new interval, so the same exchanges are not
  // reported twice.
  EXPECT_EQ(0.0, com.GetFreq());  // nothing exchanged since
  // Only the exchanges of the haptic loop count.
  int32_t enc[8];
  uint32_t word;
  char echo[2] = {1, 2};
  com.GetEnc(enc, 0xFF, nullptr, false);
  com.GetStatus(&word, false);
  com.Echo(echo, 2);
  com.WriteMot(mot, 0xFF);
  com.WriteRequest();
  // Five calls were made but only three were counted, so two of them have no effect on the
  // measured rate.
  EXPECT_EQ(3u, com.ExchangeCount.load());
  // A start in the future (or no elapsed time) gives 0, never a negative or
  // infinite rate, and the exchanges stay counted for the next interval.
  com.FreqStart = tklMonotonicNow() + 10.0;
  EXPECT_EQ(0.0, com.GetFreq());
  EXPECT_EQ(3u, com.ExchangeCount.load());
}

TEST(Com, RawEncodersIgnoreTheInitialisedBit) {
  FakeCom com;
  com.Open(0);
  com.Status = 0;  // encoders not initialised
  // With the status bit clear, GetEnc publishes these reset values, while the raw reading still
  // shows the Encoders values. Using -1 against 10 to 80 makes it plain which source an answer
  // came from.
  com.ResetEnc = {-1, -1, -1, -1, -1, -1, -1, -1};
  com.Encoders = {10, 20, 30, 40, 50, 60, 70, 80};
  int32_t published[8] = {}, raw[8] = {};
  raw[7] = 999;  // outside the mask: untouched
  ASSERT_EQ(0, com.GetEnc(published, 0xFF, nullptr, false));
  EXPECT_EQ(-1, published[0]);
  // The last argument accepts a cached answer, so the call may return 1 as well as 0; only a
  // negative result is a failure. Mask 0x7F selects encoders 0 to 6.
  ASSERT_GE(com.GetRawEnc(raw, 0x7F, nullptr, true), 0);
  EXPECT_EQ(10, raw[0]);
  EXPECT_EQ(70, raw[6]);
  EXPECT_EQ(999, raw[7]);
}

// The text is the version with exactly one decimal, then the revision: 3.0 keeps its zero and
// gives 3.0.15. 0.25 is an exact binary value halfway between 0.2 and 0.3, and the expected text
// is 0.2.
TEST(Com, VersionText) {
  struct Case {
    double version;
    int revision;
    const char *text;
  } cases[] = {{3.1, 2, "3.1.2"}, {3.0, 15, "3.0.15"}, {12.5, 0, "12.5.0"}, {0.25, 1, "0.2.1"}};
  auto check = [&](const char *where) {
    for (const Case &c : cases) {
      FakeCom com;
      com.Open(0);
      com.Version = c.version;
      com.Revision = c.revision;
      std::string text;
      EXPECT_EQ(0, com.GetVersion(&text)) << where;
      EXPECT_EQ(c.text, text) << where;
    }
  };
  check("in the C locale");
  // The text is the same whatever the thread's locale: a comma-decimal
  // locale must not turn 3.1 into "3,1".
  if (locale_t comma = CommaLocale()) {
    // The locale applies to this thread until the end of the block. The assertion on the decimal
    // point proves that it took effect; without it the check could pass while still running under
    // the C locale.
    ThreadLocale in(comma);
    ASSERT_STREQ(",", localeconv()->decimal_point);
    check("under a comma-decimal locale");
  }
  FakeCom com;
  com.Open(0);
  tklSetError(0);
  EXPECT_EQ(-1, com.GetVersion(static_cast<std::string *>(nullptr)));
  EXPECT_EQ(TKL_NULL_ARGUMENT, tklErrorGetLast());
  EXPECT_EQ(1, com.Count(Op::GetVersion));  // after the version exchange
  com.FailOn(Op::GetVersion, TKL_TIMEOUT);
  std::string text = "kept";
  EXPECT_EQ(-1, com.GetVersion(&text));
  EXPECT_EQ(TKL_TIMEOUT, tklErrorGetLast());
  // A failed exchange leaves the caller's string as it was.
  EXPECT_EQ("kept", text);
}

// Runs each checksum test once per memory. The parameter is the memory number passed to checksum,
// and Mem, ReadOp and WriteOp pick the matching array and operations, so the test bodies need not
// tell the two apart.
class Checksum : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    com.Open(0);
    std::mt19937 rng(77);
    // The arrays are filled directly, not through write calls, so the log stays free of writes.
    // The fixed seed gives the same contents on each run.
    for (auto &b : com.Memory) b = static_cast<uint8_t>(rng());
    for (auto &b : com.Firmware) b = static_cast<uint8_t>(rng());
  }
  std::array<uint8_t, tklCom::MemorySize> &Mem() {
    return GetParam() == tklCom::CONTROLLER_MEMORY ? com.Memory : com.Firmware;
  }
  Op ReadOp() const { return GetParam() == tklCom::CONTROLLER_MEMORY ? Op::GetMemAddr : Op::GetFwAddr; }
  Op WriteOp() const { return GetParam() == tklCom::CONTROLLER_MEMORY ? Op::SetMemAddr : Op::SetFwAddr; }
  FakeCom com;
};

TEST_P(Checksum, ComputeStoreThenVerify) {
  const int which = GetParam();
  // Pins one low byte to a known value, so that the later change to 0x13 raises the word sum by
  // exactly 3.
  Mem()[100] = 0x10;
  uint16_t v = 0xFFFF;
  ASSERT_EQ(0, com.checksum(which, tklCom::COMPUTE_STORE, &v));
  // The old random word at 8190 must be left out when the new checksum is computed, or the stored
  // result would not cancel the other words.
  EXPECT_EQ(0, SumOfWords(Mem()));
  EXPECT_EQ(v, WordAt(Mem(), 8190));
  v = 0xFFFF;
  ASSERT_EQ(0, com.checksum(which, tklCom::VERIFY, &v));
  EXPECT_EQ(0, v);
  // The reads cover exactly the 8192 bytes of the memory.
  int bytes = 0;
  for (const auto &e : com.Calls(ReadOp())) {
    EXPECT_LE(e.address + e.value, tklCom::MemorySize);
    bytes += static_cast<int>(e.value);
  }
  // Storing and verifying each read the whole memory once, which makes 2 * 8192 = 16384 bytes.
  EXPECT_EQ(2 * tklCom::MemorySize, bytes);
  // Verifying a changed memory reports the difference.
  Mem()[100] = 0x13;
  ASSERT_EQ(0, com.checksum(which, tklCom::VERIFY, &v));
  // Verify returns the negated sum of all the words. The sum is now 3, so the result is -3, or
  // 0xFFFD as an unsigned word.
  EXPECT_EQ(static_cast<uint16_t>(-3), v);
}

TEST_P(Checksum, StoreValueAndZero) {
  const int which = GetParam();
  uint16_t v = 0xA1B2;
  ASSERT_EQ(0, com.checksum(which, tklCom::STORE_VALUE, &v));
  EXPECT_EQ(0xB2, Mem()[8190]);
  EXPECT_EQ(0xA1, Mem()[8191]);
  EXPECT_EQ(0xA1B2, v);
  ASSERT_EQ(0, com.checksum(which, tklCom::STORE_ZERO, nullptr));
  EXPECT_EQ(0, WordAt(Mem(), 8190));
  // Neither store mode needs the contents, so no read has been logged.
  EXPECT_EQ(0, com.Count(ReadOp()));
  // Storing a value without one fails and leaves the last error alone.
  tklSetError(TKL_BUSY);
  EXPECT_EQ(-1, com.checksum(which, tklCom::STORE_VALUE, nullptr));
  EXPECT_EQ(TKL_BUSY, tklErrorGetLast());
}

TEST_P(Checksum, FailedReadStopsBeforeAnyWrite) {
  // Lets 17 reads through and fails one. The log counts the failed attempt as well, hence 18 reads
  // below.
  com.FailOn(ReadOp(), TKL_COM_ERROR, 17, 1);
  const auto before = Mem();
  tklSetError(0);
  EXPECT_EQ(-1, com.checksum(GetParam(), tklCom::COMPUTE_STORE, nullptr));
  EXPECT_EQ(TKL_COM_ERROR, tklErrorGetLast());
  EXPECT_EQ(18, com.Count(ReadOp()));
  EXPECT_EQ(0, com.Count(WriteOp()));
  // The checksum is written only after all reads have succeeded, so a broken link cannot store a
  // sum made from part of the memory.
  EXPECT_EQ(before, Mem());
}

TEST_P(Checksum, FailedWriteFails) {
  com.FailOn(WriteOp(), TKL_TIMEOUT);
  tklSetError(0);
  EXPECT_EQ(-1, com.checksum(GetParam(), tklCom::COMPUTE_STORE, nullptr));
  EXPECT_EQ(TKL_TIMEOUT, tklErrorGetLast());
}

INSTANTIATE_TEST_SUITE_P(Memories, Checksum,
                         ::testing::Values(tklCom::CONTROLLER_MEMORY, tklCom::FIRMWARE_MEMORY));

// An unknown memory number is not an error: the call returns 0, sets the value to 0 and sends
// nothing. The log is cleared after Open so that it shows checksum's calls alone.
TEST(Com, ChecksumOfAnUnknownMemoryTouchesNothing) {
  FakeCom com;
  com.Open(0);
  com.ClearLog();
  uint16_t v = 0x1234;
  EXPECT_EQ(0, com.checksum(5, tklCom::VERIFY, &v));
  EXPECT_EQ(0, v);
  EXPECT_EQ(0, com.checksum(5, tklCom::COMPUTE_STORE, &v));
  EXPECT_TRUE(com.Log.empty());
}

// Zeros go to the first 16 bytes before anything else, and the real first chunk is written at the
// very end. An image therefore has a valid start only once the rest of it is in place.
TEST(Com, FirmwareFromMemoryWritesFirstChunkLast) {
  ProgressCom com;
  com.Open(0);
  int progress = -1;
  com.progress = &progress;
  const std::vector<uint8_t> image = Bytes(40, 3);
  ASSERT_EQ(0, com.WriteFwBuf(image.data(), image.size(), &progress));
  const auto writes = com.Calls(Op::SetFwAddr);
  ASSERT_EQ(4u, writes.size());
  EXPECT_EQ(0, writes[0].address);
  EXPECT_EQ(std::vector<uint8_t>(16, 0), writes[0].bytes);
  EXPECT_EQ(16, writes[1].address);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 16, image.begin() + 32), writes[1].bytes);
  EXPECT_EQ(32, writes[2].address);
  // The 40 bytes split into 16, 16 and 8; the short last chunk is sent as it is, without padding.
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 32, image.end()), writes[2].bytes);
  EXPECT_EQ(0, writes[3].address);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 16), writes[3].bytes);
  // Progress is set before each chunk from its offset: 16 of 40 bytes is 40 and 32 of 40 is 80. It
  // reads 1 after the zeros, and 100 only once the download has returned.
  EXPECT_EQ((std::vector<int>{-1, 1, 40, 80}), com.seen);
  EXPECT_EQ(100, progress);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), com.Firmware.begin()));
}

TEST(Com, InterruptedFirmwareDownloadLeavesTheImageInvalid) {
  FakeCom com;
  com.Open(0);
  // A non-zero fill shows that the zeros found afterwards were written by the download.
  com.Firmware.fill(0xAA);
  com.FailOn(Op::SetFwAddr, TKL_COM_ERROR, 1, 1);  // the second write fails
  const std::vector<uint8_t> image = Bytes(64, 9);
  EXPECT_EQ(-1, com.WriteFwBuf(image.data(), image.size(), nullptr));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, com.Firmware[i]) << i;
}

// Lengths from 16 bytes to the full 8192 are accepted; 15 and 8193 lie just outside. The error
// codes differ by cause: a null or short image gives TKL_FILE_NOT_FOUND, one that is too long
// TKL_NULL_ARGUMENT.
TEST(Com, FirmwareFromMemoryArgumentChecks) {
  FakeCom com;
  const std::vector<uint8_t> big(tklCom::MemorySize + 1, 0x55), full(tklCom::MemorySize, 0x66);
  const uint8_t small[16] = {1};
  struct Case {
    const char *what;
    bool open;
    const uint8_t *image;
    unsigned long length;
    int result, error;
  } cases[] = {
      {"closed", false, small, 16, -1, TKL_DEVICE_NOT_READY},
      {"null", true, nullptr, 16, -1, TKL_FILE_NOT_FOUND},
      {"15 bytes", true, small, 15, -1, TKL_FILE_NOT_FOUND},
      {"longer than the memory", true, big.data(), big.size(), -1, TKL_NULL_ARGUMENT},
      {"16 bytes", true, small, 16, 0, 0},
      {"the whole memory", true, full.data(), full.size(), 0, 0},
  };
  for (const Case &c : cases) {
    com.Close();
    if (c.open) com.Open(0);
    com.ClearLog();
    // The fill makes an erase visible: a refused image must leave byte 0 at 0xEE, so the arguments
    // have to be checked before the zeros are written.
    com.Firmware.fill(0xEE);
    tklSetError(0);
    int progress = -1;
    EXPECT_EQ(c.result, com.WriteFwBuf(c.image, c.length, &progress)) << c.what;
    EXPECT_EQ(c.error, tklErrorGetLast()) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(0, com.Count(Op::SetFwAddr)) << c.what << ": nothing erased";
      EXPECT_EQ(0xEE, com.Firmware[0]) << c.what;
    } else {
      EXPECT_EQ(100, progress);
      EXPECT_TRUE(std::equal(c.image, c.image + c.length, com.Firmware.begin())) << c.what;
    }
  }
  // A 16-byte image: 16 zeros, then the 16 bytes; progress 1 then 100.
  ProgressCom p;
  p.Open(0);
  int progress = -1;
  p.progress = &progress;
  ASSERT_EQ(0, p.WriteFwBuf(small, 16, &progress));
  EXPECT_EQ(2, p.Count(Op::SetFwAddr));
  // There is no chunk after the first, so no intermediate percentage appears.
  EXPECT_EQ((std::vector<int>{-1, 1}), p.seen);
  EXPECT_EQ(100, progress);
}

TEST(Com, FirmwareFromFile) {
  const std::string path = TempPath("fw");
  const std::vector<uint8_t> image = Bytes(40, 5);
  WriteFile(path, image);
  ProgressCom com;
  com.Open(0);
  int progress = -1;
  com.progress = &progress;
  ASSERT_EQ(0, com.WriteFw(path, &progress));
  const auto writes = com.Calls(Op::SetFwAddr);
  ASSERT_EQ(4u, writes.size());
  EXPECT_EQ(std::vector<uint8_t>(16, 0), writes[0].bytes);
  EXPECT_EQ(16, writes[1].address);
  EXPECT_EQ(32, writes[2].address);
  EXPECT_EQ(8u, writes[2].bytes.size());
  EXPECT_EQ(0, writes[3].address);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 16), writes[3].bytes);
  // Unlike the download from memory, progress here follows each finished chunk: it is still -1
  // while bytes 16 to 31 are written, then 32 of 40 gives 80. It already reads 100 when the first
  // chunk goes back in.
  EXPECT_EQ((std::vector<int>{-1, -1, 80, 100}), com.seen);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), com.Firmware.begin()));

  // An empty file: 0 bytes at address 0, twice.
  WriteFile(path, {});
  com.ClearLog();
  // An empty file succeeds, whereas the download from memory refuses anything under 16 bytes.
  ASSERT_EQ(0, com.WriteFw(path, nullptr));
  const auto empty = com.Calls(Op::SetFwAddr);
  ASSERT_EQ(2u, empty.size());
  EXPECT_EQ(0, empty[0].value);
  EXPECT_EQ(0, empty[1].value);

  // Longer than the firmware memory: refused before anything is erased.
  WriteFile(path, std::vector<uint8_t>(tklCom::MemorySize + 16, 1));
  com.ClearLog();
  tklSetError(0);
  EXPECT_EQ(-1, com.WriteFw(path, nullptr));
  EXPECT_EQ(TKL_NULL_ARGUMENT, tklErrorGetLast());
  EXPECT_EQ(0, com.Count(Op::SetFwAddr));

  // A failing last write fails the download.
  WriteFile(path, image);
  // Skips are counted from this call, not from the start of the log: three writes pass, and the
  // fourth, which puts the first chunk back, fails.
  com.FailOn(Op::SetFwAddr, TKL_COM_ERROR, 3, 1);
  EXPECT_EQ(-1, com.WriteFw(path, nullptr));
  com.ClearFailures();

  std::remove(path.c_str());
  EXPECT_EQ(-1, com.WriteFw(path, nullptr));
  EXPECT_EQ(TKL_FILE_NOT_FOUND, tklErrorGetLast());
  com.Close();
  // The file is missing as well by now, yet the error is TKL_DEVICE_NOT_READY, so the device is
  // checked before the file.
  EXPECT_EQ(-1, com.WriteFw(path, nullptr));
  EXPECT_EQ(TKL_DEVICE_NOT_READY, tklErrorGetLast());
}

TEST(Com, FirmwareToFileAndErase) {
  const std::string path = TempPath("fwread");
  FakeCom com;
  com.Open(0);
  std::mt19937 rng(5);
  for (auto &b : com.Firmware) b = static_cast<uint8_t>(rng());
  int progress = -1;
  ASSERT_EQ(0, com.ReadFw(path, &progress));
  EXPECT_EQ(100, progress);
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(8192u, read.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), com.Firmware.begin()));
  // 2048 reads for 8192 bytes means 4 bytes per read.
  EXPECT_EQ(2048, com.Count(Op::GetFwAddr));

  com.FailOn(Op::GetFwAddr, TKL_TIMEOUT, 100, 1);
  tklSetError(0);
  EXPECT_EQ(-1, com.ReadFw(path, nullptr));
  EXPECT_EQ(TKL_TIMEOUT, tklErrorGetLast());
  std::remove(path.c_str());
  EXPECT_EQ(-1, com.ReadFw("/nonexistent-dir/x/fw.bin", nullptr));
  EXPECT_EQ(TKL_FILE_NOT_FOUND, tklErrorGetLast());

  ASSERT_EQ(0, com.EraseFw());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, com.Firmware[i]);
  // Erasing clears only the first 16 bytes; the random contents after them stay. The fixed seed
  // makes this check repeatable.
  EXPECT_NE(0, com.Firmware[16] | com.Firmware[17] | com.Firmware[18]);
  com.Close();
  EXPECT_EQ(-1, com.EraseFw());
  EXPECT_EQ(TKL_DEVICE_NOT_READY, tklErrorGetLast());
}

}  // namespace
