#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxnet.h"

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
    }
  };
  std::thread a(churn, true), b(churn, false);

  std::thread echo([&] {
    char buf[64];
    for (int i = 0; i < 2000; ++i) {
      int n = qxnRead(server, buf, 4);
      if (n <= 0) return;
      while (n < 4) {
        int m = qxnRead(server, buf + n, 4 - n);
        if (m <= 0) return;
        n += m;
      }
      if (qxnSend(server, buf, 4) != 4) return;
    }
  });
  int ok = 0;
  for (int i = 0; i < 2000; ++i) {
    char out[4], in[4];
    std::memcpy(out, &i, 4);
    if (qxnSend(client, out, 4) != 4) break;
    int n = 0;
    while (n < 4) {
      int m = qxnRead(client, in + n, 4 - n);
      if (m <= 0) break;
      n += m;
    }
    if (n == 4 && std::memcmp(in, out, 4) == 0) ++ok;
  }
  stop.store(true);
  a.join();
  b.join();
  echo.join();
  EXPECT_EQ(ok, 2000);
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
    std::atomic<int> result{1};
    std::thread reader([&] {
      char buf[16];
      result.store(qxnRead(u, buf, sizeof buf));
    });
    qxnSleep(0.005);
    EXPECT_EQ(qxnClose(u), 0);
    reader.join();
    EXPECT_LT(result.load(), 0);
  }
}
