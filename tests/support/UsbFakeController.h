// Scripted models of the first- and second-generation controllers: they
// decode request bytes, keep a memory image and encoder state, and produce
// the replies a real controller would. Used below the USB wrapper (by the
// fake backend) and behind the emulated USB devices (umockdev).
#ifndef TKL_TESTS_SUPPORT_USBFAKECONTROLLER_H
#define TKL_TESTS_SUPPORT_USBFAKECONTROLLER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class UsbFakeController {
 public:
  virtual ~UsbFakeController() = default;

  // Handles one request written to the out endpoint and appends its
  // replies to `replies`. Scripted replies and mutes go first.
  void Handle(const Bytes &request, std::deque<Bytes> &replies);

  // The next requests are answered with these bytes, in order, instead of
  // the modelled reply.
  void Script(const Bytes &reply);
  // The next n requests get no reply at all.
  void Mute(int n);

  std::mutex lock;  // guards everything below and the model's state
  std::deque<Bytes> scripted;
  // Consulted first for every request: return true with the reply to
  // send (an empty reply is a zero-byte read), false to let the model answer.
  std::function<bool(const Bytes &request, Bytes *reply)> hook;
  int muted = 0;
  uint8_t memory[8192] = {};
  uint8_t firmware[8192] = {};
  uint32_t velThresh = 0;
  uint8_t watchdog = 0;
  uint8_t brakesArg = 0;
  uint32_t output = 0;
  uint8_t forces = 0;
  int requests = 0;

 protected:
  virtual Bytes Reply(const Bytes &request) = 0;
  // Shared commands (memory, thresholds, ...); false when the code is not one.
  bool Common(const Bytes &request, Bytes *reply);
};

// First generation: encoder replies of 16-bit or 24-bit values, a status
// and a button byte.
class FakeController1G : public UsbFakeController {
 public:
  explicit FakeController1G(int type = 81) : type(type) {}
  int type;
  uint8_t status = 0x04;  // encoders initialised
  uint8_t buttons = 0;
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  uint8_t motMask = 0;
  uint8_t version = 31;
  std::string revision = "12";
  // When set, every encoder reply to 0x27 carries mask*100+i in channel i,
  // so that a reply can be matched with its request.
  bool tagWithMask = false;

  int EncCount() const;
  bool Wide() const;  // 24-bit encoder fields
  Bytes EncReply(const int32_t *values = nullptr) const;  // default: enc

 protected:
  Bytes Reply(const Bytes &request) override;
};

// Second generation: numbered state replies with 32-bit status and button
// words, 24-bit encoders and, in format 3, the controller clock.
class FakeController2G : public UsbFakeController {
 public:
  explicit FakeController2G(int type = 104, int encCount = 7, int motCount = 7)
      : type(type), encCount(encCount), motCount(motCount) {}
  int type;
  int encCount;
  int motCount;
  int format = 3;
  uint32_t status = 0x04;
  uint32_t buttons = 0;
  uint32_t enc[8] = {};
  uint16_t mot[8] = {};
  uint8_t motMask = 0;
  uint16_t echo6 = 0x8000;   // motor echo of channel 6 (formats 2, 3)
  uint32_t ticks = 0;        // controller clock (125 us ticks)
  uint32_t tickStep = 8;     // ticks per state reply
  bool persistent = false;   // keeps a persistent word
  uint16_t persistentWord = 0;
  bool tagWithMask = false;  // as in the first generation

  // Puts the channel reset values at their memory address (184 + 4i).
  void SetResetValue(int channel, uint32_t value);
  Bytes StateReply();

 protected:
  Bytes Reply(const Bytes &request) override;
};

#endif
