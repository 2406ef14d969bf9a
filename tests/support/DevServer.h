// A loopback device server: a TCP server on 127.0.0.1 that speaks the
// network transport's protocol (count probes, the open handshake and every
// request code) and serves simulated devices backed by the in-process
// simulated controller, in simulator mode (3). Tests use it as the real
// peer of the network transport; the tkl-devserver program runs it so that
// programs can be tried without hardware.
//
// Each connection runs on a thread of its own, so probes are answered while
// sessions are open. A device belongs to one session at a time. The server
// can be told to misbehave (drop the connection, answer late, short, long,
// with garbage or a failure byte, or not at all), and it records every
// request it receives.
//
// Written from the protocol, not from the transport's code: it uses plain
// POSIX sockets and parses the byte stream by the length each code implies.
#ifndef TKL_TEST_DEVSERVER_H
#define TKL_TEST_DEVSERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TKL;
class tklComSimul;

namespace tkltest {

class DevServer {
 public:
  struct DeviceSpec {
    int type;
    int serial;
  };

  // What the server does to a request that a fault matches.
  enum class Fault {
    None,
    Drop,     // closes the connection instead of answering
    Late,     // answers after the fault's delay
    Short,    // sends all of the reply but its last byte
    Long,     // sends the reply and 7 more bytes
    Garbage,  // sends as many bytes as the reply, all 0xA5
    Failure,  // answers with result byte 1
    Silent    // never answers, keeps the connection
  };
  // What the server answers to an open request.
  enum class Handshake { Ok, Text, Close, Silent };

  // A server for 127.0.0.1:port (0: a free port of the system's choosing)
  // with simulated devices of these types and serial numbers.
  explicit DevServer(uint16_t port, std::vector<DeviceSpec> devices = {{33, 1}});
  ~DevServer();
  DevServer(const DevServer &) = delete;
  DevServer &operator=(const DevServer &) = delete;

  // Builds the devices and listens; false when the port is taken or a
  // device cannot be built.
  bool Start();
  // Closes the listener and every connection at once (a killed server)
  // and waits for the threads. The devices stay for a later Start.
  void Stop();
  uint16_t Port() const { return port_; }
  bool Running() const { return running_.load(); }

  // ---- misbehaviour (thread-safe; takes effect on the next request) -----
  // Requests with `code` (-1: any) pass normally `skip` times, then the
  // fault strikes `times` times (-1: for ever).
  void SetFault(Fault fault, int code = -1, int skip = 0, int times = 1, double delay = 0.7);
  void SetHandshake(Handshake mode, const std::string &text = "");
  // Count probes: answer this text instead of the count ("" restores the
  // count); or accept the probe and never answer.
  void SetCountAnswer(const std::string &text);
  void SetCountSilent(bool on);
  // The mode byte answered to code 190 (3, simulator, by default).
  void SetMode(int mode);
  // Keeps a copy of every request (on by default).
  void SetRecording(bool on);

  // ---- what the server saw ----------------------------------------------
  // Every request after a handshake, in arrival order, bytes as received.
  std::vector<std::vector<uint8_t>> Requests();
  // The texts that opened a connection (probes and open requests), and the
  // acceptance text of each session.
  std::vector<std::string> Texts();
  std::vector<std::string> Accepts();
  void ClearRecords();
  int Connections() const { return connections_.load(); }
  // Requests with `code` received since the server was made, counted
  // whether or not the server records them.
  long Received(uint8_t code) const { return received_[code].load(); }

  // ---- the served devices -------------------------------------------------
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  bool InUse(int index) const;
  // Runs f on a device and its simulated controller under the device's
  // lock (sessions take the same lock for each request).
  void WithDevice(int index, const std::function<void(TKL &, tklComSimul &)> &f);
  // Marks a device initialised where it stands (its encoders preset to the
  // counts they read), so that it reports the counts a test gives it;
  // index -1: every device.
  void InitialiseWhereItStands(int index = -1);

 private:
  struct Device;
  struct Session;

  void AcceptLoop();
  void Serve(Session *session);
  bool ServeRequests(Session *s, Device *d);
  int ClaimDevice(const std::string &text);
  // Reads until `n` bytes are buffered; false when the peer is gone.
  bool Fill(Session *s, size_t n);
  bool SendReply(Session *s, const uint8_t *data, size_t n, uint8_t code);
  bool Deliver(int fd, const uint8_t *data, size_t n);
  void Record(const uint8_t *data, size_t n);
  void RecordText(std::vector<std::string> &list, const std::string &text);
  // Sleeps unless the server stops first.
  void Pause(double seconds);

  uint16_t port_;
  std::vector<DeviceSpec> specs_;
  std::vector<std::unique_ptr<Device>> devices_;
  int listenFd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  std::mutex sessionsLock_;
  std::vector<std::unique_ptr<Session>> sessions_;

  std::mutex configLock_;
  Fault fault_ = Fault::None;
  int faultCode_ = -1, faultSkip_ = 0, faultTimes_ = 0;
  double faultDelay_ = 0.7;
  Handshake handshake_ = Handshake::Ok;
  std::string handshakeText_;
  std::string countAnswer_;
  bool countSilent_ = false;
  std::atomic<int> mode_{3};
  std::atomic<bool> recording_{true};

  std::mutex recordLock_;
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<std::string> texts_;
  std::vector<std::string> accepts_;
  std::atomic<int> connections_{0};
  std::atomic<long> received_[256] = {};

  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
};

}  // namespace tkltest

#endif
