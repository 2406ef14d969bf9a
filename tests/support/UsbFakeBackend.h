// A backend below the USB wrapper that serves scripted controllers instead
// of libusb. Each device has one reply pipe: a written request makes its
// controller queue replies, and a read takes the oldest one (an empty pipe
// is a read time-out). Every request written is logged for byte-exact
// checks. Install it with UsbFakeScope for the length of a test.
#ifndef TKL_TESTS_SUPPORT_USBFAKEBACKEND_H
#define TKL_TESTS_SUPPORT_USBFAKEBACKEND_H

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "haptic/transports/tklComUSB-libusb.h"
#include "support/UsbFakeController.h"

class UsbFakeBackend : public tklUSBBackend {
 public:
  struct Device {
    int vendor = 0;
    int product = 0;
    bool openable = true;
    bool unplugged = false;
    std::shared_ptr<UsbFakeController> controller;
    std::deque<Bytes> pipe;  // replies waiting on the in endpoint
  };

  // Attaches a device; returns its number (for the calls below).
  int Add(int vendor, int product, std::shared_ptr<UsbFakeController> controller);
  void SetOpenable(int device, bool openable);
  void Unplug(int device);
  // Puts a reply in the pipe before any request (a stale reply).
  void Stale(int device, const Bytes &reply);
  // The next n writes, resp. reads, fail at the transfer level.
  void FailWrites(int n);
  void FailReads(int n);

  std::vector<Bytes> Requests();  // every write so far, in order
  void ClearRequests();
  int OpenHandles();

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

 private:
  struct Handle {
    Device *device;
    uint8_t *readBuffer = nullptr;
    int readLength = 0;
    bool readPending = false;
    int writeState = -1;  // -1 none/failed, 1 completed
  };
  int Write(Handle *h, const uint8_t *data, int length);
  int Read(Handle *h, uint8_t *data, int length);

  std::mutex lock_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Bytes> requests_;
  int failWrites_ = 0;
  int failReads_ = 0;
  int handles_ = 0;
};

// Installs a fake backend for its lifetime and forgets the cached counts
// of both USB families, before and after.
class UsbFakeScope {
 public:
  UsbFakeScope();
  ~UsbFakeScope();
  UsbFakeBackend backend;

 private:
  tklUSBBackend *previous_;
};

#endif
