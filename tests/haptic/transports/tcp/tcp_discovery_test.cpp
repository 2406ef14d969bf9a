// Counting the devices of the servers on the loopback ports, mapping an
// index to its server, and a whole device opened through the C interface
// on a server's simulated device.
#include <cmath>
#include <cstring>

#include "haptic/core/tklITKL.h"
#include "haptic/core/tklTable.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/transports/tklComSimul.h"
#include "haptic/transports/tklFamilies.h"
#include "tcp_support.h"
#include "tkl.h"

namespace tcptest {
namespace {

using Specs = std::vector<DevServer::DeviceSpec>;

// Servers on the two well-known ports; the test is skipped when another
// process holds them.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { tklComTCP::ResetCountCache(); }
  void TearDown() override {
    for (auto &s : servers_) s->Stop();
    tklComTCP::ResetCountCache();
  }
  DevServer *Serve(uint16_t port, Specs devices) {
    servers_.push_back(std::make_unique<DevServer>(port, std::move(devices)));
    if (!servers_.back()->Start()) return nullptr;
    return servers_.back().get();
  }
  int Count(std::vector<std::string> &a, std::vector<int> &p) {
    return tklComTCP::GetCount("TKL_TCP_GETCOUNT", a, p, true);
  }
  std::vector<std::unique_ptr<DevServer>> servers_;
};

#define SERVE_OR_SKIP(var, port, devices)                           \
  DevServer *var = Serve(port, devices);                            \
  if (!var) GTEST_SKIP() << "port " << (port) << " is held by another process"

TEST_F(Loopback, NoServerCountsNothingAtOnce) {
  // Make sure nothing of ours listens, then count.
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  SERVE_OR_SKIP(b, 28597, (Specs{{33, 2}}));
  a->Stop();
  b->Stop();
  std::vector<std::string> addresses{"x"};
  std::vector<int> ports{1};
  const double start = Now();
  EXPECT_EQ(Count(addresses, ports), 0);
  EXPECT_LT(Now() - start, 0.1);
  EXPECT_TRUE(addresses.empty());
  EXPECT_TRUE(ports.empty());
}

TEST_F(Loopback, CountsAddUpWithOneEntryPerServer) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  SERVE_OR_SKIP(b, 28597, (Specs{{33, 2}, {34, 3}}));
  std::vector<std::string> addresses;
  std::vector<int> ports, counts;
  EXPECT_EQ(tklComTCP::GetCount("TKL_TCP_GETCOUNT", addresses, ports, true, &counts), 3);
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(ports, (std::vector<int>{28596, 28597}));
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
  EXPECT_EQ(a->Texts().at(0), std::string("TKL_TCP_GETCOUNT 127.0.0.1 0"));

  // A device in use is counted but not available.
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", 28597), 0);
  EXPECT_EQ(tklComTCP::GetCount("TKL_TCP_GETAVAILABLE", addresses, ports, true), 2);
  EXPECT_EQ(b->Texts().back(), std::string("TKL_TCP_GETAVAILABLE 127.0.0.1 0"));
}

TEST_F(Loopback, AnswersAreReadAsClampedDecimals) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  const struct {
    const char *answer;
    int count;
  } table[] = {{"abc", 0}, {"5", 5}, {" 12xyz", 12}, {"-5", 0}, {"99999", 127}, {"99999999999999999999", 127}};
  for (const auto &k : table) {
    SCOPED_TRACE(k.answer);
    a->SetCountAnswer(k.answer);
    std::vector<std::string> addresses;
    std::vector<int> ports;
    EXPECT_EQ(Count(addresses, ports), k.count);
    EXPECT_EQ(ports, (std::vector<int>{28596})) << "an answering server keeps its entry";
  }
}

TEST_F(Loopback, SilentServerCannotHangTheCount) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  SERVE_OR_SKIP(b, 28597, (Specs{{33, 2}}));
  a->SetCountSilent(true);
  std::vector<std::string> addresses;
  std::vector<int> ports;
  const double start = Now();
  EXPECT_EQ(Count(addresses, ports), 1);
  const double took = Now() - start;
  EXPECT_GE(took, tklComTCP::ReplyTimeout - 0.05);
  EXPECT_LT(took, tklComTCP::ReplyTimeout + 0.5);
  EXPECT_EQ(ports, (std::vector<int>{28597}));
}

TEST_F(Loopback, CountsAreCachedForATenthOfASecond) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  std::vector<std::string> addresses;
  std::vector<int> ports;
  // The cache's age counts from the start of the refresh: on a loaded
  // machine the pair of counts may straddle 0.1 s, so try a few pairs and
  // judge one that stayed within it.
  bool judged = false;
  for (int attempt = 0; attempt < 20 && !judged; ++attempt) {
    tklComTCP::ResetCountCache();
    const double start = Now();
    EXPECT_EQ(tklComTCP::GetDeviceCount(addresses, ports, true), 1);
    const int probes = a->Connections();
    EXPECT_EQ(tklComTCP::GetDeviceCount(addresses, ports, true), 1);
    const int after = a->Connections();
    if (Now() - start >= tklComTCP::CountCachePeriod) continue;
    judged = true;
    EXPECT_EQ(after, probes) << "a second count within 0.1 s asks nobody";
    EXPECT_EQ(ports, (std::vector<int>{28596}));
  }
  EXPECT_TRUE(judged) << "no pair of counts within 0.1 s";
  const int probes = a->Connections();
  qxoSleepMs(120);
  EXPECT_EQ(tklComTCP::GetDeviceCount(addresses, ports, true), 1);
  EXPECT_EQ(a->Connections(), probes + 1);
}

TEST_F(Loopback, IndexMapsThroughEachServersShare) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 10}}));
  SERVE_OR_SKIP(b, 28597, (Specs{{34, 20}, {35, 21}}));
  // Index 2 lies in the second server's block: sent to the first server,
  // whose only device is taken, it would be refused.
  tklComTCP first(nullptr), second(nullptr), third(nullptr), none(nullptr);
  ASSERT_EQ(first.OpenLoopbackIndex(0), 0);
  EXPECT_EQ(first.GetSysType(), 33);
  ASSERT_EQ(second.OpenLoopbackIndex(1), 0);
  EXPECT_EQ(second.GetSysType(), 34);
  ASSERT_EQ(third.OpenLoopbackIndex(2), 0);
  EXPECT_EQ(third.GetSysType(), 35);
  for (int index : {3, 200, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(none.OpenLoopbackIndex(index), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  }
  int opensOfA = 0;
  for (const auto &t : a->Texts()) opensOfA += t.rfind("TKL_TCP_OPEN", 0) == 0;
  EXPECT_EQ(opensOfA, 1);
}

// ------------------------------------------------- through the device layer

void CloseAll() {
  for (int i = 0; i < tkl.size(); ++i)
    if (tkl.at(static_cast<unsigned>(i))) tklClose(static_cast<signed char>(i));
}

class NetworkDevice : public Loopback {
 protected:
  void TearDown() override {
    CloseAll();
    TKL::EnableSimulator(false);
    Loopback::TearDown();
  }
};

TEST_F(NetworkDevice, OnlyWithTheSimulatorSwitch) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  TKL::EnableSimulator(false);
  const int usb = tklComDeviceCount(false);
  EXPECT_EQ(a->Connections(), 0) << "nobody asked without the switch";
  TKL::EnableSimulator(true);
  EXPECT_EQ(tklGetDeviceCount(), usb + 1);
}

TEST_F(NetworkDevice, OpenedMovedAndDriven) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 42}}));
  if (tklComDeviceCount(false) > 0) GTEST_SKIP() << "real devices are attached";
  tklEnableSimulator(true);
  const int id = tklOpen();
  ASSERT_GE(id, 0) << tklErrorGetLast();
  TKL *device = tkl.at(static_cast<unsigned>(id));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetSystemType(), 33);
  EXPECT_EQ(device->GetSerialNumber(), 42) << "the configuration comes from the server's memory";
  EXPECT_TRUE(device->IsSimulated());
  auto *com = static_cast<tklComTCP *>(device->GetHandle(4));
  ASSERT_NE(dynamic_cast<tklComTCP *>(static_cast<tklCom *>(device->GetHandle(4))), nullptr);

  // Mark the encoders initialised (as an initialisation would), then move
  // the device with the simulation call: its encoders come back over the
  // connection and give the same position.
  int32_t start[8] = {};
  ASSERT_GE(com->GetEnc(start, 0xFF, nullptr, false), 0);
  ASSERT_EQ(device->Preset(start, 0x07), 0) << tklErrorGetLast();
  double pos[8] = {0.01, -0.02, 0.03, 0, 0, 0, 0, 0};
  ASSERT_GE(device->SimulateSetPos(pos, -1.0), 0) << tklErrorGetLast();
  int32_t enc[8] = {};
  qxoSleepMs(3);  // past the time guard, which serves reads from the cache
  ASSERT_GE(com->GetEnc(enc, 0x07, nullptr, false), 0);
  int32_t served[8] = {};
  a->WithDevice(0, [&](TKL &, tklComSimul &sim) { sim.GetEnc(served, 0x07, nullptr, false); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(enc[i], served[i]) << i;
  auto *base = static_cast<tklTranslator *>(device->GetHandle(1));
  ASSERT_NE(base, nullptr);
  double q[3], p[3];
  ASSERT_EQ(base->EncToJoint(enc, q), 0);
  ASSERT_EQ(base->JointToPos(q, p), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], pos[i], 1e-4) << i;

  // Motor commands reach the served device, which renders them as forces.
  ASSERT_EQ(com->EnableFrc(1), 0);
  const uint16_t commands[8] = {0x8000 + 3000, 0x8000 - 2000, 0x8000 + 1000};
  ASSERT_GE(com->SetMot(commands, 0x07), 0);
  uint16_t got[8] = {};
  double force[8] = {};
  a->WithDevice(0, [&](TKL &served, tklComSimul &sim) {
    sim.GetMot(got, 0x07);
    served.SimulateGetFrc(force);
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], commands[i]) << i;
  EXPECT_GT(std::sqrt(force[0] * force[0] + force[1] * force[1] + force[2] * force[2]), 0.1);

  EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
  for (int i = 0; i < 1000 && a->InUse(0); ++i) qxoSleepMs(5);
  EXPECT_FALSE(a->InUse(0));
}

TEST_F(NetworkDevice, SimulationCallNeedsTheSwitch) {
  SERVE_OR_SKIP(a, 28596, (Specs{{33, 1}}));
  if (tklComDeviceCount(false) > 0) GTEST_SKIP() << "real devices are attached";
  tklEnableSimulator(true);
  const int id = tklOpen();
  ASSERT_GE(id, 0);
  TKL *device = tkl.at(static_cast<unsigned>(id));
  int32_t enc[8] = {};
  TKL::EnableSimulator(false);
  EXPECT_EQ(device->SimulateSetEnc(enc, 0x01, -1.0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  // The button calls have no network form.
  EXPECT_EQ(device->SimulateSetButton(0, true), -1);
}

}  // namespace
}  // namespace tcptest
