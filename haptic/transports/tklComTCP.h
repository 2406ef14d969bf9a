// The transport of a device that a device server offers: a separate process
// that owns the controller and is reached over a TCP connection. After a
// text handshake the connection carries the USB controllers' command codes
// with their arguments, without USB framing; every reply that carries
// encoders is a fixed 49-byte state record:
//
//   offset 0  uint8     result byte (0: done)
//          1  int32[8]  encoder counts, little-endian
//         33  float64   device time (s), little-endian
//         41  uint32    status word, little-endian
//         45  uint32    button word, little-endian
//
// Integers travel little-endian, except memory and firmware addresses, the
// persistent words and the velocity threshold (most significant byte first).
//
// Every request goes out whole and every reply is read to the exact length
// its code implies within the 0.5 s socket time-out; a short, long or lost
// reply closes the connection and forgets its handle, so later requests
// fail with error 2 (and can never reach a connection that reused the
// handle number) until the device is closed. A non-zero result byte from
// the server is a failure (error 2), except where byte 0 is data (device
// type, server mode, echo).
//
// Servers are found on the loopback interface, ports 28596 and 28597, by
// the counting operations below; the device object enumerates them only
// while the process-wide simulator switch is on. Nothing authenticates a
// server: whatever process listens on those ports is trusted as one.
//
// Locks: IOLock holds one whole exchange (request and reply) and the
// socket; StateLock guards the cached state, which cached answers read
// under StateLock alone. Order: IOLock, StateLock, then the device
// object's own lock (the encoder callback runs under both).
#ifndef TKL_TRANSPORTS_COMTCP_H
#define TKL_TRANSPORTS_COMTCP_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "haptic/transports/tklCom.h"

class tklComTCP : public tklCom {
 public:
  static constexpr uint16_t ServerPort0 = 28596;       // TCP; UDP advertisements
  static constexpr uint16_t ServerPort1 = 28597;       // TCP; UDP replies
  static constexpr uint16_t FirstClientPort = 28598;
  static constexpr int BufferSize = 512;
  static constexpr int StateRecordSize = 49;
  static constexpr double ReplyTimeout = 0.5;          // s, every wait for a reply
  static constexpr double ConnectTimeout = 1.0;        // s, opening a session
  static constexpr double ProbeConnectTimeout = 0.001; // s, counting on loopback
  static constexpr double CountCachePeriod = 0.1;      // s
  static constexpr int MaxServerCount = 127;           // a server's answer is clamped to 0..127
  static constexpr int SimulatorMode = 3;

  explicit tklComTCP(TKL *device);
  ~tklComTCP() override;

  // ---- opening by address ------------------------------------------------
  // Connects to the server at address:port, sends `request` (with its NUL),
  // expects "TKL_TCP_OK" and answers "TKL_TCP_ACCEPT"; then asks the device
  // type, stops the device and reads the first 16 memory bytes. 0, or -1:
  // error 5 when the server cannot be reached or does not answer, the last
  // error untouched when it refuses the handshake.
  int Open(const std::string &address, uint16_t port, const std::string &request);
  // The same with "TKL_TCP_OPENANY <host address> <client port>": the open
  // the device object uses.
  int Open(const std::string &address, uint16_t port);
  int OpenType(const std::string &address, uint16_t port, int type);
  int OpenSerial(const std::string &address, uint16_t port, int serial);

  // ---- opening by advertisement (broadcast on the local network) --------
  // Each broadcasts "TKL_TCP_ADVERTISE <host address> 28597" to UDP port
  // 28596 and opens through the first server whose reply names its own
  // sender address. The index of Open(int) is not used.
  int Open(int index) override;
  int OpenType(int type);
  int OpenSerial(int serial);
  int Open(const std::string &request);

  // ---- simulated devices behind a server (mode 3) -----------------------
  int SimulateSetEnc(const int32_t *values, uint8_t mask, double time);  // code 253
  int SimulateSetPos(const double *values, double time);                 // code 254

  // ---- counting ------------------------------------------------------------
  // Devices of every server that answered (loopback: the two well-known
  // ports on 127.0.0.1; otherwise broadcast discovery), cached for 0.1 s per
  // mode. `addresses` and `ports` get one entry per answering server;
  // `counts`, when given, that server's share of the total, so that a
  // global index can be mapped to its server. -1 after a failed discovery.
  static int GetDeviceCount(std::vector<std::string> &addresses, std::vector<int> &ports,
                            bool loopback, std::vector<int> *counts = nullptr);
  // The same for the devices that can still be opened.
  static int GetAvailableCount(std::vector<std::string> &addresses, std::vector<int> &ports,
                               bool loopback, std::vector<int> *counts = nullptr);
  // One uncached count with the query text ("TKL_TCP_GETCOUNT" or
  // "TKL_TCP_GETAVAILABLE").
  static int GetCount(const std::string &query, std::vector<std::string> &addresses,
                      std::vector<int> &ports, bool loopback, std::vector<int> *counts = nullptr);
  // Forgets both cached counts (the next count asks the servers again).
  static void ResetCountCache();

  // The loopback counts and the open by global index within them, as the
  // device object's enumeration uses them. The index goes to the server
  // whose block of devices holds it; beyond every block: error 5.
  static int LoopbackDeviceCount();
  static int LoopbackAvailableCount();
  int OpenLoopbackIndex(int index);

  // Reads a reply to an advertisement ("<address> <port>", up to its first
  // NUL or `length`). True, with the address and port stored, only when the
  // address is a dotted IPv4 text equal to `sender` and the port is 1-65535.
  static bool ParseAdvertisement(const char *text, int length, const std::string &sender,
                                 std::string *address, uint16_t *port);

  // The next client port an open announces: 28598, 28600, ...
  static uint16_t NextClientPort();
  static std::atomic<int> PortIndex;

  // ---- transport slots -----------------------------------------------------
  using tklCom::GetVersion;
  int GetVersion(double *version, int *revision) override;
  bool Ready() override;
  int GetSysType() override;
  int Stop() override;
  int Close() override;
  int Echo(char *buffer, uint8_t length) override;
  int Reset() override;
  int ResetWrist() override;
  int Preset(const int32_t *values, uint8_t mask) override;
  int SelfCalib() override;
  int GetStatus(uint32_t *status, bool cachedOk) override;
  int GetButtons(uint32_t *buttons, bool cachedOk) override;
  int SetOutput(uint32_t bits) override;
  int GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) override;
  int SetMot(const uint16_t *commands, uint8_t mask) override;
  int SetBrakes(uint8_t brakes) override;
  int EnableFrc(uint8_t on) override;
  int SetVelThresh(uint32_t threshold) override;
  int GetVelThresh(uint32_t *threshold) override;
  bool HasWatchdog() override;
  int SetWatchdog(uint8_t value) override;
  int GetWatchdog(uint8_t *value) override;
  int EmulateButton(uint8_t on) override;
  int ReloadEEPROM() override;
  int SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int GetFwType() override;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int SetPersistent(uint16_t value, uint16_t mask) override;
  int GetPersistent(uint16_t *value) override;
  int GetMode() override;
  int WriteMot(const uint16_t *commands, uint8_t mask) override;
  int WriteRequest() override;
  int ReadEnc(int32_t *values, uint8_t mask, double *time) override;
  bool IsSimulator() override;
  bool IsVirtual() override;
  int overrideChecksum(bool on) override;

  // ---- state -----------------------------------------------------------------
  uint8_t OutBuf[BufferSize] = {};
  uint8_t InBuf[BufferSize] = {};
  int Socket = -1;                    // qxn handle; -1 while there is no connection
  std::atomic<int> ServerMode{-1};    // once asked; -1 until then
  uint16_t ClientPort = 0;            // announced by the last open request

 private:
  // IOLock held. Fails with error 12 when closed, error 2 when the
  // connection was lost; 0 when a request may go out. Takes the reply that
  // a WriteMot or WriteRequest left pending first, so that the next reply
  // read belongs to the next request.
  int Ready_();
  // IOLock held. Sends the n bytes of OutBuf whole and reads a reply of
  // exactly `reply` bytes into InBuf (0: no reply). A failure loses the
  // connection (error 2, -1).
  int Exchange(int n, int reply);
  // IOLock held. Reads exactly n bytes into InBuf within the time-out;
  // with `atLeast`, one read that brings at least n bytes. The count read,
  // or -1 after losing the connection.
  int ReadReply(int n, bool atLeast = false);
  int SendAll(const uint8_t *data, int n);
  // Closes the connection after a failed exchange: error 2, -1.
  int Lose();
  // IOLock held, Ready_ passed: sends the n request bytes in OutBuf and
  // reads a reply of `reply` bytes that starts with a result byte. 0 when
  // the result is 0; else -1 (error 2).
  int Request(int n, int reply);
  // A simple request of n bytes in OutBuf answered by its result byte.
  int Simple(int n);
  // Simple requests of a code and no or one argument byte; take IOLock.
  int Command(uint8_t code);
  int Command(uint8_t code, uint8_t arg);
  // Controller or firmware memory byte ranges, by request code.
  int WriteRange(uint8_t code, uint16_t address, const uint8_t *data, uint8_t length);
  int ReadRange(uint8_t code, uint16_t address, uint8_t *data, uint8_t length);
  // IOLock held: builds a motor request in OutBuf (code, mask, the command
  // of each channel as a little-endian word) and returns its length.
  int PutMotors(const uint16_t *commands, uint8_t mask);
  // Rejects a non-zero result byte (error 2).
  int ResultOf(uint8_t byte);
  // IOLock held, InBuf holds a state record: publishes it (under StateLock)
  // and calls the device back. The result byte, or -1.
  int TakeState();
  void CopyEnc(int32_t *values, uint8_t mask, double *time);
  void SetComError(bool on);
  void SetOpen(bool open);
  void CloseSocket();
  int Handshake(const std::string &address, uint16_t port, const std::string &request);

  std::recursive_mutex IOLock;
  std::recursive_mutex StateLock;
  bool ReplyPending = false;  // a WriteMot/WriteRequest reply still to read
};

#endif
