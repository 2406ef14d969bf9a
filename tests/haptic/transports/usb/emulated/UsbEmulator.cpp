/*
 * Answers the usbdevfs requests of a mocked device node so that libusb can talk to a scripted
 * controller. A submitted control or OUT transfer finishes at once, while an IN transfer waits in
 * pendingIn_ until a controller reply in pipe_ can fill it. Finished transfers queue in done_, and
 * the reap requests hand them back one at a time. One mutex guards these queues, the claim count
 * and the unplugged flag, and it is released while the controller works out its replies.
 * Unplugging ends the waiting reads with ENODEV, but finished transfers can still be reaped.
 */
#include "UsbEmulator.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

std::string Hex(const std::vector<uint8_t> &b) {
  std::string s;
  char h[3];
  for (uint8_t v : b) {
    std::snprintf(h, sizeof h, "%02x", v);
    s += h;
  }
  return s;
}

// Vendor and product go in low byte first, as USB descriptors store them: 0x1451 becomes 0x51,
// 0x14.
std::vector<uint8_t> Descriptors(int vendor, int product, int inEndpoint) {
  return {// device
          0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, static_cast<uint8_t>(vendor),
          static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(product),
          static_cast<uint8_t>(product >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
          // configuration 1, one interface, two bulk endpoints
          0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,
          0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,
          0x07, 0x05, static_cast<uint8_t>(inEndpoint), 0x02, 0x00, 0x02, 0x00};
}

// Numbers are not reused, so a device added after another was removed still gets a node and sysfs
// path of its own.
int g_nextDevnum = 2;

}  // namespace

UMockdevTestbed *UsbTestbed() {
  // The lambda runs once per process, and a null result is kept as well. The testbed is not
  // unreferenced after success, so it outlives every test.
  static UMockdevTestbed *testbed = [] {
    UMockdevTestbed *tb = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
      g_object_unref(tb);
      return static_cast<UMockdevTestbed *>(nullptr);
    }
    return tb;
  }();
  return testbed;
}

EmulatedUsbDevice::EmulatedUsbDevice(UMockdevTestbed *testbed, int vendor, int product,
                                     std::shared_ptr<UsbFakeController> controller,
                                     int inEndpoint)
    : testbed_(testbed), controller_(std::move(controller)) {
  // The first device gets 2, hence the node /dev/bus/usb/001/002 and a sysfs path ending in 1-2.
  const int devnum = g_nextDevnum++;
  char node[64], path[128], desc[2048];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
  std::snprintf(path, sizeof path, "/devices/pci0000:00/0000:00:14.0/usb1/1-%d", devnum);
  devnode_ = node;
  handler_ = umockdev_ioctl_base_new();
  // The handler keeps a bare pointer to this object, so the destructor has to detach it before the
  // members go away.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  GError *err = nullptr;
  // Attached before the device is added, so the node is already served when libusb first discovers
  // it.
  umockdev_testbed_attach_ioctl(testbed_, node, handler_, &err);
  if (err) {
    std::fprintf(stderr, "attach_ioctl: %s\n", err->message);
    g_clear_error(&err);
  }
  // The 50 descriptor bytes become 100 hex digits, which leaves ample room in desc.
  std::snprintf(desc, sizeof desc,
                "P: %s\nN: bus/usb/001/%03d\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\n"
                "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=%03d\nA: busnum=1\nA: devnum=%d\n"
                "A: bConfigurationValue=1\nA: speed=480\nH: descriptors=%s\n",
                path, devnum, node, devnum, devnum, Hex(Descriptors(vendor, product, inEndpoint)).c_str());
  if (!umockdev_testbed_add_from_string(testbed_, desc, &err)) {
    std::fprintf(stderr, "add_from_string: %s\n", err ? err->message : "?");
    g_clear_error(&err);
  }
  // The description names the path without its /sys prefix, but the uevent and removal calls in
  // Unplug() take it with the prefix.
  syspath_ = std::string("/sys") + path;
}

EmulatedUsbDevice::~EmulatedUsbDevice() {
  // Moves waiting reads to done_ and removes the device first. After a manual Unplug() this
  // returns at once.
  Unplug();
  GError *err = nullptr;
  umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), &err);
  g_clear_error(&err);
  std::lock_guard<std::mutex> g(lock_);
  for (Urb &u : pendingIn_) Release(u);
  for (Urb &u : done_) Release(u);
  pendingIn_.clear();
  done_.clear();
  g_object_unref(handler_);
}

void EmulatedUsbDevice::Unplug() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (unplugged_) return;
    unplugged_ = true;
    while (!pendingIn_.empty()) {
      Urb u = pendingIn_.front();
      pendingIn_.pop_front();
      Finish(u, -ENODEV, 0);
    }
  }
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

void EmulatedUsbDevice::ClaimElsewhere(bool claimed) {
  std::lock_guard<std::mutex> g(lock_);
  claimedElsewhere_ = claimed;
}

std::vector<Bytes> EmulatedUsbDevice::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

int EmulatedUsbDevice::Claims() {
  std::lock_guard<std::mutex> g(lock_);
  return claims_;
}

gboolean EmulatedUsbDevice::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                                    gpointer self) {
  return static_cast<EmulatedUsbDevice *>(self)->Handle(client);
}

// Copies of an Urb share the same two references, so this may run only once per submitted
// transfer, when it leaves the last queue.
void EmulatedUsbDevice::Release(Urb u) {
  if (u.buffer) g_object_unref(u.buffer);
  if (u.urb) g_object_unref(u.urb);
}

// Call with lock_ held, since this appends to done_, which takes over the references.
void EmulatedUsbDevice::Finish(Urb u, int status, int actual) {
  usbdevfs_urb urb;
  std::memcpy(&urb, u.urb->data, sizeof urb);
  urb.status = status;
  urb.actual_length = actual;
  // The update goes through umockdev so that the client's own urb changes too, not just the local
  // copy.
  umockdev_ioctl_data_update(u.urb, 0, reinterpret_cast<guint8 *>(&urb), sizeof urb);
  done_.push_back(u);
}

// Pairs the oldest read with the oldest reply, one reply per read. An empty reply still completes
// its read, with length 0.
void EmulatedUsbDevice::Serve() {
  while (!pendingIn_.empty() && !pipe_.empty()) {
    Urb u = pendingIn_.front();
    pendingIn_.pop_front();
    Bytes reply = std::move(pipe_.front());
    pipe_.pop_front();
    const int room = u.buffer ? u.buffer->data_len : 0;
    // A reply longer than the buffer is cut and the rest dropped: 100 bytes into a 64-byte read
    // deliver 64.
    const int n = static_cast<int>(reply.size()) < room ? static_cast<int>(reply.size()) : room;
    if (n > 0) umockdev_ioctl_data_update(u.buffer, 0, reply.data(), n);
    Finish(u, 0, n);
  }
}

void EmulatedUsbDevice::Submit(UMockdevIoctlClient *client) {
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  GError *err = nullptr;
  Urb u{umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err), nullptr};
  if (!u.urb) {
    g_clear_error(&err);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb urb;
  std::memcpy(&urb, u.urb->data, sizeof urb);
  // A transfer without data has no buffer to resolve, so u.buffer stays null.
  if (urb.buffer_length > 0) {
    u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(urb.buffer_length), &err);
    g_clear_error(&err);
  }
  std::deque<Bytes> replies;
  Bytes request;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (unplugged_) {
      Release(u);
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
      // Setup packet first; an IN request is answered with a counting
      // pattern of the length it asked for.
      const guint8 *setup = u.buffer->data;
      // The length sits low byte first in setup bytes 6 and 7: 4, 0 means 4.
      const int wLength = setup[6] | (setup[7] << 8);
      if (setup[0] & 0x80) {
        Bytes data(static_cast<size_t>(wLength));
        for (int i = 0; i < wLength; ++i) data[i] = static_cast<uint8_t>(i);
        // The data stage follows the 8 setup bytes in the same buffer, hence offset 8. The actual
        // length reported below leaves those 8 bytes out.
        if (wLength > 0) umockdev_ioctl_data_update(u.buffer, 8, data.data(), wLength);
      }
      Finish(u, 0, wLength);
    } else if (!(urb.endpoint & 0x80)) {
      // Without a buffer this gives an empty request, which is recorded but not passed to the
      // controller.
      request.assign(u.buffer ? u.buffer->data : nullptr,
                     u.buffer ? u.buffer->data + u.buffer->data_len : nullptr);
      requests_.push_back(request);
      Finish(u, 0, urb.buffer_length);
    } else {
      pendingIn_.push_back(u);
    }
  }
  // Runs without lock_, so Unplug() and reaps on other threads need not wait for the controller.
  if (!request.empty()) controller_->Handle(request, replies);
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto &r : replies) pipe_.push_back(std::move(r));
    // Needed after an IN submit too: its reply may already be waiting in pipe_ from an earlier
    // write.
    Serve();
  }
  // Success here means only that the transfer was accepted; its own status arrives with the reap.
  umockdev_ioctl_client_complete(client, 0, 0);
}

gboolean EmulatedUsbDevice::Handle(UMockdevIoctlClient *client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  GError *err = nullptr;
  // Submit and reap are handled before the lock below because both take lock_ themselves, and
  // std::mutex is not recursive.
  if (request == USBDEVFS_SUBMITURB) {
    Submit(client);
    return TRUE;
  }
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    Urb u{nullptr, nullptr};
    bool gone;
    {
      std::lock_guard<std::mutex> g(lock_);
      gone = unplugged_;
      if (!done_.empty()) {
        u = done_.front();
        done_.pop_front();
      }
    }
    if (!u.urb) {
      // Neither reap request blocks here. ENODEV comes only once done_ is empty, in line with the
      // REAP_AFTER_DISCONNECT capability reported below.
      umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
      return TRUE;
    }
    UMockdevIoctlData *ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &err);
    g_clear_error(&err);
    // Writes back the address of the client's own urb, by which libusb recognises the transfer.
    if (ptr) umockdev_ioctl_data_set_ptr(ptr, 0, u.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    if (ptr) g_object_unref(ptr);
    Release(u);
    return TRUE;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (unplugged_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &err);
      g_clear_error(&err);
      guint32 v = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      if (caps) {
        umockdev_ioctl_data_update(caps, 0, reinterpret_cast<guint8 *>(&v), sizeof v);
        g_object_unref(caps);
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
      gulong addr = 0;
      // The argument is itself the urb's address, so it is read directly instead of being resolved
      // as a pointer.
      std::memcpy(&addr, arg->data, sizeof addr < static_cast<size_t>(arg->data_len)
                                        ? sizeof addr
                                        : static_cast<size_t>(arg->data_len));
      for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
        if (it->urb->client_addr != addr) continue;
        Urb u = *it;
        pendingIn_.erase(it);
        // A cancelled transfer ends with ENOENT, as in the kernel, and the client still has to
        // reap it.
        Finish(u, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      // No waiting read has this address, for instance because it has already finished and sits in
      // done_.
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
      // One claim at a time, so claims_ is 0 or 1.
      if (claimedElsewhere_ || claims_ > 0) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        ++claims_;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
      if (claims_ > 0) --claims_;
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_GETDRIVER:
      // Reports that no kernel driver is bound to the interface.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}
