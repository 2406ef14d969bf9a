/*
 * Runs status, motor, preset and persistent-word requests against a second-generation controller
 * over USB. A request takes IOLock, builds OutBuf, and exchanges it through IOSpin; status and
 * SetMot replies then pass through ProcessInbuffer, which refreshes the cached words, encoders and
 * clock under StateLock. Open must come first: it picks the device, asks for the channel counts
 * that size later packets, loads the reset values and probes for a persistent word. Where both
 * locks are needed, IOLock is taken before StateLock.
 */
#include "haptic/transports/tklComUSB2G.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklBytes.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklUSBCounts.h"

namespace {

// Request codes, sent as byte 0 of OutBuf.
enum : uint8_t {
  CmdPreset = 0x0C,
  CmdSetMot = 0x21,
  CmdStatus = 0x32,
  CmdSetPersistent = 0x64,
  CmdGetPersistent = 0x65,
  CmdSysType = 0x51,
  CmdReloadEEPROM = 0xB4,
};

// Controller-memory address of the reset value of channel 0 (4 bytes each).
constexpr uint16_t kResetValues = 184;

// Built on first use and shared by the counting functions and Open, so an index passed to Open is
// resolved against the same table.
tklUSBCounts &Counts() {
  static tklUSBCounts c(tklComUSB::VendorID, tklComUSB2G::ProductIDs2G, tklComUSB2G::ProductCount2G);
  return c;
}

// GetSysType reports a type outside this list as 1 instead of failing.
bool KnownType(int t) {
  if (t == 11 || (t >= 33 && t <= 37) || t == 60 || t == 63 || t == 81 || t == 82 || t == 91)
    return true;
  if ((t >= 101 && t <= 105) || (t >= 108 && t <= 118) || t == 121 || t == 122) return true;
  return t == 207 || t == 208;
}

}  // namespace

// The order matters: Open walks this table to turn a global index into a product and a local
// index, so reordering it changes which device an index selects.
const int tklComUSB2G::ProductIDs2G[tklComUSB2G::ProductCount2G] = {
    0x401, 0x402, 0x403, 0x404, 0x405, 0x407, 0x406, 0x408, 0x409, 0x40A, 0x40B, 0x40C, 0x400};

tklComUSB2G::tklComUSB2G(TKL *owner) : tklComUSB(owner) {
  Enc24Bit = true;
  HasPersistentWord = false;
  // Motors rest at their zero value until the first command.
  for (auto &m : MotCmd) m = MotorZero;
}

// ---- counting ---------------------------------------------------------------

int tklComUSB2G::GetDeviceCount() { return Counts().Devices(); }
int tklComUSB2G::GetAvailableCount() { return Counts().Available(); }
void tklComUSB2G::ResetCountCache() { Counts().Reset(); }

// ---- state replies ------------------------------------------------------------

int tklComUSB2G::ProcessInbuffer(double time, bool release) {
  // Locked by hand, not by a guard, because with release false the lock has to outlive this call
  // so the caller can read the new state.
  StateLock.lock();
  const int c = EncCount;
  const int format = InLength > 0 ? InBuf[0] : 0;
  int needed;
  int first;  // offset of channel 0
  int stride;
  switch (format) {
    // The last encoder needs only its three value bytes, not the full stride: six channels need 12
    // + 20 + 3 = 35 bytes.
    case 1: first = 12; stride = 4; needed = c > 0 ? 12 + 4 * (c - 1) + 3 : 9; break;
    // The floor of 36 covers bytes 34 and 35, read below as a motor value even when few encoders
    // are present. Format 3 needs 38 for the same reason.
    case 2: first = 10; stride = 3; needed = 10 + 3 * c > 36 ? 10 + 3 * c : 36; break;
    case 3: first = 12; stride = 3; needed = 12 + 3 * c > 38 ? 12 + 3 * c : 38; break;
    default: first = stride = 0; needed = -1; break;
  }
  // An unknown format or a short reply carries nothing we may hand out.
  if (needed < 0 || InLength < needed) return RejectReply(release);
  DeviceTime = time;
  StatusWord = tklGetLE32(InBuf + 1);
  ButtonWord = tklGetLE32(InBuf + 5);
  if (format == 3) {
    // Bytes 9 and 10 count units of 8 ticks and byte 11 adds single ticks: 0x10, 0x01, 0x03 give 8
    // * 272 + 3 = 2179 ticks, or 0.272375 s.
    const uint32_t ticks = 8u * (static_cast<uint32_t>(InBuf[9]) | (InBuf[10] << 8)) + InBuf[11];
    double delta = (static_cast<double>(ticks) - static_cast<double>(TickLast)) * ClockTick;
    // A smaller count than last time means at least one wrap. From 16000 to 6848 ticks, delta is
    // -1.144 + 2.048 = 0.904 s.
    if (ticks < TickLast) {
      ClockOffset += ClockWrap;
      delta += ClockWrap;
    }
    // Wraps the tick count cannot show: a gap longer than one wrap between
    // two replies. The host clock tells how many whole wraps went by.
    if (HostLast >= 0.0) {
      // Adding 0.5 rounds to the nearest whole wrap, which absorbs host timing jitter. With 5 s on
      // the host clock and delta 0.904 s, 4.096 / 2.048 + 0.5 = 2.5, so two more wraps are added.
      const double missed = std::floor((time - HostLast - delta) / ClockWrap + 0.5);
      if (missed >= 1.0) ClockOffset += missed * ClockWrap;
    }
    HostLast = time;
    TickLast = ticks;
    DeviceTime = ticks * ClockTick + ClockOffset;
  }
  for (int i = 0; i < c; ++i) RawEnc[i] = static_cast<int32_t>(tklGetLE24(InBuf + first + stride * i));
  if (format == 2) MotCmd[6] = static_cast<uint16_t>(InBuf[34] | (InBuf[35] << 8));
  if (format == 3) MotCmd[6] = static_cast<uint16_t>(InBuf[36] | (InBuf[37] << 8));
  return PublishReply(time, release);
}

int tklComUSB2G::StatusExchange() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdStatus;
  if (IOSpin(1) < 0) return -1;
  // IOLock is still held here, so another exchange that takes it cannot overwrite InBuf during
  // decoding.
  ProcessInbuffer(tklMonotonicNow(), false);
  if (!DecodeOk) {
    StateLock.unlock();
    return tklFail(TKL_COM_ERROR);
  }
  return 0;
}

int tklComUSB2G::GetStatus(uint32_t *status, bool cachedOk) {
  if (!status) return tklFail(TKL_NULL_ARGUMENT);
  {
    // This scope drops StateLock before StatusExchange takes IOLock; keeping it would reverse the
    // lock order and risk a deadlock.
    std::lock_guard<std::recursive_mutex> s(StateLock);
    if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
    if (CacheFresh(2, cachedOk)) {
      *status = StatusWord;
      return 1;
    }
  }
  if (StatusExchange() < 0) return -1;
  *status = StatusWord;
  // Releases the lock that StatusExchange left held. The result 0 means a fresh reading, 1 a
  // cached one.
  StateLock.unlock();
  return 0;
}

int tklComUSB2G::GetButtons(uint32_t *buttons, bool cachedOk) {
  if (!buttons) return tklFail(TKL_NULL_ARGUMENT);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
    if (CacheFresh(3, cachedOk)) {
      *buttons = ButtonWord;
      return 1;
    }
  }
  if (StatusExchange() < 0) return -1;
  *buttons = ButtonWord;
  StateLock.unlock();
  return 0;
}

// ---- commands -------------------------------------------------------------------

int tklComUSB2G::GetSysType() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdSysType;
  const int got = IOSpin(1);
  if (got < 0) return -1;
  if (got < 4) return ComFailure();
  // Every channel array holds 8 entries: a larger count cannot be served.
  if (InBuf[2] > ChannelCount || InBuf[3] > ChannelCount) return tklFail(TKL_COM_ERROR);
  {
    std::lock_guard<std::recursive_mutex> s(StateLock);
    EncCount = InBuf[2];
    MotCount = InBuf[3];
  }
  return KnownType(InBuf[0]) ? InBuf[0] : 1;
}

int tklComUSB2G::Preset(const int32_t *values, uint8_t mask) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  const int c = EncCount;
  // Channels outside the mask are sent as zero rather than as leftovers from an earlier request.
  std::memset(OutBuf, 0, 2 + 4 * c);
  OutBuf[0] = CmdPreset;
  OutBuf[1] = mask;
  for (int i = 0; i < c; ++i) {
    if (!(mask & (1u << i))) continue;
    tklPutLE32(OutBuf + 2 + 4 * i, static_cast<uint32_t>(values[i]));
  }
  if (IOSpin(2 + 4 * c) < 0) return -1;
  // The cache changes only after the exchange succeeds, so a failed preset leaves the old
  // positions in place.
  std::lock_guard<std::recursive_mutex> s(StateLock);
  StatusWord |= StatusPreset;
  for (int i = 0; i < c; ++i)
    if (mask & (1u << i)) RawEnc[i] = Enc[i] = values[i];
  return 0;
}

int tklComUSB2G::SetMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  const int c = MotCount;
  std::memset(OutBuf, 0, 3 + 2 * c);
  OutBuf[0] = CmdSetMot;
  OutBuf[1] = mask;
  {
    // Values are indexed by channel, not packed: mask 0x05 takes commands[0] and commands[2] and
    // fills bytes 2-3 and 6-7. They are recorded before sending, so GetMot returns them even if
    // the exchange fails.
    std::lock_guard<std::recursive_mutex> s(StateLock);
    for (int i = 0; i < c; ++i) {
      if (!(mask & (1u << i))) continue;
      tklPutLE16(OutBuf + 2 + 2 * i, commands[i]);
      MotCmd[i] = commands[i];
    }
  }
  if (IOSpin(3 + 2 * c) < 0) return -1;
  return ProcessInbuffer(tklMonotonicNow(), true);
}

int tklComUSB2G::WriteMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  const int c = MotCount;
  std::memset(OutBuf, 0, 2 + 2 * c);
  OutBuf[0] = CmdSetMot;
  OutBuf[1] = mask;
  for (int i = 0; i < c; ++i)
    if (mask & (1u << i)) tklPutLE16(OutBuf + 2 + 2 * i, commands[i]);
  // No reply is decoded here. A zero length makes ProcessInbuffer see format 0 and reject the
  // buffer instead of reusing an older reply.
  InLength = 0;
  return WriteData(OutBuf, 2 + 2 * c, Mode != 0, InBuf, BufferSize);
}

int tklComUSB2G::GetMot(uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> s(StateLock);
  if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
  // Runs over all channels, not MotCount, because state replies may fill MotCmd[6] regardless of
  // the count. The caller's array must reach the highest channel in the mask.
  for (int i = 0; i < ChannelCount; ++i)
    if (mask & (1u << i)) commands[i] = MotCmd[i];
  return 0;
}

bool tklComUSB2G::HasPersistent() { return HasPersistentWord; }

int tklComUSB2G::PersistentRequest(uint16_t index, uint16_t value) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdSetPersistent;
  // Index and value travel high byte first, unlike motor values and presets.
  tklPutBE16(OutBuf + 1, index);
  tklPutBE16(OutBuf + 3, value);
  if (IOSpin(5) < 0) return -1;
  return InBuf[0];
}

int tklComUSB2G::SetPersistent(uint16_t index, uint16_t value) {
  if (!HasPersistentWord) return tklFail(TKL_NOT_AVAILABLE);
  const int r = PersistentRequest(index, value);
  if (r < 0) return -1;
  // Writing zero hands back the controller's reply byte; any other value yields plain 0.
  return value != 0 ? 0 : r;
}

int tklComUSB2G::GetPersistent(uint16_t *value) {
  if (!value) return tklFail(TKL_NULL_ARGUMENT);
  if (!HasPersistentWord) return tklFail(TKL_NOT_AVAILABLE);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdGetPersistent;
  const int got = IOSpin(1);
  if (got < 0) return -1;
  if (got < 2) return ComFailure();
  *value = static_cast<uint16_t>(InBuf[0] | (InBuf[1] << 8));
  return 0;
}

int tklComUSB2G::ReloadConfig() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!CheckOpen()) return -1;
  OutBuf[0] = CmdReloadEEPROM;
  if (IOSpin(1) < 0) return -1;
  // Asks again so the channel counts match what the controller reports after the reload.
  return GetSysType() < 0 ? -1 : 0;
}

int tklComUSB2G::GetRMM() { return RMM_DYNAMIC; }

// ---- open -----------------------------------------------------------------------

int tklComUSB2G::Open(int index) {
  int counts[ProductCount2G];
  Counts().Devices(counts);
  if (index < 0) return tklFail(TKL_NO_DEVICE_FOUND);
  int product = -1;
  int local = index;
  // With counts 2, 1, ... index 2 skips the first product, leaving local 0, and selects the first
  // 0x402 device.
  for (int k = 0; k < ProductCount2G; ++k) {
    if (local < counts[k]) {
      product = ProductIDs2G[k];
      break;
    }
    local -= counts[k];
  }
  if (product < 0) return tklFail(TKL_NO_DEVICE_FOUND);

  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (OpenDevice(product, local) < 0) return -1;
  if (GetSysType() < 0) {
    // Saved before Close, which may overwrite the error.
    const int err = *tklErrnoLocation();
    Close();
    return tklFail(err);
  }
  // Reset values: little-endian words in controller memory. A channel whose
  // word cannot be read gets 0, never its neighbour's value.
  for (int i = 0; i < ChannelCount; ++i) {
    uint8_t word[4] = {0, 0, 0, 0};
    if (GetMemAddr(static_cast<uint16_t>(kResetValues + 4 * i), word, 4) < 0)
      std::memset(word, 0, sizeof word);
    std::lock_guard<std::recursive_mutex> s(StateLock);
    EncReset[i] = RawEnc[i] = Enc[i] = static_cast<int32_t>(tklGetLE32(word));
  }
  {
    // Forgets the previous session's clock, so the first format 3 reply is neither taken for a
    // wrap nor checked for missed ones.
    std::lock_guard<std::recursive_mutex> s(StateLock);
    ClockOffset = 0.0;
    TickLast = 0;
    HostLast = -1.0;
  }
  // The probe goes to the controller whatever the flag says: only its
  // answer can tell that a persistent word is kept.
  HasPersistentWord = PersistentRequest(0, 0) == PersistentAnswer;
  // A failed probe gives -1, which differs from 128, so the device still opens, without a
  // persistent word.
  return index;
}
