// IPv4 stream and datagram sockets with a framing of their own for typed
// messages. Everything goes straight to BSD sockets: poll for waits (never
// select, which breaks on descriptors past 1024) and MSG_NOSIGNAL on every
// send, so a closed peer gives -2 instead of ending the process.
#include "qxnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/qxnetReassembler.h"

#ifndef TKL_BUILD_REVISION
// The build can supply its own revision; this value applies only when none is defined.
#define TKL_BUILD_REVISION 0x27fe3033
#endif

namespace QXNET {

namespace {

// One byte of attributes, four of sequence number and four of payload size, as TCPSocket::SendMsg
// lays them out and ReadMsg picks them apart.
constexpr std::size_t StreamHeaderSize = 9;
constexpr std::size_t ChunkSize = 2048;
// How long a send that has already put part of a message on the wire waits
// for room for the rest when the socket has no time-out of its own.
constexpr double StallLimit = 5.0;

// Header numbers go out least significant byte first whatever the host's own order: 0x01020304
// becomes 04 03 02 01. GetLE32 is the exact inverse, so the two must change together.
void PutLE32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sequence number of the next framed message; the counter wraps after
// 2^32 messages instead of overflowing.
uint32_t TakeSequence(int &counter) {
  const uint32_t sequence = static_cast<uint32_t>(counter);
  counter = static_cast<int>(sequence + 1u);
  return sequence;
}

// Splits a time that is not negative into whole seconds and nanoseconds, 1.5 becoming 1 and
// 500000000. The cap keeps the conversion to time_t in range, and the clamps keep rounding from
// giving a nanosecond field that the kernel would reject.
timespec ToTimespec(double seconds) {
  timespec ts{};
  if (seconds > 1e9) seconds = 1e9;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  if (ts.tv_nsec < 0) ts.tv_nsec = 0;
  if (ts.tv_nsec > 999999999) ts.tv_nsec = 999999999;
  return ts;
}

// Waits until the descriptor shows one of the events, at most timeout
// seconds (below 0: without limit). 1 ready, 0 time-out, -1 failure.
int WaitFor(int fd, short events, double timeout) {
  // NaN fails this comparison and would count as no limit at all, which is why TCPSocket's Connect
  // and Accept turn it away before they get here.
  const bool limited = timeout >= 0;
  const double deadline = limited ? GetTime() + timeout : 0;
  for (;;) {
    pollfd p{fd, events, 0};
    timespec ts{};
    if (limited) {
      // The time left is worked out afresh on each pass, so a signal that interrupts ppoll does
      // not stretch the total wait.
      double left = deadline - GetTime();
      ts = ToTimespec(left > 0 ? left : 0);
    }
    int r = ppoll(&p, 1, limited ? &ts : nullptr, nullptr);
    // Errors and hang-ups count as ready too, since poll reports them unasked; the caller learns
    // of them from its next call on the socket.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Takes the first IPv4 address the resolver gives and leaves *out alone on failure. The lookup
// blocks for as long as the resolver takes; no socket time-out applies to it.
bool Resolve(const char *host, in_addr *out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  bool found = false;
  for (addrinfo *a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      *out = reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

std::string DottedText(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return "0.0.0.0";
  return text;
}

// The broken-pipe policy. The count and flag are public statics; they only
// change under this lock so that sockets made on several threads keep them
// exact.
std::mutex policyLock;
bool policyOurs = false;  // we replaced the default disposition

// Ignores SIGPIPE and fetches the former disposition in the same call. SA_SIGINFO is tested before
// sa_handler because the handler field has its plain meaning only without that flag. The caller
// holds policyLock.
void InstallPolicy() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous{};
  if (sigaction(SIGPIPE, &ignore, &previous) != 0) return;
  const bool wasDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
  if (!wasDefault) {
    // The application chose a disposition of its own: keep it.
    sigaction(SIGPIPE, &previous, nullptr);
    policyOurs = false;
  } else {
    policyOurs = true;
  }
}

// Clears the flag before anything can fail, so a second call does nothing until InstallPolicy has
// run again. The caller holds policyLock.
void LiftPolicy() {
  if (!policyOurs) return;
  policyOurs = false;
  struct sigaction current{};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  // Put the default back only when the disposition is still the one we set.
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) {
    struct sigaction deflt{};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(SIGPIPE, &deflt, nullptr);
  }
}

}  // namespace

// ------------------------------------------------------------ namespace

void GetVersion(int *major, int *minor, int *release, int *revision) {
  if (major) *major = 1;
  if (minor) *minor = 3;
  if (release) *release = 2;
  if (revision) *revision = TKL_BUILD_REVISION;
}

// This literal repeats the numbers of the overload above and does not follow a TKL_BUILD_REVISION
// given by the build, so a new version has to be entered in both places.
const char *GetVersion(bool) { return "1.3.2-pre+g27fe3033-dirty"; }

// Monotonic, so deadlines and the ages of partial messages are not upset when the wall clock is
// set. The value is good for differences, not as a date.
double GetTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Sleep(double seconds) {
  // Written as a negation so that NaN returns at once, along with zero and negative times.
  if (!(seconds > 0)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec d = ToTimespec(seconds);
  timespec until{now.tv_sec + d.tv_sec, now.tv_nsec + d.tv_nsec};
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // Sleeping until an absolute time lets the loop start again after a signal without adding to the
  // total. clock_nanosleep returns the error number itself and does not set errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// ------------------------------------------------------------ Message

Message::Message()
    : readPos(0), senderAddress(0), senderPort(0), sequence(0), chunkCount(0) {}

Message::Message(const Message &other) = default;
Message &Message::operator=(const Message &other) = default;
Message::~Message() = default;

void Message::Clear() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // Sequence, sender and chunk count stay as they were; the stream's ReadMsg sets them itself.
  std::vector<char>().swap(payload);
  readPos = 0;
}

void Message::Append(const void *data, std::size_t bytes) {
  const char *p = static_cast<const char *>(data);
  payload.insert(payload.end(), p, p + bytes);
}

// Copies all the bytes asked for or none. On a short payload readPos and *out stay unchanged, so
// the number getters return the zero they started from, which looks the same as a stored zero. The
// first test keeps the unsigned subtraction from wrapping.
bool Message::Take(void *out, std::size_t bytes) {
  if (readPos > payload.size() || payload.size() - readPos < bytes) return false;
  std::memcpy(out, payload.data() + readPos, bytes);
  readPos += static_cast<uint32_t>(bytes);
  return true;
}

// Numbers are stored in the host's own byte order, unlike the frame headers, so both ends must
// share it. Nothing marks the type of a value: the reader has to call the getters in the order of
// the puts.
void Message::PutInt(int value) { Append(&value, sizeof value); }
void Message::PutFloat(float value) { Append(&value, sizeof value); }
void Message::PutDouble(double value) { Append(&value, sizeof value); }
void Message::PutBool(bool value) {
  const char b = value ? 1 : 0;
  Append(&b, 1);
}

// A four-byte length goes before the text, so "abc" takes 7 bytes and zero bytes inside the text
// survive.
void Message::PutString(const std::string &text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  Append(&n, sizeof n);
  Append(text.data(), n);
}

void Message::PutArray(const char *data, unsigned length) {
  // A null pointer is stored as an empty array, whatever length says.
  if (!data) length = 0;
  const uint32_t n = length;
  Append(&n, sizeof n);
  if (n) Append(data, n);
}

int Message::GetInt() {
  int v = 0;
  Take(&v, sizeof v);
  return v;
}

float Message::GetFloat() {
  float v = 0;
  Take(&v, sizeof v);
  return v;
}

double Message::GetDouble() {
  double v = 0;
  Take(&v, sizeof v);
  return v;
}

bool Message::GetBool() {
  char b = 0;
  Take(&b, 1);
  return b != 0;
}

// When the text is cut short the length is put back as well, so a failed read leaves readPos where
// it began. An empty result can mean an empty string or a failure.
std::string Message::GetString() {
  uint32_t n = 0;
  const uint32_t start = readPos;
  if (!Take(&n, sizeof n)) return std::string();
  if (payload.size() - readPos < n) {  // the length claims more than is there
    readPos = start;
    return std::string();
  }
  std::string text(payload.data() + readPos, n);
  readPos += n;
  return text;
}

// The caller owns the array and frees it with delete[]; it has no terminating zero. An empty array
// still gets one byte, so null is left to mean that the read failed and readPos has not moved.
char *Message::GetArray(unsigned *length) {
  uint32_t n = 0;
  const uint32_t start = readPos;
  if (length) *length = 0;
  if (!Take(&n, sizeof n)) return nullptr;
  if (payload.size() - readPos < n) {
    readPos = start;
    return nullptr;
  }
  char *array = new char[n ? n : 1];
  if (n) std::memcpy(array, payload.data() + readPos, n);
  readPos += n;
  if (length) *length = n;
  return array;
}

// ------------------------------------------------------------ BaseSocket

bool BaseSocket::Initialized = false;
int BaseSocket::SocketCount = 0;

// Counts the live sockets and installs the SIGPIPE policy if it is not yet in place. The flag
// decides this and not the count, because GetLocalIP can install the policy without any socket.
int BaseSocket::Initialize() {
  std::lock_guard<std::mutex> hold(policyLock);
  ++SocketCount;
  if (!Initialized) {
    InstallPolicy();
    Initialized = true;
  }
  return 0;
}

// The last socket to go lifts the policy. A surplus call finds the count at zero and changes
// nothing, so the count cannot become negative.
int BaseSocket::Cleanup() {
  std::lock_guard<std::mutex> hold(policyLock);
  if (SocketCount == 0) return 0;
  if (--SocketCount == 0) {
    LiftPolicy();
    Initialized = false;
  }
  return 0;
}

BaseSocket::BaseSocket() : BaseSocket(-1) {}

// 0xFB is only a record of the settings at this point; nothing is applied to fd until
// SetAttributes runs.
BaseSocket::BaseSocket(int fd)
    : messageCounter(0),
      descriptor(fd),
      attributes(0xFB),
      buffer(),
      remoteAddress(0),
      remotePort(0),
      localAddress(0),
      localPort(0) {
  Initialize();
}

BaseSocket::~BaseSocket() {
  Close();
  Cleanup();
}

// Marking the descriptor as closed makes a second call return -2 instead of closing a number the
// system may have given out again. The cached addresses are kept.
int BaseSocket::Close() {
  if (descriptor < 0) return -2;
  ::close(descriptor);
  descriptor = -1;
  return 0;
}

// Turns a raw result into this interface's codes. EAGAIN on a blocking socket means that its
// time-out expired (-5), on a non-blocking one that it would have to wait (-1). Zero from recv is
// the peer's close (-2), while zero from send is just zero bytes. Since errno is read here, no
// other call may come between the failed one and this.
int BaseSocket::MapResult(long result, bool isReceive) const {
  if (result > 0) return result > INT_MAX ? INT_MAX : static_cast<int>(result);
  if (result == 0) return isReceive ? -2 : 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return (attributes & Blocking) ? -5 : -1;
  return -2;
}

namespace {
long RecvRetry(int fd, void *buf, std::size_t size, int flags) {
  long n;
  do {
    n = ::recv(fd, buf, size, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

long SendRetry(int fd, const void *data, std::size_t size) {
  long n;
  do {
    n = ::send(fd, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}
}  // namespace

int BaseSocket::Read(char *out, unsigned size) {
  if (descriptor < 0 || !out || size == 0) return -2;
  // Keeps the byte count within the int that is returned.
  if (size > INT_MAX) size = INT_MAX;
  return MapResult(RecvRetry(descriptor, out, size, 0), true);
}

// The text changes only when bytes arrive. The member buffer also serves Peek, ReadLine and
// SendMsg, so two threads must not use these on one socket at the same time.
int BaseSocket::Read(std::string &text) {
  int n = Read(buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  return n;
}

int BaseSocket::Peek(char *out, unsigned size) {
  if (descriptor < 0 || !out || size == 0) return -2;
  if (size > INT_MAX) size = INT_MAX;
  return MapResult(RecvRetry(descriptor, out, size, MSG_PEEK), true);
}

int BaseSocket::Peek(std::string &text) {
  int n = Peek(buffer, sizeof buffer - 1);
  if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  return n;
}

// Peeks first and consumes only when a whole line is queued. With "ab", a line feed and "cd"
// waiting and size 10, the line feed is at offset 2: three bytes are read, out[3] becomes the
// terminator, 3 is returned and "cd" stays queued. With size 3 only two bytes are searched, to
// leave room for the terminator, so the result is -4 and nothing is consumed.
int BaseSocket::ReadLine(char *out, unsigned size) {
  if (descriptor < 0 || !out || size == 0) return -2;
  if (size == 1) return -4;
  if (size > INT_MAX) size = INT_MAX;
  int peeked = MapResult(RecvRetry(descriptor, out, size, MSG_PEEK), true);
  if (peeked <= 0) return peeked;
  const unsigned limit = static_cast<unsigned>(peeked) < size - 1 ? peeked : size - 1;
  const void *lf = std::memchr(out, '\n', limit);
  if (!lf) return -4;
  const std::size_t n = static_cast<const char *>(lf) - out + 1;
  std::size_t got = 0;
  // The line is known to be queued, but recv may still hand it over in pieces.
  while (got < n) {
    long r = RecvRetry(descriptor, out + got, n - got, 0);
    if (r <= 0) return MapResult(r, true);
    got += static_cast<std::size_t>(r);
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

int BaseSocket::ReadLine(std::string &text) {
  int n = ReadLine(buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  return n;
}

// Makes one send, which may accept fewer bytes than it was given. The result tells how many went,
// and the caller has to send the rest.
int BaseSocket::Send(const char *data, int length) {
  if (descriptor < 0 || length < 0 || (!data && length > 0)) return -2;
  return MapResult(SendRetry(descriptor, data, static_cast<std::size_t>(length)), false);
}

int BaseSocket::Send(const std::string &text) {
  if (text.size() > INT_MAX) return -2;
  return Send(text.data(), static_cast<int>(text.size()));
}

// Sends everything or tells why not. *sent is added to and not reset, so over several calls for
// one message it shows whether any of that message has gone out; the caller starts it at zero. As
// long as it is zero, a full socket gives -1 or -5 and the whole message can be tried again.
int BaseSocket::SendAll(const char *data, std::size_t length, std::size_t *sent) {
  std::size_t done = 0;
  while (done < length) {
    long n = SendRetry(descriptor, data + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      *sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing of the message went out yet: report it as the caller's
      // socket mode says. Otherwise wait for room for the rest.
      if (*sent == 0) return MapResult(n, false);
      if (attributes & Blocking) return -5;  // the socket's own time-out expired
      // Only a non-blocking socket gets here. No time-out (0) and a failed query (-2.0) both fall
      // back to StallLimit. The wait starts anew each time room runs out, so it limits one stall
      // and not the whole send.
      double limit = GetTimeout();
      if (!(limit > 0)) limit = StallLimit;
      int w = WaitFor(descriptor, POLLOUT, limit);
      if (w == 0) return -5;
      if (w < 0) return -2;
      continue;
    }
    return -2;
  }
  return 0;
}

// Addresses are kept in network order, ports in host order. A query that fails, such as
// getpeername on a socket without a peer, leaves the earlier values in place.
void BaseSocket::RefreshAddresses() {
  if (descriptor < 0) return;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
      a.sin_family == AF_INET) {
    localAddress = a.sin_addr.s_addr;
    localPort = ntohs(a.sin_port);
  }
  a = sockaddr_in{};
  len = sizeof a;
  if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
      a.sin_family == AF_INET) {
    remoteAddress = a.sin_addr.s_addr;
    remotePort = ntohs(a.sin_port);
  }
}

// Applies the Blocking bit alone and records it only after fcntl has accepted it, because
// MapResult and SendAll take the mode in force from attributes. The refresh at the end is how
// Connect and Listen pick up their endpoints through their closing SetAttributes call.
int BaseSocket::SetBaseAttributes(unsigned char a) {
  if (descriptor < 0) return -2;
  int result = 0;
  int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) {
    flags = (a & Blocking) ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(descriptor, F_SETFL, flags) == 0) {
      attributes = static_cast<unsigned char>((attributes & ~Blocking) | (a & Blocking));
    } else {
      result = -1;
    }
  } else {
    result = -1;
  }
  RefreshAddresses();
  return result;
}

// Reads the send time-out, which SetTimeout keeps equal to the receive one. Zero means that none
// is set.
double BaseSocket::GetTimeout() {
  if (descriptor < 0) return -2.0;
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) != 0) return -2.0;
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// The negated comparison turns away NaN together with negative values. Zero switches both
// time-outs off; 0.25 becomes 0 seconds and 250000 microseconds.
int BaseSocket::SetTimeout(double seconds) {
  if (descriptor < 0 || !(seconds >= 0)) return -2;
  if (seconds > INT_MAX) seconds = INT_MAX;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  // A time-out below one microsecond must not turn into "wait for ever".
  if (seconds > 0 && tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  if (setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -2;
  if (setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return -2;
  return 0;
}

namespace {
int GetIntOption(int fd, int option) {
  if (fd < 0) return -2;
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(fd, SOL_SOCKET, option, &v, &len) != 0) return -2;
  return v;
}

// Linux doubles a buffer size it is given to cover its own bookkeeping, so the getters may report
// more than was set.
int SetIntOption(int fd, int option, int value) {
  if (fd < 0 || value < 0) return -2;
  return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0 ? 0 : -2;
}
}  // namespace

int BaseSocket::GetSendSize() { return GetIntOption(descriptor, SO_SNDBUF); }
int BaseSocket::GetRecvSize() { return GetIntOption(descriptor, SO_RCVBUF); }
int BaseSocket::SetSendSize(int bytes) { return SetIntOption(descriptor, SO_SNDBUF, bytes); }
int BaseSocket::SetRecvSize(int bytes) { return SetIntOption(descriptor, SO_RCVBUF, bytes); }

std::string BaseSocket::GetLocalIP() {
  {
    std::lock_guard<std::mutex> hold(policyLock);
    if (!Initialized) {
      InstallPolicy();
      Initialized = true;
    }
  }
  std::string result = "127.0.0.1";
  for (int index = 0; result.compare(0, 3, "127") == 0; ++index) {
    sockaddr_in a{};
    if (SocketGetLocalIP(index, &a) != 0) break;
    result = DottedText(a.sin_addr.s_addr);
  }
  return result;
}

std::string BaseSocket::GetRemoteIP() const { return DottedText(remoteAddress); }

// ------------------------------------------------------------ TCPSocket

TCPSocket::TCPSocket() : TCPSocket(-1) {}

// incoming is the message being filled. One is allocated from the start and replaced whenever
// ReadMsg gives one away, so it is never null there.
TCPSocket::TCPSocket(int fd)
    : BaseSocket(fd), incoming(new Message), received(0), header(), headerBytes(0) {
  if (fd >= 0) RefreshAddresses();
}

TCPSocket::~TCPSocket() { delete incoming; }

unsigned char TCPSocket::GetAttributes() { return attributes; }

// Each step that fails takes one off the result, which so runs from 0 to -3, and leaves its bit in
// attributes at the old value.
int TCPSocket::SetAttributes(unsigned char a) {
  if (descriptor < 0) return -2;
  int result = SetBaseAttributes(a);
  int reuse = (a & ReuseAddress) ? 1 : 0;
  if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0)
    attributes = static_cast<unsigned char>((attributes & ~ReuseAddress) | (a & ReuseAddress));
  else
    --result;
  int nodelay = (a & NoDelay) ? 1 : 0;
  if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) == 0)
    attributes = static_cast<unsigned char>((attributes & ~NoDelay) | (a & NoDelay));
  else
    --result;
  return result;
}

// Drops any connection this object had, then connects within timeout seconds, or without limit
// when it is negative. A limited connect starts with 0xFA, in non-blocking mode, so that connect
// returns at once and WaitFor does the waiting. The name lookup is not counted in the time-out.
int TCPSocket::Connect(const char *host, unsigned short port, bool blocking, double timeout) {
  if (!host || std::strlen(host) < 2 || std::isnan(timeout)) return -2;
  Close();
  descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -2;
  // Start from a clean framing state: a new connection is a new stream.
  incoming->Clear();
  received = 0;
  headerBytes = 0;

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  const bool limited = timeout >= 0;
  SetAttributes(limited ? 0xFA : 0xFB);
  if (!Resolve(host, &to.sin_addr)) {
    Close();
    return -2;
  }
  int r = ::connect(descriptor, reinterpret_cast<sockaddr *>(&to), sizeof to);
  if (r != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) {
      Close();
      return -2;
    }
    // Under way: wait for the outcome (a blocking connect interrupted by a
    // signal also goes on in the background).
    if (WaitFor(descriptor, POLLOUT, limited ? timeout : -1.0) != 1) {
      Close();
      return -2;
    }
    // Becoming writable does not prove success, since a refused connection ends the wait too.
    // SO_ERROR holds the outcome, 0 when connected.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      Close();
      return -2;
    }
  }
  // The mode asked for is set only now, as the connect may have needed the other one. The same
  // call refreshes the addresses, which are complete only once connected.
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  return SetAttributes(a) >= 0 ? 0 : -2;
}

// Refuses a socket that is already open, where Connect would close it. With port 0 the system
// picks a free port, and the closing SetAttributes brings it into localPort.
int TCPSocket::Listen(unsigned short port, bool blocking, bool loopbackOnly) {
  if (descriptor >= 0) return -2;
  descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -2;
  // Comes before bind because SO_REUSEADDR has its effect when the port is claimed.
  SetAttributes(0xFB);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(descriptor, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
      ::listen(descriptor, 128) != 0) {
    Close();
    return -2;
  }
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  return SetAttributes(a) >= 0 ? 0 : -2;
}

// The new socket belongs to the caller and takes over the listener's attributes, except for the
// blocking mode. Null stands for a time-out and for every failure alike.
TCPSocket *TCPSocket::Accept(bool blocking, double timeout) {
  if (descriptor < 0 || std::isnan(timeout)) return nullptr;
  if (WaitFor(descriptor, POLLIN, timeout < 0 ? -1.0 : timeout) != 1) return nullptr;
  int fd;
  do {
    fd = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  TCPSocket *s = new TCPSocket(fd);
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  if (s->SetAttributes(a) != 0 || s->SetSendSize(2048) != 0 || s->SetRecvSize(2048) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

// The header and the first bytes share one send from the buffer; the rest goes straight from the
// payload. 5000 bytes leave as the header with 2039, then 2048, then 913.
int TCPSocket::SendMsg(const Message &message) {
  if (descriptor < 0) return -2;
  const std::size_t size = message.payload.size();
  if (size > MaxMessageSize) return -2;
  const char *data = message.payload.data();
  unsigned char *out = reinterpret_cast<unsigned char *>(buffer);
  out[0] = attributes;
  // The number is used up even when nothing can be sent, so a retry carries a new one.
  PutLE32(out + 1, TakeSequence(messageCounter));
  PutLE32(out + 5, static_cast<uint32_t>(size));
  std::size_t first = size < ChunkSize - StreamHeaderSize ? size : ChunkSize - StreamHeaderSize;
  if (first) std::memcpy(buffer + StreamHeaderSize, data, first);
  std::size_t sent = 0;
  int r = SendAll(buffer, StreamHeaderSize + first, &sent);
  for (std::size_t at = first; r == 0 && at < size; at += ChunkSize) {
    std::size_t n = size - at < ChunkSize ? size - at : ChunkSize;
    r = SendAll(data + at, n, &sent);
  }
  if (r != 0 && sent > 0) {
    // Part of a message is on the wire: the peer can no longer find the next
    // header, so the connection is given up rather than desynchronised.
    Close();
    return -2;
  }
  return r;
}

// May be called again after a null in mid-message: header, headerBytes, incoming and received keep
// what has arrived, and the next call goes on from there. Null also stands for a closed connection
// or an error. The caller owns the message returned.
Message *TCPSocket::ReadMsg() {
  if (descriptor < 0) return nullptr;
  while (headerBytes < StreamHeaderSize) {
    long n = RecvRetry(descriptor, header + headerBytes, StreamHeaderSize - headerBytes, 0);
    if (MapResult(n, true) <= 0) return nullptr;
    headerBytes += static_cast<unsigned>(n);
    if (headerBytes == StreamHeaderSize) {
      const uint32_t size = GetLE32(header + 5);
      if (size > MaxMessageSize) {
        // A peer that announces more than we accept is not speaking this
        // protocol; its stream cannot be resynchronised.
        headerBytes = 0;
        Close();
        return nullptr;
      }
      incoming->Clear();
      incoming->sequence = GetLE32(header + 1);
      incoming->chunkCount = 0;
      incoming->payload.resize(size);
      received = 0;
    }
  }
  // A resumed call skips the header loop and takes the size from the payload set up earlier. An
  // empty message passes straight through, with a chunk count of 0.
  const uint32_t size = static_cast<uint32_t>(incoming->payload.size());
  while (received < size) {
    uint32_t want = size - received < ChunkSize ? size - received : ChunkSize;
    long n = RecvRetry(descriptor, incoming->payload.data() + received, want, 0);
    if (MapResult(n, true) <= 0) return nullptr;
    received += static_cast<uint32_t>(n);
    ++incoming->chunkCount;
  }
  Message *done = incoming;
  done->senderAddress = remoteAddress;
  done->senderPort = remotePort;
  done->readPos = 0;
  // The finished message now belongs to the caller, so the next one needs an object of its own.
  incoming = new Message;
  received = 0;
  headerBytes = 0;
  return done;
}

// ------------------------------------------------------------ UDPSocket

UDPSocket::UDPSocket() : BaseSocket(), partial(new Reassembler) {}

UDPSocket::~UDPSocket() { delete partial; }

unsigned char UDPSocket::GetAttributes() { return attributes; }

int UDPSocket::SetAttributes(unsigned char a) { return SetBaseAttributes(a); }

namespace {
// Datagram sockets get buffers of at least 2048 bytes, one whole datagram.
// They are never shrunk to that: a receive queue that holds a single
// datagram drops the later fragments of every message that needs more.
int SetBuffers(BaseSocket *s) {
  if (s->GetSendSize() < 2048 && s->SetSendSize(2048) != 0) return -2;
  if (s->GetRecvSize() < 2048 && s->SetRecvSize(2048) != 0) return -2;
  return 0;
}
}  // namespace

// Binds the local port and fixes the peer, after which a plain send reaches it and the kernel
// delivers only its datagrams. An open socket is refused; SetPeer changes the peer of one.
int UDPSocket::Connect(const char *host, unsigned short remote, unsigned short local,
                       bool blocking) {
  if (!host || std::strlen(host) < 2 || descriptor >= 0) return -2;
  descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -2;
  SetAttributes(0xFB);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(local);
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(remote);
  if (::bind(descriptor, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
      !Resolve(host, &to.sin_addr) ||
      ::connect(descriptor, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    Close();
    return -2;
  }
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  if (SetAttributes(a) != 0) return -2;
  return SetBuffers(this);
}

// Connecting a datagram socket again replaces its peer. A name that cannot be resolved leaves the
// socket as it was, while a failed connect closes it.
int UDPSocket::SetPeer(const char *host, unsigned short port, bool blocking) {
  if (descriptor < 0 || !host) return -2;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!Resolve(host, &to.sin_addr)) return -2;
  if (::connect(descriptor, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    Close();
    return -2;
  }
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  return SetAttributes(a) == 0 ? 0 : -2;
}

// Sets no peer: datagrams are taken from any sender, and sending needs SetPeer first.
int UDPSocket::Listen(unsigned short port, bool blocking, bool loopbackOnly) {
  if (descriptor >= 0) return -2;
  descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -2;
  SetAttributes(0xFB);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(descriptor, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    Close();
    return -2;
  }
  unsigned char a = static_cast<unsigned char>((attributes & ~Blocking) | (blocking ? Blocking : 0));
  if (SetAttributes(a) != 0) return -2;
  return SetBuffers(this);
}

// Works only while this object has no socket open, and uses a short-lived one of its own. The data
// goes out as a single datagram without the message header. The system refuses the broadcast
// address unless SO_BROADCAST is set.
int UDPSocket::Broadcast(unsigned short port, const char *data, int length) {
  if (descriptor >= 0 || length < 0 || (!data && length > 0)) return -2;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  int on = 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  long n = -1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) {
    do {
      n = ::sendto(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr *>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  return n == length ? 0 : -2;
}

// Each fragment states how many bytes are left, its own included. For a message of two and a half
// fragments these counts are 2.5, 1.5 and 0.5 fragments, and any one of them plus index times the
// fragment size gives back the total. An empty payload sends no datagram.
int UDPSocket::SendMsg(const Message &message) {
  if (descriptor < 0) return -2;
  const std::size_t size = message.payload.size();
  if (size > MaxMessageSize) return -2;
  const uint32_t sequence = TakeSequence(messageCounter);
  unsigned char *out = reinterpret_cast<unsigned char *>(buffer);
  std::size_t sent = 0;
  for (uint32_t index = 0; std::size_t(index) * DatagramPayloadSize < size; ++index) {
    const std::size_t at = std::size_t(index) * DatagramPayloadSize;
    const std::size_t remaining = size - at;
    const std::size_t n = remaining < DatagramPayloadSize ? remaining : DatagramPayloadSize;
    out[0] = attributes;
    std::memcpy(out + 1, &localAddress, 4);  // already network order
    PutLE32(out + 5, localPort);
    PutLE32(out + 9, sequence);
    PutLE32(out + 13, index);
    PutLE32(out + 17, static_cast<uint32_t>(remaining));
    std::memcpy(out + DatagramHeaderSize, message.payload.data() + at, n);
    // A datagram goes out whole or not at all.
    int r = SendAll(buffer, DatagramHeaderSize + n, &sent);
    // Fragments already sent cannot be recalled; a receiver's Reassembler drops the unfinished
    // message when it expires.
    if (r != 0) return r;
  }
  return 0;
}

Message *UDPSocket::ReadMsg() {
  if (descriptor < 0) return nullptr;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    long n;
    do {
      // MSG_TRUNC makes recvfrom return the true length of a datagram that did not fit, which the
      // size test below depends on.
      n = ::recvfrom(descriptor, buffer, sizeof buffer, MSG_TRUNC,
                     reinterpret_cast<sockaddr *>(&from), &len);
    } while (n < 0 && errno == EINTR);
    if (MapResult(n, true) <= 0) return nullptr;
    if (static_cast<std::size_t>(n) > sizeof buffer) continue;  // too long: not ours
    Message *m = partial->Feed(reinterpret_cast<unsigned char *>(buffer),
                               static_cast<std::size_t>(n), from.sin_addr.s_addr,
                               ntohs(from.sin_port), GetTime());
    // A fragment that completes nothing, or is rejected, gives null and the loop reads on. A
    // socket time-out therefore applies to each receive and not to the whole message.
    if (m) return m;
  }
}

}  // namespace QXNET

// ------------------------------------------------------------ host addresses

int SocketGetLocalIP(int index, sockaddr_in *address) {
  if (!address) return -1;
  // The index counts IPv4 addresses alone, from 0 without gaps, and is not an interface number. -2
  // means no such address, -1 that the query failed.
  if (index < 0) return -2;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int result = -2;
  int i = 0;
  for (ifaddrs *a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (i++ == index) {
      std::memcpy(address, a->ifa_addr, sizeof *address);
      result = 0;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}
