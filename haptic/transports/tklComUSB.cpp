/*
 * Turns controller operations into requests built in OutBuf and exchanged under IOLock: IOSpin
 * frames and sends the bytes through WriteData, ReadData completes the reply into InBuf, and
 * InLength says how much of it counts. Encoder replies go on to ProcessInbuffer, which refreshes
 * the cached state under StateLock and notifies the owner; getters may answer from that cache
 * without using the bus. Open has to come first, since GetSysType sets the channel count and word
 * width by which replies are decoded and requests laid out. WriteMot or WriteRequest followed by
 * ReadEnc performs one exchange in two halves.
 */
#include "haptic/transports/tklComUSB.h"

#include <cstdio>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklBytes.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklUSBCounts.h"

namespace {

constexpr uint8_t kTrailer[4] = {0xFF, 0xF0, 0x0F, 0x00};
// Code, mask and eight channel fields: 2 + 8 * 4 = 34 here, 2 + 8 * 2 = 18 for the motor request.
// A preset is sent at the full 34 bytes even when 16-bit channels fill only its front part.
constexpr int kPresetLength = 34;
constexpr int kSetMotLength = 18;
// Stale replies drained per marker at most: a controller that keeps
// talking must not hold the open forever.
constexpr int kMaxDrainReads = 32;

// Byte 0 of a request. The values belong to the controller's protocol and cannot be renumbered;
// CmdStatus, 0x32, is the command 50 that the header names in decimal.
enum : uint8_t {
  CmdEcho = 0x00,
  CmdReset = 0x0A,
  CmdSelfCalib = 0x0B,
  CmdPreset = 0x0C,
  CmdResetWrist = 0x0D,
  CmdSetMem = 0x0F,
  CmdGetMem = 0x10,
  CmdStop = 0x14,
  CmdBrakes = 0x16,
  CmdSetMot = 0x21,
  CmdGetEnc = 0x27,
  CmdStatus = 0x32,
  CmdSetVelThresh = 0x3C,
  CmdGetVelThresh = 0x3D,
  CmdSetWatchdog = 0x3E,
  CmdGetWatchdog = 0x3F,
  CmdOutput = 0x47,
  CmdVersion = 0x50,
  CmdSysType = 0x51,
  CmdSetFw = 0xA0,
  CmdGetFw = 0xA1,
  CmdForces = 0xA2,
  CmdGripperForces = 0xA3,
  CmdEmulateButton = 0xAA,
  CmdReloadEEPROM = 0xB4,
  CmdOverrideChecksum = 0xC8,
};

// Built on the first call and shared by all transports of the process, so that they reuse the same
// cached counts.
tklUSBCounts &Counts() {
  static tklUSBCounts c(tklComUSB::VendorID, tklComUSB::ProductIDs, tklComUSB::ProductCount);
  return c;
}

// A motor request of `length` bytes: code, mask, then the masked commands
// of the first `count` channels as big-endian words (the others zero).
void PutMotors(uint8_t *out, int length, const uint16_t *cmd, uint8_t mask, int count) {
  // Zeroing first makes unmasked channels go out as 0. `length` must be at least 2 + 2 * count.
  // With mask 0x05, count 3 and commands 0x0800, 0x0900, 0x0C00 the bytes are 21 05 08 00 00 00 0C
  // 00.
  std::memset(out, 0, length);
  out[0] = CmdSetMot;
  out[1] = mask;
  for (int i = 0; i < count; ++i)
    if (mask & (1u << i)) tklPutBE16(out + 2 + 2 * i, cmd[i]);
}

}  // namespace

const int tklComUSB::ProductIDs[tklComUSB::ProductCount] = {0x301, 0x302};

tklComUSB::tklComUSB(TKL *owner) : tklCom(owner) {}

// In a destructor the call resolves to this class's Close, even when the object was of a derived
// type. After an explicit Close it finds no handle and does nothing.
tklComUSB::~tklComUSB() { Close(); }

// ---- counting -------------------------------------------------------------

int tklComUSB::GetDeviceCount() { return Counts().Devices(); }
int tklComUSB::GetAvailableCount() { return Counts().Available(); }
void tklComUSB::ResetCountCache() { Counts().Reset(); }

// ---- low-level exchange ---------------------------------------------------

void tklComUSB::SetComError(bool failed) {
  std::lock_guard<std::recursive_mutex> s(StateLock);
  ComError = failed;
}

int tklComUSB::ComFailure() {
  SetComError(true);
  return tklFail(TKL_COM_ERROR);
}

// IsOpen is written with both locks held, so reading it under either one is enough: here IOLock,
// in the cached getters StateLock.
bool tklComUSB::CheckOpen() {
  if (IsOpen && Handle) return true;
  tklSetError(TKL_DEVICE_NOT_READY);
  return false;
}

// The read is posted only once the write has been accepted. In asynchronous mode `reply` must stay
// valid until ReadData has waited for the transfer; in blocking mode it is not used.
int tklComUSB::WriteData(uint8_t *data, int length, bool async, uint8_t *reply,
                         int replyLength) {
  int rc;
  if (async) {
    rc = tklUSBWriteData(Handle, data, length, Timeout);
    if (rc == 0) rc = tklUSBReadData(Handle, reply, replyLength, Timeout);
  } else {
    rc = tklUSBWriteDataSync(Handle, data, length, Timeout);
  }
  if (rc < 0) return ComFailure();
  SetComError(false);
  return 0;
}

// In asynchronous mode the bytes land in the buffer that was given to WriteData, and `buffer`,
// `length` and `timeout` matter only to the blocking read. An empty reply counts as success here;
// IOSpin is what rejects it.
int tklComUSB::ReadData(uint8_t *buffer, int length, bool async, int timeout) {
  int n;
  if (async) {
    n = tklUSBWaitOnWrite(Handle);
    // The read was posted with the write: wait for it in any case, so that
    // it never outlives this exchange.
    const int r = tklUSBWaitOnRead(Handle);
    n = n < 0 ? -1 : r;
  } else {
    n = tklUSBReadDataSync(Handle, buffer, length, timeout);
  }
  if (n < 0) return ComFailure();
  SetComError(false);
  return n;
}

// The n request bytes plus the 4 trailer bytes must fit in OutBuf. The longest request built here
// is an echo of 255 bytes: 257 + 4 = 261 of 512.
int tklComUSB::IOSpin(int n) {
  std::memcpy(OutBuf + n, kTrailer, sizeof kTrailer);
  // Cleared before sending, so that after a failure no old reply passes for the answer to this
  // request.
  InLength = 0;
  // WriteData and ReadData have already set ComError by the time they fail; the error code
  // reported to the caller becomes TKL_TIMEOUT.
  if (WriteData(OutBuf, n + 4, Mode != 0, InBuf, BufferSize) < 0) return tklFail(TKL_TIMEOUT);
  const int got = ReadData(InBuf, BufferSize, Mode != 0, Timeout);
  if (got < 0) return tklFail(TKL_TIMEOUT);
  InLength = got;
  if (got == 0) return ComFailure();
  return got;
}

int tklComUSB::Request(int n) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  return IOSpin(n);
}

// The content of the reply is not examined: any reply of at least one byte counts as an
// acknowledgement. `args` may be null only when `argc` is 0.
int tklComUSB::Command(uint8_t code, int argc, const uint8_t *args) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = code;
  for (int i = 0; i < argc; ++i) OutBuf[1 + i] = args[i];
  return IOSpin(1 + argc) < 0 ? -1 : 0;
}

// Uses the velocity threshold as a marker: writes m, asks for it back and discards replies until
// one starts with m. The threshold travels low byte first, so m is the first byte. Eight different
// markers keep a late answer to one round from ending the next.
int tklComUSB::EmptyBuffer() {
  for (uint8_t m = 8; m <= 15; ++m) {
    if (SetVelThresh(m) < 0) continue;
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!Handle) return 0;
    OutBuf[0] = CmdGetVelThresh;
    // Blocking whatever the mode is, because the number of reads is not known beforehand, whereas
    // an asynchronous write posts exactly one.
    WriteData(OutBuf, 1, false, InBuf, BufferSize);
    InBuf[0] = 0;
    for (int k = 0; k < kMaxDrainReads; ++k) {
      const int got = ReadData(InBuf, BufferSize, false, Timeout);
      if (got < 0) break;
      if (got > 0 && InBuf[0] == m) break;
    }
  }
  InLength = 0;
  return 0;
}

// ---- encoder replies -------------------------------------------------------

int tklComUSB::ProcessInbuffer(double time, bool release) {
  StateLock.lock();
  const int c = EncCount;
  const int width = Enc24Bit ? 4 : 2;
  // Channels first, then the status and button bytes. Six 24-bit channels need 4 * 6 + 2 = 26
  // bytes, with status at 24 and buttons at 25; three 16-bit channels need 8.
  const int needed = width * c + 2;
  // Never take bytes of an earlier reply for fresh values.
  if (InLength < needed) return RejectReply(release);
  DeviceTime = time;
  StatusWord = InBuf[width * c];
  ButtonWord = InBuf[width * c + 1];
  for (int i = 0; i < c; ++i) {
    const uint8_t *p = InBuf + width * i;
    if (Enc24Bit) {
      uint32_t v = tklGetLE24(p);
      // Bit 23 is the sign. The bytes FE FF FF give 0xFFFFFE, which is extended to 0xFFFFFFFE, or
      // -2. The 16-bit values below are not extended: FF FF stays 65535.
      if (v & 0x800000u) v |= 0xFF000000u;
      RawEnc[i] = static_cast<int32_t>(v);
    } else {
      RawEnc[i] = static_cast<int32_t>(p[0] | (p[1] << 8));
    }
  }
  return PublishReply(time, release);
}

// Enc keeps the values of the last good reply, but ComError stops CacheFresh from serving them
// until an exchange succeeds again.
int tklComUSB::RejectReply(bool release) {
  DecodeOk = false;
  ComError = true;
  if (release) StateLock.unlock();
  return tklFail(TKL_COM_ERROR);
}

int tklComUSB::PublishReply(double time, bool release) {
  const int c = EncCount;
  const bool init = (StatusWord & StatusEncInit) != 0;
  for (int i = 0; i < c; ++i) Enc[i] = init ? RawEnc[i].load() : EncReset[i];
  // One encoder reply also carries status and buttons, so it restarts all three guards: 0 for
  // encoders, 2 for status, 3 for buttons.
  ResetTimer(0, time);
  ResetTimer(3, time);
  ResetTimer(2, time);
  DecodeOk = true;
  // Runs after everything is published and with StateLock held, so the owner sees one consistent
  // reply. A slow callback therefore also delays other threads that want the cached state.
  const int rc = NotifyOwner();
  if (rc < 0)
    StatusWord &= ~StatusCallbackOk;
  else
    StatusWord |= StatusCallbackOk;
  if (release) StateLock.unlock();
  return rc;
}

// After a failed exchange even `cachedOk` does not bring a cached answer. Otherwise the cache
// serves if the caller accepts it, or if the time guard is enabled and its interval has not run
// out.
bool tklComUSB::CacheFresh(int timer, bool cachedOk) {
  return !ComError && (cachedOk || (TimeGuardEnabled() && !QueryTimer(timer, tklMonotonicNow())));
}

void tklComUSB::CopyEnc(int32_t *values, uint8_t mask, double *time) const {
  for (int i = 0; i < EncCount; ++i)
    if (mask & (1u << i)) values[i] = Enc[i];
  if (time) *time = DeviceTime;
}

// Returns 1 when the values come from the cache, otherwise the result of the exchange and the
// owner's callback.
int tklComUSB::GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
    if (CacheFresh(0, cachedOk)) {
      CopyEnc(values, mask, time);
      return 1;
    }
  }
  // StateLock was released at the end of the block above. Taking IOLock while holding it would
  // reverse the lock order and could deadlock with a thread in the middle of an exchange.
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdGetEnc;
  OutBuf[1] = mask;
  if (IOSpin(2) < 0) return -1;
  const double t = tklMonotonicNow();
  // StateLock stays held so that the copy below comes from this very reply. DecodeOk, not rc,
  // decides on the copy, because rc is also negative when only the callback failed.
  const int rc = ProcessInbuffer(t, false);
  if (DecodeOk) CopyEnc(values, mask, time);
  StateLock.unlock();
  return rc;
}

void tklComUSB::RemapCommands(const uint16_t *in, uint16_t *out, uint8_t *mask) const {
  // Copies all ChannelCount entries whatever the mask says, so the caller's array must have that
  // many.
  std::memcpy(out, in, ChannelCount * sizeof(uint16_t));
  // Channel 6 moves to channel 3 and replaces any command there, and the upper mask bits are
  // dropped: 0x47 becomes 0x0F, and 0x40 becomes 0x08.
  if (RemapGripper && (*mask & 0x40)) {
    out[3] = in[6];
    *mask = static_cast<uint8_t>((*mask & 0x0F) | 0x08);
  }
}

int tklComUSB::SetMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t cmd[ChannelCount];
  RemapCommands(commands, cmd, &mask);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  PutMotors(OutBuf, kSetMotLength, cmd, mask, EncCount < ChannelCount ? EncCount : ChannelCount);
  if (IOSpin(kSetMotLength) < 0) return -1;
  return ProcessInbuffer(tklMonotonicNow(), true);
}

// First half of a split exchange: ReadEnc has to follow to collect the reply. The mode must stay
// the same in between, since ReadEnc picks its way of reading by the current mode.
int tklComUSB::WriteMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t cmd[ChannelCount];
  RemapCommands(commands, cmd, &mask);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  const int c = EncCount;
  PutMotors(OutBuf, 2 + 2 * c, cmd, mask, c);
  InLength = 0;
  return WriteData(OutBuf, 2 + 2 * c, Mode != 0, InBuf, BufferSize);
}

int tklComUSB::WriteRequest() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  OutBuf[0] = CmdGetEnc;
  OutBuf[1] = 0xFF;
  InLength = 0;
  return WriteData(OutBuf, 2, Mode != 0, InBuf, BufferSize);
}

int tklComUSB::ReadEnc(int32_t *values, uint8_t mask, double *time) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  // A reply of zero bytes passes this check, but ProcessInbuffer then rejects it as too short.
  const int got = ReadData(InBuf, BufferSize, Mode != 0, Timeout);
  if (got < 0) return -1;
  InLength = got;
  const int rc = ProcessInbuffer(tklMonotonicNow(), false);
  if (DecodeOk) CopyEnc(values, mask, time);
  StateLock.unlock();
  return rc;
}

// ---- status and buttons -----------------------------------------------------

int tklComUSB::StatusRequest(uint32_t *status, uint32_t *buttons) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdStatus;
  const int got = IOSpin(1);
  if (got < 0) return -1;
  // Both bytes are needed; without this check the button byte could come from an earlier reply.
  if (got < 2) return ComFailure();
  const double t = tklMonotonicNow();
  std::lock_guard<std::recursive_mutex> s(StateLock);
  StatusWord = InBuf[0];
  ButtonWord = InBuf[1];
  if (status) *status = StatusWord;
  if (buttons) *buttons = ButtonWord;
  ResetTimer(2, t);
  ResetTimer(3, t);
  return 0;
}

int tklComUSB::GetStatus(uint32_t *status, bool cachedOk) {
  if (!status) return tklFail(TKL_NULL_ARGUMENT);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
    if (CacheFresh(2, cachedOk)) {
      *status = StatusWord;
      return 1;
    }
  }
  return StatusRequest(status, nullptr);
}

int tklComUSB::GetButtons(uint32_t *buttons, bool cachedOk) {
  if (!buttons) return tklFail(TKL_NULL_ARGUMENT);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
    if (cachedOk || !QueryTimer(3, tklMonotonicNow())) {
      *buttons = ButtonWord;
      return 0;
    }
  }
  return StatusRequest(nullptr, buttons);
}

// ---- simple commands ---------------------------------------------------------

int tklComUSB::Stop() { return Command(CmdStop); }
int tklComUSB::Reset() { return Command(CmdReset); }
int tklComUSB::ResetWrist() { return Command(CmdResetWrist); }
int tklComUSB::SelfCalib() { return Command(CmdSelfCalib); }
int tklComUSB::ReloadEEPROM() { return Command(CmdReloadEEPROM); }

int tklComUSB::SetBrakes(uint8_t mask) {
  // The controller receives the complement of the mask: 0x01 goes out as 0xFE.
  const uint8_t arg = static_cast<uint8_t>(~mask);
  return Command(CmdBrakes, 1, &arg);
}

int tklComUSB::EnableFrc(uint8_t on) {
  if (Command(CmdForces, 1, &on) < 0) return -1;
  // Updates the cached status at once, so that a cached GetStatus shows the change before the next
  // reply arrives.
  std::lock_guard<std::recursive_mutex> s(StateLock);
  if (on)
    StatusWord |= StatusForces;
  else
    StatusWord &= ~StatusForces;
  return 0;
}

int tklComUSB::EnableGripperFrc(uint8_t on) { return Command(CmdGripperForces, 1, &on); }
int tklComUSB::SetWatchdog(uint8_t value) { return Command(CmdSetWatchdog, 1, &value); }
int tklComUSB::EmulateButton(uint8_t on) { return Command(CmdEmulateButton, 1, &on); }

int tklComUSB::overrideChecksum(bool on) {
  const uint8_t arg = on ? 1 : 0;
  return Command(CmdOverrideChecksum, 1, &arg);
}

int tklComUSB::SetVelThresh(uint32_t threshold) {
  uint8_t args[4];
  tklPutLE32(args, threshold);
  return Command(CmdSetVelThresh, 4, args);
}

int tklComUSB::SetOutput(uint32_t bits) {
  uint8_t args[4];
  tklPutLE32(args, bits);
  return Command(CmdOutput, 4, args);
}

int tklComUSB::GetVelThresh(uint32_t *threshold) {
  if (!threshold) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdGetVelThresh;
  const int got = IOSpin(1);
  if (got < 0) return -1;
  // The reply may be a single byte or a little-endian word: 0F gives 15, and 10 27 00 00 gives
  // 10000. Lengths of 2 or 3 are refused as incomplete.
  if (got == 1) {
    *threshold = InBuf[0];
  } else if (got >= 4) {
    *threshold = tklGetLE32(InBuf);
  } else {
    return ComFailure();
  }
  return 0;
}

int tklComUSB::GetWatchdog(uint8_t *value) {
  if (!value) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdGetWatchdog;
  if (IOSpin(1) < 0) return -1;
  *value = InBuf[0];
  return 0;
}

bool tklComUSB::HasWatchdog() { return true; }

int tklComUSB::Echo(char *buffer, uint8_t length) {
  if (!buffer && length > 0) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  OutBuf[0] = CmdEcho;
  OutBuf[1] = length;
  if (length) std::memcpy(OutBuf + 2, buffer, length);
  const int got = IOSpin(length + 2);
  if (got < 0) return -1;
  // A longer reply is accepted and its excess ignored; a shorter one leaves the caller's buffer
  // untouched.
  if (got < length) return ComFailure();
  if (length) std::memcpy(buffer, InBuf, length);
  return 0;
}

int tklComUSB::Preset(const int32_t *values, uint8_t mask) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  std::memset(OutBuf, 0, kPresetLength);
  OutBuf[0] = CmdPreset;
  OutBuf[1] = mask;
  const int c = EncCount;
  for (int i = 0; i < c; ++i) {
    if (!(mask & (1u << i))) continue;
    // Requests carry big-endian words although encoder replies are little-endian. Channel 2 starts
    // at byte 10 with 24-bit encoders and at byte 6 with 16-bit ones.
    if (Enc24Bit)
      tklPutBE32(OutBuf + 2 + 4 * i, static_cast<uint32_t>(values[i]));
    else
      tklPutBE16(OutBuf + 2 + 2 * i, static_cast<uint16_t>(values[i]));
  }
  if (IOSpin(kPresetLength) < 0) return -1;
  // The cache takes over the preset only after the controller has answered, so a failed request
  // leaves the old values in place.
  std::lock_guard<std::recursive_mutex> s(StateLock);
  StatusWord |= StatusPreset;
  for (int i = 0; i < c; ++i)
    if (mask & (1u << i)) RawEnc[i] = Enc[i] = values[i];
  return 0;
}

// ---- memory ------------------------------------------------------------------

int tklComUSB::WriteRange(uint8_t code, uint16_t address, const uint8_t *data, uint8_t length) {
  if (!data && length > 0) return tklFail(TKL_NULL_ARGUMENT);
  // At most four bytes a request; IOLock is taken per request, so that a
  // long write never holds up the exchanges of the force loop.
  for (;;) {
    // Ten bytes at 0x0100 go out as 4 at 0x0100, 4 at 0x0104 and 2 at 0x0108. A length of 0 still
    // sends one empty request. If a later request fails, the earlier pieces stay written.
    const int k = length < 4 ? length : 4;
    {
      std::lock_guard<std::recursive_mutex> io(IOLock);
      if (!CheckOpen()) return -1;
      OutBuf[0] = code;
      tklPutBE16(OutBuf + 1, address);
      OutBuf[3] = static_cast<uint8_t>(k);
      if (k) std::memcpy(OutBuf + 4, data, k);
      if (IOSpin(k + 4) < 0) return -1;
    }
    if (length <= 4) return 0;
    address = static_cast<uint16_t>(address + 4);
    data += 4;
    length = static_cast<uint8_t>(length - 4);
  }
}

int tklComUSB::ReadRange(uint8_t code, uint16_t address, uint8_t *data, uint8_t length) {
  if (!data && length > 0) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = code;
  tklPutBE16(OutBuf + 1, address);
  OutBuf[3] = length;
  // Unlike a write, a read is one request for up to 255 bytes. `data` is filled only when the
  // whole range has arrived.
  const int got = IOSpin(4);
  if (got < 0) return -1;
  if (got < length) return ComFailure();
  if (length) std::memcpy(data, InBuf, length);
  return 0;
}

int tklComUSB::SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return WriteRange(CmdSetMem, address, data, length);
}

int tklComUSB::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ReadRange(CmdGetMem, address, data, length);
}

int tklComUSB::SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return WriteRange(CmdSetFw, address, data, length);
}

int tklComUSB::GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ReadRange(CmdGetFw, address, data, length);
}

// ---- identification ------------------------------------------------------------

int tklComUSB::GetVersion(double *version, int *revision) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  std::memset(InBuf, 0, 5);
  OutBuf[0] = CmdVersion;
  const int got = IOSpin(1);
  if (got < 0) return -1;
  // The first byte holds tenths: 53 means 5.3.
  if (version) *version = InBuf[0] / 10.0;
  if (revision) {
    int r = 0;
    // Digits follow as text and end at the first other byte. The bound on r admits nine digits at
    // most, so the result stays within 999999999 and cannot overflow an int.
    for (int i = 1; i < got && InBuf[i] >= '0' && InBuf[i] <= '9' && r < 100000000; ++i)
      r = r * 10 + (InBuf[i] - '0');
    *revision = r;
  }
  return 0;
}

int tklComUSB::GetVersion(std::string *text) {
  // Held across the nested call, because the revision text is read from InBuf and InLength
  // afterwards and another exchange would overwrite them.
  std::lock_guard<std::recursive_mutex> io(IOLock);
  double version = 0.0;
  if (GetVersion(&version, nullptr) < 0) return -1;
  if (!text) return 0;
  // The revision text ends at its zero byte or with the reply.
  int end = 1;
  while (end < InLength && InBuf[end] != 0) ++end;
  text->assign(VersionNumber(version) + '.');
  text->append(reinterpret_cast<const char *>(InBuf + 1), static_cast<size_t>(end > 1 ? end - 1 : 0));
  return 0;
}

int tklComUSB::GetSysType() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdSysType;
  if (IOSpin(1) < 0) return -1;
  const int t = InBuf[0];
  int type = t;
  // These fields decide how encoder replies are decoded and requests laid out. They change with
  // both locks held, so holders of either lock see a matching set.
  std::lock_guard<std::recursive_mutex> s(StateLock);
  switch (t) {
    case 33: EncCount = 3; MotCount = 3; Enc24Bit = false; break;
    case 34: case 36: case 63: EncCount = 6; MotCount = 3; Enc24Bit = false; break;
    case 101: case 110: EncCount = 6; MotCount = 3; Enc24Bit = true; break;
    case 111: EncCount = 6; MotCount = 3; Enc24Bit = false; break;
    case 35: case 37:
      EncCount = 7; MotCount = 4; Enc24Bit = false; RemapGripper = true;
      break;
    case 81: EncCount = 8; MotCount = 8; Enc24Bit = false; break;
    case 82: EncCount = 8; MotCount = 8; Enc24Bit = true; break;
    case 102: case 103: case 104: case 105: EncCount = 7; MotCount = 7; Enc24Bit = false; break;
    default: EncCount = 8; Enc24Bit = false; type = 91; break;
  }
  return type;
}

int tklComUSB::GetFwType() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!Handle) return tklFail(TKL_DEVICE_NOT_READY);
  return tklUSBGetProductID(Handle);
}

int tklComUSB::GetRMM() { return RMM_C8051; }

int tklComUSB::SetMode(int mode) {
  // Waits for a running exchange, so that its write and read use the same mode.
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (mode != 0 && mode != 1) return tklFail(TKL_NOT_AVAILABLE);
  Mode = static_cast<uint8_t>(mode);
  return 0;
}

int tklComUSB::GetMode() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  return Mode;
}

// ---- open and close --------------------------------------------------------------

int tklComUSB::OpenDevice(int product, int local) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (IsOpen) Close();
  Handle = tklUSBOpen(VendorID, product, OutEndpoint, InEndpoint, local, 0);
  if (!Handle) return tklFail(TKL_NO_DEVICE_FOUND);
  tklUSBClearPipes(Handle);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    // Has to precede the next two calls: their commands pass through CheckOpen, which would refuse
    // them.
    IsOpen = true;
  }
  EmptyBuffer();
  Stop();
  return 0;
}

int tklComUSB::Open(int index) {
  int counts[ProductCount];
  Counts().Devices(counts);
  if (index < 0 || index >= counts[0] + counts[1]) return tklFail(TKL_NO_DEVICE_FOUND);
  // Indices run through the first product and then the second. With counts 2 and 1, index 2
  // selects ProductIDs[1] with local index 0.
  const int product = index < counts[0] ? ProductIDs[0] : ProductIDs[1];
  const int local = index < counts[0] ? index : index - counts[0];

  // Held to the end, so that no other thread can exchange data before the channel layout and the
  // reset values are known.
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (OpenDevice(product, local) < 0) return -1;
  const int t = GetSysType();
  if (t < 0) {
    // Close sends a stop request that may set an error of its own, so the original one is kept and
    // reported.
    const int err = *tklErrnoLocation();
    Close();
    return tklFail(err);
  }
  // The type table maps 32 to 91 like any unknown type, so the retired
  // controller is told by the reply byte itself.
  if (t == 32 || InBuf[0] == 32) {
    Close();
    return tklFail(TKL_DEPRECATED);
  }
  // Reset values, big-endian words at the start of controller memory. A
  // channel whose word cannot be read gets 0, never its neighbour's value.
  for (int i = 0; i < ChannelCount; ++i) {
    uint8_t word[2] = {0, 0};
    // Channel 3 is read from address 6, and the bytes 80 00 give 32768. PublishReply serves these
    // values until the controller reports its encoders initialised.
    if (GetMemAddr(static_cast<uint16_t>(2 * i), word, 2) < 0) word[0] = word[1] = 0;
    std::lock_guard<std::recursive_mutex> s(StateLock);
    EncReset[i] = Enc[i] = static_cast<int32_t>((word[0] << 8) | word[1]);
  }
  return index;
}

int tklComUSB::Close() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!IsOpen) {
    if (Handle) {
      tklUSBClose(Handle);
      Handle = nullptr;
    }
    return 0;
  }
  // Sent while IsOpen is still true, or Command would refuse it. The result is ignored, so a
  // controller that no longer answers is closed all the same.
  Stop();
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    // Cached getters now fail with TKL_DEVICE_NOT_READY, and IOLock keeps exchanges away while the
    // handle is closed.
    IsOpen = false;
  }
  SetMode(0);
  tklUSBClose(Handle);
  Handle = nullptr;
  return 0;
}
