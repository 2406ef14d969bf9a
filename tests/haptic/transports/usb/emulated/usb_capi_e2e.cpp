// Whole devices through the C interface over the real libusb: a first- and
// a second-generation controller, emulated in this process (umockdev), hold
// a configuration in their controller memory; tklOpen() finds them, reads
// that configuration, and the haptic loop's C functions run against them.
// Skipped when the executable does not run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "UsbEmulator.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklTable.h"
#include "haptic/transports/tklComSimul.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"
#include "haptic/transports/tklComUSBTorvik.h"
#include "tkl.h"
#include "tklc.h"

namespace {

constexpr int kVendor = 0x1451;
constexpr int kEncoderIncrements = 125;  // base parameter: counts per motor turn
constexpr int kSerial = 104;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ResetCounts() {
  tklComUSB::ResetCountCache();
  tklComUSB2G::ResetCountCache();
  tklComUSBTorvik::ResetCountCache();
}

// A device of `type` built by the library itself on a simulated controller,
// with a serial number and an encoder resolution of its own, and its
// configuration saved in memory layout `model`: the image a real controller
// of that type would hold, and a reference for what the device computes.
struct Reference {
  TKL device;
  std::vector<uint8_t> image;

  Reference(int type, int model) {
    if (device.Simulate(type) < 0) return;
    // The type's defaults in the chosen layout (its motor zero included).
    if (device.SetMemoryModel(model) < 0 || device.SetDefaultConfig(type) < 0) return;
    device.SetParam(kSerial, 4711);
    device.SetParam(kEncoderIncrements, 1.5 * device.GetParam(kEncoderIncrements));
    if (device.WriteConfig() < 0) return;
    auto *com = static_cast<tklComSimul *>(device.GetHandle(4));
    image.assign(com->MemImage, com->MemImage + tklCom::MemorySize);
  }

  // Position of the reference at these encoder counts.
  void Position(const int32_t *enc, double p[3]) {
    int32_t counts[8];
    std::memcpy(counts, enc, sizeof counts);
    double op[8] = {};
    device.EncToOpPos(counts, op);
    for (int i = 0; i < 3; ++i) p[i] = op[i];
  }
};

class EmulatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = UsbTestbed();
    if (!testbed_) GTEST_SKIP() << "run under umockdev-wrapper to emulate USB devices";
    tklEnableSimulator(false);
    ResetCounts();
  }
  void TearDown() override {
    for (int id : opened_) tklClose(static_cast<signed char>(id));
    device_.reset();
    tklDisableExpertMode();
    ResetCounts();
    EXPECT_EQ(tklUSBContextUsers(), 0);
  }
  EmulatedUsbDevice &Add(int product, std::shared_ptr<UsbFakeController> controller) {
    device_ = std::make_unique<EmulatedUsbDevice>(testbed_, kVendor, product, controller);
    return *device_;
  }
  int Open() {
    const int id = tklOpen();
    if (id >= 0) opened_.push_back(id);
    return id;
  }
  void Close(int id) {
    EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
    opened_.erase(std::remove(opened_.begin(), opened_.end(), id), opened_.end());
  }

  UMockdevTestbed *testbed_ = nullptr;
  std::unique_ptr<EmulatedUsbDevice> device_;
  std::vector<int> opened_;
};

// Encoder counts of a pose away from the reset pose, in the range both
// generations carry.
void PoseCounts(Reference &ref, int channels, int32_t *enc) {
  for (int i = 0; i < 8; ++i) enc[i] = 0;
  for (int i = 0; i < channels; ++i)
    enc[i] = static_cast<int32_t>(ref.device.GetParam(34 + i)) + 300 * (i + 1);
}

struct Generation {
  const char *name;
  int product;
  int type;
  int model;
  int channels;
  std::function<std::shared_ptr<UsbFakeController>(const std::vector<uint8_t> &, const int32_t *)> make;
  // Current encoder values, buttons and motor commands of the controller.
  std::function<void(UsbFakeController &, const int32_t *)> setEnc;
  std::function<void(UsbFakeController &, uint32_t)> setButtons;
  // The controller reports its forces switched on (status bit 0).
  std::function<void(UsbFakeController &)> forcesOn;
  std::function<uint16_t(UsbFakeController &, int)> mot;
};

void PrintTo(const Generation &g, std::ostream *os) { *os << g.name; }

Generation First() {
  Generation g;
  g.name = "first generation";
  g.product = 0x302;
  g.type = 33;
  g.model = 2;
  g.channels = 3;
  g.make = [](const std::vector<uint8_t> &image, const int32_t *enc) {
    auto c = std::make_shared<FakeController1G>(33);
    std::memcpy(c->memory, image.data(), sizeof c->memory);
    for (int i = 0; i < 8; ++i) c->enc[i] = enc[i];
    return c;
  };
  g.setEnc = [](UsbFakeController &c, const int32_t *enc) {
    auto &f = static_cast<FakeController1G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    for (int i = 0; i < 8; ++i) f.enc[i] = enc[i];
  };
  g.setButtons = [](UsbFakeController &c, uint32_t b) {
    auto &f = static_cast<FakeController1G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    f.buttons = static_cast<uint8_t>(b);
  };
  g.forcesOn = [](UsbFakeController &c) {
    auto &f = static_cast<FakeController1G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    f.status |= 0x1;
  };
  g.mot = [](UsbFakeController &c, int i) {
    auto &f = static_cast<FakeController1G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    return f.mot[i];
  };
  return g;
}

Generation Second() {
  Generation g;
  g.name = "second generation";
  g.product = 0x405;
  g.type = 104;
  g.model = 3;
  g.channels = 7;
  g.make = [](const std::vector<uint8_t> &image, const int32_t *enc) {
    auto c = std::make_shared<FakeController2G>(104, 7, 7);
    std::memcpy(c->memory, image.data(), sizeof c->memory);
    for (int i = 0; i < 8; ++i) c->enc[i] = static_cast<uint32_t>(enc[i]) & 0xFFFFFFu;
    return c;
  };
  g.setEnc = [](UsbFakeController &c, const int32_t *enc) {
    auto &f = static_cast<FakeController2G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    for (int i = 0; i < 8; ++i) f.enc[i] = static_cast<uint32_t>(enc[i]) & 0xFFFFFFu;
  };
  g.setButtons = [](UsbFakeController &c, uint32_t b) {
    auto &f = static_cast<FakeController2G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    f.buttons = b;
  };
  g.forcesOn = [](UsbFakeController &c) {
    auto &f = static_cast<FakeController2G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    f.status |= 0x1;
  };
  g.mot = [](UsbFakeController &c, int i) {
    auto &f = static_cast<FakeController2G &>(c);
    std::lock_guard<std::mutex> l(f.lock);
    return f.mot[i];
  };
  return g;
}

class EmulatedGeneration : public EmulatedDevice, public ::testing::WithParamInterface<Generation> {};

TEST_P(EmulatedGeneration, OpensFromItsMemoryAndRunsTheHapticCalls) {
  const Generation g = GetParam();
  Reference ref(g.type, g.model);
  ASSERT_EQ(ref.image.size(), static_cast<size_t>(tklCom::MemorySize)) << tklErrorGetLastStr();
  int32_t rest[8];
  PoseCounts(ref, g.channels, rest);
  auto controller = g.make(ref.image, rest);
  EmulatedUsbDevice &usb = Add(g.product, controller);

  ASSERT_EQ(tklGetDeviceCount(), 1);
  const int id = Open();
  ASSERT_GE(id, 0) << tklErrorGetLastStr();
  const signed char ID = static_cast<signed char>(id);
  EXPECT_EQ(usb.Claims(), 1);
  EXPECT_EQ(tklGetSystemType(ID), g.type);
  TKL *device = _tkl(static_cast<unsigned>(id));
  ASSERT_NE(device, nullptr);

  // The configuration came from the controller's memory, not the type's
  // defaults: the serial number and the encoder resolution of the image.
  EXPECT_FALSE(device->IsConfigDefault());
  EXPECT_EQ(device->GetMemoryModel(), g.model);
  uint16_t serial = 0;
  ASSERT_EQ(tklGetSerialNumber(&serial, ID), 0);
  EXPECT_EQ(serial, 4711);
  EXPECT_DOUBLE_EQ(device->GetParam(kEncoderIncrements), ref.device.GetParam(kEncoderIncrements));
  EXPECT_NE(device->GetParam(kEncoderIncrements), device->GetDefaultParam(kEncoderIncrements));
  ASSERT_EQ(device->SetGravity(false, 0.0), 0);  // no ramp: zero force is zero current
  ASSERT_EQ(tklEnableForce(1, ID), 0);
  g.forcesOn(*controller);
  ASSERT_EQ(tklEnableExpertMode(), 0);
  EXPECT_EQ(tklGetComMode(ID), 1);  // asynchronous transfers by default

  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode ? "asynchronous transfers" : "synchronous transfers");
    ASSERT_EQ(tklSetComMode(mode, ID), 0);
    EXPECT_EQ(tklGetComMode(ID), mode);

    // Position: what the reference device computes at the same counts (to
    // a micrometre: the 8-bit layout keeps some values in single precision).
    int32_t enc[8];
    PoseCounts(ref, g.channels, enc);
    for (int i = 0; i < g.channels; ++i) enc[i] += 150 * mode * (i % 2 ? -1 : 1);
    g.setEnc(*controller, enc);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // past the time guard
    double p[3] = {NAN, NAN, NAN}, want[3];
    ASSERT_GE(tklGetPosition(&p[0], &p[1], &p[2], ID), 0) << tklErrorGetLastStr();
    ref.Position(enc, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], want[i], 1e-6) << "axis " << i;
    EXPECT_GT(std::abs(p[0]) + std::abs(p[1]) + std::abs(p[2]), 0.0);

    // Buttons as the controller reports them, once the time guard's
    // button period (10 ms) allows a fresh read.
    g.setButtons(*controller, 0x1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    EXPECT_EQ(tklGetButton(0, ID), 1);
    EXPECT_EQ(tklGetButton(1, ID), 0);
    g.setButtons(*controller, 0x2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    EXPECT_EQ(tklGetButton(0, ID), 0);
    EXPECT_EQ(tklGetButton(1, ID), 1);

    // A force reaches the controller as the motor commands the device
    // computed (without force they hold only the base's spring offset).
    ASSERT_GE(tklSetForce(0.0, 0.0, 0.0, ID), 0) << tklErrorGetLastStr();
    uint16_t zero[8] = {};
    ASSERT_EQ(device->GetMot(zero, 0xFF), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.mot(*controller, i), zero[i]) << "motor " << i;
    ASSERT_GE(tklSetForce(1.0, -2.0, 1.5, ID), 0) << tklErrorGetLastStr();
    uint16_t sent[8] = {};
    ASSERT_EQ(device->GetMot(sent, 0xFF), 0);
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g.mot(*controller, i), sent[i]) << "motor " << i;
      moved = moved || sent[i] != zero[i];
    }
    EXPECT_TRUE(moved);
  }

  Close(id);
  EXPECT_EQ(usb.Claims(), 0);  // closing released the interface
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, EmulatedGeneration, ::testing::Values(First(), Second()),
                         [](const ::testing::TestParamInfo<Generation> &info) {
                           return std::string(info.param.model == 2 ? "First" : "Second");
                         });

// The cable is pulled while a program runs its force loop through the C
// functions: every later call fails within about one transfer time-out,
// nothing hangs, and closing the device still returns.
TEST_F(EmulatedDevice, UnplugInTheMiddleOfAForceLoop) {
  const Generation g = Second();
  Reference ref(g.type, g.model);
  ASSERT_FALSE(ref.image.empty());
  int32_t enc[8];
  PoseCounts(ref, g.channels, enc);
  EmulatedUsbDevice &usb = Add(g.product, g.make(ref.image, enc));
  const int id = Open();
  ASSERT_GE(id, 0) << tklErrorGetLastStr();
  const signed char ID = static_cast<signed char>(id);

  std::atomic<int> ok{0}, failed{0};
  std::atomic<bool> stop{false};
  std::atomic<double> slowest{0.0};
  std::thread loop([&] {
    double p[3];
    while (!stop && failed < 20) {
      const double t = Now();
      const bool good = tklGetPosition(&p[0], &p[1], &p[2], ID) >= 0 && tklSetForce(0.5, 0.0, -0.5, ID) >= 0;
      const double dt = Now() - t;
      if (failed > 0 && dt > slowest) slowest = dt;
      if (!good) ++failed;
      else if (failed == 0) ++ok;
    }
  });
  const double deadline = Now() + 20.0;
  while (ok < 20 && Now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  usb.Unplug();
  while (failed < 20 && Now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  loop.join();
  EXPECT_GE(ok.load(), 20);
  EXPECT_GE(failed.load(), 20);
  // Each failing call (two exchanges at most) returns within about one
  // time-out per exchange.
  EXPECT_LT(slowest.load(), 2.5);
  EXPECT_EQ(tklGetButton(0, ID), -1);

  const double t = Now();
  Close(id);
  EXPECT_LT(Now() - t, 2.5);
}

}  // namespace
