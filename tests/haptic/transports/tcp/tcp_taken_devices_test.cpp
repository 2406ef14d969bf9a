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
  // tkrOpen and tkrOpenID attach to a device the table already holds: a
  // success, not a refusal, when the devices were taken through the table.
  bool attachesToTable;
};

class TakenDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    tklComTCP::ResetCountCache();
    server_ = std::make_unique<DevServer>(28596, kServed);
    if (!server_->Start()) {
      server_.reset();
      GTEST_SKIP() << "port 28596 is held by another process";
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
    tklComTCP::ResetCountCache();
  }

  void TakeEveryDevice(Holder holder) {
    for (int i = 0; i < kCount; ++i) {
      if (holder == Holder::Table) {
        ASSERT_GE(tklOpen(), 0) << tklErrorGetLast();
      } else {
        app_.push_back(std::make_unique<TKL>());
        ASSERT_EQ(app_.back()->Open(), 0) << tklErrorGetLast();
      }
    }
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(server_->InUse(i)) << i;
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
        {"tklOpen", [] { return tklOpen(); }, false},
        {"tklOpenID(0)", [] { return tklOpenID(0); }, false},
        {"tklOpenID(last)", [] { return tklOpenID(kCount - 1); }, false},
        {"tklOpenID(past the last)", [] { return tklOpenID(kCount); }, false},
        {"tklOpenType(33)", [] { return tklOpenType(33); }, false},
        {"tklOpenType(34)", [] { return tklOpenType(34); }, false},
        {"tklOpenSerial(11)", [] { return tklOpenSerial(11); }, false},
        {"tklOpenSerial(12)", [] { return tklOpenSerial(12); }, false},
        {"TKL::Open()", [&d] { return d.Open(); }, false},
        {"TKL::Open(0, -1)", [&d] { return d.Open(0, -1); }, false},
        {"TKL::Open(last, 33)", [&d] { return d.Open(kCount - 1, 33); }, false},
        {"TKL::OpenType(34)", [&d] { return d.OpenType(34); }, false},
        {"TKL::OpenSerial(12)", [&d] { return d.OpenSerial(12); }, false},
        {"TKR::Open()", [&r] { return r.Open(); }, false},
        {"TKR::Open(0)", [&r] { return r.Open(0); }, false},
        {"tkrOpen", [] { return tkrOpen(); }, true},
        {"tkrOpenID(0)", [] { return tkrOpenID(0); }, true},
        {"tkrOpenID(past the last)", [] { return tkrOpenID(kCount); }, false},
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
        tklSetError(before);
        EXPECT_EQ(c.open(), -1);
        EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << tklErrorGetLastStr();
        EXPECT_STREQ(tklErrorGetLastStr(), "no device found");
        EXPECT_EQ(tkl.size(), slots) << "a refused open uses no slot";
        EXPECT_EQ(_DeviceID.load(), current) << "nor changes the current device";
        EXPECT_FALSE(device_->IsOpen());
        for (int i = 0; i < kCount; ++i) EXPECT_TRUE(server_->InUse(i)) << "device " << i;
      }
    }
  }

  std::unique_ptr<DevServer> server_;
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

// Once a device is free again, the same opens succeed: the refusals above
// came from the taken devices, not from a broken set-up.
TEST_F(TakenDevices, AFreedDeviceOpensAgain) {
  TakeEveryDevice(Holder::Application);
  app_.pop_back();  // closes the device of type 34, serial 12
  for (int i = 0; i < 1000 && server_->InUse(1); ++i) qxoSleepMs(5);
  ASSERT_FALSE(server_->InUse(1));
  const int id = tklOpenSerial(12);
  ASSERT_GE(id, 0) << tklErrorGetLast();
  EXPECT_EQ(tkl.at(static_cast<unsigned>(id))->GetSystemType(), 34);
}

}  // namespace
}  // namespace tcptest
