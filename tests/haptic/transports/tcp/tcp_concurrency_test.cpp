// Threads sharing one network transport, and several sessions on one
// server at once: every reply must belong to its request.
#include <atomic>
#include <cstring>
#include <thread>

#include "qxnet.h"
#include "support/ThreadStates.h"
#include "tcp_support.h"

namespace tcptest {
namespace {

TEST(TcpConcurrency, SharedTransportKeepsRepliesWithTheirRequests) {
  DevServer server(0, {{111, 1}});
  ASSERT_TRUE(server.Start());
  server.SetRecording(false);
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
  const uint8_t patternA[4] = {1, 2, 3, 4}, patternB[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(com.SetMemAddr(4000, patternA, 4), 0);
  ASSERT_EQ(com.SetMemAddr(5000, patternB, 8), 0);

  std::atomic<int> wrong{0};
  auto reader = [&](uint16_t address, const uint8_t *pattern, uint8_t n) {
    for (int i = 0; i < 300; ++i) {
      uint8_t got[8] = {};
      if (com.GetMemAddr(address, got, n) != 0 || std::memcmp(got, pattern, n) != 0) ++wrong;
    }
  };
  std::thread a(reader, 4000, patternA, 4);
  std::thread b(reader, 5000, patternB, 8);
  std::thread motors([&] {
    const uint16_t commands[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
    for (int i = 0; i < 300; ++i) {
      if (com.SetMot(commands, 0xFF) < 0) ++wrong;
      int32_t enc[8];
      if (com.GetEnc(enc, 0xFF, nullptr, i % 2 == 0) < 0) ++wrong;
      uint32_t status;
      if (com.GetStatus(&status, false) < 0) ++wrong;
    }
  });
  a.join();
  b.join();
  motors.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(com.ComError);
  EXPECT_EQ(com.Close(), 0);
}

TEST(TcpConcurrency, SessionsAndProbesAtOnce) {
  DevServer server(0, {{33, 1}, {34, 2}, {35, 3}});
  ASSERT_TRUE(server.Start());
  server.SetRecording(false);
  std::atomic<int> failures{0};
  // The probes start once every session has opened (or failed to), and the
  // sessions go on exchanging until the probes are done.
  std::atomic<int> opened{0};
  std::atomic<bool> probed{false};
  std::vector<std::thread> clients;
  for (int type : {33, 34, 35}) {
    clients.emplace_back([&, type] {
      tklComTCP com(nullptr);
      if (com.OpenType("127.0.0.1", server.Port(), type) != 0) {
        ++failures;
        ++opened;
        return;
      }
      ++opened;
      const uint16_t commands[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
      const tkltest::Deadline deadline;
      for (int i = 0; (i < 200 || !probed.load()) && !deadline.Passed(); ++i) {
        if (com.SetMot(commands, 0xFF) < 0) ++failures;
        if (i % 50 == 0 && com.GetSysType() != type) ++failures;
      }
      com.Close();
    });
  }
  // Count probes while the sessions run.
  std::thread prober([&] {
    if (!tkltest::AwaitState([&] { return opened.load() == 3; })) ++failures;
    static const char query[] = "TKL_TCP_GETCOUNT 127.0.0.1 0";
    for (int i = 0; i < 20; ++i) {
      int h = qxnTCPOpen();
      char answer[16] = {};
      if (qxnTCPConnect(h, "127.0.0.1", server.Port(), true, 0.5) != 0 || qxnSetTimeout(h, 0.5) != 0 ||
          qxnSend(h, query, sizeof query) != sizeof query || qxnRead(h, answer, sizeof answer - 1) <= 0 ||
          std::strcmp(answer, "3") != 0)
        ++failures;
      qxnClose(h);
    }
    probed = true;
  });
  for (auto &t : clients) t.join();
  prober.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(TcpConcurrency, CachedAnswersDoNotWaitForAnotherThreadsExchange) {
  DevServer server(0, {{33, 1}});
  ASSERT_TRUE(server.Start());
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
  uint32_t status = 0, buttons = 0;
  int32_t enc[8] = {};
  ASSERT_EQ(com.GetStatus(&status, false), 0);
  server.ClearRecords();
  // The server never answers this request, and the reply time-out is made
  // as long as the test's waits for another thread: the stalled exchange
  // holds the transport's exchange lock until the server goes, however
  // slowly a loaded machine runs the test.
  server.SetFault(DevServer::Fault::Silent, 63);
  ASSERT_EQ(qxnSetTimeout(com.Socket, tkltest::kStuckAfter), 0);
  std::atomic<bool> done{false};
  std::thread stalled([&] {
    uint8_t w = 0;
    com.GetWatchdog(&w);
    done = true;
  });
  EXPECT_TRUE(tkltest::AwaitState([&] { return !server.Requests().empty(); }));
  // Cached answers come at once. Had they waited for the stalled exchange,
  // they would not return before it ends, and then find the connection
  // lost and fail.
  uint32_t cached = 0;
  EXPECT_EQ(com.GetStatus(&cached, true), 1);
  EXPECT_EQ(cached, status);
  EXPECT_EQ(com.GetButtons(&buttons, true), 0);
  EXPECT_EQ(com.GetEnc(enc, 0x07, nullptr, true), 1);
  EXPECT_FALSE(done.load());
  server.Stop();
  stalled.join();
  EXPECT_TRUE(com.ComError) << "the server's end lost the connection";
}

// Close from one thread while another drives the force loop: the stop and
// close requests go out whole, after the loop's last request and never
// inside it, and the loop's later calls find the transport closed.
TEST(TcpConcurrency, CloseWhileAnotherThreadExchanges) {
  DevServer server(0, {{33, 1}});
  ASSERT_TRUE(server.Start());
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
  server.ClearRecords();
  std::atomic<int> exchanges{0};
  std::atomic<int> afterClose{0};
  std::atomic<int> otherErrors{0};
  std::thread loop([&] {
    const uint16_t commands[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
    for (;;) {
      if (com.SetMot(commands, 0x07) >= 0) {
        ++exchanges;
        continue;
      }
      if (tklErrorGetLast() == TKL_DEVICE_NOT_READY)
        ++afterClose;
      else
        ++otherErrors;
      break;
    }
  });
  tkltest::AwaitState([&] { return exchanges.load() >= 50; });
  EXPECT_EQ(com.Close(), 0);
  loop.join();
  EXPECT_GE(exchanges.load(), 50);
  EXPECT_EQ(afterClose.load(), 1);
  EXPECT_EQ(otherErrors.load(), 0);
  // The session ends on the server's side once the close code is read.
  EXPECT_TRUE(tkltest::AwaitState([&] { return !server.InUse(0); }));
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2], Bytes{20});
  EXPECT_EQ(requests.back(), Bytes{255});
  for (size_t i = 0; i + 2 < requests.size(); ++i) EXPECT_EQ(requests[i].size(), 8u) << i;
}

}  // namespace
}  // namespace tcptest
