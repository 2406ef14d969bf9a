// The transport of a simulated device: a controller that exists only inside
// the process. It answers every transport operation from state kept in
// memory (encoders, status and button words, motor commands, an 8 KB
// controller-memory image), so the device object, the mechanism models and
// the controller memory run unchanged without hardware. The application
// moves it with SetEnc, SetButtons, SetButton and SetLocks.
//
// An optional communication delay paces exchanges on a foundation periodic
// timer: a guarded exchange waits for the timer's next expiry before it runs.
//
// Locking: one recursive lock guards the state. While holding it the
// controller calls into the device object (parameters, lock queries,
// Preset, the encoder callback): this lock first, the device's second.
#ifndef TKL_TRANSPORTS_COMSIMUL_H
#define TKL_TRANSPORTS_COMSIMUL_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "haptic/transports/tklCom.h"

class tklComSimul : public tklCom {
 public:
  // Builds a closed controller for `device` (may be null: every parameter
  // then reads 0 and the device has no locks, pit or callback). A positive
  // delay (s) paces the exchanges; it waits for two expiries before
  // returning.
  tklComSimul(TKL *device, double comDelay);
  ~tklComSimul() override;

  // Every controller ever built gets the next number of this ever-growing
  // count (1 for the first); the device object uses it as its index, so a
  // number is never handed out twice, whatever was deleted in between.
  static std::atomic<int> simID;
  // Number of simulated controllers in existence.
  static std::atomic<int> simCount;
  // The number this controller drew from simID.
  const int SimIndex;

  // ---- operations of the simulated controller
  int SetComDelay(double seconds);
  int SetSysType(int type, bool wrist, bool redundant);
  int SetButtons(uint32_t buttons);
  int SetButton(int index, bool on);
  int SetEnc(const int32_t *enc, uint8_t mask, double time);
  int SetLocks(uint8_t mask, bool moveToLocks);
  int ResetEnc();
  // The raw counts, their time stamp, the button and the status word as
  // they stand, without an exchange or a callback (for the monitor log).
  void Snapshot(int32_t raw[ChannelCount], double *time, uint32_t *buttons, uint32_t *status);

  // ---- transport operations
  using tklCom::GetVersion;
  int Open(int index) override;
  int GetVersion(double *version, int *revision) override;
  bool Ready() override;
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
  int SetBrakes(uint8_t brakes) override;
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
  int EraseFw() override;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  bool HasPersistent() override;
  int SetPersistent(uint16_t value, uint16_t mask) override;
  int GetPersistent(uint16_t *value) override;
  int SetMode(int mode) override;
  int GetMode() override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int WriteRequest() override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  int ReloadConfig() override;
  int GetRMM() override;
  bool IsSimulator() override;
  int overrideChecksum(bool on) override;

  // ---- state (guarded by Lock; public for tests and the device layer)
  uint16_t MotCmd[ChannelCount];
  int32_t EncReset[ChannelCount] = {};
  uint8_t MemImage[MemorySize] = {};
  uint32_t Status = 0x40000000u;
  uint32_t Buttons = 0;
  std::atomic<int32_t> Mode{3};
  uint32_t Output = 0;
  bool CallbackPending = true;
  int32_t CallbackResult = 0;
  uint8_t Watchdog = 0;
  uint32_t VelThresh = 0;
  bool LocksOn = false;
  void *const Lock;
  uint16_t Persistent = 0;
  bool ChecksumOverride = true;

 private:
  class Hold;
  // Waits for the delay timer's next expiry, when a delay is set.
  void WaitTimer();
  // As WaitTimer, only when the time guard says timer `timer` is due.
  void WaitTimerIfDue(int timer);
  // Restarts time-guard timers 0, 3 and 2 at the present time.
  void Stamp();
  int ReadEncoders(int32_t *values, uint8_t mask, double *time, bool hostTime);
  // Parameter of the owning device, truncated toward zero (0 without one).
  int64_t Param(int id) const;
  bool HasLocks() const;
  bool HasActiveLocks() const;
  int SystemType() const;
  // The default pit presets of the device's type (parameters 34-36),
  // looked up once per type.
  void PitPresets(int32_t out[3]);

  // Delay timer: replaced only by SetComDelay and Close; waiters hold their
  // own reference, so the timer outlives every wait that uses it.
  std::shared_ptr<void> ComTimer;
  std::atomic<bool> Delayed{false};
  int PitType = -1;
  int32_t Pit[3] = {};
};

#endif
