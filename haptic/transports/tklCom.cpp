/*
 * Gives a transport its default answers and the operations that need no transport-specific code.
 * Commands default to a failure through Unavailable, so a derived transport replaces just what its
 * controller supports. The shared operations call those virtual commands in turn: checksum uses
 * the byte-range memory and firmware access, the firmware functions use SetFwAddr and GetFwAddr,
 * and GetRawEnc starts from GetEnc. The firmware functions test Ready first, so the transport must
 * be open by then. GetFreq depends on ExchangeCount, which the transports raise as they exchange.
 */
#include "haptic/transports/tklCom.h"

#include <charconv>
#include <cstring>
#include <fstream>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"

namespace {
constexpr int kFwChunk = 16;     // firmware writes go in 16-byte chunks
// Even, so no 16-bit word is split between two reads, and small enough for the uint8_t length of
// the access calls.
constexpr int kSumChunk = 254;   // checksum reads, bytes per transfer
constexpr int kFwReadChunk = 4;  // firmware reads to a file, bytes per transfer

int Unavailable() { return tklFail(TKL_NOT_AVAILABLE); }
}  // namespace

// The first GetFreq interval starts at construction, not at Open.
tklCom::tklCom(TKL *owner) : Owner(owner), FreqStart(tklMonotonicNow()) {}

// Only marks the state. A derived transport has to close itself in its own destructor, because its
// overrides can no longer be reached from here.
tklCom::~tklCom() {
  IsOpen = false;
  ComError = true;
}

int tklCom::NotifyOwner() { return tklOwnerComCallback(Owner, Enc, DeviceTime); }

// ---- operations a transport must provide --------------------------------

int tklCom::Open(int) { return Unavailable(); }
int tklCom::GetVersion(double *, int *) { return Unavailable(); }
bool tklCom::Ready() { return IsOpen; }
int tklCom::GetSysType() { return Unavailable(); }
int tklCom::Stop() { return Unavailable(); }
int tklCom::Close() { return Unavailable(); }
int tklCom::Echo(char *, uint8_t) { return Unavailable(); }
int tklCom::Reset() { return Unavailable(); }
int tklCom::ResetWrist() { return Unavailable(); }
int tklCom::Preset(const int32_t *, uint8_t) { return Unavailable(); }
int tklCom::SelfCalib() { return Unavailable(); }
int tklCom::GetStatus(uint32_t *, bool) { return Unavailable(); }
int tklCom::GetButtons(uint32_t *, bool) { return Unavailable(); }
int tklCom::SetOutput(uint32_t) { return Unavailable(); }
int tklCom::GetEnc(int32_t *, uint8_t, double *, bool) { return Unavailable(); }
int tklCom::SetMot(const uint16_t *, uint8_t) { return Unavailable(); }
int tklCom::GetMot(uint16_t *, uint8_t) { return Unavailable(); }
int tklCom::SetBrakes(uint8_t) { return Unavailable(); }
int tklCom::EnableFrc(uint8_t) { return Unavailable(); }
int tklCom::EnableGripperFrc(uint8_t) { return Unavailable(); }
int tklCom::SetVelThresh(uint32_t) { return Unavailable(); }
int tklCom::GetVelThresh(uint32_t *) { return Unavailable(); }
bool tklCom::HasWatchdog() { return false; }
int tklCom::SetWatchdog(uint8_t) { return Unavailable(); }
int tklCom::GetWatchdog(uint8_t *) { return Unavailable(); }
int tklCom::EmulateButton(uint8_t) { return Unavailable(); }
int tklCom::ReloadEEPROM() { return Unavailable(); }
int tklCom::SetMemAddr(uint16_t, const uint8_t *, uint8_t) { return Unavailable(); }
int tklCom::GetMemAddr(uint16_t, uint8_t *, uint8_t) { return Unavailable(); }
int tklCom::GetFwType() { return Unavailable(); }
int tklCom::SetFwAddr(uint16_t, const uint8_t *, uint8_t) { return Unavailable(); }
int tklCom::GetFwAddr(uint16_t, uint8_t *, uint8_t) { return Unavailable(); }
bool tklCom::HasPersistent() { return false; }
int tklCom::SetPersistent(uint16_t, uint16_t) { return Unavailable(); }
int tklCom::GetPersistent(uint16_t *) { return Unavailable(); }
int tklCom::SetMode(int) { return Unavailable(); }
int tklCom::GetMode() { return Unavailable(); }
int tklCom::WriteMot(const uint16_t *, uint8_t) { return Unavailable(); }
int tklCom::WriteRequest() { return Unavailable(); }
int tklCom::ReadEnc(int32_t *, uint8_t, double *) { return Unavailable(); }
// Goes through the virtual call, so a transport that replaces ReloadEEPROM gets a working
// ReloadConfig with it.
int tklCom::ReloadConfig() { return ReloadEEPROM(); }
int tklCom::GetRMM() { return RMM_NONE; }
bool tklCom::IsSimulator() { return false; }
bool tklCom::IsVirtual() { return false; }
int tklCom::overrideChecksum(bool) { return Unavailable(); }

// ---- operations shared by every transport --------------------------------

double tklCom::GetFreq() {
  const double now = tklMonotonicNow();
  // Two calls within one clock tick (or a start in the future): no interval
  // to measure over. Answer 0 and keep counting into the next interval.
  if (!(now - FreqStart.load(std::memory_order_relaxed) > 0.0)) return 0.0;
  // Start and count are taken by exchange, so an exchange counted meanwhile goes into the next
  // interval instead of being lost.
  const double start = FreqStart.exchange(now, std::memory_order_relaxed);
  const uint32_t count = ExchangeCount.exchange(0, std::memory_order_relaxed);
  const double elapsed = now - start;
  // Another caller may have restarted the interval between the test above and the exchange, which
  // can leave no positive time to divide by.
  if (!(elapsed > 0.0)) return 0.0;
  // Exchanges per second divided by 1000: 2000 exchanges in 2 s give 1.0 kHz.
  return static_cast<double>(count) / elapsed / 1000.0;
}

// GetEnc does the exchange and fills the time; the selected entries are then overwritten with the
// raw counts. That happens even when GetEnc fails, so the caller must look at the result. Entries
// outside the mask keep what GetEnc left there.
int tklCom::GetRawEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) {
  const int result = GetEnc(values, mask, time, cachedOk);
  if (values) {
    for (int i = 0; i < ChannelCount; ++i)
      if (mask & (1u << i)) values[i] = RawEnc[i];
  }
  return result;
}

int tklCom::GetVersion(std::string *text) {
  double version = 0.0;
  int revision = 0;
  // The controller is asked before text is checked, so a transport failure is reported ahead of a
  // null pointer. On either failure the string stays unchanged.
  if (GetVersion(&version, &revision) < 0) return -1;
  if (!text) return tklFail(TKL_NULL_ARGUMENT);
  *text = VersionNumber(version) + '.' + std::to_string(revision);
  return 0;
}

std::string tklCom::VersionNumber(double version) {
  // One decimal in the C locale whatever the program's locale is: a
  // comma-decimal locale must not turn 3.1 into "3,1".
  char num[400];
  // The largest double has 309 digits before the point, so with sign, point and one decimal it
  // fits in 400 characters. 3.14 becomes "3.1", to which GetVersion appends the revision.
  const auto r = std::to_chars(num, num + sizeof num, version, std::chars_format::fixed, 1);
  std::string out(r.ec == std::errc() ? std::string(num, r.ptr) : std::string("0.0"));
  if (out.size() < 3) out.insert(0, 3 - out.size(), ' ');
  return out;
}

// Every operation first settles the word, then stores it if asked, and reports it through value
// last. A failed read or write therefore leaves the caller's value untouched.
int tklCom::checksum(int which, int op, uint16_t *value) {
  uint16_t word = 0;
  bool store = true;
  if (op == STORE_ZERO) {
    word = 0;
  } else if (op == STORE_VALUE) {
    if (!value) return -1;
    word = *value;
  } else {
    // Exactly the 8192 bytes of the memory: controllers may refuse reads
    // past its end.
    uint16_t sum = 0;
    uint8_t buf[kSumChunk];
    for (int address = 0; address < MemorySize; address += kSumChunk) {
      // The last block is shorter: 32 blocks of 254 bytes cover 8128, which leaves 64 bytes.
      const int length = (MemorySize - address < kSumChunk) ? MemorySize - address : kSumChunk;
      // Bytes that an access call does not fill count as zero rather than as leftovers of the
      // previous block.
      std::memset(buf, 0, sizeof buf);
      int r = 0;
      if (which == CONTROLLER_MEMORY)
        r = GetMemAddr(static_cast<uint16_t>(address), buf, static_cast<uint8_t>(length));
      else if (which == FIRMWARE_MEMORY)
        r = GetFwAddr(static_cast<uint16_t>(address), buf, static_cast<uint8_t>(length));
      if (r < 0) return -1;
      for (int off = 0; off + 1 < length; off += 2) {
        // The old checksum must stay out of the sum, or the new word would not bring the total to
        // zero. It is met in the last block, at 8128 + 62 = 8190.
        if (op == COMPUTE_STORE && address + off == ChecksumAddress) continue;
        sum = static_cast<uint16_t>(sum + (buf[off] | (buf[off + 1] << 8)));
      }
    }
    // Negation modulo 65536: a sum of 0x1234 gives 0xEDCC, and the two add up to 0. For VERIFY the
    // stored word is part of the sum, so a consistent memory gives 0 here.
    word = static_cast<uint16_t>(-sum);
    store = (op == COMPUTE_STORE);
  }
  if (store) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    int r = 0;
    if (which == CONTROLLER_MEMORY)
      r = SetMemAddr(ChecksumAddress, bytes, 2);
    else if (which == FIRMWARE_MEMORY)
      r = SetFwAddr(ChecksumAddress, bytes, 2);
    if (r < 0) return -1;
  }
  if (value) *value = word;
  return 0;
}

// The firmware image is written with its first 16 bytes zeroed first and
// restored last: an interrupted download leaves an invalid image rather than
// a corrupt one that the controller would start.

int tklCom::WriteFw(const std::string &path, int *progress) {
  if (!Ready()) return tklFail(TKL_DEVICE_NOT_READY);
  std::ifstream file(path, std::ios::binary);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0) return tklFail(TKL_FILE_NOT_FOUND);
  // Refused before anything is erased: a longer image would run past the
  // firmware memory (and wrap onto its start beyond 64 KB).
  if (size > MemorySize) return tklFail(TKL_NULL_ARGUMENT);

  uint8_t first[kFwChunk];
  file.read(reinterpret_cast<char *>(first), kFwChunk);
  // A file shorter than 16 bytes gives a smaller count, and just that many bytes are zeroed and
  // later restored.
  const int c = static_cast<int>(file.gcount());
  const uint8_t zeros[kFwChunk] = {};
  if (SetFwAddr(0, zeros, static_cast<uint8_t>(c)) < 0) return -1;

  long written = c;
  uint16_t address = static_cast<uint16_t>(c);
  uint8_t chunk[kFwChunk];
  for (;;) {
    file.read(reinterpret_cast<char *>(chunk), kFwChunk);
    const int n = static_cast<int>(file.gcount());
    // End of file: only now do the real first bytes go in. Every earlier return leaves them
    // zeroed.
    if (n <= 0) return SetFwAddr(0, first, static_cast<uint8_t>(c)) < 0 ? -1 : 0;
    if (SetFwAddr(address, chunk, static_cast<uint8_t>(n)) < 0) return -1;
    address = static_cast<uint16_t>(address + n);
    written += n;
    // The first chunk is included, so for a 64-byte image the steps are 50, 75 and 100. An image
    // of 16 bytes or less never reports progress.
    if (progress) *progress = static_cast<int>(written * 100 / size);
  }
}

int tklCom::WriteFwBuf(const uint8_t *image, unsigned long length, int *progress) {
  if (!Ready()) return tklFail(TKL_DEVICE_NOT_READY);
  // At least one full chunk is required, because the first 16 bytes are read from the image
  // without a further length check.
  if (!image || length < static_cast<unsigned long>(kFwChunk)) return tklFail(TKL_FILE_NOT_FOUND);
  if (length > static_cast<unsigned long>(MemorySize)) return tklFail(TKL_NULL_ARGUMENT);

  const uint8_t zeros[kFwChunk] = {};
  if (SetFwAddr(0, zeros, kFwChunk) < 0) return -1;
  if (progress) *progress = 1;
  for (unsigned long at = kFwChunk; at < length; at += kFwChunk) {
    // The last chunk may be short; a 40-byte image is sent as 16, 16 and 8 bytes.
    const unsigned long n = (length - at < kFwChunk) ? length - at : kFwChunk;
    if (SetFwAddr(static_cast<uint16_t>(at), image + at, static_cast<uint8_t>(n)) < 0) return -1;
    // Counts from the start of the chunk just written, so it stays below 100 until the first bytes
    // are restored.
    if (progress) *progress = static_cast<int>(at * 100 / length);
  }
  if (SetFwAddr(0, image, kFwChunk) < 0) return -1;
  if (progress) *progress = 100;
  return 0;
}

int tklCom::ReadFw(const std::string &path, int *progress) {
  if (!Ready()) return tklFail(TKL_DEVICE_NOT_READY);
  // An existing file is emptied before the first controller read, so a failed read does not leave
  // the old image in place.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  constexpr int reads = MemorySize / kFwReadChunk;
  uint8_t buf[kFwReadChunk];
  for (int i = 0; i < reads; ++i) {
    if (GetFwAddr(static_cast<uint16_t>(i * kFwReadChunk), buf, kFwReadChunk) < 0) return -1;
    file.write(reinterpret_cast<const char *>(buf), kFwReadChunk);
    // The last step is held back, so 100 appears only once the file has closed without error.
    if (progress && i + 1 < reads) *progress = (i + 1) * 100 / reads;
  }
  file.close();
  // A full disk shows up only here; an incomplete image must not pass as a
  // successful read.
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  if (progress) *progress = 100;
  return 0;
}

// Zeroes the first 16 bytes only and leaves the rest of the image in memory, the same state as an
// interrupted WriteFw.
int tklCom::EraseFw() {
  if (!Ready()) return tklFail(TKL_DEVICE_NOT_READY);
  const uint8_t zeros[kFwChunk] = {};
  return SetFwAddr(0, zeros, kFwChunk) < 0 ? -1 : 0;
}
