// Transport of the second-generation controllers (vendor 0x1451, products
// 0x400 to 0x40C). Same endpoints, framing and locks as the first
// generation; the controller reports its own channel counts, motor values
// and presets travel little-endian, and every reply carrying encoders is a
// numbered state reply (formats 1-3) with 32-bit status and button words
// and unsigned 24-bit encoders. Format 3 carries the controller's 125 us
// clock, which wraps every 2.048 s.
#ifndef TKL_TRANSPORTS_COMUSB2G_H
#define TKL_TRANSPORTS_COMUSB2G_H

#include <cstdint>

#include "haptic/transports/tklComUSB.h"

class tklComUSB2G : public tklComUSB {
 public:
  static constexpr int ProductCount2G = 13;
  static const int ProductIDs2G[ProductCount2G];  // enumeration order
  static constexpr double ClockTick = 0.000125;   // s
  static constexpr double ClockWrap = 2.048;      // s, 16384 ticks
  static constexpr uint16_t MotorZero = 0x8000;
  // Reply byte 0 of the persistent-word probe from a controller keeping one.
  static constexpr uint8_t PersistentAnswer = 128;

  explicit tklComUSB2G(TKL *owner);

  int Open(int index) override;
  int GetSysType() override;
  int GetStatus(uint32_t *status, bool cachedOk) override;
  int GetButtons(uint32_t *buttons, bool cachedOk) override;
  int Preset(const int32_t *values, uint8_t mask) override;
  int SetMot(const uint16_t *commands, uint8_t mask) override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int GetMot(uint16_t *commands, uint8_t mask) override;
  bool HasPersistent() override;
  int SetPersistent(uint16_t index, uint16_t value) override;
  int GetPersistent(uint16_t *value) override;
  int ReloadConfig() override;
  int GetRMM() override;
  int ProcessInbuffer(double time, bool release) override;

  static int GetDeviceCount();
  static int GetAvailableCount();
  static void ResetCountCache();

  uint16_t MotCmd[ChannelCount];
  uint32_t TickLast = 0;     // clock ticks of the last format-3 reply
  double ClockOffset = 0.0;  // s added to the controller clock for its wraps
  double HostLast = -1.0;    // host time of the last format-3 reply (-1: none)
  bool HasPersistentWord = false;

 private:
  // One status exchange (command 50), handled as a state reply. Returns 0
  // with StateLock held on success; -1 otherwise (lock not held).
  int StatusExchange();
  // Sends request 100 and returns reply byte 0, or -1.
  int PersistentRequest(uint16_t index, uint16_t value);
};

#endif
