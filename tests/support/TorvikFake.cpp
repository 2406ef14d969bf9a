/*
 * A bulk write runs the modelled controller at once and appends its answer to the device's byte
 * stream; later reads drain that stream behind two status bytes. The asynchronous calls share the
 * same two private transfers: a write is carried out when it is started, a read only when it is
 * awaited. lock_ guards the device list, streams, scripts, failure triggers and logs, while the
 * model has its own lock. A handle comes from Open and ends with Close, which lets the device be
 * opened again.
 */
#include "support/TorvikFake.h"

#include <algorithm>
#include <cstring>

#include "haptic/transports/tklComUSBTorvik.h"

// ---- device model ---------------------------------------------------------------

Bytes TorvikDevice::Frame(const int16_t enc[3], uint8_t flags) {
  // The frame is 16 bytes: '<', three 16-bit values, the flags, a fixed 'A' and '>'. Channels go
  // out in the order 0, 2, 1, each as four letters from 'A' to 'P', lowest nibble first, so 0x1234
  // becomes "EDCB".
  Bytes f{'<'};
  const int order[3] = {0, 2, 1};
  for (int k = 0; k < 3; ++k) {
    const uint16_t v = static_cast<uint16_t>(enc[order[k]]);
    for (int j = 0; j < 4; ++j) f.push_back(static_cast<uint8_t>('A' + ((v >> (4 * j)) & 0xF)));
  }
  f.push_back(static_cast<uint8_t>('A' + flags));  // wraps like the device's byte
  f.push_back('A');
  f.push_back('>');
  return f;
}

bool TorvikDevice::ParseHost(const Bytes &w, HostFrame *out) {
  if (w.size() != 16 || w[0] != '<' || w[15] != '>' || w[14] != 'A') return false;
  // Subtracting 'A' below gives a nibble only for these letters, so they are all checked before
  // *out is touched.
  for (int i = 1; i <= 13; ++i)
    if (w[i] < 'A' || w[i] > 'P') return false;
  const int order[3] = {0, 2, 1};
  for (int k = 0; k < 3; ++k) {
    uint16_t v = 0;
    for (int j = 0; j < 4; ++j) v = static_cast<uint16_t>(v | ((w[1 + 4 * k + j] - 'A') << (4 * j)));
    out->mot[order[k]] = static_cast<int16_t>(v);
  }
  out->flags = static_cast<uint8_t>(w[13] - 'A');
  return true;
}

Bytes TorvikDevice::Write(const Bytes &data) {
  std::lock_guard<std::mutex> g(lock);
  HostFrame hf;
  if (running) {
    if (!ParseHost(data, &hf)) return {};
    frames.push_back(hf);
    if (hf.flags & 1) {
      ++resets;
      framesSinceReset_ = 0;
    } else {
      ++framesSinceReset_;
    }
    // A reset frame sets the count to 0 and is itself answered unhomed. With homeAfter 2, the next
    // two frames (counts 1 and 2) are unhomed too and the third is homed.
    const bool homed = framesSinceReset_ > homeAfter;
    const Bytes answer =
        Frame(enc, static_cast<uint8_t>((homed ? 0x70 : 0x00) | (buttons & 0x0F)));
    // The answer is already built, so the step shows from the next frame on: starting at zeros,
    // the answers carry 0, 0, 0, then 1, -1, 2.
    if (ramp) {
      enc[0] = static_cast<int16_t>(enc[0] + 1);
      enc[1] = static_cast<int16_t>(-enc[0]);
      enc[2] = static_cast<int16_t>(2 * enc[0]);
    }
    return answer;
  }
  // Boot loader: "\nC\r" wakes it, "A" starts the image, which it echoes.
  if (bootStage_ == 0) {
    if (data == Bytes{0x0A, 'C', 0x0D}) bootStage_ = 1;
    return {};
  }
  if (bootStage_ == 1) {
    if (data == Bytes{'A'}) bootStage_ = 2;
    return {};
  }
  image.insert(image.end(), data.begin(), data.end());
  // With imageLength 0 the image never completes. The write that completes it is still echoed by
  // the return below; the next write is parsed as a host frame.
  if (imageLength > 0 && image.size() >= imageLength) {
    running = true;
    bootStage_ = 0;
    framesSinceReset_ = 0;
  }
  return echo ? data : Bytes{};
}

// ---- backend --------------------------------------------------------------------

int TorvikFakeBackend::Add(std::shared_ptr<TorvikDevice> device, int vendor, int product) {
  std::lock_guard<std::mutex> g(lock_);
  auto d = std::make_unique<Device>();
  d->vendor = vendor;
  d->product = product;
  d->model = std::move(device);
  // Devices are never removed, so the position is a lasting number, and holding them by pointer
  // keeps a Handle's Device * valid when the vector grows.
  devices_.push_back(std::move(d));
  return static_cast<int>(devices_.size()) - 1;
}

void TorvikFakeBackend::Unplug(int device) {
  std::lock_guard<std::mutex> g(lock_);
  devices_[device]->unplugged = true;
}

void TorvikFakeBackend::ScriptRead(const Bytes &payload) {
  std::lock_guard<std::mutex> g(lock_);
  scripted_.push_back(payload);
}

void TorvikFakeBackend::Split(std::vector<int> sizes) {
  std::lock_guard<std::mutex> g(lock_);
  split_.assign(sizes.begin(), sizes.end());
}

size_t TorvikFakeBackend::Pending() {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (auto &d : devices_) n += d->stream.size();
  return n;
}

void TorvikFakeBackend::SetStatusBytes(uint8_t a, uint8_t b) {
  std::lock_guard<std::mutex> g(lock_);
  status_[0] = a;
  status_[1] = b;
}

void TorvikFakeBackend::FailControlAfter(int after, int times) {
  std::lock_guard<std::mutex> g(lock_);
  failControl_ = {after, times};
}

void TorvikFakeBackend::FailWriteAfter(int after, int times) {
  std::lock_guard<std::mutex> g(lock_);
  failWrite_ = {after, times};
}

void TorvikFakeBackend::FailReadAfter(int after, int times) {
  std::lock_guard<std::mutex> g(lock_);
  failRead_ = {after, times};
}

std::vector<TorvikFakeBackend::Control> TorvikFakeBackend::Controls() {
  std::lock_guard<std::mutex> g(lock_);
  return controls_;
}

std::vector<Bytes> TorvikFakeBackend::Writes() {
  std::lock_guard<std::mutex> g(lock_);
  return writes_;
}

int TorvikFakeBackend::Reads() {
  std::lock_guard<std::mutex> g(lock_);
  return reads_;
}

void TorvikFakeBackend::ClearLogs() {
  std::lock_guard<std::mutex> g(lock_);
  controls_.clear();
  writes_.clear();
  reads_ = 0;
}

// Called once per attempt. {2, 1} lets two calls pass and fails the third; {0, 3} fails three in a
// row. The last failure sets after to -1, which disarms the trigger.
bool TorvikFakeBackend::Trigger::Trip() {
  if (after < 0) return false;
  if (after > 0) {
    --after;
    return false;
  }
  if (--times <= 0) after = -1;
  return true;
}

int TorvikFakeBackend::CountList(const int *vendors, const int *products, int *counts, int n,
                                 bool openable) {
  std::lock_guard<std::mutex> g(lock_);
  int sum = 0;
  for (int k = 0; k < n; ++k) {
    counts[k] = 0;
    for (auto &d : devices_) {
      if (d->unplugged || d->vendor != vendors[k] || d->product != products[k]) continue;
      if (openable && d->claimed) continue;
      ++counts[k];
    }
    sum += counts[k];
  }
  return sum;
}

void *TorvikFakeBackend::Open(int vendor, int product, int outEp, int inEp, int index, int) {
  std::lock_guard<std::mutex> g(lock_);
  int seen = 0;
  for (auto &d : devices_) {
    if (d->unplugged || d->vendor != vendor || d->product != product) continue;
    // Claimed devices keep their place in the numbering: with the first of two claimed, index 0
    // returns null and index 1 opens the second.
    if (seen++ != index) continue;
    if (d->claimed) return nullptr;
    d->claimed = true;
    outEndpoint = outEp;
    inEndpoint = inEp;
    return new Handle{d.get()};
  }
  return nullptr;
}

int TorvikFakeBackend::ProductID(void *handle) {
  return static_cast<Handle *>(handle)->device->product;
}

int TorvikFakeBackend::ControlMsg(void *handle, int requestType, int request, int value,
                                  int index, uint8_t *, int length) {
  std::lock_guard<std::mutex> g(lock_);
  controls_.push_back({requestType, request, value, index, length});
  if (static_cast<Handle *>(handle)->device->unplugged) return -1;
  return failControl_.Trip() ? -1 : 0;
}

int TorvikFakeBackend::Write(Handle *h, const uint8_t *data, int length) {
  std::shared_ptr<TorvikDevice> model;
  {
    std::lock_guard<std::mutex> g(lock_);
    writes_.emplace_back(data, data + length);
    if (h->device->unplugged || failWrite_.Trip()) return -1;
    // The pointer is copied here and used after lock_ is released, so the model's own lock is
    // never taken while lock_ is held.
    model = h->device->model;
  }
  const Bytes answer = model->Write(Bytes(data, data + length));
  std::lock_guard<std::mutex> g(lock_);
  h->device->stream.insert(h->device->stream.end(), answer.begin(), answer.end());
  return 0;
}

int TorvikFakeBackend::Read(Handle *h, uint8_t *data, int length) {
  std::lock_guard<std::mutex> g(lock_);
  ++reads_;
  if (h->device->unplugged || failRead_.Trip()) return -1;
  Bytes packet(status_, status_ + 2);
  // A USB packet of the bridge carries at most 62 data bytes.
  const size_t room = static_cast<size_t>(std::max(0, std::min(length, 64) - 2));
  // A scripted payload serves one read of whichever device comes first and is not held to the
  // packet's room; what exceeds length is lost in the copy below.
  if (!scripted_.empty()) {
    packet.insert(packet.end(), scripted_.front().begin(), scripted_.front().end());
    scripted_.pop_front();
  } else {
    // The smallest of room, stream and split size wins: with 16 bytes waiting and splits 5 and 20,
    // two reads return 7 and 13 bytes, status included. An empty stream is no error and gives the
    // status bytes alone.
    size_t k = std::min(room, h->device->stream.size());
    if (!split_.empty()) {
      k = std::min(k, static_cast<size_t>(std::max(0, split_.front())));
      split_.pop_front();
    }
    for (size_t i = 0; i < k; ++i) {
      packet.push_back(h->device->stream.front());
      h->device->stream.pop_front();
    }
  }
  const int n = static_cast<int>(std::min(packet.size(), static_cast<size_t>(length)));
  std::memcpy(data, packet.data(), static_cast<size_t>(n));
  return n;
}

int TorvikFakeBackend::WriteSync(void *handle, uint8_t *data, int length, int, bool) {
  return Write(static_cast<Handle *>(handle), data, length);
}

int TorvikFakeBackend::ReadSync(void *handle, uint8_t *data, int length, int, bool) {
  return Read(static_cast<Handle *>(handle), data, length);
}

int TorvikFakeBackend::WriteAsync(void *handle, uint8_t *data, int length, int, bool) {
  auto *h = static_cast<Handle *>(handle);
  h->writeState = Write(h, data, length) == 0 ? 1 : -1;
  return 0;
}

int TorvikFakeBackend::ReadAsync(void *handle, uint8_t *data, int length, int, bool) {
  auto *h = static_cast<Handle *>(handle);
  // The buffer must stay valid until WaitOnRead fills it; the answer to a write made in between is
  // still picked up.
  h->readBuffer = data;
  h->readLength = length;
  h->readPending = true;
  return 0;
}

int TorvikFakeBackend::WaitOnWrite(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  const int s = h->writeState;
  h->writeState = -1;
  return s == 1 ? 0 : -1;
}

int TorvikFakeBackend::WaitOnRead(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  if (!h->readPending) return -1;
  h->readPending = false;
  return Read(h, h->readBuffer, h->readLength);
}

int TorvikFakeBackend::ClearPipes(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  // Drops the noted transfers only; bytes already in the device's stream stay for the next read.
  h->readPending = false;
  h->writeState = -1;
  return 0;
}

int TorvikFakeBackend::Close(void *handle) {
  auto *h = static_cast<Handle *>(handle);
  {
    std::lock_guard<std::mutex> g(lock_);
    h->device->claimed = false;
  }
  delete h;
  return 0;
}

TorvikFakeScope::TorvikFakeScope() : previous_(tklUSBSetBackend(&backend)) {
  tklComUSBTorvik::ResetCountCache();
}

TorvikFakeScope::~TorvikFakeScope() {
  // Members are destroyed after this body, so the fake is still alive while it is being replaced.
  tklUSBSetBackend(previous_);
  tklComUSBTorvik::ResetCountCache();
}
