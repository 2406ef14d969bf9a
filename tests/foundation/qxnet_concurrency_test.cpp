#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include "qxnet.h"
#include "support/ThreadStates.h"

// Handles opened and closed on other threads must not disturb a running
// exchange: lookups never see the table move under them.
TEST(QxnConcurrency, OpenCloseChurnAgainstSendAndRead) {
  const int listener = qxnTCPOpen();
  ASSERT_EQ(qxnTCPListen(listener, 0, true, true), 0);
  const int client = qxnTCPOpen();
  ASSERT_EQ(qxnTCPConnect(client, "127.0.0.1", qxnGetLocalPort(listener), true, -1), 0);
  const int server = qxnTCPAccept(listener, true, 5.0);
  ASSERT_GE(server, 0);
  ASSERT_EQ(qxnSetTimeout(client, 5), 0);
  ASSERT_EQ(qxnSetTimeout(server, 5), 0);

  std::atomic<bool> stop{false};
  std::atomic<long> churned[2] = {};  // rounds of opening and closing, TCP and UDP
  auto churn = [&](bool tcp) {
    std::vector<int> mine;
    while (!stop.load()) {
      for (int i = 0; i < 8; ++i) mine.push_back(tcp ? qxnTCPOpen() : qxnUDPOpen());
      for (int h : mine) {
        qxnGetRemoteIP(h);
        qxnGetLocalIP(h);
        qxnSetTimeout(h, 0.1);
        qxnClose(h);
      }
      mine.clear();
      churned[tcp ? 0 : 1].fetch_add(1);
    }
  };
  std::thread a(churn, true), b(churn, false);

  // Echoes every number until the last one.
  constexpr int kLast = -1;
  std::thread echo([&] {
    char buf[64];
    for (;;) {
      int n = qxnRead(server, buf, 4);
      if (n <= 0) return;
      while (n < 4) {
        int m = qxnRead(server, buf + n, 4 - n);
        if (m <= 0) return;
        n += m;
      }
      int value;
      std::memcpy(&value, buf, 4);
      if (value == kLast) return;
      if (qxnSend(server, buf, 4) != 4) return;
    }
  });
  // At least 2000 exchanges, and more until both churning threads have made
  // a few rounds during them, however late a loaded machine starts them.
  const long before[2] = {churned[0].load(), churned[1].load()};
  auto churnedDuring = [&](int k) { return churned[k].load() - before[k]; };
  const long rounds = 5;
  const tkltest::Deadline deadline;
  int exchanges = 0, ok = 0;
  for (; (exchanges < 2000 || churnedDuring(0) < rounds || churnedDuring(1) < rounds) && !deadline.Passed();
       ++exchanges) {
    char out[4], in[4];
    std::memcpy(out, &exchanges, 4);
    if (qxnSend(client, out, 4) != 4) break;
    int n = 0;
    while (n < 4) {
      int m = qxnRead(client, in + n, 4 - n);
      if (m <= 0) break;
      n += m;
    }
    if (n == 4 && std::memcmp(in, out, 4) == 0) ++ok;
  }
  const int last = kLast;
  qxnSend(client, reinterpret_cast<const char *>(&last), 4);
  stop.store(true);
  a.join();
  b.join();
  echo.join();
  EXPECT_GE(exchanges, 2000);
  EXPECT_EQ(ok, exchanges);
  EXPECT_GE(churnedDuring(0), rounds) << "the TCP handles hardly churned during " << exchanges << " exchanges";
  EXPECT_GE(churnedDuring(1), rounds) << "the UDP handles hardly churned during " << exchanges << " exchanges";
  qxnClose(server);
  qxnClose(client);
  qxnClose(listener);
}

// Closing a handle while another thread is blocked on it wakes that thread
// and frees the socket only once nobody uses it any more.
TEST(QxnConcurrency, CloseWhileAnotherThreadReads) {
  for (int round = 0; round < 20; ++round) {
    const int u = qxnUDPOpen();
    ASSERT_EQ(qxnUDPListen(u, 0, true, true), 0);
    std::atomic<pid_t> id{0};
    std::atomic<int> result{1};
    std::thread reader([&] {
      id = tkltest::ThreadId();
      char buf[16];
      result.store(qxnRead(u, buf, sizeof buf));
    });
    // Closed once the reader sleeps in its read (nothing ever comes).
    const bool asleep = tkltest::AwaitState(
        [&] { return result.load() != 1 || (id.load() && tkltest::AsleepIn(id.load(), SYS_recvfrom)); });
    EXPECT_TRUE(asleep && result.load() == 1) << "round " << round << ": the read returned " << result.load()
                                              << " before the close";
    EXPECT_EQ(qxnClose(u), 0);
    reader.join();
    EXPECT_LT(result.load(), 0);
  }
}
