// The consumer device for tests: a model of its controller (frames, homing,
// buttons, the boot loader) and a byte-stream backend below the USB wrapper
// that behaves like its serial bridge. Every bulk read returns the bridge's
// two status bytes first, then stream bytes; the test decides how the
// stream splits over reads, or scripts the reads outright.
#ifndef TKL_TESTS_SUPPORT_TORVIKFAKE_H
#define TKL_TESTS_SUPPORT_TORVIKFAKE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "haptic/transports/tklComUSB-libusb.h"

using Bytes = std::vector<uint8_t>;

// The device's controller. Thread-safe: every member below `lock` is
// guarded by it.
class TorvikDevice {
 public:
  struct HostFrame {
    int16_t mot[3];  // motor values of channels 0, 1, 2 (command - 0x8000)
    uint8_t flags;   // LED and reset bits
  };

  // Device frame: encoders of channels 0, 1, 2 and the flags byte value
  // (high nibble 7 homed, low nibble buttons).
  static Bytes Frame(const int16_t enc[3], uint8_t flags);
  // Host frame decoding; false for anything else.
  static bool ParseHost(const Bytes &w, HostFrame *out);

  // Handles one bulk write and returns the bytes the device sends back.
  Bytes Write(const Bytes &data);

  std::mutex lock;
  bool running = true;   // firmware runs: each host frame is answered
  int homeAfter = 0;     // host frames answered unhomed after each reset
  int16_t enc[3] = {};   // counts, channels 0-2
  uint8_t buttons = 15;  // raw button nibble (15: idle)
  bool echo = true;      // the boot loader echoes image bytes
  // Each answered frame moves the encoders along a line (enc[0] + 1,
  // enc[1] = -enc[0], enc[2] = 2 * enc[0]), so a reading shows whether its
  // three values came from one frame.
  bool ramp = false;
  size_t imageLength = 0;  // image bytes after which the new firmware runs

  std::vector<HostFrame> frames;  // every host frame received
  Bytes image;                    // bytes the boot loader received
  int resets = 0;                 // host frames with the reset bit

 private:
  int framesSinceReset_ = 0;
  int bootStage_ = 0;  // 0 idle, 1 after "\nC\r", 2 receiving the image
};

class TorvikFakeBackend : public tklUSBBackend {
 public:
  struct Control {
    int requestType, request, value, index, length;
  };

  // Attaches a device (default: the bridge's ids); returns its number.
  int Add(std::shared_ptr<TorvikDevice> device, int vendor = 0x0403, int product = 0xCB48);
  void Unplug(int device);

  // The next reads return exactly these payloads (after the status bytes),
  // ahead of the device's stream.
  void ScriptRead(const Bytes &payload);
  // The next reads take at most these many stream bytes each (0: a bare
  // status packet); afterwards a read takes what the stream holds.
  void Split(std::vector<int> sizes);
  // Stream bytes the device sent that no read has taken yet.
  size_t Pending();
  // The bridge's two status bytes, sent ahead of every read.
  void SetStatusBytes(uint8_t a, uint8_t b);
  // After `after` more successes, `times` control requests / bulk writes /
  // bulk reads fail in a row.
  void FailControlAfter(int after, int times = 1);
  void FailWriteAfter(int after, int times = 1);
  void FailReadAfter(int after, int times = 1);

  std::vector<Control> Controls();
  std::vector<Bytes> Writes();
  int Reads();
  void ClearLogs();

  int CountList(const int *vendors, const int *products, int *counts, int n,
                bool openable) override;
  void *Open(int vendor, int product, int outEndpoint, int inEndpoint, int index,
             int interface) override;
  int ProductID(void *handle) override;
  int ControlMsg(void *handle, int requestType, int request, int value, int index, uint8_t *data,
                 int length) override;
  int WriteSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override;
  int ReadSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override;
  int WriteAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override;
  int ReadAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override;
  int WaitOnWrite(void *handle) override;
  int WaitOnRead(void *handle) override;
  int ClearPipes(void *handle) override;
  int Close(void *handle) override;

  int outEndpoint = 0;  // endpoints of the last open
  int inEndpoint = 0;

 private:
  struct Device {
    int vendor, product;
    bool claimed = false;
    bool unplugged = false;
    std::shared_ptr<TorvikDevice> model;
    std::deque<uint8_t> stream;
  };
  struct Trigger {
    int after = -1;  // successes still to come (-1: disarmed)
    int times = 0;   // failures once armed
    bool Trip();
  };
  struct Handle {
    Device *device;
    uint8_t *readBuffer = nullptr;
    int readLength = 0;
    bool readPending = false;
    int writeState = -1;
  };
  int Write(Handle *h, const uint8_t *data, int length);
  int Read(Handle *h, uint8_t *data, int length);

  std::mutex lock_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::deque<Bytes> scripted_;
  std::deque<int> split_;
  uint8_t status_[2] = {0x01, 0x60};
  Trigger failControl_, failWrite_, failRead_;
  std::vector<Control> controls_;
  std::vector<Bytes> writes_;
  int reads_ = 0;
};

// Installs a TorvikFakeBackend for its lifetime; forgets the cached device
// counts before and after.
class TorvikFakeScope {
 public:
  TorvikFakeScope();
  ~TorvikFakeScope();
  TorvikFakeBackend backend;

 private:
  tklUSBBackend *previous_;
};

#endif
