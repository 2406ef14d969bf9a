/*
 * A written request is logged and handed to the device's controller, and each reply it queues
 * becomes one message for one later read. Synchronous and asynchronous calls share the same
 * private transfers; an asynchronous write runs when started, an asynchronous read when awaited.
 * lock_ guards the devices, their pipes, the request log and the counters, but is released while a
 * controller works. Open claims a device by clearing its openable flag, and Close sets it again.
 */
#include "support/UsbFakeBackend.h"

#include <cstring>

#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"

int UsbFakeBackend::Add(int vendor, int product, std::shared_ptr<UsbFakeController> controller) {
  std::lock_guard<std::mutex> g(lock_);
  auto d = std::make_unique<Device>();
  d->vendor = vendor;
  d->product = product;
  d->controller = std::move(controller);
  devices_.push_back(std::move(d));
  return static_cast<int>(devices_.size()) - 1;
}

void UsbFakeBackend::SetOpenable(int device, bool openable) {
  std::lock_guard<std::mutex> g(lock_);
  // This is the flag that Open and Close use for claiming, so closing a handle makes the device
  // openable again whatever was set here meanwhile.
  devices_[device]->openable = openable;
}

void UsbFakeBackend::Unplug(int device) {
  std::lock_guard<std::mutex> g(lock_);
  devices_[device]->unplugged = true;
  // Replies already queued are lost with the device; its later transfers fail.
  devices_[device]->pipe.clear();
}

void UsbFakeBackend::Stale(int device, const Bytes &reply) {
  std::lock_guard<std::mutex> g(lock_);
  devices_[device]->pipe.push_back(reply);
}

void UsbFakeBackend::FailWrites(int n) {
  std::lock_guard<std::mutex> g(lock_);
  failWrites_ = n;
}

void UsbFakeBackend::FailReads(int n) {
  std::lock_guard<std::mutex> g(lock_);
  failReads_ = n;
}

std::vector<Bytes> UsbFakeBackend::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

void UsbFakeBackend::ClearRequests() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
}

int UsbFakeBackend::OpenHandles() {
  std::lock_guard<std::mutex> g(lock_);
  return handles_;
}

int UsbFakeBackend::CountList(const int *vendors, const int *products, int *counts, int n,
                              bool openable) {
  std::lock_guard<std::mutex> g(lock_);
  int sum = 0;
  for (int k = 0; k < n; ++k) {
    counts[k] = 0;
    for (auto &d : devices_) {
      if (d->unplugged || d->vendor != vendors[k] || d->product != products[k]) continue;
      if (openable && !d->openable) continue;
      ++counts[k];
    }
    sum += counts[k];
  }
  return sum;
}

void *UsbFakeBackend::Open(int vendor, int product, int, int, int index, int) {
  std::lock_guard<std::mutex> g(lock_);
  int seen = 0;
  for (auto &d : devices_) {
    if (d->unplugged || d->vendor != vendor || d->product != product) continue;
    // The index counts plugged-in matches, including those that can't be opened: asking for such a
    // one returns null instead of moving on to the next.
    if (seen++ != index) continue;
    if (!d->openable) return nullptr;
    d->openable = false;  // claimed
    ++handles_;
    return new Handle{d.get()};
  }
  return nullptr;
}

int UsbFakeBackend::ProductID(void *handle) { return static_cast<Handle *>(handle)->device->product; }

int UsbFakeBackend::ControlMsg(void *handle, int, int, int, int, uint8_t *, int) {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<Handle *>(handle)->device->unplugged ? -1 : 0;
}

int UsbFakeBackend::Write(Handle *h, const uint8_t *data, int length) {
  std::shared_ptr<UsbFakeController> controller;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Logged before any check, so failed writes appear in Requests() too.
    requests_.emplace_back(data, data + length);
    // An unplugged device fails here without using up one of the failures set by FailWrites.
    if (h->device->unplugged) return -1;
    if (failWrites_ > 0) {
      --failWrites_;
      return -1;
    }
    controller = h->device->controller;
  }
  std::deque<Bytes> replies;
  // Runs without lock_, so a slow controller does not block calls on other devices. Without a
  // controller the write succeeds but queues nothing, and a read then fails once the pipe is
  // empty.
  if (controller) controller->Handle(Bytes(data, data + length), replies);
  std::lock_guard<std::mutex> g(lock_);
  for (auto &r : replies) h->device->pipe.push_back(std::move(r));
  return 0;
}

int UsbFakeBackend::Read(Handle *h, uint8_t *data, int length) {
  std::lock_guard<std::mutex> g(lock_);
  if (h->device->unplugged) return -1;
  // A forced failure leaves the pipe alone, so the reply is still there for the next read.
  if (failReads_ > 0) {
    --failReads_;
    return -1;
  }
  if (h->device->pipe.empty()) return -1;  // nothing came within the time-out
  Bytes r = std::move(h->device->pipe.front());
  h->device->pipe.pop_front();
  // One read uses up one whole reply: with length 4, a 10-byte reply gives 4 bytes and the other 6
  // are dropped. An empty reply returns 0, unlike the -1 of an empty pipe.
  const int n = static_cast<int>(r.size()) < length ? static_cast<int>(r.size()) : length;
  if (n > 0) std::memcpy(data, r.data(), n);
  return n;
}

int UsbFakeBackend::WriteSync(void *handle, uint8_t *data, int length, int, bool) {
  return Write(static_cast<Handle *>(handle), data, length);
}

int UsbFakeBackend::ReadSync(void *handle, uint8_t *data, int length, int, bool) {
  return Read(static_cast<Handle *>(handle), data, length);
}

int UsbFakeBackend::WriteAsync(void *handle, uint8_t *data, int length, int, bool) {
  auto *h = static_cast<Handle *>(handle);
  const int rc = Write(h, data, length);
  h->writeState = rc == 0 ? 1 : -1;
  return 0;  // the failure shows when the write is awaited
}

int UsbFakeBackend::ReadAsync(void *handle, uint8_t *data, int length, int, bool) {
  auto *h = static_cast<Handle *>(handle);
  // The pipe is not looked at yet, so the read may be started before the write whose reply it
  // takes. The buffer must stay valid until WaitOnRead.
  h->readBuffer = data;
  h->readLength = length;
  h->readPending = true;
  return 0;
}

int UsbFakeBackend::WaitOnWrite(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  const int s = h->writeState;
  // A result is handed out once; a second wait without a new write fails.
  h->writeState = -1;
  return s == 1 ? 0 : -1;
}

int UsbFakeBackend::WaitOnRead(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  if (!h->readPending) return -1;
  h->readPending = false;
  return Read(h, h->readBuffer, h->readLength);
}

int UsbFakeBackend::ClearPipes(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  // Replies already in the pipe stay there and are taken by the next read.
  h->readPending = false;
  h->writeState = -1;
  return 0;
}

int UsbFakeBackend::Close(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  {
    std::lock_guard<std::mutex> g(lock_);
    h->device->openable = true;
    --handles_;
  }
  delete h;
  return 0;
}

UsbFakeScope::UsbFakeScope() : previous_(tklUSBSetBackend(&backend)) {
  tklComUSB::ResetCountCache();
  tklComUSB2G::ResetCountCache();
}

UsbFakeScope::~UsbFakeScope() {
  // Put back before the caches are cleared, so that the next count is made by the previous
  // backend.
  tklUSBSetBackend(previous_);
  tklComUSB::ResetCountCache();
  tklComUSB2G::ResetCountCache();
}
