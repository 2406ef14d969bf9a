// Transport of the first-generation controllers over USB (vendor 0x1451,
// products 0x301 and 0x302): one request and one reply of at most 512 bytes
// per exchange over a bulk endpoint pair. Requests are a code byte, its
// arguments and a fixed four-byte trailer; replies that carry encoders hold
// the channel values (16-bit, or 24-bit sign-extended in 32-bit fields),
// then a status byte and a button byte.
//
// By default the request write and the reply read are posted together as
// asynchronous transfers (mode 1) and completed on the calling thread; mode
// 0 writes and then reads with blocking transfers.
//
// Locks: IOLock holds one whole exchange and guards the buffers, the mode
// and the handle; StateLock guards the cached state (status, buttons,
// encoders, device time, time-guard timers). Order: IOLock, StateLock, then
// the device object's lock (taken inside its encoder callback).
#ifndef TKL_TRANSPORTS_COMUSB_H
#define TKL_TRANSPORTS_COMUSB_H

#include <cstdint>
#include <mutex>
#include <string>

#include "haptic/transports/tklCom.h"

class tklComUSB : public tklCom {
 public:
  static constexpr int VendorID = 0x1451;
  static constexpr int OutEndpoint = 0x02;
  static constexpr int InEndpoint = 0x86;
  static constexpr int Timeout = 500;  // ms, every transfer
  static constexpr int BufferSize = 512;
  static constexpr int ProductCount = 2;
  static const int ProductIDs[ProductCount];  // enumeration order

  explicit tklComUSB(TKL *owner);
  ~tklComUSB() override;

  using tklCom::GetVersion;
  int Open(int index) override;
  int GetVersion(double *version, int *revision) override;
  int GetVersion(std::string *text) override;
  int GetSysType() override;
  int Stop() override;
  int Close() override;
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
  int GetFwType() override;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int SetMode(int mode) override;
  int GetMode() override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int WriteRequest() override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  int GetRMM() override;
  int overrideChecksum(bool on) override;

  // Sends `length` bytes; in asynchronous mode also posts the read of the
  // reply into `reply`. 0, or -1 with error 2.
  virtual int WriteData(uint8_t *data, int length, bool async, uint8_t *reply, int replyLength);
  // Waits for (asynchronous) or reads (synchronous) a reply; the byte
  // count, or -1 with error 2.
  virtual int ReadData(uint8_t *buffer, int length, bool async, int timeout);
  // Decodes the encoder reply in InBuf (InLength bytes) and calls the
  // device back. Returns with StateLock still held when `release` is false,
  // whatever the outcome. -1 with error 2 when the reply cannot be decoded
  // (DecodeOk then false), else the callback's result.
  virtual int ProcessInbuffer(double time, bool release);

  // One exchange of the n request bytes in OutBuf (IOLock held): appends
  // the trailer, sends, reads the reply. The reply length, or -1.
  int IOSpin(int n);
  // Drains replies the controller still holds from an earlier session.
  int EmptyBuffer();

  // Attached and openable devices of the family, cached for 0.1 s.
  static int GetDeviceCount();
  static int GetAvailableCount();
  // Forgets the cached counts, so the next count asks the bus.
  static void ResetCountCache();

  uint8_t OutBuf[BufferSize] = {};
  uint8_t InBuf[BufferSize] = {};
  int InLength = 0;  // bytes of the last reply in InBuf
  uint8_t Mode = 1;  // 1 asynchronous, 0 synchronous
  void *Handle = nullptr;
  std::recursive_mutex IOLock;
  std::recursive_mutex StateLock;
  int32_t EncReset[ChannelCount] = {};
  bool RemapGripper = false;
  bool DecodeOk = false;  // the last ProcessInbuffer could decode its reply

 protected:
  // Per-family part of Open once the device is chosen: the USB open and
  // the common start-up. `product` and `local` select the device.
  int OpenDevice(int product, int local);
  // Records the outcome of an exchange in ComError (under StateLock).
  void SetComError(bool failed);
  // A failed exchange or an unusable reply: ComError set, -1 with error 2.
  int ComFailure();
  // StateLock held: whether the cached answer guarded by `timer` may be
  // served instead of asking the controller.
  bool CacheFresh(int timer, bool cachedOk);
  // Endings of ProcessInbuffer, StateLock held; both release it when
  // `release` is true. RejectReply: the reply cannot be decoded (DecodeOk
  // false, ComError set, -1 with error 2). PublishReply: RawEnc and the
  // status and button words hold the reply; publishes Enc (the reset values
  // while the encoders are not initialised), restarts the time guards and
  // calls the device back; the callback's result.
  int RejectReply(bool release);
  int PublishReply(double time, bool release);
  // True while open; otherwise sets error 12. Call with IOLock held.
  bool CheckOpen();
  // Sends a request of n bytes built in OutBuf and returns the reply length
  // (at least 1), or -1. Takes IOLock and checks the open state.
  int Request(int n);
  // Copies the masked published channels (below EncCount) and the time.
  void CopyEnc(int32_t *values, uint8_t mask, double *time) const;
  // Applies the type-35/37 gripper remap to a motor command set.
  void RemapCommands(const uint16_t *in, uint16_t *out, uint8_t *mask) const;
  // Byte-range access shared by controller and firmware memory; a write
  // goes out four bytes a request.
  int WriteRange(uint8_t code, uint16_t address, const uint8_t *data, uint8_t length);
  int ReadRange(uint8_t code, uint16_t address, uint8_t *data, uint8_t length);
  // Simple request of a code and up to four argument bytes, no reply data.
  int Command(uint8_t code, int argc = 0, const uint8_t *args = nullptr);

 private:
  // One status exchange (command 50): stores the status and button bytes
  // and hands each to the non-null pointer.
  int StatusRequest(uint32_t *status, uint32_t *buttons);
};

#endif
