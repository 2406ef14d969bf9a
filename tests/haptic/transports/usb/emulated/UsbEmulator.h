// USB devices emulated in the test process through umockdev: libusb sees a
// sysfs entry and a device node, and every usbdevfs request on that node is
// answered here by a scripted controller. Needs the process to run under
// umockdev-wrapper (the preload library), and one testbed per process.
#ifndef TKL_TESTS_USB_EMULATOR_H
#define TKL_TESTS_USB_EMULATOR_H

#include <umockdev.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/UsbFakeController.h"

class EmulatedUsbDevice {
 public:
  // Adds the device with a bulk endpoint pair 0x02 out, `inEndpoint` in.
  EmulatedUsbDevice(UMockdevTestbed *testbed, int vendor, int product,
                    std::shared_ptr<UsbFakeController> controller, int inEndpoint = 0x86);
  ~EmulatedUsbDevice();  // removes it (if still plugged)

  // The device disappears: every later request fails with ENODEV and the
  // transfers in flight end with it.
  void Unplug();
  // Another process holds the interface: claims fail with EBUSY.
  void ClaimElsewhere(bool claimed);
  // Bytes written to the out endpoint, one entry per transfer.
  std::vector<Bytes> Requests();
  int Claims();

 private:
  struct Urb {
    UMockdevIoctlData *urb;
    UMockdevIoctlData *buffer;  // may be null
  };
  static gboolean OnIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
  gboolean Handle(UMockdevIoctlClient *client);
  void Submit(UMockdevIoctlClient *client);
  void Serve();  // fills pending reads from the reply pipe (lock held)
  void Finish(Urb u, int status, int actual);
  void Release(Urb u);

  UMockdevTestbed *testbed_;
  UMockdevIoctlBase *handler_;
  std::shared_ptr<UsbFakeController> controller_;
  std::string devnode_;
  std::string syspath_;
  std::mutex lock_;
  std::deque<Bytes> pipe_;
  std::deque<Urb> pendingIn_;
  std::deque<Urb> done_;
  std::vector<Bytes> requests_;
  bool unplugged_ = false;
  bool claimedElsewhere_ = false;
  int claims_ = 0;
};

// The process's testbed; null when not running under umockdev-wrapper.
UMockdevTestbed *UsbTestbed();

#endif
