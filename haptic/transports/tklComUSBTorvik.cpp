#include "haptic/transports/tklComUSBTorvik.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklUSBCounts.h"

namespace {

constexpr uint8_t kFrameStart = '<';
constexpr uint8_t kFrameEnd = '>';
constexpr uint8_t kNibbleBase = 'A';
// Flags nibble high half of a homed device.
constexpr uint8_t kHomedTag = 7;
// LED bits the transport shows on homing changes.
constexpr uint8_t kLedHomed = 4;
constexpr uint8_t kLedNotHomed = 8;
// LED bits of the flags nibble; bit 0 is the reset bit.
constexpr uint8_t kLedMask = 0x0E;
// Value fields of a frame in channel order: bytes 1-4 channel 0, 5-8
// channel 2, 9-12 channel 1.
constexpr int kFieldChannel[3] = {0, 2, 1};
constexpr int kFlagsByte = 13;

// Bridge vendor requests (request type: vendor, to the device).
constexpr int kVendorOut = 0x40;
enum : int {
  ReqReset = 0,
  ReqModemCtrl = 1,
  ReqFlowCtrl = 2,
  ReqBaudRate = 3,
  ReqData = 4,
  ReqLatency = 9,
};

tklUSBCounts &Counts() {
  static const int product = tklComUSBTorvik::ProductTorvik;
  static tklUSBCounts c(tklComUSBTorvik::VendorTorvik, &product, 1);
  return c;
}

// The caller's firmware image; none by default.
struct FirmwareStore {
  std::mutex lock;
  std::vector<uint8_t> image;
};

FirmwareStore &Firmware() {
  static FirmwareStore f;
  return f;
}

// Offsets and presets are arbitrary 32-bit values: wrap instead of
// overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

tklComUSBTorvik::tklComUSBTorvik(TKL *owner) : tklComUSB(owner) {
  Mode = 1;
  StatusWord = 0;
  ButtonWord = 0;
  EncCount = 3;
  MotCount = 3;
  for (int i = 0; i < 3; ++i) {
    RawEnc[i] = Enc[i] = 0;
    MotCmd[i] = MotorZero;
  }
}

tklComUSBTorvik::~tklComUSBTorvik() { Close(); }

// ---- counting -------------------------------------------------------------

int tklComUSBTorvik::GetDeviceCount() { return Counts().Devices(); }
int tklComUSBTorvik::GetAvailableCount() { return Counts().Available(); }
void tklComUSBTorvik::ResetCountCache() { Counts().Reset(); }

void tklComUSBTorvik::SetFirmwareImage(const uint8_t *image, size_t length) {
  FirmwareStore &f = Firmware();
  std::lock_guard<std::mutex> g(f.lock);
  if (!image || length == 0)
    f.image.clear();
  else
    f.image.assign(image, image + length);
}

bool tklComUSBTorvik::HasFirmwareImage() {
  FirmwareStore &f = Firmware();
  std::lock_guard<std::mutex> g(f.lock);
  return !f.image.empty();
}

// ---- frames -----------------------------------------------------------------

void tklComUSBTorvik::EncodeFrame(uint8_t *frame, const uint16_t *commands, bool drive,
                                  uint8_t flags) {
  frame[0] = kFrameStart;
  for (int k = 0; k < 3; ++k) {
    const uint16_t v =
        drive ? static_cast<uint16_t>(commands[kFieldChannel[k]] - MotorZero) : uint16_t{0};
    for (int j = 0; j < 4; ++j)
      frame[1 + 4 * k + j] = static_cast<uint8_t>(kNibbleBase + ((v >> (4 * j)) & 0x0F));
  }
  frame[kFlagsByte] = static_cast<uint8_t>(kNibbleBase + (flags & 0x0F));
  frame[14] = kNibbleBase;
  frame[15] = kFrameEnd;
}

int32_t tklComUSBTorvik::DecodeValue(const uint8_t *field) {
  uint16_t v = 0;
  for (int j = 0; j < 4; ++j)
    v = static_cast<uint16_t>(v | (((field[j] - kNibbleBase) & 0x0F) << (4 * j)));
  return static_cast<int16_t>(v);
}

uint32_t tklComUSBTorvik::DecodeButtons(uint8_t b) {
  b &= 0x0F;
  if (b == 0x0F) return 0;  // the idle pattern: nothing pressed
  return ((b >> 2) & 1u) | (((b >> 3) & 1u) << 1) | (((b >> 1) & 1u) << 2) | ((b & 1u) << 3);
}

void tklComUSBTorvik::UpdateStatus() {
  if (Homed) StatusWord = StatusEncInit | (ForcesOn ? StatusForces : 0u);
}

void tklComUSBTorvik::DecodeFrame() {
  if (Frame[0] != kFrameStart || Frame[FrameSize - 1] != kFrameEnd) return;
  const uint8_t f = static_cast<uint8_t>(Frame[kFlagsByte] - kNibbleBase);
  if ((f >> 4) == kHomedTag) {
    if (!Homed) {
      LedBits = kLedHomed;
      Homed = true;
    }
    for (int k = 0; k < 3; ++k) {
      const int ch = kFieldChannel[k];
      RawEnc[ch] = Enc[ch] = WrapAdd(DecodeValue(Frame + 1 + 4 * k), EncOffset[ch]);
    }
    UpdateStatus();
  } else {
    if (StatusWord != 0 || Homed) {
      LedBits = kLedNotHomed;
      StatusWord = 0;
      Homed = false;
    }
    for (int ch = 0; ch < 3; ++ch) RawEnc[ch] = Enc[ch] = 0;
  }
  ButtonWord = DecodeButtons(f & 0x0F);
}

bool tklComUSBTorvik::Assemble(const uint8_t *data, int n) {
  for (int i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (!InFrame) {
      if (b != kFrameStart) continue;  // junk between frames
      InFrame = true;
    }
    Frame[FrameLen++] = b;
    if (FrameLen == FrameSize) {
      InFrame = false;
      FrameLen = 0;
      // A full run that does not end the frame is dropped whole.
      if (b == kFrameEnd) {
        DecodeFrame();
        return true;  // the rest of this read is dropped
      }
    }
  }
  return false;
}

// ---- exchange -----------------------------------------------------------------

int tklComUSBTorvik::NotifyEncoders(int32_t *enc, double time) {
  return tklOwnerComCallback(Owner, enc, time);
}

int tklComUSBTorvik::IOSpin(bool wait) {
  int32_t enc[ChannelCount];
  double stamp;
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
    // The frame is a member: an asynchronous write may still be in flight
    // when a failed exchange returns, and is only ended by the next one.
    // Bit 0 of the nibble resets the device: only Reset may set it.
    EncodeFrame(TxFrame, MotCmd, Homed && ForcesOn,
                static_cast<uint8_t>((LedBits & kLedMask) | (ResetFlag & 1)));
    bool decoded = false;
    for (int attempt = 0;; ++attempt) {
      ExchangeCount.fetch_add(1, std::memory_order_relaxed);
      if (WriteData(TxFrame, FrameSize, Mode != 0, RxBuf, RxSize) < 0) return -1;
      const int n = ReadData(RxBuf, RxSize, Mode != 0, Timeout);
      if (n < 0) return -1;
      if (n > BridgeStatusBytes && Assemble(RxBuf + BridgeStatusBytes, n - BridgeStatusBytes)) {
        decoded = true;
        break;
      }
      if (!wait || attempt >= WaitAttempts) break;
    }
    if (!decoded && wait) return 1;
    const double now = tklMonotonicNow();
    LastExchange.store(now, std::memory_order_relaxed);
    // Without a frame the cached reading stands and nobody is called back.
    if (!decoded) return 0;
    DeviceTime = now;
    std::memcpy(enc, Enc, sizeof enc);
    stamp = DeviceTime;
  }
  // Called with a copy, after the lock: another exchange may already be
  // rewriting Enc.
  NotifyEncoders(enc, stamp);
  return 0;
}

bool tklComUSBTorvik::OpenOrFail() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (IsOpen && Handle) return true;
  tklSetError(TKL_DEVICE_NOT_READY);
  return false;
}

int tklComUSBTorvik::Refresh(int spins, bool wait) {
  if (tklMonotonicNow() - LastExchange.load(std::memory_order_relaxed) <= Throttle) return 1;
  int r = 0;
  for (int s = 0; s < spins; ++s) {
    r = IOSpin(wait);
    if (r < 0) return -1;
  }
  return r;
}

int tklComUSBTorvik::SetLED(uint8_t bits, bool send) {
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    LedBits = bits;
  }
  return send ? IOSpin(false) : 0;
}

int tklComUSBTorvik::ForcesOff(bool send) {
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
    for (uint16_t &m : MotCmd) m = MotorZero;
    ForcesOn = false;
    UpdateStatus();
  }
  if (!send) return 0;
  return IOSpin(false) < 0 ? -1 : 0;
}

// ---- operations -------------------------------------------------------------------

int tklComUSBTorvik::GetVersion(double *version, int *revision) {
  if (version) *version = 1.0;
  if (revision) *revision = 0;
  return 0;
}

// The text form follows from the number form: no request reaches the
// device, which would not understand the first-generation one.
int tklComUSBTorvik::GetVersion(std::string *text) { return tklCom::GetVersion(text); }

int tklComUSBTorvik::GetSysType() {
  if (IOSpin(false) < 0) return tklFail(TKL_DEVICE_NOT_READY);
  return DeviceType;
}

int tklComUSBTorvik::Stop() { return ForcesOff(true); }

int tklComUSBTorvik::EnableFrc(uint8_t on) {
  if (!on) return ForcesOff(true);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
  // Commands stay neutral until the next SetMot.
  ForcesOn = true;
  UpdateStatus();
  return 0;
}

int tklComUSBTorvik::Echo(char *, uint8_t) { return IOSpin(false) < 0 ? -1 : 0; }

int tklComUSBTorvik::Reset() {
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
    ResetFlag = 1;
    Homed = false;
    StatusWord = StatusForces;
    // A command for the position before the reset must not come back
    // once the device has homed again.
    for (uint16_t &m : MotCmd) m = MotorZero;
  }
  const int r = IOSpin(false);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  Homed = false;
  ResetFlag = 0;
  StatusWord = StatusForces;
  return r < 0 ? -1 : 0;
}

int tklComUSBTorvik::Preset(const int32_t *values, uint8_t mask) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int r = IOSpin(false);
  if (r < 0) return -1;  // present position unknown: change nothing
  std::lock_guard<std::recursive_mutex> io(IOLock);
  for (int i = 0; i < 3; ++i) {
    if (!(mask & (1u << i))) continue;
    EncOffset[i] = WrapAdd(EncOffset[i], WrapSub(values[i], Enc[i]));
    if (Homed) RawEnc[i] = Enc[i] = values[i];
  }
  return r;
}

int tklComUSBTorvik::GetStatus(uint32_t *status, bool) {
  if (!status) return tklFail(TKL_NULL_ARGUMENT);
  if (!OpenOrFail()) return -1;
  const int r = Refresh(1, true);
  if (r < 0) return -1;
  std::lock_guard<std::recursive_mutex> io(IOLock);
  *status = StatusWord;
  return r;
}

int tklComUSBTorvik::GetButtons(uint32_t *buttons, bool) {
  if (!buttons) return tklFail(TKL_NULL_ARGUMENT);
  if (!OpenOrFail()) return -1;
  const int r = Refresh(3, true);
  if (r < 0) return -1;
  std::lock_guard<std::recursive_mutex> io(IOLock);
  *buttons = ButtonWord;
  return r;
}

int tklComUSBTorvik::GetEnc(int32_t *values, uint8_t mask, double *time, bool) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  if (!OpenOrFail()) return -1;
  const int r = Refresh(1, false);
  if (r < 0) return -1;
  std::lock_guard<std::recursive_mutex> io(IOLock);
  for (int i = 0; i < 3; ++i)
    if (mask & (1u << i)) values[i] = Enc[i];
  if (time) *time = DeviceTime;
  return r;
}

int tklComUSBTorvik::SetMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
    // With forces off the frame stays neutral and commands are dropped.
    if (ForcesOn)
      for (int i = 0; i < 3; ++i)
        if (mask & (1u << i)) MotCmd[i] = commands[i];
  }
  return IOSpin(false);
}

// Nothing to do on this device; the calls succeed as on a controller
// without these mechanisms.
int tklComUSBTorvik::ResetWrist() { return 0; }
int tklComUSBTorvik::SelfCalib() { return 0; }
int tklComUSBTorvik::SetBrakes(uint8_t) { return 0; }
int tklComUSBTorvik::EmulateButton(uint8_t) { return 0; }
int tklComUSBTorvik::ReloadEEPROM() { return 0; }

// What the device cannot do fails instead of leaving outputs unwritten or
// sending first-generation requests it does not understand.
bool tklComUSBTorvik::HasWatchdog() { return false; }
int tklComUSBTorvik::SetWatchdog(uint8_t) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::GetWatchdog(uint8_t *) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::SetVelThresh(uint32_t) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::GetVelThresh(uint32_t *) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::SetMemAddr(uint16_t, const uint8_t *, uint8_t) {
  return tklFail(TKL_NOT_AVAILABLE);
}
int tklComUSBTorvik::GetMemAddr(uint16_t, uint8_t *, uint8_t) {
  return tklFail(TKL_NOT_AVAILABLE);
}
int tklComUSBTorvik::SetFwAddr(uint16_t, const uint8_t *, uint8_t) {
  return tklFail(TKL_NOT_AVAILABLE);
}
int tklComUSBTorvik::GetFwAddr(uint16_t, uint8_t *, uint8_t) {
  return tklFail(TKL_NOT_AVAILABLE);
}
int tklComUSBTorvik::WriteFw(const std::string &, int *) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::WriteFwBuf(const uint8_t *, unsigned long, int *) {
  return tklFail(TKL_NOT_AVAILABLE);
}
int tklComUSBTorvik::ReadFw(const std::string &, int *) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::EraseFw() { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::SetOutput(uint32_t) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::EnableGripperFrc(uint8_t) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::WriteMot(const uint16_t *, uint8_t) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::WriteRequest() { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::ReadEnc(int32_t *, uint8_t, double *) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::overrideChecksum(bool) { return tklFail(TKL_NOT_AVAILABLE); }
int tklComUSBTorvik::GetRMM() { return RMM_NONE; }

// ---- bridge -------------------------------------------------------------------------

int tklComUSBTorvik::SendControlMsg(int requestType, int request, int value, int index,
                                    uint8_t *data, int length) {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!Handle) return tklFail(TKL_DEVICE_NOT_READY);
  if (tklUSBControlMsg(Handle, requestType, request, value, index, data, length) < 0)
    return ComFailure();
  return 0;
}

int tklComUSBTorvik::GetSerial() {
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!IsOpen || !Handle) return 0;
  uint8_t ask = 'A';
  if (WriteData(&ask, 1, false, nullptr, 0) < 0) return 0;
  const int n = ReadData(RxBuf, RxSize, false, Timeout);
  // Two bridge status bytes, then the two bytes of the answer.
  if (n < BridgeStatusBytes + 2) return 0;
  const uint8_t first = RxBuf[BridgeStatusBytes];
  const uint8_t second = RxBuf[BridgeStatusBytes + 1];
  if (SendControlMsg(kVendorOut, ReqLatency, 1, 0, nullptr, 0) < 0) return 0;
  if (SendControlMsg(kVendorOut, ReqBaudRate, 2, 0, nullptr, 0) < 0) return 0;
  return (first & 0x0F) * 256 - second;
}

int tklComUSBTorvik::WriteFirmware(const uint8_t *image, long length) {
  if (!image || length <= 0) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
  // The boot loader's echo is not frame data.
  InFrame = false;
  FrameLen = 0;
  const int rc = Download(image, length);
  InFrame = false;
  FrameLen = 0;
  return rc;
}

int tklComUSBTorvik::WriteFirmware(const std::string &path) {
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen || !Handle) return tklFail(TKL_DEVICE_NOT_READY);
  }
  if (path.empty()) return tklFail(TKL_NULL_ARGUMENT);
  std::ifstream file(path, std::ios::binary);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  if (file.bad()) return tklFail(TKL_FILE_NOT_FOUND);
  if (image.empty()) return tklFail(TKL_NULL_ARGUMENT);
  return WriteFirmware(image.data(), static_cast<long>(image.size()));
}

// The boot loader set-up: 9600 baud 8N1 without flow control, a DTR pulse
// to enter the loader, "\nC\r" and "A" as its handshake, then the image in
// chunks that the loader echoes, and the bridge back to its running speed.
int tklComUSBTorvik::Download(const uint8_t *image, long length) {
  struct Step {
    int request;
    int value;
    int failure;
  };
  static const Step kSetup[] = {
      {ReqReset, 1, -2},        {ReqReset, 2, -3},        {ReqLatency, 16, -4},
      {ReqBaudRate, 0x4138, -5}, {ReqData, 8, -6},         {ReqFlowCtrl, 0, -7},
      {ReqModemCtrl, 0x200, -8}, {ReqModemCtrl, 0x100, -9}, {ReqModemCtrl, 0x101, -10},
  };
  auto control = [this](int request, int value) {
    return SendControlMsg(kVendorOut, request, value, 0, nullptr, 0);
  };
  for (const Step &s : kSetup)
    if (control(s.request, s.value) < 0) return s.failure;

  uint8_t hello[3] = {0x0A, 'C', 0x0D};
  if (WriteData(hello, sizeof hello, false, nullptr, 0) < 0) return -11;
  if (ReadData(RxBuf, RxSize, false, Timeout) < 0) return -12;
  if (control(ReqModemCtrl, 0x100) < 0) return -13;
  if (control(ReqBaudRate, 21) < 0) return -14;
  uint8_t start = 'A';
  if (WriteData(&start, 1, false, nullptr, 0) < 0) return -15;
  if (ReadData(RxBuf, RxSize, false, Timeout) < 0) return -16;

  long sent = 0;
  long received = 0;
  uint8_t chunk[DownloadChunk];
  while (sent < length) {
    const int n = static_cast<int>(length - sent < DownloadChunk ? length - sent : DownloadChunk);
    std::memcpy(chunk, image + sent, static_cast<size_t>(n));
    if (WriteData(chunk, n, false, nullptr, 0) < 0) return -17;
    sent += n;
    // The bridge keeps answering with bare status packets when the loader
    // is silent: give up after a deadline instead of reading forever.
    const double deadline = tklMonotonicNow() + EchoDeadline;
    while (received < sent) {
      const int got = ReadData(RxBuf, RxSize, false, Timeout);
      if (got < 0) return -18;
      if (got > BridgeStatusBytes) received += got - BridgeStatusBytes;
      if (received < sent && tklMonotonicNow() > deadline) {
        tklSetError(TKL_TIMEOUT);
        return -18;
      }
    }
  }
  if (control(ReqLatency, 1) < 0) return -20;
  if (control(ReqBaudRate, 2) < 0) return -21;
  return 0;
}

// ---- open and close ---------------------------------------------------------------

int tklComUSBTorvik::Open(int index) {
  const int count = GetDeviceCount();
  if (index < 0 || index >= count) return tklFail(TKL_NO_DEVICE_FOUND);
  if (IsOpen) Close();
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    Handle = tklUSBOpen(VendorTorvik, ProductTorvik, OutEndpointTorvik, InEndpointTorvik, index, 0);
    if (!Handle) return tklFail(TKL_NO_DEVICE_FOUND);
    IsOpen = true;
    InFrame = false;
    FrameLen = 0;
    Homed = false;
    ForcesOn = true;
    LedBits = 0;
    ResetFlag = 0;
    StatusWord = 0;
    ButtonWord = 0;
    for (int i = 0; i < 3; ++i) {
      MotCmd[i] = MotorZero;
      EncOffset[i] = 0;
      RawEnc[i] = Enc[i] = 0;
    }
    LastExchange.store(tklMonotonicNow(), std::memory_order_relaxed);
  }
  // The rate covers the ten exchanges below only, not the USB open before.
  GetFreq();
  int r = 0;
  for (int k = 0; k < 10 && r == 0; ++k) r = IOSpin(true);
  if (r < 0) return -1;  // the bridge itself fails: nothing to flash through
  bool answers = false;
  if (r == 0) {
    if (GetFreq() >= MinRate) return index;
    answers = true;  // frames come, too slowly
  }

  std::vector<uint8_t> image;
  {
    FirmwareStore &f = Firmware();
    std::lock_guard<std::mutex> g(f.lock);
    image = f.image;
  }
  if (image.empty()) {
    // No image to offer: a slow device is still usable, a silent one not.
    // The transport stays open so that the caller may WriteFirmware.
    if (answers) return index;
    return tklFail(TKL_DEVICE_NOT_READY);
  }
  for (int attempt = 0; attempt < DownloadAttempts; ++attempt) {
    if (WriteFirmware(image.data(), static_cast<long>(image.size())) == 0) {
      Reset();
      return index;
    }
  }
  return -1;  // the error of the last failed step stands; still open
}

int tklComUSBTorvik::Close() {
  {
    std::lock_guard<std::recursive_mutex> io(IOLock);
    if (!IsOpen) {
      if (Handle) {
        tklUSBClose(Handle);
        Handle = nullptr;
      }
      InFrame = false;
      FrameLen = 0;
      return 0;
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(CloseDelay));
  // The device keeps its last command: leave it neutral, LEDs off.
  ForcesOff(false);
  SetLED(0, true);
  std::lock_guard<std::recursive_mutex> io(IOLock);
  InFrame = false;
  FrameLen = 0;
  if (IsOpen) {
    tklUSBClose(Handle);
    IsOpen = false;
    Handle = nullptr;
  }
  return 0;
}
