/*
 * Exercises the handle-based C interface for stream and datagram sockets against real sockets on
 * the loopback interface. Handles are small integers drawn from one table shared by both kinds of
 * socket, and the calls report errors as negative codes: -3 for a handle that is closed, unknown
 * or of the wrong kind, -2 for a bad argument or a handle without a usable connection. The
 * exchange tests play both ends from a single thread, so listening comes first, then connecting,
 * then accepting. Most tests close what they open, because the table outlives a test when several
 * run in one process.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxnet.h"

namespace {

// A listening handle on the loopback interface and its port.
struct Listener {
  int handle = qxnTCPOpen();
  int port = -1;
  // Port 0 lets the system pick a free port, so runs side by side do not collide; the port is then
  // read back for clients to connect to.
  explicit Listener(bool loopbackOnly = true) {
    // A constructor cannot use ASSERT, which returns from the function. A failed listen is
    // therefore recorded and the test goes on, which is why callers check port themselves.
    EXPECT_EQ(qxnTCPListen(handle, 0, true, loopbackOnly), 0);
    port = qxnGetLocalPort(handle);
  }
  ~Listener() { qxnClose(handle); }
};

}  // namespace

TEST(QxnHandles, LowestFreeSlotIsReused) {
  const int a = qxnTCPOpen();
  const int b = qxnUDPOpen();
  const int c = qxnTCPOpen();
  ASSERT_GE(a, 0);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  // The higher handle is closed first. If the table handed out the most recently freed slot, the
  // next open would also give a, but so would the lowest-slot rule; the open after that must then
  // give b and not a new slot above c.
  EXPECT_EQ(qxnClose(b), 0);
  EXPECT_EQ(qxnClose(a), 0);
  EXPECT_EQ(qxnTCPOpen(), a);
  EXPECT_EQ(qxnUDPOpen(), b);
  // The numbers a and b now stand for the reopened handles, so closing them succeeds once more.
  for (int h : {a, b, c}) EXPECT_EQ(qxnClose(h), 0);
  EXPECT_EQ(qxnClose(a), -3);  // already closed
}

TEST(QxnHandles, FirstHandlesOfAFreshProcess) {
  // The threadsafe style runs the test binary anew for the child, so its handle table is empty. A
  // plain fork would inherit the handles already opened in this process, and first need not be 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int first = qxnTCPOpen();
        int second = qxnTCPOpen();
        qxnClose(first);
        int again = qxnUDPOpen();
        std::exit(first == 0 && second == 1 && again == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QxnHandles, InvalidHandleResults) {
  const int tcp = qxnTCPOpen();
  const int udp = qxnUDPOpen();
  // Opened last and closed at once. Nothing is opened after it in this test, so its number stays
  // free and stands for a stale handle.
  const int closed = qxnTCPOpen();
  qxnClose(closed);
  char buf[8];
  struct Case {
    const char *name;
    // Results are widened to double because the time-out getter returns one; small integers such
    // as -3 convert exactly, so equality is still exact. Getters that give a bool or a pointer
    // have no error code and are mapped to 1 or 0, with 0 as the invalid answer.
    std::function<double(int)> call;
    double invalid;
    // Marks calls bound to one transport. They are tried again on a live handle of the other kind,
    // which must answer just like an invalid one.
    bool tcpOnly, udpOnly;
  };
  const std::vector<Case> cases = {
      {"Close", [](int h) { return qxnClose(h); }, -3, false, false},
      {"Disconnect", [](int h) { return qxnDisconnect(h); }, -3, false, false},
      {"TCPConnect", [](int h) { return qxnTCPConnect(h, "127.0.0.1", 1, true, 0.001); }, -3, true, false},
      {"TCPListen", [](int h) { return qxnTCPListen(h, 0, true, true); }, -3, true, false},
      {"TCPAccept", [](int h) { return qxnTCPAccept(h, true, 0); }, -3, true, false},
      {"TCPGetNoDelay", [](int h) { return qxnTCPGetNoDelay(h) ? 1 : 0; }, 0, true, false},
      {"TCPSetNoDelay", [](int h) { return qxnTCPSetNoDelay(h, true); }, -3, true, false},
      {"UDPListen", [](int h) { return qxnUDPListen(h, 0, true, true); }, -3, false, true},
      {"UDPConnect", [](int h) { return qxnUDPConnect(h, "127.0.0.1", 1, 0, true); }, -3, false, true},
      {"UDPSetPeer", [](int h) { return qxnUDPSetPeer(h, "127.0.0.1", 1, true); }, -3, false, true},
      {"UDPBroadcast", [](int h) { return qxnUDPBroadcast(h, 1, "x", 1); }, -3, false, true},
      {"Read", [&](int h) { return qxnRead(h, buf, 8); }, -3, false, false},
      {"ReadLine", [&](int h) { return qxnReadLine(h, buf, 8); }, -3, false, false},
      {"Peek", [&](int h) { return qxnPeek(h, buf, 8); }, -3, false, false},
      {"Send", [](int h) { return qxnSend(h, "x", 1); }, -3, false, false},
      {"GetBlock", [](int h) { return qxnGetBlock(h) ? 1 : 0; }, 0, false, false},
      {"SetBlock", [](int h) { return qxnSetBlock(h, true); }, -3, false, false},
      {"GetTimeout", [](int h) { return qxnGetTimeout(h); }, -3.0, false, false},
      {"SetTimeout", [](int h) { return qxnSetTimeout(h, 0.5); }, -3, false, false},
      {"GetSendSize", [](int h) { return qxnGetSendSize(h); }, -3, false, false},
      {"GetRecvSize", [](int h) { return qxnGetRecvSize(h); }, -3, false, false},
      {"SetSendSize", [](int h) { return qxnSetSendSize(h, 512); }, -3, false, false},
      {"SetRecvSize", [](int h) { return qxnSetRecvSize(h, 512); }, -3, false, false},
      {"GetRemoteIP", [](int h) { return qxnGetRemoteIP(h) ? 1 : 0; }, 0, false, false},
      {"GetLocalPort", [](int h) { return qxnGetLocalPort(h); }, -3, false, false},
      {"GetRemotePort", [](int h) { return qxnGetRemotePort(h); }, -3, false, false},
  };
  for (const Case &c : cases) {
    // Covers negative numbers, a number that was valid a moment ago and one far above the handles
    // in use (1 << 20 is 1048576).
    for (int h : {-1, -1000, closed, 1 << 20}) EXPECT_EQ(c.call(h), c.invalid) << c.name << " " << h;
    if (c.tcpOnly) {
      EXPECT_EQ(c.call(udp), c.invalid) << c.name << " on a datagram handle";
    }
    if (c.udpOnly) {
      EXPECT_EQ(c.call(tcp), c.invalid) << c.name << " on a stream handle";
    }
  }
  qxnClose(tcp);
  qxnClose(udp);
}

// The handle itself is valid here, so the answer must be -2 for the argument and not -3 for the
// handle.
TEST(QxnHandles, BadSizesAndPortsAreRefused) {
  const int h = qxnTCPOpen();
  char buf[8];
  EXPECT_EQ(qxnRead(h, buf, -1), -2);
  EXPECT_EQ(qxnRead(h, buf, 0), -2);
  EXPECT_EQ(qxnRead(h, nullptr, 8), -2);
  EXPECT_EQ(qxnPeek(h, buf, -5), -2);
  EXPECT_EQ(qxnReadLine(h, buf, -5), -2);
  EXPECT_EQ(qxnSend(h, buf, -1), -2);
  // Ports have 16 bits, so 65535 is the highest and 70000 cannot be a port.
  EXPECT_EQ(qxnTCPConnect(h, "127.0.0.1", 70000, true, 0.1), -2);
  EXPECT_EQ(qxnTCPListen(h, -1, true, true), -2);
  EXPECT_EQ(qxnSetSendSize(h, 512), -2);  // no descriptor yet
  EXPECT_EQ(qxnGetTimeout(h), -2.0);
  qxnClose(h);
}

TEST(QxnHandles, TransportExchangeOnLoopback) {
  Listener server;
  ASSERT_GT(server.port, 0);
  EXPECT_STREQ(qxnGetLocalIP(server.handle), "127.0.0.1");
  EXPECT_STREQ(qxnGetRemoteIP(server.handle), "0.0.0.0");

  const int c = qxnTCPOpen();
  // The system completes the connection from the listen queue before anyone accepts it. That lets
  // one thread connect first and accept afterwards without deadlock.
  ASSERT_EQ(qxnTCPConnect(c, "127.0.0.1", server.port, true, -1), 0);
  EXPECT_GE(qxnTCPSetNoDelay(c, true), 0);
  EXPECT_TRUE(qxnTCPGetNoDelay(c));
  EXPECT_GE(qxnSetSendSize(c, 512), 0);
  EXPECT_GE(qxnSetRecvSize(c, 512), 0);
  EXPECT_GE(qxnSetTimeout(c, 0.5), 0);
  EXPECT_NEAR(qxnGetTimeout(c), 0.5, 1e-6);
  EXPECT_GT(qxnGetRecvSize(c), 0);
  EXPECT_STREQ(qxnGetRemoteIP(c), "127.0.0.1");
  EXPECT_EQ(qxnGetRemotePort(c), server.port);

  const int s = qxnTCPAccept(server.handle, true, 2.0);
  ASSERT_GE(s, 0);
  EXPECT_STREQ(qxnGetLocalIP(s), "127.0.0.1");  // inherits the loopback mark
  EXPECT_STREQ(qxnGetRemoteIP(s), "127.0.0.1");
  // Both ends describe the same connection: the peer port seen by the server is the port the
  // system gave the client.
  EXPECT_EQ(qxnGetRemotePort(s), qxnGetLocalPort(c));
  EXPECT_TRUE(qxnGetBlock(s));

  ASSERT_EQ(qxnSend(c, "ping\n", 5), 5);
  char buf[512];
  // The count includes the newline, four letters plus one, and the buffer is also terminated, as
  // the string comparison needs.
  ASSERT_EQ(qxnReadLine(s, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ping\n");
  ASSERT_EQ(qxnSend(s, "pong", 4), 4);
  ASSERT_EQ(qxnRead(c, buf, sizeof buf), 4);
  EXPECT_EQ(qxnRead(c, buf, sizeof buf), -5);  // blocking, 0.5 s time-out

  // The same empty connection now answers -1 at once, where the blocking read above gave -5 after
  // its time-out; a caller can tell the two apart.
  EXPECT_EQ(qxnSetBlock(c, false), 0);
  EXPECT_FALSE(qxnGetBlock(c));
  EXPECT_EQ(qxnRead(c, buf, sizeof buf), -1);

  // The remote text of a handle stays put while many others open.
  const char *rip = qxnGetRemoteIP(s);
  // rip is not fetched again after the 300 opens. If growing the table moved the text, the pointer
  // would dangle.
  std::vector<int> more;
  for (int i = 0; i < 300; ++i) more.push_back(qxnUDPOpen());
  EXPECT_STREQ(rip, "127.0.0.1");
  for (int h : more) qxnClose(h);

  // Disconnecting gives up the descriptor but keeps the handle. That is why the read on c below
  // gives -2 and not -3, and why c can connect again to the listener, which is still open.
  EXPECT_EQ(qxnDisconnect(c), 0);
  EXPECT_EQ(qxnRead(s, buf, sizeof buf), -2);  // peer gone
  EXPECT_EQ(qxnRead(c, buf, sizeof buf), -2);  // no descriptor, handle still valid
  EXPECT_EQ(qxnTCPConnect(c, "127.0.0.1", server.port, true, 1.0), 0);  // and it can connect again
  qxnClose(s);
  qxnClose(c);
}

TEST(QxnHandles, AcceptWaitsOrReturnsAtOnce) {
  Listener server(false);
  EXPECT_STRNE(qxnGetLocalIP(server.handle), "");
  // The invalid handle -1 is accepted by this call and yields the address of the host.
  EXPECT_STREQ(qxnGetLocalIP(server.handle), qxnGetLocalIP(-1));  // not loopback-only: host address
  EXPECT_EQ(QXNET::BaseSocket::GetLocalIP(), qxnGetLocalIP(-1));
  double t0 = qxnGetTime();
  EXPECT_EQ(qxnTCPAccept(server.handle, true, 0), -1);
  EXPECT_LT(qxnGetTime() - t0, 2.0);  // at once, not waiting for a peer
  t0 = qxnGetTime();
  // Both accepts answer -1, so only the elapsed time shows that a zero time-out returns at once
  // and a positive one really waits.
  EXPECT_EQ(qxnTCPAccept(server.handle, true, 0.1), -1);
  EXPECT_GE(qxnGetTime() - t0, 0.09);
}

TEST(QxnHandles, DatagramDiscoveryPattern) {
  const int replies = qxnUDPOpen();
  ASSERT_EQ(qxnUDPListen(replies, 0, true, true), 0);
  // Bounds the read below, so a lost datagram ends in a failure and not in a hang.
  EXPECT_EQ(qxnSetTimeout(replies, 0.5), 0);
  const int port = qxnGetLocalPort(replies);
  const int out = qxnUDPOpen();
  ASSERT_EQ(qxnUDPConnect(out, "127.0.0.1", port, 0, true), 0);
  EXPECT_STREQ(qxnGetRemoteIP(out), "127.0.0.1");
  ASSERT_EQ(qxnSend(out, "hello", 5), 5);
  char buf[64];
  EXPECT_EQ(qxnRead(replies, buf, sizeof buf), 5);
  // The result is -2 and not -3: out is a valid datagram handle, but connecting has already given
  // it a descriptor.
  EXPECT_EQ(qxnUDPBroadcast(out, port, "x", 1), -2);  // has a descriptor
  EXPECT_EQ(qxnTCPListen(replies, 0, true, true), -3);
  qxnClose(out);
  qxnClose(replies);
}

TEST(QxnHandles, Versions) {
  int v[4] = {};
  qxnGetVersion(&v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 2);
  // The revision is the number whose hexadecimal digits follow the g in the version text.
  EXPECT_EQ(v[3], 0x27fe3033);
  EXPECT_STREQ(qxnGetVersionStr(false), "1.3.2-pre+g27fe3033-dirty");
  const double t0 = qxnGetTime();
  qxnSleep(0.01);
  EXPECT_GE(qxnGetTime() - t0, 0.0099);
}
