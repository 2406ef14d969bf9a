/*
 * Runs the socket library over real loopback connections and checks typed messages, the 9-byte
 * stream header, the 21-byte datagram header, result codes, SIGPIPE handling and the rebuilding of
 * messages from fragments. Some tests let SendMsg and ReadMsg talk to each other; others build or
 * decode the wire bytes by hand, so that an error shared by both ends still shows. The reassembler
 * is also fed directly, with sender address, port and clock chosen by the test. Listeners bind
 * port 0 and peers ask GetLocalPort for the number. Messages handed back by ReadMsg and Feed
 * belong to the caller.
 */
#include "qxnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/qxnetReassembler.h"

using QXNET::BaseSocket;
using QXNET::Message;
using QXNET::Reassembler;
using QXNET::TCPSocket;
using QXNET::UDPSocket;

namespace {

// A connected pair of stream sockets on the loopback interface.
struct StreamPair {
  TCPSocket listener;
  TCPSocket client;
  std::unique_ptr<TCPSocket> server;

  // Connect can finish before Accept is called, on one thread, because the kernel completes the
  // handshake for a listening socket. The flag sets the mode of the accepted socket only; the
  // listener and the client are opened the same way in both cases.
  explicit StreamPair(bool serverBlocking = true) {
    EXPECT_EQ(listener.Listen(0, true, true), 0);
    EXPECT_EQ(client.Connect("127.0.0.1", listener.GetLocalPort(), true, 1.0), 0);
    server.reset(listener.Accept(serverBlocking, 2.0));
    // Fatal assertions return from the function and cannot be used in a constructor, so a failed
    // set-up is recorded and the test body still runs.
    EXPECT_NE(server, nullptr);
  }
};

std::vector<char> Pattern(std::size_t n, unsigned seed = 7) {
  std::vector<char> v(n);
  // 31 is odd, so the bytes repeat only after 256 positions. A fragment of 2027 bytes is no
  // multiple of that, so two neighbouring fragments put in the wrong order change the content and
  // memcmp notices.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return v;
}

// A message whose payload is exactly n bytes of a pattern (ints, then
// single bytes for the rest).
Message Exact(std::size_t n, unsigned seed = 7) {
  const std::vector<char> p = Pattern(n, seed);
  Message m;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    int v;
    std::memcpy(&v, p.data() + i, 4);
    m.PutInt(v);
  }
  // The last n % 4 items carry only zero or non-zero, not the pattern byte itself. Callers
  // therefore compare with the container of the message and not with Pattern(n).
  for (; i < n; ++i) m.PutBool(p[i] != 0);
  return m;
}

// Reads exactly n bytes from a blocking socket.
std::vector<char> ReadExactly(BaseSocket &s, std::size_t n) {
  std::vector<char> out(n);
  std::size_t got = 0;
  // A stream may deliver fewer bytes than asked for, so reading goes on until n are there. A
  // close, an error or a time-out ends the loop early, and the shortened result then fails the
  // size check of the caller.
  while (got < n) {
    int r = s.Read(out.data() + got, static_cast<unsigned>(n - got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

uint32_t LE32(const char *p) {
  // Plain char may be signed, and a byte such as 0xFB would then widen to a negative number and
  // spoil the higher bytes of the sum.
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void PutLE32(std::vector<char> &v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>((x >> (8 * i)) & 0xFF));
}

// One datagram of the message framing, built by hand.
std::vector<char> Fragment(uint32_t sequence, uint32_t index, uint32_t remaining,
                           const char *payload, std::size_t n, uint32_t claimedAddress = 0) {
  // The fields lie at fixed offsets: attributes at 0, address at 1, port at 5, sequence at 9,
  // index at 13, remaining at 17, and the payload from 21. The address is copied as it lies in
  // memory, while the other numbers are written low byte first.
  std::vector<char> d;
  d.push_back(static_cast<char>(0xFB));
  d.insert(d.end(), reinterpret_cast<char *>(&claimedAddress),
           reinterpret_cast<char *>(&claimedAddress) + 4);
  PutLE32(d, 4242);
  PutLE32(d, sequence);
  PutLE32(d, index);
  PutLE32(d, remaining);
  // A null payload is fine with n equal to 0, because the range is then empty.
  d.insert(d.end(), payload, payload + n);
  return d;
}

// Splits a payload into the fragments a sender would make.
std::vector<std::vector<char>> Fragments(uint32_t sequence, const std::vector<char> &payload) {
  std::vector<std::vector<char>> out;
  // 2027 payload bytes and the 21-byte header make a datagram of 2048. Each fragment states the
  // bytes from its own start to the end of the message, itself included: 5000 bytes give remaining
  // counts of 5000, 2973 and 946.
  for (std::size_t at = 0, i = 0; at < payload.size(); at += 2027, ++i) {
    std::size_t rest = payload.size() - at;
    out.push_back(Fragment(sequence, static_cast<uint32_t>(i), static_cast<uint32_t>(rest),
                           payload.data() + at, rest < 2027 ? rest : 2027));
  }
  return out;
}

// The address and port stand for what the socket would report as the real sender, apart from the
// ones claimed inside the datagram. The time is passed in, so that expiry can be tested without
// waiting.
Message *Feed(Reassembler &r, const std::vector<char> &d, uint32_t address = 0x0100007F,
              unsigned short port = 5000, double now = 0) {
  return r.Feed(reinterpret_cast<const unsigned char *>(d.data()), d.size(), address, port, now);
}

}  // namespace

// ------------------------------------------------------------ messages

TEST(QxnetMessage, ItemsRoundTripInOrder) {
  Message m;
  m.PutInt(-7);
  m.PutFloat(1.5f);
  m.PutDouble(-2.25e-300);
  m.PutBool(true);
  m.PutString("abc");
  const char bytes[] = {1, 0, 2};
  m.PutArray(bytes, 3);
  // Texts and arrays take a 4-byte length before their content, so the three characters and the
  // three bytes count 7 each, and the total is 31.
  EXPECT_EQ(m.GetSize(), 4u + 4 + 8 + 1 + 7 + 7);
  EXPECT_EQ(m.GetInt(), -7);
  EXPECT_EQ(m.GetFloat(), 1.5f);
  EXPECT_EQ(m.GetDouble(), -2.25e-300);
  EXPECT_TRUE(m.GetBool());
  const unsigned before = m.GetPointer();
  EXPECT_EQ(m.GetString(), "abc");
  EXPECT_EQ(m.GetPointer(), before + 7);
  unsigned n = 0;
  std::unique_ptr<char[]> a(m.GetArray(&n));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(a.get(), bytes, 3), 0);
  m.ResetPointer();
  EXPECT_EQ(m.GetInt(), -7);
  Message copy = m;  // deep copy: both free their own payload
  EXPECT_EQ(copy.GetSize(), m.GetSize());
  EXPECT_NE(copy.GetContainer(), m.GetContainer());
}

TEST(QxnetMessage, GettersNeverReadPastThePayload) {
  Message m;
  m.PutInt(1000000);  // read back below as the length of a text or an array
  m.PutBool(true);
  EXPECT_EQ(m.GetString(), "");  // claims 1000000 bytes, 1 is there
  // Both refused reads leave the pointer at 0. That is why the same four bytes can still be read
  // as the integer further down.
  EXPECT_EQ(m.GetPointer(), 0u);
  unsigned n = 99;
  EXPECT_EQ(m.GetArray(&n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m.GetDouble(), 0.0);  // 5 bytes left, 8 needed
  EXPECT_EQ(m.GetInt(), 1000000);
  EXPECT_TRUE(m.GetBool());
  EXPECT_EQ(m.GetInt(), 0);  // at the end
  EXPECT_FALSE(m.GetBool());
  EXPECT_EQ(m.GetPointer(), 5u);
  Message empty;
  EXPECT_EQ(empty.GetContainer(), nullptr);
  EXPECT_EQ(empty.GetString(), "");
}

// ------------------------------------------------------------ stream framing

class StreamFraming : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamFraming, HeaderAndPayloadOnTheWire) {
  const std::size_t size = GetParam();
  StreamPair p;
  for (uint32_t sequence = 0; sequence < 2; ++sequence) {
    Message exact = Exact(size, sequence);
    const std::vector<char> sent(exact.GetContainer(), exact.GetContainer() + exact.GetSize());
    ASSERT_EQ(sent.size(), size);
    ASSERT_EQ(p.client.SendMsg(exact), 0);
    // Taking exactly 9 + size bytes leaves the stream at the start of the next header, so the
    // second round finds its header at offset 0 again. For size 0 the header is all there is.
    std::vector<char> wire = ReadExactly(*p.server, 9 + size);
    ASSERT_EQ(wire.size(), 9 + size);
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), p.client.GetAttributes());
    EXPECT_EQ(LE32(&wire[1]), sequence);
    EXPECT_EQ(LE32(&wire[5]), size);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), wire.begin() + 9));
  }
}

TEST_P(StreamFraming, MessageTrickledOneByteAtATime) {
  const std::size_t size = GetParam();
  StreamPair p(false);
  const std::vector<char> payload = Pattern(size);
  std::vector<char> wire = {static_cast<char>(0xFB)};
  PutLE32(wire, 77);
  PutLE32(wire, static_cast<uint32_t>(size));
  wire.insert(wire.end(), payload.begin(), payload.end());
  // The loop holds back the last byte. The server is non-blocking, so each ReadMsg returns at once
  // and has to keep the partial header or payload for the next call.
  for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
    ASSERT_EQ(p.client.Send(&wire[i], 1), 1);
    std::unique_ptr<Message> early(p.server->ReadMsg());
    ASSERT_EQ(early, nullptr) << "complete after " << i + 1 << " bytes";
  }
  ASSERT_EQ(p.client.Send(&wire.back(), 1), 1);
  std::unique_ptr<Message> m;
  // The last byte may still be on its way when Send returns, so the read is repeated for up to
  // five seconds.
  for (double end = QXNET::GetTime() + 5; !m && QXNET::GetTime() < end;) m.reset(p.server->ReadMsg());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetSequence(), 77u);
  ASSERT_EQ(m->GetSize(), size);
  // An empty message may have a null container, which memcmp must not be given.
  if (size) {
    EXPECT_EQ(std::memcmp(m->GetContainer(), payload.data(), size), 0);
  }
  EXPECT_EQ(m->GetSenderPort(), p.client.GetLocalPort());
  EXPECT_EQ(m->GetSenderAddress(), htonl(INADDR_LOOPBACK));
}

// With the 9-byte header, 2039 makes exactly 2048 bytes on the wire and 2040 makes one more. 0 is
// a header without payload.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamFraming, ::testing::Values(0, 1, 2039, 2040, 5000));

TEST(QxnetStream, TypedMessageRoundTripOnBlockingSockets) {
  StreamPair p;
  Message m;
  m.PutString("hello");
  m.PutDouble(3.25);
  std::vector<char> big = Pattern(10000);
  m.PutArray(big.data(), static_cast<unsigned>(big.size()));
  ASSERT_EQ(p.client.SendMsg(m), 0);
  // The second message is sent before anything is read, so ReadMsg has to stop exactly at the end
  // of the first for the second header to be found.
  ASSERT_EQ(p.client.SendMsg(m), 0);
  for (uint32_t sequence = 0; sequence < 2; ++sequence) {
    std::unique_ptr<Message> r(p.server->ReadMsg());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetSequence(), sequence);
    EXPECT_EQ(r->GetString(), "hello");
    EXPECT_EQ(r->GetDouble(), 3.25);
    unsigned n = 0;
    std::unique_ptr<char[]> a(r->GetArray(&n));
    ASSERT_EQ(n, big.size());
    EXPECT_EQ(std::memcmp(a.get(), big.data(), n), 0);
  }
}

namespace {
// A socket whose message counter a test can set.
template <class S>
struct CountedSocket : S {
  // The base class depends on the template parameter, so the member is found only through this->.
  void SetCounter(int c) { this->messageCounter = c; }
};
}  // namespace

// The counter runs through every sequence number and wraps, on both kinds
// of socket, without ever overflowing a signed number.
TEST(QxnetSequence, CounterWrapsAfterTheLastNumber) {
  TCPSocket listener;
  ASSERT_EQ(listener.Listen(0, true, true), 0);
  CountedSocket<TCPSocket> client;
  ASSERT_EQ(client.Connect("127.0.0.1", listener.GetLocalPort(), true, 1.0), 0);
  std::unique_ptr<TCPSocket> server(listener.Accept(true, 2.0));
  ASSERT_NE(server, nullptr);

  UDPSocket receiver;
  ASSERT_EQ(receiver.Listen(0, true, true), 0);
  // A lost datagram then ends in a failed check instead of a read that waits for good.
  ASSERT_EQ(receiver.SetTimeout(2.0), 0);
  CountedSocket<UDPSocket> sender;
  ASSERT_EQ(sender.Connect("127.0.0.1", receiver.GetLocalPort(), 0, true), 0);

  // The counter is the number the next message carries. From 2147483647 a signed increment would
  // overflow, but the next number has to be 0x80000000; -1 goes out as 0xFFFFFFFF and is followed
  // by 0.
  const struct {
    int counter;
    uint32_t first, second;
  } cases[] = {{2147483647, 0x7FFFFFFFu, 0x80000000u}, {-1, 0xFFFFFFFFu, 0u}};
  Message m = Exact(3);
  for (const auto &c : cases) {
    client.SetCounter(c.counter);
    sender.SetCounter(c.counter);
    for (uint32_t expected : {c.first, c.second}) {
      ASSERT_EQ(client.SendMsg(m), 0);
      std::unique_ptr<Message> r(server->ReadMsg());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->GetSequence(), expected);
      ASSERT_EQ(sender.SendMsg(m), 0);
      r.reset(receiver.ReadMsg());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->GetSequence(), expected);
    }
  }
}

TEST(QxnetStream, AnnouncedSizeBeyondTheCapIsRefused) {
  StreamPair p;
  std::vector<char> header = {0};
  PutLE32(header, 1);
  PutLE32(header, 0xFFFFFFFFu);  // 4 GB
  ASSERT_EQ(p.client.Send(header.data(), static_cast<int>(header.size())), 9);
  // Only the header was sent, so the refusal has to rest on the announced size alone. Waiting for
  // the payload would block here.
  EXPECT_EQ(p.server->ReadMsg(), nullptr);
  EXPECT_EQ(p.server->GetDescriptor(), -1);  // the connection is given up
  char c;
  EXPECT_EQ(p.client.Read(&c, 1), -2);  // and the peer sees it closed
}

TEST(QxnetStream, SendMsgToAClosedPeerFailsWithoutSignal) {
  // The statement runs in a child process, so a raised SIGPIPE ends only the child and shows as a
  // wrong exit status. The default action is set after the sockets exist, because creating the
  // first one turns it to ignored. Sending is repeated since data sent to a closed peer can be
  // accepted locally until the peer's reset arrives.
  EXPECT_EXIT(
      {
        StreamPair p;
        signal(SIGPIPE, SIG_DFL);  // would end the process if a send raised it
        p.server.reset();
        Message m;
        std::vector<char> big = Pattern(1 << 20);
        m.PutArray(big.data(), static_cast<unsigned>(big.size()));
        int r = 0;
        for (int i = 0; i < 20 && r == 0; ++i) r = p.client.SendMsg(m);
        char c = 'x';
        int raw = p.client.GetDescriptor() >= 0 ? p.client.Send(&c, 1) : -2;
        std::exit(r < 0 && raw == -2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------ result codes

TEST(QxnetResults, PeerClosedGivesMinusTwo) {
  // The result -2 stands for two states here: the peer has closed the connection, or the socket
  // has no descriptor of its own. The second also makes a repeated Close fail.
  StreamPair p;
  p.client.Close();
  char buf[8];
  EXPECT_EQ(p.server->Read(buf, sizeof buf), -2);
  EXPECT_EQ(p.server->Peek(buf, sizeof buf), -2);
  EXPECT_EQ(p.client.Read(buf, sizeof buf), -2);  // no descriptor
  EXPECT_EQ(p.client.Close(), -2);
}

TEST(QxnetResults, BlockingTimeOutAndNonBlocking) {
  StreamPair p;
  char buf[8];
  ASSERT_EQ(p.server->SetTimeout(0.2), 0);
  EXPECT_NEAR(p.server->GetTimeout(), 0.2, 1e-6);
  const double start = QXNET::GetTime();
  EXPECT_EQ(p.server->Read(buf, sizeof buf), -5);
  // The bound lies a little under the 0.2 seconds set, to leave room for timer precision.
  EXPECT_GE(QXNET::GetTime() - start, 0.15);
  std::string text;
  EXPECT_EQ(p.server->ReadLine(text), -5);

  // Non-blocking: -1 at once, not after the socket's (now long) time-out.
  ASSERT_EQ(p.server->SetTimeout(5.0), 0);
  // Only the Blocking bit is cleared and the other attributes are passed back as they were. An
  // empty socket then answers -1 where it answered -5 after a time-out.
  ASSERT_EQ(p.server->SetAttributes(p.server->GetAttributes() & ~BaseSocket::Blocking), 0);
  EXPECT_EQ(p.server->GetAttributes() & BaseSocket::Blocking, 0);
  const double t0 = QXNET::GetTime();
  EXPECT_EQ(p.server->Read(buf, sizeof buf), -1);
  EXPECT_EQ(p.server->Peek(text), -1);
  EXPECT_LT(QXNET::GetTime() - t0, 2.5);
  EXPECT_EQ(p.server->SetTimeout(-1), -2);
  EXPECT_EQ(p.server->SetSendSize(-1), -2);
}

TEST(QxnetResults, ReadLine) {
  StreamPair p;
  ASSERT_EQ(p.client.Send(std::string("ab\ncd")), 5);
  char buf[16];
  // The filler makes the written terminator visible. ReadLine returns 3 for "ab" and its line end,
  // and the zero after them is not counted.
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(p.server->ReadLine(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 4), std::string("ab\n\0", 4));
  EXPECT_EQ(p.server->ReadLine(buf, 1), -4);
  p.server->SetTimeout(0.2);
  // Data without a line end gives -4, while a socket with no data at all gives -5 after the
  // time-out. The two bytes stay unread and lead the next line.
  EXPECT_EQ(p.server->ReadLine(buf, sizeof buf), -4);  // "cd" has no line end yet

  // 3000 bytes without a line end in the first 2047: nothing is consumed.
  std::string longLine(3000, 'z');
  longLine[2500] = '\n';
  ASSERT_EQ(p.client.Send(longLine), 3000);
  // Gives the whole line time to arrive, since the peek and the long read below expect their full
  // counts in one call.
  QXNET::Sleep(0.05);
  std::string text = "keep";
  // The unread "cd" comes first, so the line end sits at offset 2 + 2500 = 2502, past the 2047
  // bytes the text version looks at. The failed call must leave the caller's text unchanged.
  EXPECT_EQ(p.server->ReadLine(text), -4);
  EXPECT_EQ(text, "keep");
  std::string peeked;
  EXPECT_EQ(p.server->Peek(peeked), 2047);
  EXPECT_EQ(peeked.substr(0, 2), "cd");
  // A line that fits is read with its line end and nothing more.
  std::vector<char> big(4000);
  // The count includes the line end at index 2502, which makes 2503, and the terminator follows at
  // that index.
  EXPECT_EQ(p.server->ReadLine(big.data(), 4000), 2 + 2501);
  EXPECT_EQ(big[2502], '\n');
  EXPECT_EQ(big[2503], '\0');
}

TEST(QxnetResults, ConnectToNothingAndAcceptWithoutPeer) {
  int port;
  {
    // The probe gets a free port from the system and gives it up at the end of the block, so the
    // connections below should be refused.
    TCPSocket probe;
    ASSERT_EQ(probe.Listen(0, true, true), 0);
    port = probe.GetLocalPort();
  }  // nothing listens there any more
  TCPSocket s;
  EXPECT_EQ(s.GetAttributes(), 0xFB);
  EXPECT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(port), true, 0.001), -2);
  // The result -2 alone would not tell whether the failed Connect gave its descriptor back, so
  // that is checked after both attempts.
  EXPECT_EQ(s.GetDescriptor(), -1);
  EXPECT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(port), true, -1), -2);
  EXPECT_EQ(s.GetDescriptor(), -1);
  EXPECT_EQ(s.Connect("x", 1, true, 1), -2);

  TCPSocket listener;
  ASSERT_EQ(listener.Listen(0, false, true), 0);
  EXPECT_EQ(listener.Listen(0, false, true), -2);  // already has a descriptor
  const double t0 = QXNET::GetTime();
  EXPECT_EQ(listener.Accept(true, 0), nullptr);
  EXPECT_LT(QXNET::GetTime() - t0, 2.0);  // at once, not waiting for a peer
}

TEST(QxnetAttributes, AppliedBitsAndAddresses) {
  StreamPair p;
  EXPECT_EQ(p.client.GetAttributes(), 0xFB);
  // 0xFB has every bit of the byte except 0x04, so the step to 0xFF shows that NoDelay is that one
  // bit and that the others are kept.
  EXPECT_EQ(p.client.SetAttributes(0xFB | BaseSocket::NoDelay), 0);
  EXPECT_EQ(p.client.GetAttributes(), 0xFF);
  EXPECT_EQ(p.client.GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(p.client.GetRemotePort(), p.listener.GetLocalPort());
  EXPECT_EQ(p.server->GetRemotePort(), p.client.GetLocalPort());
  EXPECT_GT(p.server->GetSendSize(), 0);
  TCPSocket none;
  EXPECT_EQ(none.GetRemoteIP(), "0.0.0.0");
  EXPECT_EQ(none.SetAttributes(0xFA), -2);
  EXPECT_EQ(none.GetTimeout(), -2.0);
  EXPECT_EQ(none.GetRecvSize(), -2);
}

TEST(QxnetHost, LocalAddresses) {
  sockaddr_in a{};
  EXPECT_EQ(SocketGetLocalIP(0, &a), 0);  // the loopback interface at least
  EXPECT_EQ(SocketGetLocalIP(100000, &a), -2);
  const std::string ip = BaseSocket::GetLocalIP();
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  int v[4];
  QXNET::GetVersion(&v[0], &v[1], &v[2], &v[3]);
  // The first three parts are folded into one number, 1, 3 and 2 giving 132, and so match the
  // start of the text below.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 132);
  EXPECT_STREQ(QXNET::GetVersion(false), "1.3.2-pre+g27fe3033-dirty");
}

TEST(QxnetPolicy, ApplicationDispositionIsKept) {
  // In this style the child runs the test program anew, so the process-wide socket count and
  // signal disposition do not depend on tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction mine {};
        mine.sa_handler = [](int) {};
        sigaction(SIGPIPE, &mine, nullptr);
        bool ok;
        {
          TCPSocket s;
          struct sigaction now {};
          sigaction(SIGPIPE, nullptr, &now);
          ok = now.sa_handler == mine.sa_handler && BaseSocket::Initialized;
        }
        struct sigaction after {};
        sigaction(SIGPIPE, nullptr, &after);
        ok = ok && after.sa_handler == mine.sa_handler && BaseSocket::SocketCount == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With the default disposition in place, the first socket switches SIGPIPE to ignored and the
  // end of the last one restores it. A handler of the application, as in the case above, is left
  // alone throughout.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);  // an ignored disposition survives exec
        bool ok;
        {
          UDPSocket s;
          struct sigaction now {};
          sigaction(SIGPIPE, nullptr, &now);
          ok = now.sa_handler == SIG_IGN && BaseSocket::SocketCount == 1;
        }
        struct sigaction after {};
        sigaction(SIGPIPE, nullptr, &after);
        ok = ok && after.sa_handler == SIG_DFL && !BaseSocket::Initialized;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------ datagrams

namespace {
struct DatagramPair {
  UDPSocket receiver;
  UDPSocket sender;
  DatagramPair() {
    // The receiver is non-blocking so that Receive can keep to its own deadline.
    EXPECT_EQ(receiver.Listen(0, false, true), 0);
    EXPECT_EQ(sender.Connect("127.0.0.1", receiver.GetLocalPort(), 0, true), 0);
  }
  Message *Receive(double seconds = 2) {
    // A null result may mean that nothing has arrived or that a message is still incomplete, so
    // polling goes on until the time is up. The caller owns the message returned.
    for (double end = QXNET::GetTime() + seconds; QXNET::GetTime() < end;) {
      if (Message *m = receiver.ReadMsg()) return m;
      QXNET::Sleep(0.001);
    }
    return nullptr;
  }
  void Raw(const std::vector<char> &d) {
    ASSERT_EQ(sender.Send(d.data(), static_cast<int>(d.size())), static_cast<int>(d.size()));
  }
};

}  // namespace

TEST(QxnetDatagram, FragmentSizesOnTheWire) {
  UDPSocket receiver;
  ASSERT_EQ(receiver.Listen(0, true, true), 0);
  receiver.SetTimeout(1);
  UDPSocket sender;
  ASSERT_EQ(sender.Connect("127.0.0.1", receiver.GetLocalPort(), 0, true), 0);
  char buf[4096];
  ASSERT_EQ(sender.SendMsg(Exact(2027)), 0);
  // 2027 bytes fill one datagram of 2048. One byte more is split into 2048 and 22, with remaining
  // counts of 2028 and then 1.
  EXPECT_EQ(receiver.Read(buf, sizeof buf), 2048);
  ASSERT_EQ(sender.SendMsg(Exact(2028)), 0);
  EXPECT_EQ(receiver.Read(buf, sizeof buf), 2048);
  EXPECT_EQ(LE32(buf + 9), 1u);  // sequence
  EXPECT_EQ(LE32(buf + 13), 0u);
  EXPECT_EQ(LE32(buf + 17), 2028u);
  EXPECT_EQ(receiver.Read(buf, sizeof buf), 22);
  EXPECT_EQ(LE32(buf + 13), 1u);
  EXPECT_EQ(LE32(buf + 17), 1u);
  EXPECT_EQ(LE32(buf + 5), sender.GetLocalPort());
  // An empty message succeeds without sending a datagram, unlike on a stream, where its header
  // still goes out. The time-out below confirms it.
  ASSERT_EQ(sender.SendMsg(Message()), 0);  // nothing goes out
  receiver.SetTimeout(0.05);
  EXPECT_EQ(receiver.Read(buf, sizeof buf), -5);
}

TEST(QxnetDatagram, MessagesRoundTrip) {
  DatagramPair p;
  for (std::size_t size : {1u, 2027u, 2028u, 9000u}) {
    Message m = Exact(size);
    ASSERT_EQ(p.sender.SendMsg(m), 0);
    std::unique_ptr<Message> r(p.Receive());
    ASSERT_NE(r, nullptr) << size;
    ASSERT_EQ(r->GetSize(), size);
    EXPECT_EQ(std::memcmp(r->GetContainer(), m.GetContainer(), size), 0);
    EXPECT_EQ(r->GetSenderPort(), p.sender.GetLocalPort());
    // Adding 2026 before dividing rounds up: 2027 bytes give 1 chunk, 2028 give 2 and 9000 give 5.
    EXPECT_EQ(r->GetChunkCount(), static_cast<int>((size + 2026) / 2027));
  }
}

TEST(QxnetDatagram, HostileFixturesOverTheWire) {
  DatagramPair p;
  const std::vector<char> payload = Pattern(5000);
  // Reversed order still gives the exact message.
  auto frags = Fragments(10, payload);
  for (auto it = frags.rbegin(); it != frags.rend(); ++it) p.Raw(*it);
  std::unique_ptr<Message> m(p.Receive());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetSize(), 5000u);
  EXPECT_EQ(std::memcmp(m->GetContainer(), payload.data(), 5000), 0);

  // Junk of every kind, then a duplicate standing in for a missing fragment:
  // nothing may come out.
  char junk[2100] = {};
  p.Raw(std::vector<char>(junk, junk + 5));                            // shorter than a header
  p.Raw(Fragment(11, 0, 0, nullptr, 0));                               // header alone
  p.Raw(Fragment(11, 0, 100, nullptr, 0));                             // header claiming 100 bytes
  p.Raw(Fragment(12, 0, 0xFFFFFFFFu, junk, 2027));                     // a 4 GB message
  p.Raw(Fragment(13, 0x7FFFFFFF, 1, junk, 1));                         // index far past any size
  p.Raw(Fragment(14, 1, 5000, junk, 2027));                            // count inconsistent with index 1
  p.Raw(Fragment(15, 0, 2027, junk, 2026));                            // a byte short
  // The message needs three fragments. Three datagrams are sent at first, but only two differ, so
  // code that counted datagrams or bytes without noticing the repeat would hand out a message with
  // a hole.
  auto three = Fragments(16, payload);
  p.Raw(three[0]);
  p.Raw(three[0]);
  p.Raw(three[1]);
  EXPECT_EQ(p.Receive(0.2), nullptr);
  // A good message afterwards still arrives whole.
  p.Raw(three[2]);
  m.reset(p.Receive());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetSequence(), 16u);
  EXPECT_EQ(std::memcmp(m->GetContainer(), payload.data(), 5000), 0);
}

TEST(QxnetReassembler, KeysByTheRealSenderNotTheHeader) {
  Reassembler r;
  const std::vector<char> a = Pattern(3000, 1), b = Pattern(3000, 2);
  // Each message makes two fragments, so a key of sequence and claimed address alone would join
  // fa[0] with fb[1] and complete a mixture.
  auto fa = Fragments(1, a), fb = Fragments(1, b);  // same sequence, same claimed address
  EXPECT_EQ(Feed(r, fa[0], 0x0100007F, 1000), nullptr);
  EXPECT_EQ(Feed(r, fb[1], 0x0200007F, 1000), nullptr);  // another host
  EXPECT_EQ(Feed(r, fb[0], 0x0100007F, 1001), nullptr);  // same host, another port: a third message
  std::unique_ptr<Message> ma(Feed(r, fa[1], 0x0100007F, 1000));
  ASSERT_NE(ma, nullptr);
  EXPECT_EQ(std::memcmp(ma->GetContainer(), a.data(), a.size()), 0);
  EXPECT_EQ(ma->GetSenderAddress(), 0x0100007Fu);
  EXPECT_EQ(ma->GetSenderPort(), 1000);
  // The two halves of b came from different senders and therefore wait as two separate partial
  // messages.
  EXPECT_EQ(r.Pending(), 2u);
}

TEST(QxnetReassembler, MemoryStaysBoundedAndPartialsExpire) {
  Reassembler r(1 << 20, 1.0);
  char junk[2027] = {};
  // Many small messages from many senders: the count of partials is capped.
  for (uint32_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(Feed(r, Fragment(i, 0, 4054, junk, 2027), i, 2, 0), nullptr);
    ASSERT_LE(r.Pending(), 256u);
  }
  // Many senders each start a large message and never finish it.
  for (uint32_t i = 0; i < 600; ++i) {
    // The 600 messages announce 180 million bytes against a budget of 1048576. The clock moves by
    // less than 0.06 seconds in all, far below the lifetime of 1.0, so expiry cannot be what keeps
    // the totals down.
    std::unique_ptr<Message> m(Feed(r, Fragment(i, 0, 300000, junk, 2027), i, 1, i * 1e-4));
    EXPECT_EQ(m, nullptr);
    ASSERT_LE(r.BytesHeld(), r.Budget());
    ASSERT_LE(r.Pending(), 256u);
  }
  EXPECT_GT(r.Pending(), 0u);
  // A message bigger than the whole budget is never started.
  EXPECT_EQ(Feed(r, Fragment(1, 0, (2u << 20), junk, 2027)), nullptr);
  // Time passes: everything incomplete is dropped on the next datagram.
  EXPECT_EQ(Feed(r, Fragment(9, 0, 5, junk, 4), 7, 7, 100.0), nullptr);  // also a bad length
  EXPECT_EQ(r.Pending(), 0u);
  EXPECT_EQ(r.BytesHeld(), 0u);
  // The evicted messages cannot complete any more.
  for (uint32_t i = 0; i < 5; ++i) {
    // Index 147 starts at byte 297969, and the 2031 bytes remaining bring the total to 300000. The
    // fragment is valid on its own but can only begin a new partial message.
    std::unique_ptr<Message> m(Feed(r, Fragment(i, 147, 300000 - 147 * 2027, junk, 2027), i, 1, 100.0));
    EXPECT_EQ(m, nullptr);
  }
}

TEST(QxnetReassembler, SizeChangeUnderOneNumberStartsOver) {
  Reassembler r;
  const std::vector<char> first = Pattern(4000, 3), second = Pattern(2500, 4);
  auto f1 = Fragments(5, first), f2 = Fragments(5, second);
  // The index and remaining count of a fragment imply the total: f1[0] gives 4000, while f2[1]
  // gives 2027 + 473 = 2500.
  EXPECT_EQ(Feed(r, f1[0]), nullptr);
  EXPECT_EQ(Feed(r, f2[1]), nullptr);  // same number, other size: the old one goes
  EXPECT_EQ(Feed(r, f1[1]), nullptr);  // and cannot mix with the new one
  EXPECT_EQ(r.Pending(), 1u);
  // f1[1] in turn threw away the piece of the second message, so that piece has to come again
  // before f2[0] can complete it.
  EXPECT_EQ(Feed(r, f2[1]), nullptr);
  std::unique_ptr<Message> m(Feed(r, f2[0]));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetSize(), second.size());
  EXPECT_EQ(std::memcmp(m->GetContainer(), second.data(), second.size()), 0);
}

TEST(QxnetDatagram, BroadcastNeedsASocketWithoutDescriptor) {
  DatagramPair p;
  EXPECT_EQ(p.receiver.Broadcast(p.receiver.GetLocalPort(), "x", 1), -2);
  UDPSocket fresh;
  // A null buffer with a length of 5 is refused, and the check below makes sure that no descriptor
  // is left open by the attempt.
  EXPECT_EQ(fresh.Broadcast(1, nullptr, 5), -2);
  EXPECT_EQ(fresh.GetDescriptor(), -1);
  EXPECT_EQ(p.receiver.Listen(0, true, true), -2);
  EXPECT_EQ(p.sender.Connect("127.0.0.1", 1, 0, true), -2);
}

TEST(QxnetDatagram, SetPeerRestrictsTheSender) {
  UDPSocket a, b, c;
  ASSERT_EQ(a.Listen(0, false, true), 0);
  ASSERT_EQ(b.Listen(0, true, true), 0);
  ASSERT_EQ(c.Listen(0, true, true), 0);
  ASSERT_EQ(b.SetPeer("127.0.0.1", a.GetLocalPort(), true), 0);
  ASSERT_EQ(c.SetPeer("127.0.0.1", a.GetLocalPort(), true), 0);
  ASSERT_EQ(a.SetPeer("127.0.0.1", b.GetLocalPort(), false), 0);
  EXPECT_EQ(a.GetRemotePort(), b.GetLocalPort());
  // c sends before b, so if its datagram were let through, the first successful read would return
  // "from c".
  EXPECT_EQ(c.Send("from c", 6), 6);
  EXPECT_EQ(b.Send("from b", 6), 6);
  char buf[16];
  int n = -1;
  for (double end = QXNET::GetTime() + 2; n < 0 && QXNET::GetTime() < end;) n = a.Read(buf, sizeof buf);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(std::string(buf, 6), "from b");
  // With b's later datagram already read, this result means that c's was dropped and not merely
  // late.
  EXPECT_EQ(a.Read(buf, sizeof buf), -1);  // c's datagram never reaches a
}
