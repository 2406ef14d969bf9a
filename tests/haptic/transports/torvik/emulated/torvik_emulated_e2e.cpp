// The consumer device end to end: the transport talks through the real
// libusb to its serial bridge, emulated in this process with umockdev; the
// bridge answers every bulk read with its two status bytes and the
// device's frames. Skipped when not run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "UsbEmulator.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklTable.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklComUSBTorvik.h"
#include "support/TorvikFake.h"
#include "tkl.h"
#include "tklc.h"

namespace {

// The bridge in front of the device model: one packet per bulk write.
class TorvikBridge : public UsbFakeController {
 public:
  explicit TorvikBridge(std::shared_ptr<TorvikDevice> model) : model_(std::move(model)) {}

 protected:
  Bytes Reply(const Bytes &request) override {
    Bytes packet{0x01, 0x60};
    const Bytes answer = model_->Write(request);
    packet.insert(packet.end(), answer.begin(), answer.end());
    return packet;
  }

 private:
  std::shared_ptr<TorvikDevice> model_;
};

class EmulatedTorvik : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = UsbTestbed();
    if (!testbed_) GTEST_SKIP() << "run under umockdev-wrapper to emulate USB devices";
    tklComUSBTorvik::ResetCountCache();
    tklComUSBTorvik::SetFirmwareImage(nullptr, 0);
    model_ = std::make_shared<TorvikDevice>();
    device_ = std::make_unique<EmulatedUsbDevice>(testbed_, 0x0403, 0xCB48,
                                                  std::make_shared<TorvikBridge>(model_), 0x81);
  }
  void TearDown() override {
    device_.reset();
    tklComUSBTorvik::ResetCountCache();
    EXPECT_EQ(tklUSBContextUsers(), 0);
  }
  TorvikDevice::HostFrame LastFrame() {
    std::lock_guard<std::mutex> g(model_->lock);
    return model_->frames.back();
  }

  UMockdevTestbed *testbed_ = nullptr;
  std::shared_ptr<TorvikDevice> model_;
  std::unique_ptr<EmulatedUsbDevice> device_;
};

TEST_F(EmulatedTorvik, OpensHomesReadsRendersAndStops) {
  {
    std::lock_guard<std::mutex> g(model_->lock);
    model_->homeAfter = 12;  // homes a few frames after each reset
    model_->enc[0] = 120;
    model_->enc[1] = -45;
    model_->enc[2] = 300;
    model_->buttons = 4;  // button 0 pressed
  }
  EXPECT_EQ(tklComUSBTorvik::GetDeviceCount(), 1);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode ? "asynchronous transfers" : "synchronous transfers");
    tklComUSBTorvik com(nullptr);
    ASSERT_EQ(com.Open(0), 0);
    EXPECT_EQ(device_->Claims(), 1);
    ASSERT_EQ(com.SetMode(mode), 0);
    EXPECT_EQ(com.GetSysType(), 60);

    // Homing: after a reset the device reports no position and takes no
    // force until it has found its home.
    ASSERT_EQ(com.Reset(), 0);
    const uint16_t force[3] = {0x8000 + 500, 0x8000 - 200, 0x8000 + 7};
    ASSERT_EQ(com.SetMot(force, 0x07), 0);
    EXPECT_EQ(LastFrame().mot[0], 0);
    uint32_t status = 0;
    for (int i = 0; i < 100 && !(status & 0x4); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_GE(com.GetStatus(&status, false), 0);
    }
    ASSERT_EQ(status, 5u);  // homed, forces on

    int32_t e[8] = {};
    double t = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(com.GetEnc(e, 0x07, &t, false), 0);
    EXPECT_EQ(e[0], 120);
    EXPECT_EQ(e[1], -45);
    EXPECT_EQ(e[2], 300);
    EXPECT_GT(t, 0.0);
    uint32_t buttons = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(com.GetButtons(&buttons, false), 0);
    EXPECT_EQ(buttons, 1u);

    // A force frame reaches the device as command - 0x8000 per channel.
    ASSERT_EQ(com.SetMot(force, 0x07), 0);
    TorvikDevice::HostFrame f = LastFrame();
    EXPECT_EQ(f.mot[0], 500);
    EXPECT_EQ(f.mot[1], -200);
    EXPECT_EQ(f.mot[2], 7);
    EXPECT_GT(com.GetFreq(), 0.0);

    ASSERT_EQ(com.Stop(), 0);
    f = LastFrame();
    EXPECT_EQ(f.mot[0], 0);
    EXPECT_EQ(f.mot[1], 0);
    EXPECT_EQ(f.mot[2], 0);
    ASSERT_EQ(com.SetMot(force, 0x07), 0);  // forces stay off
    EXPECT_EQ(LastFrame().mot[0], 0);
    ASSERT_EQ(com.Close(), 0);
    EXPECT_EQ(device_->Claims(), 0);
    EXPECT_EQ(LastFrame().flags, 0);  // neutral, LEDs off
  }
}

TEST_F(EmulatedTorvik, OpensThroughTheCInterface) {
  {
    std::lock_guard<std::mutex> g(model_->lock);
    model_->homeAfter = 12;
    model_->enc[0] = -80;
    model_->enc[1] = 640;
    model_->enc[2] = 5;
    model_->buttons = 8;  // button 1 pressed
  }
  const int id = tklOpen();
  ASSERT_GE(id, 0) << tklErrorGetLastStr();
  TKL *device = _tkl(static_cast<unsigned>(id));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetSystemType(), 60);
  EXPECT_EQ(device->GetSystemType(true), 60);
  auto *com = static_cast<tklComUSBTorvik *>(device->GetHandle(4));
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(device_->Claims(), 1);

  // The open stopped the device: commands stay neutral until forces are
  // switched on.
  const uint16_t force[3] = {0x8000 + 900, 0x8000 - 35, 0x8000 + 1};
  ASSERT_EQ(com->SetMot(force, 0x07), 0);
  EXPECT_EQ(LastFrame().mot[0], 0);

  // It homes again after a reset; the device object sees it initialised.
  ASSERT_EQ(com->Reset(), 0);
  bool homed = device->IsInitialized();
  EXPECT_FALSE(homed);
  for (int i = 0; i < 100 && !homed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    homed = device->IsInitialized();
  }
  ASSERT_TRUE(homed);

  // The haptic loop's C functions: the position is the one a device of
  // this type computes from the frame's encoders, buttons come from the
  // frame's low nibble, and a force reaches the device as the motor
  // commands the device object computed for it.
  const signed char ID = static_cast<signed char>(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // past the time guard
  double p[3] = {NAN, NAN, NAN};
  ASSERT_GE(tklGetPosition(&p[0], &p[1], &p[2], ID), 0) << tklErrorGetLastStr();
  TKL reference;
  ASSERT_EQ(reference.Simulate(60), 0);
  int32_t counts[8] = {-80, 640, 5, 0, 0, 0, 0, 0};
  double want[8] = {};
  ASSERT_GE(reference.EncToOpPos(counts, want), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], want[i], 1e-12) << "axis " << i;
  EXPECT_GT(device->GetDeviceTime(), 0.0);

  std::this_thread::sleep_for(std::chrono::milliseconds(12));  // button period
  EXPECT_EQ(tklGetButton(0, ID), 0);
  EXPECT_EQ(tklGetButton(1, ID), 1);
  {
    std::lock_guard<std::mutex> g(model_->lock);
    model_->buttons = 4;  // button 0 pressed, button 1 released
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  EXPECT_EQ(tklGetButton(0, ID), 1);
  EXPECT_EQ(tklGetButton(1, ID), 0);

  ASSERT_EQ(device->SetGravity(false, 0.0), 0);  // no ramp: zero force is zero current
  ASSERT_EQ(tklEnableForce(1, ID), 0);
  ASSERT_GE(tklSetForce(0.0, 0.0, 0.0, ID), 0) << tklErrorGetLastStr();
  TorvikDevice::HostFrame f = LastFrame();
  EXPECT_EQ(f.mot[0], 0);
  EXPECT_EQ(f.mot[1], 0);
  EXPECT_EQ(f.mot[2], 0);
  ASSERT_GE(tklSetForce(2.0, -1.0, 1.5, ID), 0) << tklErrorGetLastStr();
  uint16_t sent[8] = {};
  ASSERT_EQ(device->GetMot(sent, 0x07), 0);
  f = LastFrame();
  bool pushing = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.mot[i], sent[i] - 0x8000) << "motor " << i;
    pushing = pushing || f.mot[i] != 0;
  }
  EXPECT_TRUE(pushing);

  EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
  f = LastFrame();
  EXPECT_EQ(f.mot[0], 0);
  EXPECT_EQ(f.mot[1], 0);
  EXPECT_EQ(f.mot[2], 0);
  EXPECT_EQ(device_->Claims(), 0);
}

TEST_F(EmulatedTorvik, ASilentDeviceWithoutImageIsNotFlashed) {
  {
    std::lock_guard<std::mutex> g(model_->lock);
    model_->running = false;  // the bridge sends bare status packets only
  }
  tklComUSBTorvik com(nullptr);
  EXPECT_EQ(com.Open(0), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_DEVICE_NOT_READY);
  for (const Bytes &w : device_->Requests()) EXPECT_EQ(w.size(), 16u);
  std::lock_guard<std::mutex> g(model_->lock);
  EXPECT_TRUE(model_->image.empty());
}

}  // namespace
