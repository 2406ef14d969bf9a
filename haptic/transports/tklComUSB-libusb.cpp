/*
 * Lists, opens and talks to USB devices through libusb, behind a backend that can be swapped at
 * run time. The free functions at the end reject bad arguments and forward to the installed
 * backend, or to the libusb one when none is installed. An open handle holds a share of the one
 * libusb context and two reusable transfers, one per direction. Asynchronous calls submit a
 * transfer and return; its completion callback stores the outcome in an atomic state, which the
 * matching wait call turns into a result. Closing ends both transfers before it frees them and
 * gives the context share back.
 */
#include "haptic/transports/tklComUSB-libusb.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// ------------------------------------------------------------ context
// One libusb context for the whole process, created by its first holder
// and destroyed by its last one.
struct UsbContext {
  // Guards the two fields below. It is also held across libusb_init and libusb_exit, so no thread
  // can pick up a context that is half made or being destroyed.
  std::mutex lock;
  int users = 0;
  libusb_context *ctx = nullptr;
};

UsbContext &Context() {
  static UsbContext c;  // created once, even when two threads race here
  return c;
}

// Each non-null return must be paired with one GiveContext. With two handles open and a count
// under way, users is 3, and libusb_exit runs only when the last of the three gives its share
// back. A failed init leaves users at 0, so the next caller tries again.
libusb_context *TakeContext() {
  UsbContext &c = Context();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.users == 0) {
    if (libusb_init(&c.ctx) != 0) {
      c.ctx = nullptr;
      return nullptr;
    }
  }
  ++c.users;
  return c.ctx;
}

void GiveContext() {
  UsbContext &c = Context();
  std::lock_guard<std::mutex> g(c.lock);
  // A surplus call is ignored, so the count cannot go negative and the context is not destroyed
  // twice.
  if (c.users <= 0) return;
  if (--c.users == 0) {
    libusb_exit(c.ctx);
    c.ctx = nullptr;
  }
}

// ------------------------------------------------------------ handle
// Transfer states. A completed read stores its byte count (0 included), so
// "pending" needs a marker of its own.
constexpr int kIdle = -1;
constexpr int kPending = -2;
// A one-byte read also stores 1, but the values cannot be confused: each Direction is written by
// its own callback and read by its own wait function.
constexpr int kWriteDone = 1;

// One direction of a handle. Its single libusb transfer is refilled for every asynchronous
// request, so at most one request per direction can be in flight.
struct Direction {
  libusb_transfer *transfer = nullptr;
  // Read by every thread that may run our completion (any thread handling
  // events on the shared context), hence atomic.
  std::atomic<int> state{kIdle};
  // Handed to libusb_handle_events_completed so that a completion handled
  // by another thread still ends our wait at once.
  int completed = 1;
};

// What Open returns as an opaque pointer. libusb keeps the address of a Direction inside it while
// a transfer runs, so the handle stays at one heap address until Close deletes it.
struct tklUSBHandle {
  libusb_device_handle *device = nullptr;
  libusb_context *ctx = nullptr;
  // Both endpoint addresses go to libusb unchanged, and libusb takes the direction from the top
  // bit, so the input endpoint must include 0x80.
  int inEndpoint = 0;
  int outEndpoint = 0;
  int interface = 0;
  Direction read;
  Direction write;
  int productId = 0;
};

// Runs on whichever thread is handling events. A time-out, stall, cancel or disconnect all end as
// kIdle, which WaitOnWrite reports as -1.
void LIBUSB_CALL WriteDone(libusb_transfer *t) {
  auto *d = static_cast<Direction *>(t->user_data);
  d->state.store(t->status == LIBUSB_TRANSFER_COMPLETED ? kWriteDone : kIdle,
                 std::memory_order_release);
  d->completed = 1;
}

void LIBUSB_CALL ReadDone(libusb_transfer *t) {
  auto *d = static_cast<Direction *>(t->user_data);
  // Only a completed transfer keeps its byte count. One that timed out after receiving part of its
  // data becomes kIdle, so the reader gets -1 and not a short count.
  d->state.store(t->status == LIBUSB_TRANSFER_COMPLETED ? t->actual_length : kIdle,
                 std::memory_order_release);
  d->completed = 1;
}

// Drives event handling on this thread until the transfer is no longer
// pending. The transfer's own time-out bounds the wait.
void WaitFor(tklUSBHandle *h, Direction &d) {
  while (d.state.load(std::memory_order_acquire) == kPending) {
    libusb_handle_events_completed(h->ctx, &d.completed);
  }
}

// Ends a transfer in flight. Whatever the cancel returns, we wait while it
// is pending: a transfer still in flight must never be refilled.
void EndPending(tklUSBHandle *h, Direction &d) {
  if (d.state.load(std::memory_order_acquire) != kPending) return;
  libusb_cancel_transfer(d.transfer);
  WaitFor(h, d);
}

// Starts a transfer and returns without waiting for it. A request still running in this direction
// is cancelled first and its result is lost. libusb uses the data buffer in place, so the caller
// must keep it alive until the transfer ends. Nothing here locks the Direction, so two threads
// must not submit to the same one at once. A timeout of 0 means no limit to libusb.
int Submit(tklUSBHandle *h, Direction &d, unsigned char endpoint, uint8_t *data, int length,
           int timeout, bool interrupt, libusb_transfer_cb_fn cb) {
  EndPending(h, d);
  libusb_transfer *t = d.transfer;
  if (interrupt)
    libusb_fill_interrupt_transfer(t, h->device, endpoint, data, length, cb, &d,
                                   static_cast<unsigned>(timeout));
  else
    libusb_fill_bulk_transfer(t, h->device, endpoint, data, length, cb, &d,
                              static_cast<unsigned>(timeout));
  // Marked pending before the submit because another thread may run the callback before
  // libusb_submit_transfer returns. Set afterwards, the mark would overwrite the finished result
  // and WaitFor would never end.
  d.completed = 0;
  d.state.store(kPending, std::memory_order_release);
  if (libusb_submit_transfer(t) != 0) {
    // No callback follows a failed submit, so the pending mark has to be undone here or the next
    // wait would loop for ever.
    d.state.store(kIdle, std::memory_order_release);
    d.completed = 1;
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------ libusb backend
class LibusbBackend final : public tklUSBBackend {
 public:
  int CountList(const int *vendors, const int *products, int *counts, int n,
                bool openable) override {
    if (n < 1) return 0;
    // A plain count clears the results at once, while an openable count clears them only after the
    // device list was read. When the list fails for lack of memory, the openable caller therefore
    // gets -1 with its old counts intact.
    if (!openable)
      for (int k = 0; k < n; ++k) counts[k] = 0;
    libusb_context *ctx = TakeContext();
    if (!ctx) {
      for (int k = 0; k < n; ++k) counts[k] = 0;
      return 0;
    }
    libusb_device **list = nullptr;
    ssize_t got = libusb_get_device_list(ctx, &list);
    // Only running out of memory is reported as -1. With any other list error got is negative, the
    // loop below does not run and the result is 0.
    if (got == LIBUSB_ERROR_NO_MEM) {
      GiveContext();
      return -1;
    }
    if (openable)
      for (int k = 0; k < n; ++k) counts[k] = 0;
    for (ssize_t i = 0; i < got; ++i) {
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
      for (int k = 0; k < n; ++k) {
        // Every entry is compared with every device, so a pair listed twice counts one device in
        // both entries and adds 2 to the sum.
        if (desc.idVendor != vendors[k] || desc.idProduct != products[k]) continue;
        if (openable && !Openable(list[i])) continue;
        ++counts[k];
      }
    }
    if (got >= 0 && list) libusb_free_device_list(list, 1);  // also an empty list
    GiveContext();
    int sum = 0;
    for (int k = 0; k < n; ++k) sum += counts[k];
    return sum;
  }

  // Returns a handle, or null after undoing whatever had been done so far. The context share taken
  // here stays with the handle and is given back by Close.
  void *Open(int vendor, int product, int outEndpoint, int inEndpoint, int index,
             int interface) override {
    libusb_context *ctx = TakeContext();
    if (!ctx) return nullptr;
    libusb_device **list = nullptr;
    ssize_t got = libusb_get_device_list(ctx, &list);
    if (got < 0) {
      GiveContext();
      return nullptr;
    }
    libusb_device *found = nullptr;
    int seen = 0;
    for (ssize_t i = 0; i < got && !found; ++i) {
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
      if (desc.idVendor != vendor || desc.idProduct != product) continue;
      // index counts only devices that match. With three matches and index 1, the first compares 0
      // and the second compares 1 and is chosen; index 3 finds none and the open returns null.
      if (seen++ == index) found = list[i];
    }
    tklUSBHandle *h = nullptr;
    if (found && index >= 0) {
      h = new tklUSBHandle;
      h->ctx = ctx;
      if (libusb_open(found, &h->device) != 0 || !Configure(h->device, interface)) {
        // device is still null when libusb_open itself failed. When Configure failed it has
        // already released the interface, so closing is enough.
        if (h->device) libusb_close(h->device);
        delete h;
        h = nullptr;
      }
    }
    if (h) {
      h->outEndpoint = outEndpoint;
      h->inEndpoint = inEndpoint;
      h->interface = interface;
      h->productId = product;
      h->write.transfer = libusb_alloc_transfer(0);
      h->read.transfer = libusb_alloc_transfer(0);
      if (!h->write.transfer || !h->read.transfer) {
        // One of the two may be null here; libusb_free_transfer accepts that.
        libusb_free_transfer(h->write.transfer);
        libusb_free_transfer(h->read.transfer);
        libusb_release_interface(h->device, interface);
        libusb_close(h->device);
        delete h;
        h = nullptr;
      }
    }
    // Must come after libusb_open: until then the list holds the reference that keeps the chosen
    // device alive. An open device holds its own.
    libusb_free_device_list(list, 1);
    if (!h) GiveContext();
    return h;
  }

  int ProductID(void *handle) override { return static_cast<tklUSBHandle *>(handle)->productId; }

  int ControlMsg(void *handle, int requestType, int request, int value, int index, uint8_t *data,
                 int length) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    int rc = libusb_control_transfer(h->device, static_cast<uint8_t>(requestType),
                                     static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                                     static_cast<uint16_t>(index), data,
                                     static_cast<uint16_t>(length), 500);
    // A control request succeeds when it moved what was asked; a short
    // transfer would leave the caller's bytes unset.
    if (rc < 0 || rc != static_cast<uint16_t>(length)) return -1;
    // The serial bridge needs a moment to act on a configuration request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
  }

  // Does not touch the asynchronous write transfer, so it neither cancels nor waits for one in
  // flight.
  int WriteSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    int moved = 0;
    auto ep = static_cast<unsigned char>(h->outEndpoint);
    int rc = interrupt ? libusb_interrupt_transfer(h->device, ep, data, length, &moved,
                                                   static_cast<unsigned>(timeout))
                       : libusb_bulk_transfer(h->device, ep, data, length, &moved,
                                              static_cast<unsigned>(timeout));
    return rc == 0 ? 0 : -1;
  }

  // Returns the byte count, which may be less than length, or -1. Bytes that arrived before a
  // time-out are not reported.
  int ReadSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    int moved = 0;
    auto ep = static_cast<unsigned char>(h->inEndpoint);
    int rc = interrupt ? libusb_interrupt_transfer(h->device, ep, data, length, &moved,
                                                   static_cast<unsigned>(timeout))
                       : libusb_bulk_transfer(h->device, ep, data, length, &moved,
                                              static_cast<unsigned>(timeout));
    return rc == 0 ? moved : -1;
  }

  int WriteAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    return Submit(h, h->write, static_cast<unsigned char>(h->outEndpoint), data, length, timeout,
                  interrupt, WriteDone);
  }

  int ReadAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    return Submit(h, h->read, static_cast<unsigned char>(h->inEndpoint), data, length, timeout,
                  interrupt, ReadDone);
  }

  // Returns -1 at once when no write was started. The result is not consumed, so a second call
  // gives the same answer until the next submit.
  int WaitOnWrite(void *handle) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    WaitFor(h, h->write);
    return h->write.state.load(std::memory_order_acquire) == kWriteDone ? 0 : -1;
  }

  // 0 is a valid result, an empty packet; only a negative value means failure.
  int WaitOnRead(void *handle) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    WaitFor(h, h->read);
    int s = h->read.state.load(std::memory_order_acquire);
    return s >= 0 ? s : -1;
  }

  // Each transfer is ended before its endpoint's halt is cleared, since libusb wants no transfers
  // pending at that point. A wait after this usually returns -1, unless the transfer completed
  // before the cancel took effect.
  int ClearPipes(void *handle) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    EndPending(h, h->write);
    libusb_clear_halt(h->device, static_cast<unsigned char>(h->outEndpoint));
    EndPending(h, h->read);
    libusb_clear_halt(h->device, static_cast<unsigned char>(h->inEndpoint));
    return 0;
  }

  // The order matters: transfers must have ended before the device closes and before they are
  // freed, and the context goes last because libusb_exit may run only after every device is
  // closed. The handle is invalid afterwards.
  int Close(void *handle) override {
    auto *h = static_cast<tklUSBHandle *>(handle);
    if (!h) return -1;
    EndPending(h, h->write);
    EndPending(h, h->read);
    libusb_release_interface(h->device, h->interface);
    libusb_close(h->device);
    libusb_free_transfer(h->write.transfer);
    libusb_free_transfer(h->read.transfer);
    delete h;
    GiveContext();
    return 0;
  }

 private:
  // Probes by really opening the device and claiming interface 0, whatever interface a later Open
  // will ask for. A device whose interface is held elsewhere counts as not openable.
  static bool Openable(libusb_device *dev) {
    libusb_device_handle *dh = nullptr;
    if (libusb_open(dev, &dh) != 0) return false;
    bool ok = libusb_claim_interface(dh, 0) == 0;
    if (ok) libusb_release_interface(dh, 0);
    libusb_close(dh);
    return ok;
  }

  static bool Configure(libusb_device_handle *dh, int interface) {
    int config = 0;
    if (libusb_get_configuration(dh, &config) != 0) return false;
    // Configuration 1 is set only when it is not active already, because selecting the active one
    // again makes libusb do a light device reset.
    if (config != 1 && libusb_set_configuration(dh, 1) != 0) return false;
    // An alternate setting can be chosen only on a claimed interface. If that step fails the claim
    // is dropped again, so after false the caller has only the device to close.
    if (libusb_claim_interface(dh, interface) != 0) return false;
    if (libusb_set_interface_alt_setting(dh, interface, 0) != 0) {
      libusb_release_interface(dh, interface);
      return false;
    }
    return true;
  }
};

LibusbBackend &DefaultBackend() {
  static LibusbBackend b;
  return b;
}

// Null selects the libusb backend. The pointer is not owned, so an installed backend must outlive
// its use.
std::atomic<tklUSBBackend *> g_backend{nullptr};

inline tklUSBBackend &B() {
  tklUSBBackend *b = g_backend.load(std::memory_order_acquire);
  return b ? *b : DefaultBackend();
}

}  // namespace

// Null goes back to libusb. The return value is never null and can be passed in again to restore
// the previous backend. Each call looks the backend up afresh, so swapping while handles are open
// would hand them to a backend that did not create them.
tklUSBBackend *tklUSBSetBackend(tklUSBBackend *backend) {
  tklUSBBackend *old = g_backend.exchange(backend, std::memory_order_acq_rel);
  return old ? old : &DefaultBackend();
}

// Counts open libusb handles plus any count or open in progress; 0 means the context does not
// exist.
int tklUSBContextUsers() {
  UsbContext &c = Context();
  std::lock_guard<std::mutex> g(c.lock);
  return c.users;
}

// With a single entry the sum returned equals its count, so the local count is only a place to
// write to.
int tklUSBGetDeviceCount(int vendor, int product) {
  int count = 0;
  return B().CountList(&vendor, &product, &count, 1, false);
}

int tklUSBGetDeviceCountList(int *vendors, int *products, int *counts, int n) {
  if (n < 1 || !vendors || !products || !counts) return 0;
  return B().CountList(vendors, products, counts, n, false);
}

int tklUSBGetAvailableCount(int vendor, int product) {
  int count = 0;
  return B().CountList(&vendor, &product, &count, 1, true);
}

// Bad arguments give 0 and leave counts untouched, so a caller cannot tell them from no devices by
// the result alone.
int tklUSBGetAvailableCountList(int *vendors, int *products, int *counts, int n) {
  if (n < 1 || !vendors || !products || !counts) return 0;
  return B().CountList(vendors, products, counts, n, true);
}

void *tklUSBOpen(int vendor, int product, int outEndpoint, int inEndpoint, int index,
                 int interface) {
  if (index < 0) return nullptr;
  return B().Open(vendor, product, outEndpoint, inEndpoint, index, interface);
}

int tklUSBGetProductID(void *handle) { return handle ? B().ProductID(handle) : -1; }

int tklUSBControlMsg(void *handle, int requestType, int request, int value, int index,
                     uint8_t *data, int length) {
  // A null buffer is accepted only for a request without a data stage, length 0.
  if (!handle || length < 0 || (length > 0 && !data)) return -1;
  return B().ControlMsg(handle, requestType, request, value, index, data, length);
}

int tklUSBWriteDataSync(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().WriteSync(handle, data, length, timeout, false) : -1;
}

int tklUSBReadDataSync(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().ReadSync(handle, data, length, timeout, false) : -1;
}

int tklUSBWriteIntrSync(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().WriteSync(handle, data, length, timeout, true) : -1;
}

int tklUSBReadIntrSync(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().ReadSync(handle, data, length, timeout, true) : -1;
}

// This and the three functions below only start a transfer; success means it was submitted. The
// outcome comes from tklUSBWaitOnWrite or tklUSBWaitOnRead.
int tklUSBWriteData(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().WriteAsync(handle, data, length, timeout, false) : -1;
}

int tklUSBWriteIntr(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().WriteAsync(handle, data, length, timeout, true) : -1;
}

int tklUSBReadData(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().ReadAsync(handle, data, length, timeout, false) : -1;
}

int tklUSBReadIntr(void *handle, uint8_t *data, int length, int timeout) {
  return handle ? B().ReadAsync(handle, data, length, timeout, true) : -1;
}

int tklUSBWaitOnWrite(void *handle) { return handle ? B().WaitOnWrite(handle) : -1; }

int tklUSBWaitOnRead(void *handle) { return handle ? B().WaitOnRead(handle) : -1; }

int tklUSBClearPipes(void *handle) { return handle ? B().ClearPipes(handle) : -1; }

int tklUSBClose(void *handle) { return handle ? B().Close(handle) : -1; }

int tklUSBReset() { return -1; }
