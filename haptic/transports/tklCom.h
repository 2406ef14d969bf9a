// The abstract transport through which a device object talks to its
// controller: one virtual operation per controller command, the state every
// transport shares, and the operations that work alike over every transport
// (communication rate, raw encoders, version text, memory checksum and the
// firmware-image operations built on byte-range firmware access).
//
// Conventions for every operation: 0 on success, -1 on failure with the
// thread's last error set; an answer served from a transport's cache returns
// 1 where the transport says so. An operation a transport does not replace
// fails with error 6 "operation not available"; the queries HasWatchdog,
// HasPersistent, IsSimulator and IsVirtual answer false and GetRMM 0.
//
// Derived transports that replace one GetVersion overload should add
// `using tklCom::GetVersion;` so that the other one stays visible.
#ifndef TKL_TRANSPORTS_COM_H
#define TKL_TRANSPORTS_COM_H

#include <atomic>
#include <cstdint>
#include <string>

#include "haptic/core/tklTimeGuard.h"

class TKL;

class tklCom : public tklTimeGuard {
 public:
  // Memory selector of checksum().
  enum EEPROM { CONTROLLER_MEMORY = 0, FIRMWARE_MEMORY = 1 };
  // A firmware version number as version texts show it ("3.1"), the same
  // in every locale.
  static std::string VersionNumber(double version);

  // What checksum() does.
  enum OPERATION {
    VERIFY = 0,         // compute over the whole memory; 0 means consistent
    COMPUTE_STORE = 1,  // compute over all but the last word and store it there
    STORE_VALUE = 2,    // store the caller's value in the last word
    STORE_ZERO = 3      // store zero in the last word
  };

  static constexpr int ChannelCount = 8;
  // Size of the controller memory and of the firmware memory, in bytes.
  static constexpr int MemorySize = 8192;
  // Address of the little-endian checksum word (the last word of a memory).
  static constexpr uint16_t ChecksumAddress = MemorySize - 2;
  // Status bits the transports interpret or set.
  static constexpr uint32_t StatusForces = 0x1;
  static constexpr uint32_t StatusEncInit = 0x4;
  static constexpr uint32_t StatusPreset = 0xB6;
  static constexpr uint32_t StatusCallbackOk = 0x80000000u;
  // GetRMM answers: controller-memory layout.
  static constexpr int RMM_NONE = 0;
  static constexpr int RMM_C8051 = 2;
  static constexpr int RMM_DYNAMIC = 3;

  explicit tklCom(TKL *owner);
  ~tklCom() override;

  tklCom(const tklCom &) = delete;
  tklCom &operator=(const tklCom &) = delete;

  // ---- virtual operations, in slot order -------------------------------
  virtual int Open(int index);                               // index within the family
  virtual int GetVersion(double *version, int *revision);    // either may be null
  virtual int GetVersion(std::string *text);                 // "3.1.2"
  virtual bool Ready();                                      // IsOpen
  virtual int GetSysType();                                  // type or -1
  virtual double GetFreq();                                  // kHz since last call
  virtual int Stop();
  virtual int Close();
  virtual int Echo(char *buffer, uint8_t length);
  virtual int Reset();
  virtual int ResetWrist();
  virtual int Preset(const int32_t *values, uint8_t mask);
  virtual int SelfCalib();
  virtual int GetStatus(uint32_t *status, bool cachedOk);
  virtual int GetButtons(uint32_t *buttons, bool cachedOk);
  virtual int SetOutput(uint32_t bits);
  virtual int GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk);
  virtual int GetRawEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk);
  virtual int SetMot(const uint16_t *commands, uint8_t mask);
  virtual int GetMot(uint16_t *commands, uint8_t mask);
  virtual int SetBrakes(uint8_t mask);
  virtual int EnableFrc(uint8_t on);
  virtual int EnableGripperFrc(uint8_t on);
  virtual int SetVelThresh(uint32_t threshold);
  virtual int GetVelThresh(uint32_t *threshold);
  virtual bool HasWatchdog();
  virtual int SetWatchdog(uint8_t value);
  virtual int GetWatchdog(uint8_t *value);
  virtual int EmulateButton(uint8_t on);
  virtual int ReloadEEPROM();
  virtual int SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length);
  virtual int GetMemAddr(uint16_t address, uint8_t *data, uint8_t length);
  virtual int GetFwType();                                   // type or -1
  virtual int WriteFw(const std::string &path, int *progress);
  virtual int WriteFwBuf(const uint8_t *image, unsigned long length, int *progress);
  virtual int ReadFw(const std::string &path, int *progress);
  virtual int EraseFw();
  virtual int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length);
  virtual int GetFwAddr(uint16_t address, uint8_t *data, uint8_t length);
  virtual bool HasPersistent();
  virtual int SetPersistent(uint16_t index, uint16_t value);
  virtual int GetPersistent(uint16_t *value);
  virtual int SetMode(int mode);
  virtual int GetMode();                                     // mode or -1
  virtual int WriteMot(const uint16_t *commands, uint8_t mask);
  virtual int WriteRequest();
  virtual int ReadEnc(int32_t *values, uint8_t mask, double *time);
  virtual int ReloadConfig();                                // ReloadEEPROM()
  virtual int GetRMM();
  virtual bool IsSimulator();
  virtual bool IsVirtual();
  virtual int overrideChecksum(bool on);

  // Checksum of an 8 KB memory (which: EEPROM, op: OPERATION). The last
  // little-endian word holds the negated sum of all other words, so all
  // 4096 words sum to 0 when the memory is consistent. `value` receives the
  // computed or stored word when not null; STORE_VALUE reads it (a null
  // pointer then fails with -1 and leaves the last error untouched).
  int checksum(int which, int op, uint16_t *value);

  // ---- shared state ------------------------------------------------------
  TKL *Owner;                    // not owned; receives the encoder callback
  std::atomic<bool> IsOpen{false};  // Ready() reads it without a lock
  bool ComError = true;          // last exchange failed, or none succeeded yet
  bool Enc24Bit = false;
  uint8_t EncCount = 8;
  uint8_t MotCount = 8;
  uint8_t EncMask = 0;           // written by the simulated controller only
  uint8_t MotMask = 0;
  uint32_t ButtonWord = 0;
  uint32_t StatusWord = 0;
  // Written under the transport's lock by the exchanges, read without it by
  // GetRawEnc (another thread may be exchanging meanwhile).
  std::atomic<int32_t> RawEnc[ChannelCount] = {};
  int32_t Enc[ChannelCount] = {};
  // Counted by SetMot, WriteMot, WriteRequest and Echo before they talk to
  // the controller; GetFreq reads and restarts it (possibly from another
  // thread than the exchanges, hence atomic).
  std::atomic<uint32_t> ExchangeCount{0};
  std::atomic<double> FreqStart;
  double DeviceTime = 0.0;

 protected:
  // Hands Enc and DeviceTime to the owning device's encoder callback and
  // returns its result (0 without an owner).
  int NotifyOwner();
};

#endif
