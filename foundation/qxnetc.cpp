// The qxn functions: sockets named by small integer handles.
//
// The handle table is made of fixed blocks that never move once allocated,
// so a lookup never races with the table growing; only allocation and
// closing take the table lock. A lookup marks its slot in use while it calls
// into the socket, and closing waits for those marks to drop before it frees
// the object, so a handle closed on another thread cannot pull the socket
// from under a running call.
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qxnet.h"

namespace {

using QXNET::BaseSocket;
using QXNET::TCPSocket;
using QXNET::UDPSocket;

// The pointers name one object: sck is set for either kind of socket, tcp or udp just for the
// matching kind. A UDP handle passed to a TCP call therefore finds a null tcp and is refused. A
// slot is free when sck is null and closing is false.
struct Slot {
  std::atomic<BaseSocket *> sck{nullptr};
  std::atomic<TCPSocket *> tcp{nullptr};
  std::atomic<UDPSocket *> udp{nullptr};
  std::atomic<bool> loopback{false};
  std::atomic<bool> closing{false};  // being freed: not to be reused yet
  std::atomic<int> users{0};
  // Remote address text of the handle: its storage never moves, so a text
  // handed out stays readable while other handles open and close.
  char rip[16] = "0.0.0.0";
};

constexpr int BlockSize = 64;
constexpr int BlockCount = 1024;  // up to 65536 handles

std::array<std::atomic<Slot *>, BlockCount> blocks{};
// Slots ever handed out, which is also the lowest handle not yet used. It never shrinks: closed
// slots are found again by scanning below it.
std::atomic<int> slotCount{0};
std::mutex tableLock;

const char Loopback[] = "127.0.0.1";

// The host's address, taken once.
const std::string &HostAddress() {
  static const std::string lip = BaseSocket::GetLocalIP();
  return lip;
}

// A non-null result means the slot exists, not that a socket is open in it. Handle 130, for
// example, is entry 2 of block 2. The acquire load of slotCount pairs with the release store in
// GetSocketSlot, so a handle below the count has its block in place.
Slot *SlotAt(int handle) {
  if (handle < 0 || handle >= slotCount.load(std::memory_order_acquire)) return nullptr;
  Slot *block = blocks[handle / BlockSize].load(std::memory_order_acquire);
  return block ? &block[handle % BlockSize] : nullptr;
}

// Finds the lowest free slot (or adds one) and puts the socket there.
// Returns the handle, or -1 when the table is full.
int GetSocketSlot(BaseSocket *s, TCPSocket *tcp, UDPSocket *udp, bool loopback) {
  std::lock_guard<std::mutex> hold(tableLock);
  const int count = slotCount.load(std::memory_order_relaxed);
  int handle = -1;
  for (int i = 0; i < count; ++i) {
    Slot *slot = SlotAt(i);
    // Both tests are needed: qxnClose clears sck while running calls may still hold the old
    // socket. Reusing the slot then would mix the new socket's users into the count that qxnClose
    // is waiting on.
    if (!slot->sck.load() && !slot->closing.load()) {
      handle = i;
      break;
    }
  }
  if (handle < 0) {
    if (count >= BlockSize * BlockCount) return -1;
    // A block is added when the existing ones are full: at count 64, blocks[1] is allocated and
    // handle 64 becomes its entry 0. It must be stored before slotCount rises, since SlotAt trusts
    // the count.
    if (count % BlockSize == 0) blocks[count / BlockSize].store(new Slot[BlockSize]);
    handle = count;
  }
  // SlotAt can't be used here, because it rejects a new handle until slotCount has been raised
  // below.
  Slot *slot = &blocks[handle / BlockSize].load()[handle % BlockSize];
  std::string text = s->GetRemoteIP();
  // The 16 bytes hold the longest dotted IPv4 text, 15 characters, and its terminator; longer text
  // is cut.
  std::snprintf(slot->rip, sizeof slot->rip, "%s", text.c_str());
  slot->tcp.store(tcp);
  slot->udp.store(udp);
  slot->loopback.store(loopback);
  slot->sck.store(s);  // publishes the slot
  if (handle == count) slotCount.store(count + 1, std::memory_order_release);
  return handle;
}

// A socket of one kind, held in use for the life of the guard.
template <class T>
class Use {
public:
  Use(int handle, std::atomic<T *> Slot::*which) : slot(SlotAt(handle)) {
    if (!slot) return;
    // The count goes up before the pointer is read, while qxnClose clears the pointer before it
    // reads the count. So either this lookup sees null, or the closer sees the user and waits.
    // Reading the pointer first would let the object be freed in between.
    slot->users.fetch_add(1);
    socket = (slot->*which).load();
    // Undo the mark and forget the slot, so that the destructor doesn't lower the count a second
    // time.
    if (!socket) {
      slot->users.fetch_sub(1);
      slot = nullptr;
    }
  }
  ~Use() {
    if (slot) slot->users.fetch_sub(1);
  }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  explicit operator bool() const { return socket != nullptr; }
  T *operator->() const { return socket; }
  Slot *GetSlot() const { return slot; }

private:
  Slot *slot;
  T *socket = nullptr;
};

using AnySocket = Use<BaseSocket>;
using StreamSocket = Use<TCPSocket>;
using DatagramSocket = Use<UDPSocket>;

// Overwrites the text in place, so a pointer obtained earlier from qxnGetRemoteIP shows the new
// address. The caller must hold the slot in use.
void RefreshRIP(Slot *slot, const BaseSocket *s) {
  std::string text = s->GetRemoteIP();
  std::snprintf(slot->rip, sizeof slot->rip, "%s", text.c_str());
}

// Checked before the casts to unsigned short, where 65536 would silently become 0. Port 0 itself
// is accepted.
bool ValidPort(int port) { return port >= 0 && port <= 65535; }

int ToggleBit(BaseSocket *s, unsigned char bit, bool on) {
  unsigned char a = s->GetAttributes();
  // Other attributes are kept: with attributes 5 and bit 4, turning it off gives 1 and turning it
  // on leaves 5.
  a = static_cast<unsigned char>(on ? (a | bit) : (a & ~bit));
  return s->SetAttributes(a) == 0 ? 0 : -2;
}

}  // namespace

extern "C" {

int qxnTCPOpen(void) {
  HostAddress();
  TCPSocket *s = new TCPSocket;
  int h = GetSocketSlot(s, s, nullptr, false);
  // The table takes ownership only on success; when it is full the socket is still ours to free.
  if (h < 0) delete s;
  return h < 0 ? -2 : h;
}

int qxnUDPOpen(void) {
  HostAddress();
  UDPSocket *s = new UDPSocket;
  int h = GetSocketSlot(s, nullptr, s, false);
  if (h < 0) delete s;
  return h < 0 ? -2 : h;
}

int qxnClose(int handle) {
  Slot *slot = SlotAt(handle);
  if (!slot) return -3;
  BaseSocket *s;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    // Read under the lock, so when two threads close the same handle one gets the socket and the
    // other gets -3.
    s = slot->sck.load();
    if (!s) return -3;
    slot->closing.store(true);
    slot->tcp.store(nullptr);
    slot->udp.store(nullptr);
    slot->loopback.store(false);
    slot->sck.store(nullptr);
  }
  // Wake a call blocked on this socket, then wait until no call uses it.
  if (s->GetDescriptor() >= 0) ::shutdown(s->GetDescriptor(), SHUT_RDWR);
  while (slot->users.load() != 0) std::this_thread::yield();
  // No new user can appear, as the pointers were cleared before the wait. The slot is offered for
  // reuse only after the object is gone.
  delete s;
  slot->closing.store(false);
  return 0;
}

// Closes the connection but keeps the object and its slot, so the handle must still be passed to
// qxnClose.
int qxnDisconnect(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  s->Close();
  return 0;
}

int qxnTCPConnect(int handle, const char *host, int port, bool blocking, double timeout) {
  StreamSocket s(handle, &Slot::tcp);
  if (!s) return -3;
  if (!ValidPort(port)) return -2;
  if (s->Connect(host, static_cast<unsigned short>(port), blocking, timeout) != 0) return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

int qxnTCPListen(int handle, int port, bool blocking, bool loopbackOnly) {
  StreamSocket s(handle, &Slot::tcp);
  if (!s) return -3;
  // Read by qxnGetLocalIP, and by qxnTCPAccept to mark the sockets it accepts.
  s.GetSlot()->loopback.store(loopbackOnly);
  if (!ValidPort(port)) return -2;
  if (s->Listen(static_cast<unsigned short>(port), blocking, loopbackOnly) != 0) return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

// The listener stays marked in use for the whole wait, so a qxnClose on another thread can't
// finish until Accept returns. A result of -1 means either no connection or a full table.
int qxnTCPAccept(int handle, bool blocking, double timeout) {
  HostAddress();
  StreamSocket s(handle, &Slot::tcp);
  if (!s) return -3;
  TCPSocket *c = s->Accept(blocking, timeout);
  if (!c) return -1;
  int h = GetSocketSlot(c, c, nullptr, s.GetSlot()->loopback.load());
  if (h < 0) {
    delete c;
    return -1;
  }
  return h;
}

bool qxnTCPGetNoDelay(int handle) {
  StreamSocket s(handle, &Slot::tcp);
  return s && (s->GetAttributes() & BaseSocket::NoDelay) != 0;
}

int qxnTCPSetNoDelay(int handle, bool noDelay) {
  StreamSocket s(handle, &Slot::tcp);
  if (!s) return -3;
  return ToggleBit(s.operator->(), BaseSocket::NoDelay, noDelay);
}

int qxnUDPListen(int handle, int port, bool blocking, bool loopbackOnly) {
  DatagramSocket s(handle, &Slot::udp);
  if (!s) return -3;
  s.GetSlot()->loopback.store(loopbackOnly);
  if (!ValidPort(port)) return -2;
  if (s->Listen(static_cast<unsigned short>(port), blocking, loopbackOnly) != 0) return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

int qxnUDPConnect(int handle, const char *host, int remotePort, int localPort, bool blocking) {
  DatagramSocket s(handle, &Slot::udp);
  if (!s) return -3;
  if (!ValidPort(remotePort) || !ValidPort(localPort)) return -2;
  if (s->Connect(host, static_cast<unsigned short>(remotePort),
                 static_cast<unsigned short>(localPort), blocking) != 0)
    return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

int qxnUDPSetPeer(int handle, const char *host, int port, bool blocking) {
  DatagramSocket s(handle, &Slot::udp);
  if (!s) return -3;
  if (!ValidPort(port)) return -2;
  if (s->SetPeer(host, static_cast<unsigned short>(port), blocking) != 0) return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

// Success is 0, not the number of bytes sent.
int qxnUDPBroadcast(int handle, int port, const char *data, int length) {
  DatagramSocket s(handle, &Slot::udp);
  if (!s) return -3;
  if (!ValidPort(port)) return -2;
  if (s->Broadcast(static_cast<unsigned short>(port), data, length) != 0) return -2;
  RefreshRIP(s.GetSlot(), s.operator->());
  return 0;
}

int qxnRead(int handle, char *buffer, int size) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  // A negative size must stop here: cast to unsigned, -1 would become 4294967295.
  if (size <= 0 || !buffer) return -2;
  return s->Read(buffer, static_cast<unsigned>(size));
}

int qxnReadLine(int handle, char *buffer, int size) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  if (size <= 0 || !buffer) return -2;
  return s->ReadLine(buffer, static_cast<unsigned>(size));
}

int qxnPeek(int handle, char *buffer, int size) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  if (size <= 0 || !buffer) return -2;
  return s->Peek(buffer, static_cast<unsigned>(size));
}

int qxnSend(int handle, const char *data, int length) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->Send(data, length);
}

bool qxnGetBlock(int handle) {
  AnySocket s(handle, &Slot::sck);
  return s && (s->GetAttributes() & BaseSocket::Blocking) != 0;
}

int qxnSetBlock(int handle, bool blocking) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return ToggleBit(s.operator->(), BaseSocket::Blocking, blocking);
}

double qxnGetTimeout(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3.0;
  return s->GetTimeout();
}

int qxnSetTimeout(int handle, double seconds) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->SetTimeout(seconds);
}

int qxnGetSendSize(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->GetSendSize();
}

int qxnGetRecvSize(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->GetRecvSize();
}

int qxnSetSendSize(int handle, int bytes) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->SetSendSize(bytes);
}

int qxnSetRecvSize(int handle, int bytes) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->SetRecvSize(bytes);
}

// Takes no use mark, since it reads just the slot and never the socket. A negative, unknown or
// closed handle gets the host's address, so the result is never null.
const char *qxnGetLocalIP(int handle) {
  const std::string &lip = HostAddress();
  if (handle >= 0) {
    Slot *slot = SlotAt(handle);
    if (slot && slot->loopback.load()) return Loopback;
  }
  return lip.c_str();
}

const char *qxnGetRemoteIP(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return nullptr;
  // The pointer outlives the guard because slots are never freed, but the text changes when the
  // handle reconnects or its slot is reused.
  return s.GetSlot()->rip;
}

int qxnGetLocalPort(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->GetLocalPort();
}

int qxnGetRemotePort(int handle) {
  AnySocket s(handle, &Slot::sck);
  if (!s) return -3;
  return s->GetRemotePort();
}

double qxnGetTime(void) { return QXNET::GetTime(); }

void qxnSleep(double seconds) { QXNET::Sleep(seconds); }

void qxnGetVersion(int *major, int *minor, int *release, int *revision) {
  QXNET::GetVersion(major, minor, release, revision);
}

const char *qxnGetVersionStr(bool longForm) { return QXNET::GetVersion(longForm); }

}  // extern "C"
