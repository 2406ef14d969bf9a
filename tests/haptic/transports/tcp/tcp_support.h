// Shared pieces of the network transport's tests: a device server on a
// port of the system's choosing and a transport opened on it.
#ifndef TKL_TEST_TCP_SUPPORT_H
#define TKL_TEST_TCP_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklComTCP.h"
#include "qxosa.h"
#include "support/DevServer.h"
#include "support/ThreadStates.h"

namespace tcptest {

using tkltest::DevServer;
using Bytes = std::vector<uint8_t>;

// A transport without a device object, opened on its own server.
class Session : public ::testing::Test {
 protected:
  void OpenOn(int type) {
    server_ = std::make_unique<DevServer>(0, std::vector<DevServer::DeviceSpec>{{type, 7}});
    ASSERT_TRUE(server_->Start());
    com_ = std::make_unique<tklComTCP>(nullptr);
    ASSERT_EQ(com_->Open("127.0.0.1", server_->Port()), 0) << tklErrorGetLast();
    server_->ClearRecords();
  }
  void TearDown() override {
    com_.reset();
    if (server_) server_->Stop();
  }
  // The last request the server received, once it has received at least
  // `atLeast` (a request that has no reply to say it arrived is awaited,
  // however long a loaded machine keeps the server's thread from it).
  Bytes Last(size_t atLeast = 1) {
    tkltest::AwaitState([&] { return server_->Requests().size() >= atLeast; });
    auto r = server_->Requests();
    return r.empty() ? Bytes{} : r.back();
  }

  std::unique_ptr<DevServer> server_;
  std::unique_ptr<tklComTCP> com_;
};

inline double Now() { return qxoGetTimeMonotonic(); }

}  // namespace tcptest

#endif
