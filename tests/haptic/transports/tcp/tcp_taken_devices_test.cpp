// Opening a device of a loopback device server whose every device is
// already taken: each open function of both layers, and of the device
// classes, fails with a last error that names the cause, whatever the
// thread's last error held before, and leaves the device table as it was.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "haptic/core/tklTable.h"
#include "haptic/transports/tklFamilies.h"
#include "tcp_support.h"
#include "tkl.h"
#include "tkr.h"

namespace tcptest {
namespace {

using Specs = std::vector<DevServer::DeviceSpec>;

// Two served devices: types 33 and 34, serial numbers 11 and 12.
const Specs kServed = {{33, 11}, {34, 12}};
constexpr int kCount = 2;

// How the served devices were taken.
enum class Holder {
  Table,       // opened through the C interface, into the device table
  Application  // opened by device objects of the application, outside it
};

struct OpenCase {
  const char *name;
  std::function<int()> open;
  // The open asks the server for a device (every one but those of an
  // index past the last device, which no family holds).
  bool asksServer;
  // tkrOpen and tkrOpenID attach to a device the table already holds: a
  // success, not a refusal, when the devices were taken through the table.
  bool attachesToTable;
};

class TakenDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    tklComTCP::ResetCountCache();
    // Both loopback ports are ours, the second serving nothing: a server
    // of another process could otherwise add its devices to the count.
    server_ = std::make_unique<DevServer>(28596, kServed);
    empty_ = std::make_unique<DevServer>(28597, Specs{});
    if (!server_->Start() || !empty_->Start()) {
      server_.reset();
      empty_.reset();
      GTEST_SKIP() << "a loopback device port is held by another process";
    }
    if (tklComDeviceCount(false) > 0) GTEST_SKIP() << "real devices are attached";
    tklEnableSimulator(true);
  }
  void TearDown() override {
    app_.clear();
    robot_.reset();
    device_.reset();
    for (int i = 0; i < tkl.size(); ++i)
      if (tkl.at(static_cast<unsigned>(i))) tklClose(static_cast<signed char>(i));
    TKL::EnableSimulator(false);
    if (server_) server_->Stop();
    if (empty_) empty_->Stop();
    tklComTCP::ResetCountCache();
  }

  int OpenRequests() {
    int n = 0;
    for (const std::string &t : server_->Texts()) n += t.rfind("TKL_TCP_OPEN", 0) == 0;
    return n;
  }

  // Runs an open with the last error set to `before` just ahead of it.
  // On a loaded machine a count probe can miss its 1 ms connection
  // time-out, and the server then counts as absent for that enumeration:
  // such an attempt never asks the server and proves nothing, so it is
  // made again (a bounded number of times) until the server was asked.
  int OpenAskingServer(const std::function<int()> &open, int before) {
    int result = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int asked = OpenRequests();
      tklComTCP::ResetCountCache();
      tklSetError(before);
      result = open();
      if (OpenRequests() > asked) return result;
    }
    ADD_FAILURE() << "the open never reached the server";
    return result;
  }

  int DevicesInUse() {
    int n = 0;
    for (int i = 0; i < kCount; ++i) n += server_->InUse(i);
    return n;
  }

  // Opens the served devices one by one. Under load an open that reached
  // the server can still miss the transport's reply time-out; its session
  // then ends on the server's side a moment later, and the open is made
  // again once it has.
  void TakeEveryDevice(Holder holder) {
    for (int held = 0; held < kCount; ++held) {
      TKL *d = nullptr;
      if (holder == Holder::Application) {
        app_.push_back(std::make_unique<TKL>());
        d = app_.back().get();
      }
      int result = -1;
      for (int attempt = 0; attempt < 20 && result < 0; ++attempt) {
        for (int i = 0; i < 2000 && DevicesInUse() != held; ++i) qxoSleepMs(5);
        result = OpenAskingServer([d] { return d ? d->Open() : tklOpen(); }, TKL_NO_ERROR);
      }
      ASSERT_GE(result, 0) << tklErrorGetLastStr();
    }
    ASSERT_EQ(DevicesInUse(), kCount);
  }

  // Every open function, each past the last free device. The device
  // objects are made here, not inside the cases: a constructor clears the
  // last error, which would hide a stale one.
  std::vector<OpenCase> Cases() {
    device_ = std::make_unique<TKL>();
    robot_ = std::make_unique<TKR>();
    TKL &d = *device_;
    TKR &r = *robot_;
    return {
        {"tklOpen", [] { return tklOpen(); }, true, false},
        {"tklOpenID(0)", [] { return tklOpenID(0); }, true, false},
        {"tklOpenID(last)", [] { return tklOpenID(kCount - 1); }, true, false},
        {"tklOpenID(past the last)", [] { return tklOpenID(kCount); }, false, false},
        {"tklOpenType(33)", [] { return tklOpenType(33); }, true, false},
        {"tklOpenType(34)", [] { return tklOpenType(34); }, true, false},
        {"tklOpenSerial(11)", [] { return tklOpenSerial(11); }, true, false},
        {"tklOpenSerial(12)", [] { return tklOpenSerial(12); }, true, false},
        {"TKL::Open()", [&d] { return d.Open(); }, true, false},
        {"TKL::Open(0, -1)", [&d] { return d.Open(0, -1); }, true, false},
        {"TKL::Open(last, 33)", [&d] { return d.Open(kCount - 1, 33); }, true, false},
        {"TKL::OpenType(34)", [&d] { return d.OpenType(34); }, true, false},
        {"TKL::OpenSerial(12)", [&d] { return d.OpenSerial(12); }, true, false},
        {"TKR::Open()", [&r] { return r.Open(); }, true, false},
        {"TKR::Open(0)", [&r] { return r.Open(0); }, true, false},
        {"tkrOpen", [] { return tkrOpen(); }, true, true},
        {"tkrOpenID(0)", [] { return tkrOpenID(0); }, true, true},
        {"tkrOpenID(past the last)", [] { return tkrOpenID(kCount); }, false, false},
    };
  }

  void ExpectEveryOpenRefused(Holder holder) {
    const int slots = tkl.size();
    const int current = _DeviceID.load();
    for (const OpenCase &c : Cases()) {
      if (holder == Holder::Table && c.attachesToTable) continue;
      // The code an earlier call left must not count: none, and one that
      // names another cause.
      for (int before : {TKL_NO_ERROR, TKL_INVALID}) {
        SCOPED_TRACE(std::string(c.name) + ", last error before " + std::to_string(before));
        int result;
        if (c.asksServer) {
          result = OpenAskingServer(c.open, before);
        } else {
          tklSetError(before);
          result = c.open();
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << tklErrorGetLastStr();
        EXPECT_STREQ(tklErrorGetLastStr(), "no device found");
        EXPECT_EQ(tkl.size(), slots) << "a refused open uses no slot";
        EXPECT_EQ(_DeviceID.load(), current) << "nor changes the current device";
        EXPECT_FALSE(device_->IsOpen());
        for (int i = 0; i < kCount; ++i) EXPECT_TRUE(server_->InUse(i)) << "device " << i;
      }
    }
  }

  std::unique_ptr<DevServer> server_, empty_;
  std::vector<std::unique_ptr<TKL>> app_;
  std::unique_ptr<TKL> device_;
  std::unique_ptr<TKR> robot_;
};

TEST_F(TakenDevices, EveryOpenThroughTheTableIsRefusedWithNoDeviceFound) {
  TakeEveryDevice(Holder::Table);
  ExpectEveryOpenRefused(Holder::Table);
}

TEST_F(TakenDevices, EveryOpenOfDevicesHeldElsewhereIsRefusedWithNoDeviceFound) {
  TakeEveryDevice(Holder::Application);
  ExpectEveryOpenRefused(Holder::Application);
}

}  // namespace
}  // namespace tcptest
