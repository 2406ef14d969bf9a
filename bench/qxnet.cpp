// Cost of the socket calls a network transport makes every cycle: the
// handle lookup alone, and a 49-byte request/reply over loopback.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "qxnet.h"

// Times resolving one open handle, then a round trip between a client and an echo thread in the
// same process. Connecting and starting the thread happen before the timed loop.
static void BM_HandleLookup(benchmark::State &state) {
  const int h = qxnTCPOpen();
  for (auto _ : state) benchmark::DoNotOptimize(qxnGetBlock(h));
  qxnClose(h);
}
BENCHMARK(BM_HandleLookup);

static void BM_LoopbackExchange49(benchmark::State &state) {
  const int listener = qxnTCPOpen();
  // Port 0 lets the system pick a free port, which the client's connect reads back.
  qxnTCPListen(listener, 0, true, true);
  const int client = qxnTCPOpen();
  qxnTCPConnect(client, "127.0.0.1", qxnGetLocalPort(listener), true, -1);
  qxnTCPSetNoDelay(client, true);
  const int server = qxnTCPAccept(listener, true, 5);
  qxnTCPSetNoDelay(server, true);
  qxnSetTimeout(client, 1);
  std::thread echo([server] {
    char buf[512];
    for (;;) {
      int n = qxnRead(server, buf, sizeof buf);
      if (n <= 0 || qxnSend(server, buf, n) != n) return;
    }
  });
  char out[49] = {}, in[512];
  for (auto _ : state) {
    qxnSend(client, out, sizeof out);
    int got = 0;
    // TCP keeps no message boundaries: 49 bytes may arrive as 20 and then 29.
    while (got < 49) {
      int n = qxnRead(client, in, sizeof in);
      if (n <= 0) break;
      got += n;
    }
  }
  // Disconnecting first ends the echo thread's blocking read, so the join can return before its
  // handle is closed.
  qxnDisconnect(client);
  echo.join();
  qxnClose(server);
  qxnClose(client);
  qxnClose(listener);
}
BENCHMARK(BM_LoopbackExchange49);

BENCHMARK_MAIN();
