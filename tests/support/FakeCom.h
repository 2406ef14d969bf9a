// FakeCom: a recording fake transport for tests of everything that drives a
// tklCom (device object, controller memory, firmware and checksum code).
//
// What it models
//   * A controller with eight encoder channels, a status word, a button word,
//     motor commands, and two 8 KB memories (controller memory and firmware
//     memory) behind the byte-range calls. Byte ranges that run past 8192
//     bytes fail with error 2, as a controller refusing the request would.
//   * The shared rules of the real transports: a closed transport fails
//     controller operations with error 12 (Close itself returns 0); reads
//     accept cached values when `cachedOk` is true or the time guard says the
//     period has not passed (timers 0 encoders, 2 status, 3 buttons), and
//     then return `CachedResult` (1 by default); SetMot, WriteMot,
//     WriteRequest and Echo count an exchange before anything else; every
//     reply that carries encoders stores RawEnc, publishes Enc (RawEnc while
//     status bit 2 is set, else `ResetEnc`), stamps DeviceTime, restarts
//     timers 0, 3 and 2, calls the owner's encoder callback and keeps its
//     success in status bit 31; the read or write returns the callback's
//     result when that is negative.
//
// Scripting (all public; set them before or between calls)
//   * Encoders: `QueueEnc(values)` appends one reading; each exchange takes
//     the next queued reading, and when the queue is empty it repeats
//     `Encoders` (the present reading, also what Preset writes to).
//   * Time stamps: `QueueTime(t)` appends device times; otherwise each
//     exchange advances `Clock` by `ClockStep` (deterministic device time).
//   * Status and buttons: `Status` and `Buttons` are what the controller
//     reports on the next exchange (StatusWord/ButtonWord are the caches).
//   * Identity: `SysType` (negative makes GetSysType fail with error 2),
//     `Version`/`Revision`, `FwType`, `RMM`, `Watchdog`, `Persistent`,
//     `Simulator`, `Virtual` (answers of the query operations).
//
// Failure injection
//   `FailOn(op, error, skip, times)`: the call of `op` after `skip`
//   successful calls fails with `error` (and sets ComError), `times` times in
//   a row (-1: for ever). `ClearFailures()` removes every injection.
//
// Recording
//   Every operation appends an `Exchange` to `Log` (operation, result, and
//   its arguments: channel mask, address, bytes, motor commands, value).
//   `Count(op)` counts calls, `Calls(op)` returns them, `ClearLog()` empties
//   the log. Set `Logging` false in benchmarks to keep the fake from
//   allocating.
//
// The fake is safe to call from several threads (one recursive lock over
// all of it, held while the owner's callback runs, like the USB transports).
#ifndef TKL_TESTS_SUPPORT_FAKECOM_H
#define TKL_TESTS_SUPPORT_FAKECOM_H

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklCom.h"

class FakeCom : public tklCom {
 public:
  enum class Op {
    Open, GetVersion, GetSysType, Stop, Close, Echo, Reset, ResetWrist, Preset, SelfCalib,
    GetStatus, GetButtons, SetOutput, GetEnc, SetMot, GetMot, SetBrakes, EnableFrc,
    EnableGripperFrc, SetVelThresh, GetVelThresh, SetWatchdog, GetWatchdog, EmulateButton,
    ReloadEEPROM, SetMemAddr, GetMemAddr, GetFwType, SetFwAddr, GetFwAddr, SetPersistent,
    GetPersistent, SetMode, GetMode, WriteMot, WriteRequest, ReadEnc, overrideChecksum,
    Count_
  };
  static const char *Name(Op op);

  // One recorded call.
  struct Exchange {
    Op op;
    int result = 0;
    uint8_t mask = 0;                       // channel mask (encoders, motors, preset)
    uint16_t address = 0;                   // byte-range calls
    std::vector<uint8_t> bytes;             // bytes written, or read
    std::array<uint16_t, 8> mot{};          // SetMot / WriteMot commands
    std::array<int32_t, 8> enc{};           // Preset values
    int64_t value = 0;                      // scalar argument (index, brakes, mode, ...)
    bool cached = false;                    // a read answered from the cache
  };

  explicit FakeCom(TKL *owner = nullptr);
  ~FakeCom() override;

  // ---- script -------------------------------------------------------------
  std::array<int32_t, 8> Encoders{};        // the controller's present counts
  std::array<int32_t, 8> ResetEnc{};        // published while status bit 2 is clear
  uint32_t Status = StatusEncInit;          // reported on the next status exchange
  uint32_t Buttons = 0;
  double Clock = 0.0;                       // device time of the last reply
  double ClockStep = 0.00025;               // advance per reply without a queued time
  int SysType = 0;
  double Version = 3.1;
  int Revision = 2;
  int FwType = 1;
  int RMM = RMM_DYNAMIC;
  bool Watchdog = true;
  bool Persistent = false;
  bool Simulator = false;
  bool Virtual = false;
  int CachedResult = 1;                     // result of a read served from the cache
  bool Logging = true;
  // Counts 0..8 of channels the device has (mirrors EncCount/MotCount at Open).
  int Channels = 8;

  void QueueEnc(const std::array<int32_t, 8> &values);
  void QueueTime(double deviceTime);
  void FailOn(Op op, int error = TKL_COM_ERROR, int skip = 0, int times = -1);
  void ClearFailures();

  // The two memories behind the byte-range calls.
  std::array<uint8_t, MemorySize> Memory{};
  std::array<uint8_t, MemorySize> Firmware{};

  // Controller-side state the operations leave behind.
  std::array<uint16_t, 8> Mot{};            // last commands per channel
  uint8_t Brakes = 0;
  uint8_t ForcesOn = 0;
  uint8_t GripperForceOn = 0;
  uint32_t VelThresh = 0;
  uint8_t WatchdogValue = 0;
  uint8_t ButtonEmulation = 0;
  uint32_t Output = 0;
  uint16_t PersistentWord = 0;
  int ModeValue = 0;
  int OpenIndex = -1;
  bool ChecksumOverridden = false;

  // ---- recording ------------------------------------------------------------
  std::vector<Exchange> Log;
  int Count(Op op) const;
  std::vector<Exchange> Calls(Op op) const;
  void ClearLog();

  // ---- tklCom ---------------------------------------------------------------
  using tklCom::GetVersion;
  int Open(int index) override;
  int GetVersion(double *version, int *revision) override;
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
  int GetMot(uint16_t *commands, uint8_t mask) override;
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
  bool HasPersistent() override;
  int SetPersistent(uint16_t index, uint16_t value) override;
  int GetPersistent(uint16_t *value) override;
  int SetMode(int mode) override;
  int GetMode() override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int WriteRequest() override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  int GetRMM() override;
  bool IsSimulator() override;
  bool IsVirtual() override;
  int overrideChecksum(bool on) override;

 private:
  struct Injection {
    bool armed = false;
    int error = 0;
    int skip = 0;
    int times = 0;
  };

  // Starts a call: records it (its log position goes to `record`, -1 while
  // logging is off) and decides whether an injected failure or a closed
  // transport ends it. Returns 0 to go on, or -1 with the error set.
  int Begin(Op op, long &record, bool needsOpen = true);
  Exchange &Rec(long record) { return record < 0 ? Scratch : Log[record]; }
  int End(long record, int result);
  // One reply carrying encoders; returns the callback's result.
  int Reply();
  void Publish(int32_t *values, uint8_t mask, double *time) const;
  int ByteRange(Op op, std::array<uint8_t, MemorySize> &memory, uint16_t address,
                uint8_t *data, const uint8_t *in, uint8_t length);

  mutable std::recursive_mutex Mutex;
  std::deque<std::array<int32_t, 8>> EncQueue;
  std::deque<double> TimeQueue;
  Injection Injections[static_cast<int>(Op::Count_)];
  bool RequestPending = false;
  Exchange Scratch;  // target of records while logging is off
};

#endif
