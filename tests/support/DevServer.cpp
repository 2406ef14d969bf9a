/*
 * Serves simulated devices to TCP clients on the loopback interface, and lets a test script faults
 * and inspect what clients sent. Start builds the devices and runs an accept thread, which gives
 * each connection a session thread of its own. A session reads one opening text, then either
 * answers a device count or claims a device and handles binary requests until the client leaves.
 * Replies to those requests pass through one function, where the scripted faults are applied.
 * Separate locks guard the settings, the records, the session list and each device's simulator, so
 * sessions and the test can work at the same time.
 */
#include "support/DevServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklComSimul.h"
#include "tkl.h"

namespace tkltest {

namespace {

// An opening text that has not ended within this many bytes closes the connection, which bounds
// what a client can make a session buffer.
constexpr size_t MaxText = 512;
constexpr uint8_t AcceptText[] = "TKL_TCP_ACCEPT";  // 15 bytes with the NUL
// One result byte, eight encoders of 4 bytes, an 8-byte time, then status and buttons of 4 bytes
// each: 1 + 32 + 8 + 4 + 4 = 49.
constexpr size_t RecordSize = 49;

// Encoder channels a device type reports, as the protocol fixes them.
int EncCountOf(int type) {
  // The count sets the length of requests 12 and 33, so a wrong value would shift the reading of
  // the whole stream. Type 33 has 3 channels, which makes its request 12 take 2 + 4 * 3 = 14
  // bytes.
  switch (type) {
    case 33: return 3;
    case 34: case 36: case 63: return 6;
    case 35: case 37: case 102: case 103: case 104: case 105: return 7;
    default: return 8;
  }
}

uint32_t LE32(const uint8_t *p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
double LEDouble(const uint8_t *p) {
  uint64_t v = 0;
  // Going from the last byte down leaves p[0] in the lowest place. The bits are then copied, not
  // converted, so the host's double must have the layout used on the wire.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}
void PutLEDouble(uint8_t *p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Held through unique_ptr because the mutex and the atomic cannot be moved. simul is a borrowed
// view of the transport inside tkl and lives no longer than tkl does.
struct DevServer::Device {
  DeviceSpec spec;
  std::unique_ptr<TKL> tkl;
  tklComSimul *simul = nullptr;
  std::mutex lock;
  // Set by ClaimDevice and cleared when the session ends. It is atomic because count queries and
  // InUse read it without taking the device's lock.
  std::atomic<bool> inUse{false};
  int encCount = 8;
};

// The session thread never closes fd or joins itself; whoever joins it, AcceptLoop or Stop, closes
// the descriptor afterwards.
struct DevServer::Session {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  std::vector<uint8_t> buf;  // received, not yet used: [begin, buf.size())
  size_t begin = 0;
};

DevServer::DevServer(uint16_t port, std::vector<DeviceSpec> devices)
    : port_(port), specs_(std::move(devices)) {}

DevServer::~DevServer() { Stop(); }

bool DevServer::Start() {
  if (running_.load()) return true;
  // Stop keeps the devices, so a later Start serves the same simulators in the state they were
  // left in.
  if (devices_.empty()) {
    for (const DeviceSpec &spec : specs_) {
      auto d = std::make_unique<Device>();
      d->spec = spec;
      d->tkl = std::make_unique<TKL>();
      if (d->tkl->Simulate(spec.type, -1.0) < 0) return false;
      // The dynamic_cast checks that the device really runs on the simulated transport; the
      // request handling calls functions of that class directly.
      d->simul = dynamic_cast<tklComSimul *>(static_cast<tklCom *>(d->tkl->GetHandle(4)));
      if (!d->simul) return false;
      // The serial number lives in controller memory, where a client reads it.
      d->tkl->SetParam(104, spec.serial);
      if (auto *memory = static_cast<tklMemory *>(d->tkl->GetHandle(5))) memory->Save();
      d->encCount = EncCountOf(spec.type);
      devices_.push_back(std::move(d));
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int on = 1;
  // Lets a restart bind the same port while connections of the previous run still linger in the
  // system.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port_);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof at;
  // With port 0 the system picks a free port; reading it back makes port_ the real one, which a
  // later Start then asks for again.
  if (getsockname(listenFd_, reinterpret_cast<sockaddr *>(&at), &len) == 0) port_ = ntohs(at.sin_port);
  // Must be cleared before the thread starts, or after an earlier Stop the accept loop would end
  // at once.
  stopping_.store(false);
  running_.store(true);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: the acceptor is joined first so that no session can be added, and only then
// are the sessions shut down and joined.
void DevServer::Stop() {
  if (!running_.load()) return;
  stopping_.store(true);
  {
    // Taking the lock between setting stopping_ and notifying closes the gap in which a session in
    // Pause has tested the flag but is not yet waiting, and would miss the wake.
    std::lock_guard<std::mutex> hold(pauseLock_);
    pauseWake_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::unique_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> hold(sessionsLock_);
    sessions.swap(sessions_);
  }
  // Shutdown wakes threads blocked in recv. Doing it for all sessions before the first join lets
  // them end side by side, and closing after the join keeps a descriptor number from being reused
  // under a running thread.
  for (auto &s : sessions) ::shutdown(s->fd, SHUT_RDWR);
  for (auto &s : sessions) {
    if (s->thread.joinable()) s->thread.join();
    ::close(s->fd);
  }
  for (auto &d : devices_) d->inUse.store(false);
  running_.store(false);
}

void DevServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit is what lets the loop notice stopping_ when no client connects.
    int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    // Replies are small, and without this the system could hold one back to merge it with later
    // data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> hold(sessionsLock_);
    // Finished sessions go first, so a long-running server does not grow.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // done is the last thing a session thread sets, so this join hardly waits. erase returns the
      // next element, hence no step forward in this branch.
      if ((*it)->done.load()) {
        (*it)->thread.join();
        ::close((*it)->fd);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    auto s = std::make_unique<Session>();
    s->fd = fd;
    // The list owns the session; the raw pointer stays good when the vector grows because only the
    // unique_ptr moves.
    Session *raw = s.get();
    sessions_.push_back(std::move(s));
    raw->thread = std::thread([this, raw] {
      Serve(raw);
      ::shutdown(raw->fd, SHUT_RDWR);
      raw->done.store(true);
    });
  }
}

// Makes at least n unread bytes available and keeps any surplus for the next call. False means the
// connection ended or failed first. The buffer may move, so pointers into it must be taken again
// afterwards.
bool DevServer::Fill(Session *s, size_t n) {
  while (s->buf.size() - s->begin < n) {
    uint8_t chunk[1024];
    ssize_t r;
    do {
      r = ::recv(s->fd, chunk, sizeof chunk, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    // Space is reclaimed only when everything has been used; otherwise unread bytes would be lost.
    if (s->begin > 0 && s->begin == s->buf.size()) {
      s->buf.clear();
      s->begin = 0;
    }
    s->buf.insert(s->buf.end(), chunk, chunk + r);
  }
  return true;
}

// send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL turns
// a closed connection into an error return instead of a signal that would end the test program.
bool DevServer::Deliver(int fd, const uint8_t *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void DevServer::Pause(double seconds) {
  std::unique_lock<std::mutex> hold(pauseLock_);
  // The predicate ends the wait early once the server is stopping, so a long delay does not hold
  // up Stop.
  pauseWake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

void DevServer::Record(const uint8_t *data, size_t n) {
  // The count per request code is kept even when recording is off; only the full copy of the bytes
  // depends on recording_.
  received_[data[0]].fetch_add(1, std::memory_order_relaxed);
  if (!recording_.load()) return;
  std::lock_guard<std::mutex> hold(recordLock_);
  requests_.emplace_back(data, data + n);
}

void DevServer::RecordText(std::vector<std::string> &list, const std::string &text) {
  std::lock_guard<std::mutex> hold(recordLock_);
  list.push_back(text);
}

void DevServer::Serve(Session *s) {
  // The opening text, up to its NUL.
  size_t nul = 0;
  for (;;) {
    const uint8_t *start = s->buf.data() + s->begin;
    const size_t have = s->buf.size() - s->begin;
    const void *at = have ? std::memchr(start, '\0', have) : nullptr;
    if (at) {
      nul = static_cast<size_t>(static_cast<const uint8_t *>(at) - start);
      break;
    }
    // Asking for one byte more than is there forces a read. The next pass searches again from the
    // start of the unread part, as the buffer may have moved.
    if (have >= MaxText || !Fill(s, have + 1)) return;
  }
  const std::string text(reinterpret_cast<const char *>(s->buf.data() + s->begin), nul);
  // Steps over the text and its NUL; bytes the client sent right behind them stay unread for the
  // next stage.
  s->begin += nul + 1;
  RecordText(texts_, text);

  // Discards input until the client closes or Stop shuts the socket down, so a silent server looks
  // connected but unresponsive.
  auto waitForClose = [&] {
    uint8_t sink[256];
    while (::recv(s->fd, sink, sizeof sink, 0) > 0) {
    }
  };

  if (StartsWith(text, "TKL_TCP_GETCOUNT") || StartsWith(text, "TKL_TCP_GETAVAILABLE")) {
    std::string answer;
    bool silent;
    {
      std::lock_guard<std::mutex> hold(configLock_);
      silent = countSilent_;
      answer = countAnswer_;
    }
    if (silent) return waitForClose();
    if (answer.empty()) {
      const bool available = StartsWith(text, "TKL_TCP_GETAVAILABLE");
      int n = 0;
      // With three devices and one in use, GETCOUNT gives 3 and GETAVAILABLE gives 2.
      for (auto &d : devices_) n += (!available || !d->inUse.load()) ? 1 : 0;
      answer = std::to_string(n);
    }
    Deliver(s->fd, reinterpret_cast<const uint8_t *>(answer.c_str()), answer.size() + 1);
    return;
  }
  if (!StartsWith(text, "TKL_TCP_OPEN")) return;

  Handshake mode;
  std::string refusal;
  {
    // The settings are copied out so that the lock is not held while sending or waiting.
    std::lock_guard<std::mutex> hold(configLock_);
    mode = handshake_;
    refusal = handshakeText_;
  }
  if (mode == Handshake::Close) return;
  if (mode == Handshake::Silent) return waitForClose();
  if (mode == Handshake::Text) {
    Deliver(s->fd, reinterpret_cast<const uint8_t *>(refusal.c_str()), refusal.size() + 1);
    // Whatever the client sends after a refusal is kept as its acceptance.
    std::string after(reinterpret_cast<const char *>(s->buf.data() + s->begin), s->buf.size() - s->begin);
    uint8_t chunk[256];
    ssize_t r;
    while ((r = ::recv(s->fd, chunk, sizeof chunk, 0)) > 0) after.append(reinterpret_cast<char *>(chunk), r);
    if (!after.empty()) RecordText(accepts_, after);
    return;
  }

  // From a successful claim on, each path must reach the line that clears inUse at the end, or the
  // device would stay busy.
  const int index = ClaimDevice(text);
  if (index < 0) {
    static const uint8_t busy[] = "TKL_TCP_BUSY";
    Deliver(s->fd, busy, sizeof busy);
    return;
  }
  Device *d = devices_[static_cast<size_t>(index)].get();
  static const uint8_t ok[] = "TKL_TCP_OK";
  // The acceptance is recorded even when it is wrong, but requests are served only if all 15 bytes
  // match, NUL included.
  if (Deliver(s->fd, ok, sizeof ok) && Fill(s, sizeof AcceptText)) {
    const uint8_t *got = s->buf.data() + s->begin;
    RecordText(accepts_, std::string(reinterpret_cast<const char *>(got), sizeof AcceptText));
    s->begin += sizeof AcceptText;
    if (std::memcmp(got, AcceptText, sizeof AcceptText) == 0) ServeRequests(s, d);
  }
  d->inUse.store(false);
}

// The text is read as kind, host, client port and, for a type or serial, the wanted number; host
// and port are read only to get past them. A malformed text, no match and all matches in use give
// -1 alike, which Serve answers as busy.
int DevServer::ClaimDevice(const std::string &text) {
  std::istringstream in(text);
  std::string kind, host;
  long clientPort = 0, wanted = 0;
  in >> kind >> host >> clientPort;
  const bool byType = kind == "TKL_TCP_OPENTYPE", bySerial = kind == "TKL_TCP_OPENSERIAL";
  if (!byType && !bySerial && kind != "TKL_TCP_OPENANY") return -1;
  if ((byType || bySerial) && !(in >> wanted)) return -1;
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device &d = *devices_[i];
    if (byType && d.spec.type != wanted) continue;
    if (bySerial && d.spec.serial != wanted) continue;
    bool expected = false;
    // Test and set are one step, so two sessions cannot claim the same device. A device already
    // taken is passed over and the search goes on to the next match.
    if (d.inUse.compare_exchange_strong(expected, true)) return static_cast<int>(i);
  }
  return -1;
}

// Requests carry no common length field, so the first switch derives the length from the code and
// the second carries the request out. A new code needs an entry in both. True means the client
// said goodbye with 255, which gets no reply.
bool DevServer::ServeRequests(Session *s, Device *d) {
  uint8_t out[600];
  for (;;) {
    if (!Fill(s, 1)) return false;
    const uint8_t code = s->buf[s->begin];
    const size_t c = static_cast<size_t>(d->encCount);
    size_t length;
    switch (code) {
      case 0: if (!Fill(s, 2)) return false; length = 2 + s->buf[s->begin + 1]; break;
      case 10: case 11: case 13: case 20: case 50: case 61: case 63: case 70: case 80: case 81:
      case 101: case 180: case 190: case 255: length = 1; break;
      case 22: case 39: case 62: case 162: case 170: case 200: length = 2; break;
      case 16: case 161: length = 4; break;
      case 60: case 71: case 100: length = 5; break;
      // The count byte must have arrived before it can be used. The longest request is this one, 4
      // + 255 = 259 bytes, which fits req.
      case 15: case 160: if (!Fill(s, 4)) return false; length = 4 + s->buf[s->begin + 3]; break;
      case 12: length = 2 + 4 * c; break;
      case 33: length = 2 + 2 * c; break;
      // Code, eight encoders of 4 bytes, one mask byte and a double: 1 + 32 + 1 + 8 = 42. Request
      // 254 has eight doubles and one more: 1 + 64 + 8 = 73.
      case 253: length = 42; break;
      case 254: length = 73; break;
      default: return false;  // a code of unknown length: the stream is lost
    }
    if (!Fill(s, length)) return false;
    uint8_t req[300];
    std::memcpy(req, s->buf.data() + s->begin, length);
    s->begin += length;
    // Recorded before it is carried out, so a client that has its reply will find the request in
    // the records.
    Record(req, length);
    if (code == 255) return true;

    size_t n = 0;
    {
      // Held while the simulator works and released before the reply is sent, so a delayed reply
      // does not block WithDevice.
      std::lock_guard<std::mutex> hold(d->lock);
      tklComSimul &sim = *d->simul;
      auto result = [](int r) -> uint8_t { return r < 0 ? 1 : 0; };
      auto state = [&](int r) {
        int32_t enc[8] = {};
        double t = 0.0;
        uint32_t status = 0, buttons = 0;
        int e = sim.GetEnc(enc, 0xFF, &t, false);
        sim.GetStatus(&status, false);
        sim.GetButtons(&buttons, false);
        out[0] = (r < 0 || e < 0) ? 1 : 0;
        // Eight channels go out whatever the device's encCount, which keeps the record at its
        // fixed size.
        for (int i = 0; i < 8; ++i) PutLE32(out + 1 + 4 * i, static_cast<uint32_t>(enc[i]));
        PutLEDouble(out + 33, t);
        PutLE32(out + 41, status);
        PutLE32(out + 45, buttons);
        n = RecordSize;
      };
      // Addresses travel high byte first, unlike the values read with LE32; only the memory
      // requests 15, 16, 160 and 161 use this.
      const uint16_t address = static_cast<uint16_t>(req[1] << 8 | req[2]);
      switch (code) {
        case 0: n = req[1]; std::memcpy(out, req + 2, n); break;
        case 10: out[0] = result(sim.Reset()); n = 1; break;
        case 11: out[0] = result(sim.SelfCalib()); n = 1; break;
        case 12: {
          int32_t v[8] = {};
          for (size_t i = 0; i < c; ++i) v[i] = static_cast<int32_t>(LE32(req + 2 + 4 * i));
          out[0] = result(sim.Preset(v, req[1]));
          n = 1;
          break;
        }
        case 13: out[0] = result(sim.ResetWrist()); n = 1; break;
        case 15: out[0] = result(sim.SetMemAddr(address, req + 4, req[3])); n = 1; break;
        case 16: out[0] = result(sim.GetMemAddr(address, out + 1, req[3])); n = 1u + req[3]; break;
        case 20: out[0] = result(sim.Stop()); n = 1; break;
        // The bits are inverted between wire and simulator: a request byte of 0 reaches SetBrakes
        // as 0xFF.
        case 22: out[0] = result(sim.SetBrakes(static_cast<uint8_t>(~req[1]))); n = 1; break;
        case 33: {
          uint16_t cmd[8];
          // Channels the request does not carry keep 0x8000, the middle of the 16-bit range,
          // instead of an undefined value.
          for (uint16_t &m : cmd) m = 0x8000;
          for (size_t i = 0; i < c; ++i) cmd[i] = static_cast<uint16_t>(req[2 + 2 * i] | req[3 + 2 * i] << 8);
          state(sim.SetMot(cmd, req[1]));
          break;
        }
        // Answers with the same record as a motor command but commands nothing; the 0 leaves the
        // result byte to GetEnc.
        case 39: case 50: case 70: state(0); break;
        case 60: out[0] = result(sim.SetVelThresh(static_cast<uint32_t>(req[1]) << 24 | req[2] << 16 | req[3] << 8 | req[4])); n = 1; break;
        case 61: {
          uint32_t v = 0;
          out[0] = result(sim.GetVelThresh(&v));
          for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
          n = 5;
          break;
        }
        case 62: out[0] = result(sim.SetWatchdog(req[1])); n = 1; break;
        case 63: out[0] = result(sim.GetWatchdog(out + 1)); n = 2; break;
        case 71: out[0] = result(sim.SetOutput(LE32(req + 1))); n = 1; break;
        case 80: {
          double version = 0;
          int revision = 0;
          out[0] = result(sim.GetVersion(&version, &revision));
          // The version is sent in tenths, 3.2 as 32; rounding keeps a product just under the
          // whole number from losing a tenth.
          out[1] = static_cast<uint8_t>(std::lround(version * 10));
          const std::string text = std::to_string(revision);
          std::memcpy(out + 2, text.c_str(), text.size() + 1);
          n = 2 + text.size() + 1;
          break;
        }
        case 81: out[0] = static_cast<uint8_t>(sim.GetSysType()); n = 1; break;
        case 100: out[0] = result(sim.SetPersistent(static_cast<uint16_t>(req[1] << 8 | req[2]),
                                                    static_cast<uint16_t>(req[3] << 8 | req[4])));
          n = 1;
          break;
        case 101: {
          uint16_t v = 0;
          out[0] = result(sim.GetPersistent(&v));
          out[1] = static_cast<uint8_t>(v >> 8);
          out[2] = static_cast<uint8_t>(v);
          n = 3;
          break;
        }
        case 160: out[0] = result(sim.SetFwAddr(address, req + 4, req[3])); n = 1; break;
        case 161: out[0] = result(sim.GetFwAddr(address, out + 1, req[3])); n = 1u + req[3]; break;
        case 162: out[0] = result(sim.EnableFrc(req[1])); n = 1; break;
        case 170: out[0] = result(sim.EmulateButton(req[1])); n = 1; break;
        case 180: out[0] = result(sim.ReloadEEPROM()); n = 1; break;
        // Comes from SetMode, not from the simulator.
        case 190: out[0] = static_cast<uint8_t>(mode_.load()); n = 1; break;
        case 200: out[0] = result(sim.overrideChecksum(req[1] != 0)); n = 1; break;
        case 253: {
          int32_t v[8];
          for (int i = 0; i < 8; ++i) v[i] = static_cast<int32_t>(LE32(req + 1 + 4 * i));
          out[0] = result(sim.SetEnc(v, req[33], LEDouble(req + 34)));
          n = 1;
          break;
        }
        case 254: {
          double v[8];
          for (int i = 0; i < 8; ++i) v[i] = LEDouble(req + 1 + 8 * i);
          out[0] = result(d->tkl->SimulateSetPos(v, LEDouble(req + 65)));
          n = 1;
          break;
        }
        default: break;
      }
    }
    if (!SendReply(s, out, n, code)) return false;
  }
}

// The return value says whether the connection goes on: Silent sends nothing but returns true,
// while Drop returns false and ends the session.
bool DevServer::SendReply(Session *s, const uint8_t *data, size_t n, uint8_t code) {
  Fault fault = Fault::None;
  double delay = 0.0;
  {
    std::lock_guard<std::mutex> hold(configLock_);
    // A negative code matches all requests and a negative times never runs out. With skip 2 and
    // times 1, the first two matching replies go out unharmed, the third is hit and the fourth is
    // normal again. The counters are shared by all sessions.
    if (fault_ != Fault::None && faultTimes_ != 0 && (faultCode_ < 0 || faultCode_ == code)) {
      if (faultSkip_ > 0) {
        --faultSkip_;
      } else {
        fault = fault_;
        delay = faultDelay_;
        if (faultTimes_ > 0) --faultTimes_;
      }
    }
  }
  // A reply without bytes has still used up a skip or a time above. It must leave here, since n -
  // 1 would wrap around for Short.
  if (n == 0) return true;
  uint8_t bad[700];
  switch (fault) {
    case Fault::None: return Deliver(s->fd, data, n);
    case Fault::Drop: return false;
    case Fault::Silent: return true;
    case Fault::Late: Pause(delay); return !stopping_.load() && Deliver(s->fd, data, n);
    case Fault::Short: return Deliver(s->fd, data, n - 1);
    case Fault::Long:
      std::memcpy(bad, data, n);
      // The seven extra bytes stay in the stream, where the client meets them ahead of the next
      // reply.
      std::memset(bad + n, 0x5A, 7);
      return Deliver(s->fd, bad, n + 7);
    case Fault::Garbage:
      std::memset(bad, 0xA5, n);
      return Deliver(s->fd, bad, n);
    case Fault::Failure:
      std::memcpy(bad, data, n);
      // Only the result byte changes, to the 1 that a failed call gives; the length stays right.
      bad[0] = 1;
      return Deliver(s->fd, bad, n);
  }
  return false;
}

// All five values change under one lock, so a reply sees either the old script or the new one. The
// skip and times counters start afresh.
void DevServer::SetFault(Fault fault, int code, int skip, int times, double delay) {
  std::lock_guard<std::mutex> hold(configLock_);
  fault_ = fault;
  faultCode_ = code;
  faultSkip_ = skip;
  faultTimes_ = times;
  faultDelay_ = delay;
}

void DevServer::SetHandshake(Handshake mode, const std::string &text) {
  std::lock_guard<std::mutex> hold(configLock_);
  handshake_ = mode;
  handshakeText_ = text;
}

void DevServer::SetCountAnswer(const std::string &text) {
  std::lock_guard<std::mutex> hold(configLock_);
  countAnswer_ = text;
}

void DevServer::SetCountSilent(bool on) {
  std::lock_guard<std::mutex> hold(configLock_);
  countSilent_ = on;
}

void DevServer::SetMode(int mode) { mode_.store(mode); }
void DevServer::SetRecording(bool on) { recording_.store(on); }

// Returns a copy, so the test can look through it while sessions go on recording.
std::vector<std::vector<uint8_t>> DevServer::Requests() {
  std::lock_guard<std::mutex> hold(recordLock_);
  return requests_;
}

std::vector<std::string> DevServer::Texts() {
  std::lock_guard<std::mutex> hold(recordLock_);
  return texts_;
}

std::vector<std::string> DevServer::Accepts() {
  std::lock_guard<std::mutex> hold(recordLock_);
  return accepts_;
}

// Empties the three lists only; the counts per code and of connections go on.
void DevServer::ClearRecords() {
  std::lock_guard<std::mutex> hold(recordLock_);
  requests_.clear();
  texts_.clear();
  accepts_.clear();
}

bool DevServer::InUse(int index) const {
  return index >= 0 && index < DeviceCount() && devices_[static_cast<size_t>(index)]->inUse.load();
}

// Runs f with the device's lock held, so client requests to it wait meanwhile. f must not call
// back into WithDevice for the same device, as the mutex is not recursive. An index out of range
// skips f silently.
void DevServer::WithDevice(int index, const std::function<void(TKL &, tklComSimul &)> &f) {
  if (index < 0 || index >= DeviceCount()) return;
  Device &d = *devices_[static_cast<size_t>(index)];
  std::lock_guard<std::mutex> hold(d.lock);
  f(*d.tkl, *d.simul);
}

void DevServer::InitialiseWhereItStands(int index) {
  for (int i = 0; i < DeviceCount(); ++i) {
    // A negative index means all devices.
    if (index >= 0 && i != index) continue;
    WithDevice(i, [](TKL &d, tklComSimul &) {
      int32_t enc[8];
      d.GetRawEnc(enc);
      // Presets the encoders to the values just read, so the position does not jump.
      d.Preset(enc, 0xFF);
    });
  }
}

}  // namespace tkltest
