/*
 * Carries the transport operations of a device to a server over TCP. An open connects to a given
 * address, or to servers found by UDP broadcast, and passes a text handshake; after that, binary
 * requests are built in OutBuf and their replies read into InBuf. IOLock covers the socket, both
 * buffers and ReplyPending for a whole exchange. State records go through TakeState into a cache
 * under StateLock, taken inside IOLock, from which GetStatus, GetButtons and GetEnc can answer
 * without traffic. A broken exchange closes the socket, and requests then fail until Close and a
 * new open.
 */
#include "haptic/transports/tklComTCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklBytes.h"
#include "qxnet.h"

namespace {

constexpr char Loopback[] = "127.0.0.1";
constexpr char AnswerOk[] = "TKL_TCP_OK";
constexpr char AcceptText[] = "TKL_TCP_ACCEPT";  // sent with its NUL: 15 bytes
constexpr char QueryCount[] = "TKL_TCP_GETCOUNT";
constexpr char QueryAvailable[] = "TKL_TCP_GETAVAILABLE";

// Command codes.
enum : uint8_t {
  // Each value is the first byte of a request, so it belongs to the wire protocol: renumbering one
  // here without the server breaks that operation.
  C_ECHO = 0, C_RESET = 10, C_SELFCALIB = 11, C_PRESET = 12, C_RESETWRIST = 13,
  C_SETMEM = 15, C_GETMEM = 16, C_STOP = 20, C_BRAKES = 22, C_SETMOT = 33, C_GETENC = 39,
  C_STATUS = 50, C_SETVEL = 60, C_GETVEL = 61, C_SETWDOG = 62, C_GETWDOG = 63,
  C_BUTTONS = 70, C_OUTPUT = 71, C_VERSION = 80, C_SYSTYPE = 81, C_SETPERS = 100,
  C_GETPERS = 101, C_SETFW = 160, C_GETFW = 161, C_FORCES = 162, C_EMULATE = 170,
  C_RELOAD = 180, C_MODE = 190, C_CHECKSUM = 200, C_SIMENC = 253, C_SIMPOS = 254,
  C_CLOSE = 255
};

// Shifting instead of copying memory makes the byte order independent of the host: 0x0102 gives 02
// 01 and then six zero bytes.
void PutLE64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Sends the bit pattern of the double unchanged, lowest byte first: 1.0 becomes six zero bytes,
// then F0 and 3F. The memcpy avoids reading a double through an integer pointer, which the
// aliasing rules forbid.
void PutDouble(uint8_t *p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  PutLE64(p, v);
}
double GetDouble(const uint8_t *p) {
  uint64_t v = 0;
  // Starts at the highest byte, so that byte 0 ends up lowest, mirroring PutLE64.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Decimal integer at the start of text[0..n) (leading blanks skipped, an
// optional sign; 0 without a digit), saturated to the int range.
long ParseDecimal(const char *text, int n) {
  int i = 0;
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long v = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits are still consumed once v has reached INT_MAX but no longer added, so a 64-bit long
    // cannot overflow. "99999999999" stops at 9999999999 and is then cut to 2147483647.
    if (v < INT_MAX) v = v * 10 + (text[i] - '0');
  }
  if (v > INT_MAX) v = INT_MAX;
  return negative ? -v : v;
}

// Length of a received text: up to its first NUL or the received count.
int TextLength(const char *text, int n) {
  // Received bytes need not end with a NUL, so the search is bounded by n: "12", a NUL and three
  // more bytes give 2, while "12" alone gives n = 2.
  const void *nul = std::memchr(text, '\0', static_cast<size_t>(n));
  return nul ? static_cast<int>(static_cast<const char *>(nul) - text) : n;
}

// Encoder channels for a system type. The result becomes EncCount and so fixes the length of motor
// and preset requests: type 33 has 3 channels, which makes a motor request 2 + 2 * 3 = 8 bytes. An
// unlisted type gets 8.
int EncCountOf(int type) {
  switch (type) {
    case 33: return 3;
    case 34: case 36: case 63: return 6;
    case 35: case 37: case 102: case 103: case 104: case 105: return 7;
    default: return 8;
  }
}

// Sends a whole buffer on a qxn handle; false on any failure.
bool SendWhole(int handle, const char *data, int n) {
  int done = 0;
  while (done < n) {
    // A send may take only part of the data, so the loop continues from what was accepted. A
    // result of 0 counts as failure too, or the loop could spin without progress.
    int r = qxnSend(handle, data + done, n - done);
    if (r <= 0) return false;
    done += r;
  }
  return true;
}

// One count query to a server: connects, sends the query text with its
// NUL, reads the decimal answer. The server's count (clamped to 0..127), or
// -1 when it could not be reached or did not answer within the time-out.
int AskServer(const std::string &address, int port, const std::string &request,
              double connectTimeout) {
  int h = qxnTCPOpen();
  if (h < 0) return -1;
  int result = -1;
  if (qxnTCPConnect(h, address.c_str(), port, true, connectTimeout) == 0 &&
      qxnSetTimeout(h, tklComTCP::ReplyTimeout) == 0 &&
      SendWhole(h, request.c_str(), static_cast<int>(request.size()) + 1)) {
    char answer[tklComTCP::BufferSize];
    int n = qxnRead(h, answer, sizeof answer);
    if (n > 0) {
      long v = ParseDecimal(answer, TextLength(answer, n));
      // A negative answer counts as 0, which keeps -1 free to mean that the server gave no answer.
      result = static_cast<int>(v < 0 ? 0 : v > tklComTCP::MaxServerCount ? tklComTCP::MaxServerCount : v);
    }
  }
  qxnClose(h);
  return result;
}

// A datagram socket listening on `port` with the reply time-out, used by
// the broadcast discovery; -1 when it cannot be set up. Reads go through
// recvfrom so that each reply's sender is known.
class Listener {
 public:
  explicit Listener(uint16_t port) {
    if (socket_.Listen(port, true, false) == 0 && socket_.SetTimeout(tklComTCP::ReplyTimeout) == 0)
      ok_ = true;
  }
  bool Ok() const { return ok_; }
  // The next datagram's text (NUL-terminated) and its sender; false when
  // none came within the time-out.
  bool Next(char *text, int size, std::string *sender) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    long n;
    do {
      // One byte of the buffer is held back for the NUL written below. An interrupted wait is
      // simply repeated.
      n = ::recvfrom(socket_.GetDescriptor(), text, static_cast<size_t>(size - 1), 0,
                     reinterpret_cast<sockaddr *>(&from), &len);
    } while (n < 0 && errno == EINTR);
    // An empty datagram (n = 0) is not a failure: it yields an empty text, which
    // ParseAdvertisement refuses, and the caller goes on listening.
    if (n < 0) return false;
    text[n] = '\0';
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
    *sender = dotted;
    return true;
  }

 private:
  QXNET::UDPSocket socket_;
  bool ok_ = false;
};

// Names this host and ServerPort1, the port on which the Listener of a discovery waits for the
// replies.
std::string Advertisement() {
  return std::string("TKL_TCP_ADVERTISE ") + qxnGetLocalIP(-1) + " " + std::to_string(tklComTCP::ServerPort1);
}

// Sends the text with its NUL to ServerPort0. The socket lives only for this one datagram; replies
// arrive on the separate Listener socket.
bool Broadcast(const std::string &text) {
  int h = qxnUDPOpen();
  if (h < 0) return false;
  bool ok = qxnUDPBroadcast(h, tklComTCP::ServerPort0, text.c_str(), static_cast<int>(text.size()) + 1) == 0;
  qxnClose(h);
  return ok;
}

// The last result of one kind of count query. The loopback flag is part of the key, because a
// local count and a broadcast count give different lists. Guarded by CountLock.
struct CountCache {
  bool valid = false;
  double time = 0.0;
  bool loopback = false;
  int count = 0;
  std::vector<std::string> addresses;
  std::vector<int> ports;
  std::vector<int> counts;
};

// A function-local static is built on first use and its construction is thread-safe, so a count
// made during static initialization finds the lock and the caches ready.
std::mutex &CountLock() {
  static std::mutex lock;
  return lock;
}
CountCache &DeviceCache() {
  static CountCache cache;
  return cache;
}
CountCache &AvailableCache() {
  static CountCache cache;
  return cache;
}

// Answers from the cache while it is younger than CountCachePeriod and of the same loopback kind.
// The lock stays held during the network query, so threads that ask together wait for one query
// and share its result. A failed count (-1) is kept for the same period, which spares repeated
// discovery time-outs.
int Cached(CountCache &cache, const char *query, std::vector<std::string> &addresses,
           std::vector<int> &ports, bool loopback, std::vector<int> *counts) {
  std::lock_guard<std::mutex> hold(CountLock());
  const double now = tklMonotonicNow();
  if (!cache.valid || now - cache.time > tklComTCP::CountCachePeriod || cache.loopback != loopback) {
    cache.valid = true;
    // The age runs from before the query, so the time the query itself takes counts toward
    // CountCachePeriod.
    cache.time = now;
    cache.loopback = loopback;
    cache.count = tklComTCP::GetCount(query, cache.addresses, cache.ports, loopback, &cache.counts);
  }
  addresses = cache.addresses;
  ports = cache.ports;
  if (counts) *counts = cache.counts;
  return cache.count;
}

// Builds "kind address port", followed by the type or serial number when extra is given: for type
// 33 the text ends in " 33".
std::string OpenRequest(const char *kind, uint16_t clientPort, const int *extra) {
  std::string request = std::string(kind) + " " + qxnGetLocalIP(-1) + " " + std::to_string(clientPort);
  if (extra) request += " " + std::to_string(*extra);
  return request;
}

}  // namespace

std::atomic<int> tklComTCP::PortIndex{0};

uint16_t tklComTCP::NextClientPort() {
  // Relaxed order is enough, since only the uniqueness of k matters. Successive calls are two
  // ports apart: the third call gets k = 2 and returns FirstClientPort + 4.
  const int k = PortIndex.fetch_add(1, std::memory_order_relaxed);
  return static_cast<uint16_t>(FirstClientPort + 2 * k);
}

tklComTCP::tklComTCP(TKL *device) : tklCom(device) { DeviceTime = 0.0; }

// Close returns at once when the connection is already closed, so an explicit Close beforehand
// does no harm.
tklComTCP::~tklComTCP() { Close(); }

// ======================================================================
// Low-level exchange

void tklComTCP::SetOpen(bool open) {
  // Written under both locks: the cached answers read it under StateLock
  // alone, the exchanges under IOLock.
  std::lock_guard<std::recursive_mutex> hold(StateLock);
  IsOpen = open;
}

// While the flag is set, GetStatus and GetEnc do not answer from the cache but go to the server,
// where the failure shows.
void tklComTCP::SetComError(bool on) {
  std::lock_guard<std::recursive_mutex> hold(StateLock);
  ComError = on;
}

// Drops the connection and any reply still due on it. IsOpen is left alone: after a loss the
// transport still counts as open, and Ready_ reports TKL_COM_ERROR until Close.
void tklComTCP::CloseSocket() {
  if (Socket >= 0) qxnClose(Socket);
  Socket = -1;
  ReplyPending = false;
}

// Gives up the connection after a failed exchange. Replies are matched to requests only by order
// and length, so once one is missing or has the wrong size, later replies could be taken for the
// wrong request.
int tklComTCP::Lose() {
  CloseSocket();
  SetComError(true);
  return tklFail(TKL_COM_ERROR);
}

// Reports a failure without setting an error or closing anything; the callers do both through
// Lose.
int tklComTCP::SendAll(const uint8_t *data, int n) {
  if (Socket < 0) return -1;
  return SendWhole(Socket, reinterpret_cast<const char *>(data), n) ? 0 : -1;
}

// Reads one reply of n bytes into InBuf and returns its length. The first read asks for a full
// buffer rather than n bytes, so that surplus bytes show up as a protocol slip. With atLeast, n is
// only a minimum and whatever that single read brought is the reply.
int tklComTCP::ReadReply(int n, bool atLeast) {
  if (Socket < 0) return Lose();
  const double deadline = tklMonotonicNow() + ReplyTimeout;
  int got = qxnRead(Socket, reinterpret_cast<char *>(InBuf), BufferSize);
  if (got <= 0) return Lose();
  if (atLeast) return got >= n ? got : Lose();
  if (got > n) return Lose();  // more than the code implies: out of step
  bool shortened = false;
  while (got < n) {
    // A reply in pieces: the rest must come within the same time-out.
    const double left = deadline - tklMonotonicNow();
    if (!(left > 0) || qxnSetTimeout(Socket, left) != 0) return Lose();
    shortened = true;
    // Asks only for the missing bytes: when 3 bytes of a 5-byte reply have come, this read takes
    // at most 2.
    int r = qxnRead(Socket, reinterpret_cast<char *>(InBuf) + got, n - got);
    if (r <= 0) return Lose();
    got += r;
  }
  // Puts back the normal time-out that the loop shortened; later exchanges on this socket rely on
  // it.
  if (shortened && qxnSetTimeout(Socket, ReplyTimeout) != 0) return Lose();
  return got;
}

// Sends the first n bytes of OutBuf and, when reply is positive, waits for exactly that many bytes
// in InBuf. With reply 0 it returns right after sending, and the caller must set ReplyPending if
// an answer will come. IOLock must be held, since both buffers are shared.
int tklComTCP::Exchange(int n, int reply) {
  if (SendAll(OutBuf, n) < 0) return Lose();
  SetComError(false);
  if (reply <= 0) return 0;
  if (ReadReply(reply) < 0) return -1;
  return 0;
}

// Has to run before a request is sent. It checks that the connection can be used and clears an
// outstanding reply off the stream. InBuf may be overwritten here.
int tklComTCP::Ready_() {
  if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
  if (Socket < 0) return tklFail(TKL_COM_ERROR);
  if (ReplyPending) {
    // The reply of an earlier WriteMot/WriteRequest nobody read: take it,
    // or this request would read it as its own.
    ReplyPending = false;
    if (ReadReply(StateRecordSize) < 0) return -1;
    // A record marked as failed is dropped, and the result of TakeState is ignored: the old
    // reply's outcome must not fail the new request.
    if (InBuf[0] == 0) TakeState();
  }
  return 0;
}

// A non-zero result byte is a refusal by the server, not a lost connection: the error is set but
// the socket stays open for the next request.
int tklComTCP::ResultOf(uint8_t byte) { return byte == 0 ? 0 : tklFail(TKL_COM_ERROR); }

// For replies whose first byte is a result code. The reply must have its full length even when
// that byte reports a refusal, because ReadReply treats a shorter one as a loss.
int tklComTCP::Request(int n, int reply) {
  if (Exchange(n, reply) < 0) return -1;
  return ResultOf(InBuf[0]);
}

// For requests answered by the result byte alone. The caller holds IOLock and has already filled
// OutBuf.
int tklComTCP::Simple(int n) {
  if (Ready_() < 0) return -1;
  return Request(n, 1);
}

int tklComTCP::Command(uint8_t code) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = code;
  return Simple(1);
}

int tklComTCP::Command(uint8_t code, uint8_t arg) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = code;
  OutBuf[1] = arg;
  return Simple(2);
}

// Publishes the state record in InBuf: result in byte 0, eight counts in bytes 1 to 32, device
// time in 33 to 40, status in 41 to 44 and buttons in 45 to 48, all lowest byte first. Callers
// check the result byte beforehand. The owner is notified under StateLock, after the whole record
// is stored, so it sees counts, time and buttons that belong together.
int tklComTCP::TakeState() {
  // A device time that is not a number would poison the device object's
  // velocity estimates: such a record is malformed and publishes nothing.
  if (!std::isfinite(GetDouble(InBuf + 33))) return tklFail(TKL_COM_ERROR);
  std::lock_guard<std::recursive_mutex> hold(StateLock);
  const double t = tklMonotonicNow();
  for (int i = 0; i < ChannelCount; ++i) {
    RawEnc[i] = static_cast<int32_t>(tklGetLE32(InBuf + 1 + 4 * i));
    Enc[i] = RawEnc[i];
  }
  DeviceTime = GetDouble(InBuf + 33);
  StatusWord = tklGetLE32(InBuf + 41);
  ButtonWord = tklGetLE32(InBuf + 45);
  // One record refreshes encoders (timer 0), buttons (3) and status (2), so all three timers
  // restart from the same instant; a GetEnc also postpones the next status and button queries.
  ResetTimer(0, t);
  ResetTimer(3, t);
  ResetTimer(2, t);
  if (NotifyOwner() < 0) return -1;
  return InBuf[0];
}

// Writes only the channels that are in the mask and below EncCount; other entries of values keep
// their content. Mask 0x05 sets entries 0 and 2, and mask 0x80 with 7 encoders sets none.
void tklComTCP::CopyEnc(int32_t *values, uint8_t mask, double *time) {
  std::lock_guard<std::recursive_mutex> hold(StateLock);
  if (values)
    for (int i = 0; i < EncCount && i < ChannelCount; ++i)
      if (mask & (1u << i)) values[i] = Enc[i];
  if (time) *time = DeviceTime;
}

// ======================================================================
// Opening

int tklComTCP::Handshake(const std::string &address, uint16_t port, const std::string &request) {
  // The order is fixed: connect, set the time-out, send the request, check the answer, confirm
  // with AcceptText, then tune the socket. Each failure after the socket was created closes it, so
  // a failed handshake leaves Socket at -1.
  Socket = qxnTCPOpen();
  if (Socket < 0) {
    Socket = -1;
    return tklFail(TKL_NO_DEVICE_FOUND);
  }
  // The handshake's reads have the reply time-out too: a local process
  // that accepts and never answers must not hang an open.
  if (qxnTCPConnect(Socket, address.c_str(), port, true, ConnectTimeout) != 0 ||
      qxnSetTimeout(Socket, ReplyTimeout) != 0 ||
      !SendWhole(Socket, request.c_str(), static_cast<int>(request.size()) + 1)) {
    CloseSocket();
    return tklFail(TKL_NO_DEVICE_FOUND);
  }
  char answer[BufferSize];
  int n = qxnRead(Socket, answer, sizeof answer);
  if (n <= 0) {
    CloseSocket();
    return tklFail(TKL_NO_DEVICE_FOUND);
  }
  const int length = TextLength(answer, n);
  // The length is compared as well as the text, so an answer that merely begins with the 10
  // expected characters is refused.
  if (length != static_cast<int>(sizeof AnswerOk - 1) || std::memcmp(answer, AnswerOk, length) != 0) {
    CloseSocket();  // refused: nothing more is sent
    return -1;
  }
  if (!SendWhole(Socket, AcceptText, sizeof AcceptText)) {
    CloseSocket();
    return -1;
  }
  // Requests are a few bytes each; without this option TCP may hold a small packet back to merge
  // it with later data, which would delay each exchange.
  if (qxnTCPSetNoDelay(Socket, true) < 0 || qxnSetSendSize(Socket, BufferSize) < 0 ||
      qxnSetRecvSize(Socket, BufferSize) < 0 || qxnSetTimeout(Socket, ReplyTimeout) < 0) {
    CloseSocket();
    return tklFail(TKL_NO_DEVICE_FOUND);
  }
  return 0;
}

// Completes an open under IOLock. IsOpen must be set before GetSysType and Stop, because Ready_
// turns requests away while it is false. GetSysType comes first since it sets EncCount, on which
// the layout of motor and preset requests depends.
int tklComTCP::Open(const std::string &address, uint16_t port, const std::string &request) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (IsOpen) return tklFail(TKL_DEVICE_IN_USE);
  if (Handshake(address, port, request) < 0) return -1;
  SetComError(false);
  SetOpen(true);
  if (GetSysType() < 0 || Stop() < 0) {
    // Saved before the cleanup, so that the caller gets the error of the failed request.
    const int error = tklErrorGetLast();
    SetOpen(false);
    CloseSocket();
    return tklFail(error);
  }
  uint8_t bytes[2];
  for (uint16_t i = 0; i < 8; ++i) {
    // Reads addresses 0, 2, up to 14, two bytes each, and discards the content; a failure only
    // sets the last error and the loop goes on.
    if (GetMemAddr(static_cast<uint16_t>(2 * i), bytes, 2) < 0) tklSetError(TKL_COM_ERROR);
  }
  // A refused read leaves a working device; a lost connection does not.
  if (Socket < 0) {
    SetOpen(false);
    return tklFail(TKL_COM_ERROR);
  }
  {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    // Clears the counts, so that those of an earlier connection do not carry over into this one.
    for (auto &v : RawEnc) v = 0;
    std::memset(Enc, 0, sizeof Enc);
  }
  return 0;
}

int tklComTCP::Open(const std::string &address, uint16_t port) {
  ClientPort = NextClientPort();
  return Open(address, port, OpenRequest("TKL_TCP_OPENANY", ClientPort, nullptr));
}

int tklComTCP::OpenType(const std::string &address, uint16_t port, int type) {
  ClientPort = NextClientPort();
  return Open(address, port, OpenRequest("TKL_TCP_OPENTYPE", ClientPort, &type));
}

int tklComTCP::OpenSerial(const std::string &address, uint16_t port, int serial) {
  ClientPort = NextClientPort();
  return Open(address, port, OpenRequest("TKL_TCP_OPENSERIAL", ClientPort, &serial));
}

// The index is not used: the servers are searched by broadcast, and the first that completes the
// open is taken.
int tklComTCP::Open(int) {
  ClientPort = NextClientPort();
  return Open(OpenRequest("TKL_TCP_OPENANY", ClientPort, nullptr));
}

int tklComTCP::OpenType(int type) {
  ClientPort = NextClientPort();
  return Open(OpenRequest("TKL_TCP_OPENTYPE", ClientPort, &type));
}

int tklComTCP::OpenSerial(int serial) {
  ClientPort = NextClientPort();
  return Open(OpenRequest("TKL_TCP_OPENSERIAL", ClientPort, &serial));
}

// Accepts a text of the form "address port", with blanks before either part; anything after the
// port digits is not looked at. The address must be a dotted IPv4 address.
bool tklComTCP::ParseAdvertisement(const char *text, int length, const std::string &sender,
                                   std::string *address, uint16_t *port) {
  if (!text || length <= 0) return false;
  const int n = TextLength(text, length);
  int i = 0;
  auto blank = [&](int k) { return text[k] == ' ' || (text[k] >= '\t' && text[k] <= '\r'); };
  while (i < n && blank(i)) ++i;
  const int start = i;
  while (i < n && !blank(i)) ++i;
  const std::string word(text + start, static_cast<size_t>(i - start));
  while (i < n && blank(i)) ++i;
  long p = 0;
  int digits = 0;
  // At most six digits are read, which keeps p small while still showing a number that is too
  // large: "1234567" reads as 123456 and is refused.
  for (; i < n && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits) p = p * 10 + (text[i] - '0');
  if (digits == 0 || p < 1 || p > 65535) return false;
  in_addr parsed{};
  if (inet_pton(AF_INET, word.c_str(), &parsed) != 1) return false;
  // A reply may only name its own sender: any host of the network could
  // otherwise send the device's traffic wherever it likes.
  if (word != sender) return false;
  // The outputs are written only after all checks have passed, so a refused text leaves the
  // caller's values as they were.
  if (address) *address = word;
  if (port) *port = static_cast<uint16_t>(p);
  return true;
}

int tklComTCP::Open(const std::string &request) {
  // The listener must exist before the broadcast goes out, or a quick reply would find no socket.
  // The search ends when no datagram arrives within one time-out, and each datagram received
  // starts a new wait.
  Listener listener(ServerPort1);
  if (!listener.Ok()) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!Broadcast(Advertisement())) return tklFail(TKL_NO_DEVICE_FOUND);
  char text[BufferSize + 1];
  std::string sender, address;
  uint16_t port = 0;
  bool tried = false;
  while (listener.Next(text, sizeof text, &sender)) {
    if (!ParseAdvertisement(text, static_cast<int>(std::strlen(text)), sender, &address, &port)) continue;
    tried = true;
    if (Open(address, port, request) == 0) return 0;
  }
  // The last attempt's error stands; without any attempt no server answered.
  return tried ? -1 : tklFail(TKL_NO_DEVICE_FOUND);
}

// ======================================================================
// Counting

int tklComTCP::GetCount(const std::string &query, std::vector<std::string> &addresses,
                        std::vector<int> &ports, bool loopback, std::vector<int> *counts) {
  // The three lists run in parallel: entry i of addresses, ports and counts describes one server
  // that answered. Servers answering 2 and 1 give counts {2, 1} and a total of 3. The broadcast
  // path returns -1 when discovery could not start, and 0 when nobody answered.
  addresses.clear();
  ports.clear();
  if (counts) counts->clear();
  int total = 0;
  if (loopback) {
    const std::string request = query + " " + Loopback + " 0";
    for (int port : {ServerPort0, ServerPort1}) {
      int n = AskServer(Loopback, port, request, ProbeConnectTimeout);
      // A port without a server is normal here and is left out of the lists; it does not fail the
      // count.
      if (n < 0) continue;
      total += n;
      addresses.push_back(Loopback);
      ports.push_back(port);
      if (counts) counts->push_back(n);
    }
    return total;
  }
  // Broadcast discovery: every server that replies to the advertisement
  // with its own address is asked for its count.
  Listener listener(ServerPort1);
  if (!listener.Ok()) return -1;
  if (!Broadcast(Advertisement())) return -1;
  const std::string request = query + " " + qxnGetLocalIP(-1) + " " + std::to_string(ServerPort1);
  char text[BufferSize + 1];
  std::string sender, address;
  uint16_t port = 0;
  while (listener.Next(text, sizeof text, &sender)) {
    if (!ParseAdvertisement(text, static_cast<int>(std::strlen(text)), sender, &address, &port)) continue;
    bool seen = false;
    // A server may reply more than once, and counting it twice would inflate the total. Only
    // servers that answered the query are listed, so one that failed is asked again if another
    // reply from it arrives.
    for (size_t i = 0; i < addresses.size(); ++i) seen = seen || (addresses[i] == address && ports[i] == port);
    if (seen) continue;
    int n = AskServer(address, port, request, ConnectTimeout);
    if (n < 0) continue;
    total += n;
    addresses.push_back(address);
    ports.push_back(port);
    if (counts) counts->push_back(n);
  }
  return total;
}

int tklComTCP::GetDeviceCount(std::vector<std::string> &addresses, std::vector<int> &ports,
                              bool loopback, std::vector<int> *counts) {
  return Cached(DeviceCache(), QueryCount, addresses, ports, loopback, counts);
}

int tklComTCP::GetAvailableCount(std::vector<std::string> &addresses, std::vector<int> &ports,
                                 bool loopback, std::vector<int> *counts) {
  return Cached(AvailableCache(), QueryAvailable, addresses, ports, loopback, counts);
}

// Makes the next count of either kind query the servers again, for use when the cached numbers are
// known to be outdated.
void tklComTCP::ResetCountCache() {
  std::lock_guard<std::mutex> hold(CountLock());
  DeviceCache().valid = false;
  AvailableCache().valid = false;
}

int tklComTCP::LoopbackDeviceCount() {
  std::vector<std::string> a;
  std::vector<int> p;
  return GetDeviceCount(a, p, true);
}

int tklComTCP::LoopbackAvailableCount() {
  std::vector<std::string> a;
  std::vector<int> p;
  return GetAvailableCount(a, p, true);
}

// Walks the servers and subtracts their counts until the index falls inside one. With counts {2,
// 1}, index 2 is not below 2, becomes 0, and selects the second server. The index chooses only the
// server: the request sent to it is TKL_TCP_OPENANY. Negative or too large indices fail.
int tklComTCP::OpenLoopbackIndex(int index) {
  std::vector<std::string> addresses;
  std::vector<int> ports, counts;
  GetDeviceCount(addresses, ports, true, &counts);
  if (index >= 0) {
    for (size_t i = 0; i < counts.size() && i < addresses.size(); ++i) {
      if (index < counts[i]) return Open(addresses[i], static_cast<uint16_t>(ports[i]));
      index -= counts[i];
    }
  }
  return tklFail(TKL_NO_DEVICE_FOUND);
}

// ======================================================================
// Transport slots

bool tklComTCP::Ready() { return IsOpen; }
bool tklComTCP::HasWatchdog() { return true; }
int tklComTCP::GetFwType() { return 2; }

int tklComTCP::GetSysType() {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_SYSTYPE;
  // The single reply byte is the type itself, not a result code, so Request would mistake a
  // non-zero type for a refusal.
  if (Exchange(1, 1) < 0) return -1;
  const int type = InBuf[0];
  std::lock_guard<std::recursive_mutex> state(StateLock);  // cached answers read EncCount
  EncCount = static_cast<uint8_t>(EncCountOf(type));
  Enc24Bit = type == 82 || type == 101 || type == 110;
  return type;
}

int tklComTCP::GetVersion(double *version, int *revision) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_VERSION;
  if (SendAll(OutBuf, 1) < 0) return Lose();
  // The revision text has no length of its own: one read of at least the
  // result and version bytes.
  const int n = ReadReply(2, true);
  if (n < 0) return -1;
  SetComError(false);
  if (ResultOf(InBuf[0]) < 0) return -1;
  // The byte holds tenths: 35 gives 3.5. The division is done in float, so 31 gives the float
  // nearest 3.1 widened to double, which does not compare equal to the literal 3.1.
  if (version) *version = static_cast<double>(static_cast<float>(InBuf[1]) / 10.0f);
  if (revision)
    *revision = n > 2 ? static_cast<int>(ParseDecimal(reinterpret_cast<char *>(InBuf) + 2,
                                                      TextLength(reinterpret_cast<char *>(InBuf) + 2, n - 2)))
                      : 0;
  return 0;
}

int tklComTCP::Stop() { return Command(C_STOP); }

// Stops the device while the connection still works, then tells the server and closes. Failures on
// the way are ignored and the result is 0, so a lost connection can be closed too; Stop then fails
// at once and no close code is sent.
int tklComTCP::Close() {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (!IsOpen) return 0;
  Stop();
  if (Socket >= 0) {
    ReplyPending = false;  // nothing more is read on this connection
    const uint8_t code = C_CLOSE;
    if (SendAll(&code, 1) < 0) Lose();
  }
  CloseSocket();
  SetOpen(false);
  return 0;
}

// The reply is the echoed bytes with no result byte in front, hence Exchange and not Request. The
// buffer is overwritten with what came back; comparing it with what was sent is left to the
// caller.
int tklComTCP::Echo(char *buffer, uint8_t length) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (length && !buffer) return tklFail(TKL_NULL_ARGUMENT);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  if (Ready_() < 0) return -1;
  if (length == 0) return 0;  // an empty echo has no reply to wait for
  OutBuf[0] = C_ECHO;
  OutBuf[1] = length;
  std::memcpy(OutBuf + 2, buffer, length);
  if (Exchange(2 + length, length) < 0) return -1;
  std::memcpy(buffer, InBuf, length);
  return 0;
}

int tklComTCP::Reset() { return Command(C_RESET); }

int tklComTCP::SelfCalib() { return Command(C_SELFCALIB); }

int tklComTCP::ResetWrist() { return Command(C_RESETWRIST); }

int tklComTCP::Preset(const int32_t *values, uint8_t mask) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_PRESET;
  OutBuf[1] = mask;
  // Values for all EncCount channels are sent, whatever the mask, so the array must hold that many
  // entries even to preset one channel. With 7 encoders the request is 2 + 4 * 7 = 30 bytes.
  for (int i = 0; i < EncCount; ++i) tklPutLE32(OutBuf + 2 + 4 * i, static_cast<uint32_t>(values[i]));
  if (Simple(2 + 4 * EncCount) < 0) return -1;
  std::lock_guard<std::recursive_mutex> state(StateLock);
  // The reply carries no state record, so the cache is updated by hand; otherwise cached reads
  // would return the old counts until the next record.
  StatusWord |= StatusPreset;
  for (int i = 0; i < EncCount && i < ChannelCount; ++i) {
    if (mask & (1u << i)) RawEnc[i] = Enc[i] = values[i];
  }
  return 0;
}

// Returns 1 for a cached answer, 0 for a fresh one and a negative value on failure. Unless
// cachedOk is set, timer 2 decides whether the cached word is still recent enough.
int tklComTCP::GetStatus(uint32_t *status, bool cachedOk) {
  // The cached answer takes StateLock alone: it never waits for another
  // thread's exchange.
  {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    if (IsOpen && !ComError && (cachedOk || !QueryTimer(2, tklMonotonicNow()))) {
      if (status) *status = StatusWord;
      return 1;
    }
  }
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_STATUS;
  if (Request(1, StateRecordSize) < 0) return -1;
  const int r = TakeState();
  if (r >= 0 && status) {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    *status = StatusWord;
  }
  return r;
}

// Follows GetStatus, with timer 3 deciding when the server is asked; a cached answer returns 0
// here.
int tklComTCP::GetButtons(uint32_t *buttons, bool cachedOk) {
  {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    if (IsOpen && (cachedOk || !QueryTimer(3, tklMonotonicNow()))) {
      if (buttons) *buttons = ButtonWord;
      return 0;
    }
  }
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_BUTTONS;
  if (Request(1, StateRecordSize) < 0) return -1;
  const int r = TakeState();
  if (r >= 0 && buttons) {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    *buttons = ButtonWord;
  }
  return r;
}

// Timer 0 paces the encoder queries. The mask goes to the server and is applied again in CopyEnc,
// while TakeState stores all channels of the record.
int tklComTCP::GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) {
  {
    std::lock_guard<std::recursive_mutex> state(StateLock);
    if (IsOpen && !ComError && (cachedOk || !QueryTimer(0, tklMonotonicNow()))) {
      CopyEnc(values, mask, time);
      return 1;
    }
  }
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_GETENC;
  OutBuf[1] = mask;
  if (Request(2, StateRecordSize) < 0) return -1;
  const int r = TakeState();
  if (r >= 0) CopyEnc(values, mask, time);
  return r;
}

// The second half of a split exchange: collects the reply to an earlier WriteMot or WriteRequest.
// The caller can do other work between the two halves instead of waiting for the round trip.
int tklComTCP::ReadEnc(int32_t *values, uint8_t mask, double *time) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (!IsOpen) return tklFail(TKL_DEVICE_NOT_READY);
  if (Socket < 0) return tklFail(TKL_COM_ERROR);
  // Without a request in flight there is nothing to wait for.
  if (!ReplyPending) return tklFail(TKL_COM_ERROR);
  // Cleared before the read, because the reply is gone either way: it is consumed, or the
  // connection is lost.
  ReplyPending = false;
  if (ReadReply(StateRecordSize) < 0) return -1;
  SetComError(false);
  if (ResultOf(InBuf[0]) < 0) return -1;
  const int r = TakeState();
  if (r >= 0) CopyEnc(values, mask, time);
  return r;
}

// Fills OutBuf with a motor request and returns its length, 18 bytes for 8 encoders. Commands for
// all EncCount channels are included, so the array must hold that many; the mask travels beside
// them. IOLock must be held.
int tklComTCP::PutMotors(const uint16_t *commands, uint8_t mask) {
  OutBuf[0] = C_SETMOT;
  OutBuf[1] = mask;
  for (int i = 0; i < EncCount; ++i) tklPutLE16(OutBuf + 2 + 2 * i, commands[i]);
  return 2 + 2 * EncCount;
}

// The reply to a motor command is a state record, so a control loop gets fresh encoder counts in
// the same round trip.
int tklComTCP::SetMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  if (Ready_() < 0) return -1;
  if (Request(PutMotors(commands, mask), StateRecordSize) < 0) return -1;
  return TakeState();
}

int tklComTCP::WriteMot(const uint16_t *commands, uint8_t mask) {
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  // Takes any reply still outstanding, so no more than one is ever in flight; ReplyPending is a
  // flag and could not count two.
  if (Ready_() < 0) return -1;
  if (Exchange(PutMotors(commands, mask), 0) < 0) return -1;
  ReplyPending = true;
  return 0;
}

// Asks for all channels without waiting; ReadEnc then picks the ones it wants with its own mask.
int tklComTCP::WriteRequest() {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_GETENC;
  OutBuf[1] = 0xFF;
  if (Exchange(2, 0) < 0) return -1;
  ReplyPending = true;
  return 0;
}

int tklComTCP::SetOutput(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_OUTPUT;
  tklPutLE32(OutBuf + 1, bits);
  return Simple(5);
}

// The wire carries the complement: brakes = 0 is sent as 0xFF and brakes = 1 as 0xFE.
int tklComTCP::SetBrakes(uint8_t brakes) { return Command(C_BRAKES, static_cast<uint8_t>(~brakes)); }

int tklComTCP::EnableFrc(uint8_t on) { return Command(C_FORCES, on); }

int tklComTCP::SetVelThresh(uint32_t threshold) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_SETVEL;
  // This field is sent highest byte first, unlike the word in SetOutput: 0x01020304 goes out as 01
  // 02 03 04. GetVelThresh reads it back in the same order.
  for (int i = 0; i < 4; ++i) OutBuf[1 + i] = static_cast<uint8_t>(threshold >> (24 - 8 * i));
  return Simple(5);
}

int tklComTCP::GetVelThresh(uint32_t *threshold) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_GETVEL;
  if (Request(1, 5) < 0) return -1;
  if (threshold)
    *threshold = static_cast<uint32_t>(InBuf[1]) << 24 | static_cast<uint32_t>(InBuf[2]) << 16 |
                 static_cast<uint32_t>(InBuf[3]) << 8 | InBuf[4];
  return 0;
}

int tklComTCP::SetWatchdog(uint8_t value) { return Command(C_SETWDOG, value); }

int tklComTCP::GetWatchdog(uint8_t *value) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_GETWDOG;
  if (Request(1, 2) < 0) return -1;
  if (value) *value = InBuf[1];
  return 0;
}

int tklComTCP::EmulateButton(uint8_t on) { return Command(C_EMULATE, on); }

int tklComTCP::ReloadEEPROM() { return Command(C_RELOAD); }

namespace {
// Writes the four-byte header shared by the memory and firmware requests. The address goes highest
// byte first: 0x1234 becomes 12 34. Data to be written starts at byte 4.
void PutAddressed(uint8_t *out, uint8_t code, uint16_t address, uint8_t length) {
  out[0] = code;
  out[1] = static_cast<uint8_t>(address >> 8);
  out[2] = static_cast<uint8_t>(address);
  out[3] = length;
}
}  // namespace

// A null pointer is accepted only with length 0, in which case the header alone is sent. The
// largest request, with 255 data bytes, takes 259 bytes of OutBuf.
int tklComTCP::WriteRange(uint8_t code, uint16_t address, const uint8_t *data, uint8_t length) {
  if (length && !data) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  PutAddressed(OutBuf, code, address, length);
  if (length) std::memcpy(OutBuf + 4, data, length);
  return Simple(4 + length);
}

// The reply is a result byte followed by length data bytes. The caller's buffer is written only
// after the result was checked, so a failed read leaves it untouched.
int tklComTCP::ReadRange(uint8_t code, uint16_t address, uint8_t *data, uint8_t length) {
  if (length && !data) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  PutAddressed(OutBuf, code, address, length);
  if (Request(4, 1 + length) < 0) return -1;
  if (length) std::memcpy(data, InBuf + 1, length);
  return 0;
}

int tklComTCP::SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return WriteRange(C_SETMEM, address, data, length);
}

int tklComTCP::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ReadRange(C_GETMEM, address, data, length);
}

int tklComTCP::SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return WriteRange(C_SETFW, address, data, length);
}

int tklComTCP::GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ReadRange(C_GETFW, address, data, length);
}

// Value and mask are both sent highest byte first: value 0x0102 with mask 0x00FF goes out as 01 02
// 00 FF after the code.
int tklComTCP::SetPersistent(uint16_t value, uint16_t mask) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_SETPERS;
  OutBuf[1] = static_cast<uint8_t>(value >> 8);
  OutBuf[2] = static_cast<uint8_t>(value);
  OutBuf[3] = static_cast<uint8_t>(mask >> 8);
  OutBuf[4] = static_cast<uint8_t>(mask);
  return Simple(5);
}

int tklComTCP::GetPersistent(uint16_t *value) {
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_GETPERS;
  if (Request(1, 3) < 0) return -1;
  if (value) *value = static_cast<uint16_t>(InBuf[1] << 8 | InBuf[2]);
  return 0;
}

int tklComTCP::GetMode() {
  // A negative value means the mode has not been learned yet. Once known, it is returned without a
  // lock or an exchange, so this call does not wait for a running request.
  const int known = ServerMode.load();
  if (known >= 0) return known;
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  if (Ready_() < 0) return -1;
  OutBuf[0] = C_MODE;
  if (Exchange(1, 1) < 0) return -1;
  // Stored only after a successful exchange, so a failed query is repeated on the next call. The
  // reply byte is the mode itself, not a result code.
  ServerMode.store(InBuf[0]);
  return InBuf[0];
}

bool tklComTCP::IsSimulator() {
  if (ServerMode.load() >= 0) return ServerMode.load() == SimulatorMode;
  // A query: asking the server must not disturb the caller's last error.
  const int saved = tklErrorGetLast();
  const bool simulator = GetMode() == SimulatorMode;
  tklSetError(saved);
  return simulator;
}

bool tklComTCP::IsVirtual() { return IsSimulator(); }

int tklComTCP::overrideChecksum(bool on) { return Command(C_CHECKSUM, on ? 1 : 0); }

// The request is 42 bytes: code, eight counts in bytes 1 to 32, mask at 33 and time in 34 to 41.
// Values must hold ChannelCount entries whatever the mask, since all of them are sent.
int tklComTCP::SimulateSetEnc(const int32_t *values, uint8_t mask, double time) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_SIMENC;
  for (int i = 0; i < ChannelCount; ++i) tklPutLE32(OutBuf + 1 + 4 * i, static_cast<uint32_t>(values[i]));
  OutBuf[33] = mask;
  PutDouble(OutBuf + 34, time);
  return Simple(42);
}

// Laid out like SimulateSetEnc but with doubles and no mask: eight values in bytes 1 to 64 and the
// time in 65 to 72, 73 bytes in all.
int tklComTCP::SimulateSetPos(const double *values, double time) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::recursive_mutex> hold(IOLock);
  OutBuf[0] = C_SIMPOS;
  for (int i = 0; i < ChannelCount; ++i) PutDouble(OutBuf + 1 + 8 * i, values[i]);
  PutDouble(OutBuf + 65, time);
  return Simple(73);
}
