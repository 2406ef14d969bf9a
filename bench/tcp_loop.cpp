// The haptic loop over the network transport against the loopback device
// server, beside a raw TCP ping-pong of the same message sizes in the same
// run: what the transport, the device object and the server's simulated
// controller add to the bare loopback round trip.
//
// One cycle is what a program's force loop does through the C functions:
// tklGetPosition (encoders through the transport's time guard, then the
// base's conversion to a Cartesian position) and tklSetForce (the force
// converted to motor commands and sent in one exchange whose state record
// carries fresh encoders to the device object's callback). The raw
// ping-pong sends the same request (8 bytes for the three-channel device
// served here) and reads the same 49-byte reply.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "haptic/core/tklTable.h"
#include "haptic/transports/tklComTCP.h"
#include "support/DevServer.h"
#include "tkl.h"
#include "tklc.h"

namespace {

constexpr int RequestSize = 8;   // code 33, mask, three commands
constexpr int ReplySize = tklComTCP::StateRecordSize;

bool ReadExact(int fd, char *buf, int n) {
  int got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, static_cast<size_t>(n - got), 0);
    if (r <= 0) return false;
    got += static_cast<int>(r);
  }
  return true;
}

bool SendExact(int fd, const char *buf, int n) {
  int done = 0;
  while (done < n) {
    ssize_t r = ::send(fd, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<int>(r);
  }
  return true;
}

void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The options the network transport puts on its own connection: 512-byte
// socket buffers and a 0.5 s time-out on every wait.
void LikeTransport(int fd) {
  int size = tklComTCP::BufferSize;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  timeval limit{};
  limit.tv_usec = static_cast<suseconds_t>(tklComTCP::ReplyTimeout * 1e6);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A bare TCP peer: reads 8-byte requests and answers 49 bytes each. Both
// ends have the socket options of their counterparts in the device loop.
class RawPeer {
 public:
  RawPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ::bind(listen_, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::listen(listen_, 1);
    getsockname(listen_, reinterpret_cast<sockaddr *>(&at), &len);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client_, reinterpret_cast<sockaddr *>(&at), sizeof at);
    server_ = ::accept(listen_, nullptr, nullptr);
    NoDelay(client_);
    NoDelay(server_);
    LikeTransport(client_);
    thread_ = std::thread([this] {
      char req[RequestSize], rep[ReplySize] = {};
      while (ReadExact(server_, req, RequestSize) && SendExact(server_, rep, ReplySize)) {
      }
    });
  }
  ~RawPeer() {
    ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    ::close(client_);
    ::close(server_);
    ::close(listen_);
  }
  bool Cycle() {
    char req[RequestSize] = {33, 7}, rep[ReplySize];
    return SendExact(client_, req, RequestSize) && ReadExact(client_, rep, ReplySize);
  }

 private:
  int listen_ = -1, client_ = -1, server_ = -1;
  std::thread thread_;
};

// A device of type 33 opened through the C interface on the server.
class NetDevice {
 public:
  NetDevice() : server_(tklComTCP::ServerPort0, {{33, 1}}) {
    if (!server_.Start()) return;
    server_.SetRecording(false);
    tklEnableSimulator(true);
    id_ = tklOpen();
    if (id_ < 0) return;
    // Encoders at the reset pose, so that the loop computes real positions.
    TKL *device = tkl.at(static_cast<unsigned>(id_));
    int32_t enc[8] = {};
    device->GetEnc(enc);
    device->Preset(enc, 0x07);
  }
  ~NetDevice() {
    if (id_ >= 0) tklClose(static_cast<signed char>(id_));
    tklEnableSimulator(false);
    server_.Stop();
  }
  bool Ok() const { return id_ >= 0; }
  bool Cycle() {
    const signed char id = static_cast<signed char>(id_);
    double p[3];
    if (tklGetPosition(&p[0], &p[1], &p[2], id) < 0) return false;
    benchmark::DoNotOptimize(p);
    return tklSetForce(0.0, 0.0, 0.0, id) >= 0;
  }

 private:
  tkltest::DevServer server_;
  int id_ = -1;
};

void BM_RawPingPong(benchmark::State &state) {
  RawPeer peer;
  for (auto _ : state)
    if (!peer.Cycle()) state.SkipWithError("raw exchange failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_DeviceLoop(benchmark::State &state) {
  NetDevice device;
  if (!device.Ok()) {
    state.SkipWithError("no device on 127.0.0.1:28596 (port taken?)");
    return;
  }
  for (auto _ : state)
    if (!device.Cycle()) state.SkipWithError("exchange failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceLoop)->UseRealTime();

// Both loops in turn, in short alternating blocks so that load from other
// processes falls on both alike; "ratio" is the device loop's cycle rate
// over the raw ping-pong's (target: at least 0.8).
void BM_Ratio(benchmark::State &state) {
  NetDevice device;
  RawPeer peer;
  if (!device.Ok()) {
    state.SkipWithError("no device on 127.0.0.1:28596 (port taken?)");
    return;
  }
  constexpr int Blocks = 20, Cycles = 100;  // per round: 2000 cycles of each
  double rawTime = 0, deviceTime = 0;
  for (auto _ : state) {
    for (int b = 0; b < Blocks; ++b) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < Cycles; ++i) peer.Cycle();
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < Cycles; ++i) device.Cycle();
      auto t2 = std::chrono::steady_clock::now();
      rawTime += std::chrono::duration<double>(t1 - t0).count();
      deviceTime += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  const double cycles = static_cast<double>(state.iterations()) * Blocks * Cycles;
  state.counters["raw_cycles_per_s"] = cycles / rawTime;
  state.counters["device_cycles_per_s"] = cycles / deviceTime;
  state.counters["ratio"] = rawTime / deviceTime;
}
BENCHMARK(BM_Ratio)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
