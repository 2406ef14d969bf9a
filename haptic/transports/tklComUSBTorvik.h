// Transport of the consumer device (device type 60): a three-axis device
// whose controller sits behind an FTDI USB serial bridge (vendor 0x0403,
// product 0xCB48, bulk out 0x02, bulk in 0x81).
//
// The controller speaks fixed 16-byte text frames between "<" and ">", one
// value nibble per character ('A' + nibble). The host sends the three motor
// commands (channel order 0, 2, 1), the LED bits and the reset bit; the
// device answers with its three encoders, a homing flag and four buttons.
// Every bulk read from the bridge begins with two bridge status bytes that
// are not part of the stream, and a frame may arrive split over several
// reads, so the frame assembler keeps its state across exchanges.
//
// Safety: the device has no watchdog and keeps the last motor command it
// received. Stop, EnableFrc(0) and Close therefore send a neutral frame and
// keep forces off (commands are dropped) until EnableFrc(1).
//
// Firmware: a device that sends no frame runs no firmware. The library has
// no image of its own; Open downloads one only when the caller installed it
// (SetFirmwareImage), and WriteFirmware downloads one on request.
//
// Lock: IOLock alone (inherited) holds each whole frame exchange and guards
// the frame state, the commands, LED and reset bits, homing, offsets and
// the cached words. The encoder callback runs after it is released.
#ifndef TKL_TRANSPORTS_COMUSBTORVIK_H
#define TKL_TRANSPORTS_COMUSBTORVIK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "haptic/transports/tklComUSB.h"

class tklComUSBTorvik : public tklComUSB {
 public:
  static constexpr int VendorTorvik = 0x0403;
  static constexpr int ProductTorvik = 0xCB48;
  static constexpr int OutEndpointTorvik = 0x02;
  static constexpr int InEndpointTorvik = 0x81;
  static constexpr int DeviceType = 60;
  static constexpr int FrameSize = 16;
  static constexpr int RxSize = 64;         // one bulk read from the bridge
  static constexpr int BridgeStatusBytes = 2;
  static constexpr uint16_t MotorZero = 0x8000;
  static constexpr int WaitAttempts = 10;   // a waiting exchange retries this often
  static constexpr double Throttle = 0.001; // s: reads closer than this use the cache
  static constexpr double MinRate = 0.2;    // kHz: below it the firmware is suspect
  static constexpr int DownloadAttempts = 7;
  static constexpr int DownloadChunk = 62;  // bytes per bulk write of the image
  static constexpr double EchoDeadline = 1.0;  // s to wait for one chunk's echo
  static constexpr double CloseDelay = 0.1;    // s before the last frame of Close

  explicit tklComUSBTorvik(TKL *owner);
  ~tklComUSBTorvik() override;

  using tklComUSB::GetVersion;
  int Open(int index) override;
  int Close() override;
  int GetVersion(double *version, int *revision) override;
  int GetVersion(std::string *text) override;
  int GetSysType() override;
  int Stop() override;
  int Echo(char *buffer, uint8_t length) override;
  int Reset() override;
  int ResetWrist() override;
  int Preset(const int32_t *values, uint8_t mask) override;
  int SelfCalib() override;
  int GetStatus(uint32_t *status, bool cachedOk) override;
  int GetButtons(uint32_t *buttons, bool cachedOk) override;
  int SetOutput(uint32_t bits) override;
  int GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) override;
  int SetMot(const uint16_t *commands, uint8_t mask) override;
  int SetBrakes(uint8_t mask) override;
  int EnableFrc(uint8_t on) override;
  int EnableGripperFrc(uint8_t on) override;
  int SetVelThresh(uint32_t threshold) override;
  int GetVelThresh(uint32_t *threshold) override;
  bool HasWatchdog() override;
  int SetWatchdog(uint8_t value) override;
  int GetWatchdog(uint8_t *value) override;
  int EmulateButton(uint8_t on) override;
  int ReloadEEPROM() override;
  int SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int WriteFw(const std::string &path, int *progress) override;
  int WriteFwBuf(const uint8_t *image, unsigned long length, int *progress) override;
  int ReadFw(const std::string &path, int *progress) override;
  int EraseFw() override;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int WriteRequest() override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  int GetRMM() override;
  int overrideChecksum(bool on) override;

  // One frame exchange: sends the frame built from the present commands,
  // reads the bridge and feeds the assembler. A waiting call retries until
  // a frame completes, 11 exchanges at most. 0 success (a non-waiting call
  // also when no frame completed: the cached values stand), 1 no frame
  // after the attempts of a waiting call, -1 failure (error 12 closed,
  // error 2 transfer). The encoder callback runs only after a decoded frame.
  int IOSpin(bool wait);
  // LED bits (1 to 3; bit 0 is the device's reset bit and is never sent
  // from here) for every following frame; sends one at once when `send`.
  int SetLED(uint8_t bits, bool send);
  // Vendor request to the bridge: 0, or -1 with ComError and error 2.
  int SendControlMsg(int requestType, int request, int value, int index, uint8_t *data,
                     int length);
  // Downloads a firmware image through the bridge: 0, or the negative code
  // of the step that failed (-2 to -21); -1 when closed or without image.
  int WriteFirmware(const uint8_t *image, long length);
  // The same with the whole content of a file (error 13 when unreadable).
  int WriteFirmware(const std::string &path);
  // Serial number the device reports, 0 on any failure.
  int GetSerial();

  // Image that Open downloads to a device that answers no frame (or too
  // slowly). Copied; null or an empty length removes it. Without one, such
  // an open fails with error 12 and nothing is flashed.
  static void SetFirmwareImage(const uint8_t *image, size_t length);
  static bool HasFirmwareImage();

  // Attached and openable devices, cached for 0.1 s.
  static int GetDeviceCount();
  static int GetAvailableCount();
  static void ResetCountCache();

  // Building blocks of the frame protocol, usable on their own.
  // Host frame for the given commands of channels 0-2 (all 'A' in the
  // value bytes unless `drive`), LED and reset bits.
  static void EncodeFrame(uint8_t *frame, const uint16_t *commands, bool drive, uint8_t flags);
  // Value of a device frame's channel field (4 nibbles, least significant
  // first) as a signed 16-bit number.
  static int32_t DecodeValue(const uint8_t *field);
  // Button word for the low nibble of a device frame's flags.
  static uint32_t DecodeButtons(uint8_t nibble);

  uint16_t MotCmd[3];
  uint8_t TxFrame[FrameSize] = {};  // the frame of the present exchange
  uint8_t RxBuf[RxSize] = {};
  uint8_t LedBits = 0;
  uint8_t ResetFlag = 0;
  bool Homed = false;
  bool ForcesOn = true;  // cleared by Stop, EnableFrc(0) and Close
  int32_t EncOffset[3] = {};
  std::atomic<double> LastExchange{0.0};
  bool InFrame = false;
  uint8_t Frame[FrameSize] = {};
  uint8_t FrameLen = 0;

 protected:
  // Hands a decoded reading to the device object (overridable by tests).
  virtual int NotifyEncoders(int32_t *enc, double time);

 private:
  // Feeds the data bytes of one read to the assembler; true when a frame
  // completed (and was decoded). IOLock held.
  bool Assemble(const uint8_t *data, int n);
  void DecodeFrame();
  // Neutral commands and forces off; one frame when `send`. IOLock taken.
  int ForcesOff(bool send);
  // Status word from homing and the forces flag.
  void UpdateStatus();
  // Throttled read: `spins` exchanges (waiting ones when `wait`) unless
  // the last exchange is younger than Throttle. The last exchange's
  // result, -1 at the first failure, or 1 when answered from the cache.
  int Refresh(int spins, bool wait);
  bool OpenOrFail();
  int Download(const uint8_t *image, long length);
};

#endif
