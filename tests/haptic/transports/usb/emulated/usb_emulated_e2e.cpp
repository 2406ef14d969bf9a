// The USB wrapper and both USB transports end to end: the real libusb
// talks to controllers emulated in this process (umockdev). Skipped when
// the executable does not run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "UsbEmulator.h"
#include "haptic/core/tklError.h"
#include "haptic/transports/tklComUSB-libusb.h"
#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"

namespace {

constexpr int kVendor = 0x1451;

// Seconds on the steady clock, so a change of the system time cannot distort the measured
// time-outs.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sets up clean device counts for each test and checks afterwards that no libusb context user is
// left. Transports are locals of the test body, so they are destroyed before TearDown() removes
// the devices.
class EmulatedUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = UsbTestbed();
    if (!testbed_) GTEST_SKIP() << "run under umockdev-wrapper to emulate USB devices";
    // The counts are cached statically and would otherwise carry over from one test to the next.
    tklComUSB::ResetCountCache();
    tklComUSB2G::ResetCountCache();
  }
  void TearDown() override {
    devices_.clear();
    tklComUSB::ResetCountCache();
    tklComUSB2G::ResetCountCache();
    EXPECT_EQ(tklUSBContextUsers(), 0);
  }
  EmulatedUsbDevice &Add(int product, std::shared_ptr<UsbFakeController> controller) {
    devices_.push_back(std::make_unique<EmulatedUsbDevice>(testbed_, kVendor, product, controller));
    // The reference stays valid when more devices are added, since the vector holds pointers and
    // the device itself does not move.
    return *devices_.back();
  }

  UMockdevTestbed *testbed_ = nullptr;
  std::vector<std::unique_ptr<EmulatedUsbDevice>> devices_;
};

TEST_F(EmulatedUsb, CountingAndOpenableCounting) {
  Add(0x301, std::make_shared<FakeController1G>());
  EmulatedUsbDevice &busy = Add(0x302, std::make_shared<FakeController1G>());
  Add(0x407, std::make_shared<FakeController2G>());
  EXPECT_EQ(tklUSBGetDeviceCount(kVendor, 0x301), 1);
  EXPECT_EQ(tklUSBGetDeviceCount(kVendor, 0x999), 0);
  EXPECT_EQ(tklUSBContextUsers(), 0);
  // Products 0x301 and 0x302 both count as first generation, 0x407 as second.
  EXPECT_EQ(tklComUSB::GetDeviceCount(), 2);
  EXPECT_EQ(tklComUSB2G::GetDeviceCount(), 1);
  EXPECT_EQ(tklComUSB::GetAvailableCount(), 2);

  busy.ClaimElsewhere(true);  // another process holds it
  // The cached result predates the claim, so it is dropped before counting again. A busy device
  // still counts as present, just not as available.
  tklComUSB::ResetCountCache();
  EXPECT_EQ(tklComUSB::GetDeviceCount(), 2);
  EXPECT_EQ(tklComUSB::GetAvailableCount(), 1);
  EXPECT_EQ(tklUSBGetAvailableCount(kVendor, 0x302), 0);

  int vendors[1] = {kVendor}, products[1] = {0x301}, counts[1] = {42};
  EXPECT_EQ(tklUSBGetDeviceCountList(vendors, products, counts, 0), 0);
  // A list of length 0 leaves the output untouched.
  EXPECT_EQ(counts[0], 42);
  EXPECT_EQ(tklUSBOpen(kVendor, 0x301, 0x02, 0x86, 1, 0), nullptr);  // index == count
  EXPECT_EQ(tklUSBContextUsers(), 0);
}

TEST_F(EmulatedUsb, FirstGenerationController) {
  auto ctl = std::make_shared<FakeController1G>(81);
  for (int i = 0; i < 8; ++i) {
    ctl->enc[i] = 1000 + i;
    // Reset values are 16 bits, high byte first, so the low byte of channel i is at 2 * i + 1:
    // channel 5 puts 5 at offset 11.
    ctl->memory[2 * i + 1] = static_cast<uint8_t>(i);  // reset values
  }
  ctl->buttons = 0x21;
  EmulatedUsbDevice &dev = Add(0x302, ctl);
  {
    // The inner scope destroys the transport before the final check that the interface was
    // released.
    tklComUSB com(nullptr);
    ASSERT_EQ(com.Open(0), 0);
    EXPECT_EQ(dev.Claims(), 1);
    EXPECT_EQ(com.GetSysType(), 81);
    EXPECT_EQ(com.GetFwType(), 0x302);
    EXPECT_EQ(com.EncReset[5], 5);
    int32_t e[8] = {};
    double t = 0;
    ASSERT_EQ(com.GetEnc(e, 0xFF, &t, false), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(e[i], 1000 + i);
    EXPECT_GT(t, 0.0);
    uint32_t status = 0, buttons = 0;
    ASSERT_EQ(com.GetStatus(&status, false), 0);
    EXPECT_EQ(status, 0x04u);
    ASSERT_EQ(com.GetButtons(&buttons, false), 0);
    EXPECT_EQ(buttons, 0x21u);

    for (int mode : {1, 0}) {
      SCOPED_TRACE(mode);
      ASSERT_EQ(com.SetMode(mode), 0);
      // The first value differs per mode, 0x8001 then 0x8000, so the second pass cannot succeed on
      // a command left from the first.
      const uint16_t mot[8] = {static_cast<uint16_t>(0x8000 + mode), 2, 3, 4, 5, 6, 7, 8};
      ASSERT_EQ(com.SetMot(mot, 0xFF), 0);
      EXPECT_EQ(ctl->mot[0], 0x8000 + mode);
      ASSERT_EQ(com.WriteMot(mot, 0x01), 0);
      ASSERT_EQ(com.ReadEnc(e, 0xFF, nullptr), 0);
      EXPECT_EQ(e[7], 1007);
    }
    // The split write of channel 0 alone, big-endian, without trailer.
    Bytes split{0x21, 0x01, 0x80, 0x00};
    // Two header bytes and eight 16-bit channels make 18 bytes. The last pass ran with mode 0,
    // hence 0x80, 0x00 for channel 0, and the masked channels are zero. The ReadEnc() that
    // followed must not have written anything, or this would not be the last request.
    split.resize(18, 0);
    EXPECT_EQ(dev.Requests().back(), split);
  }
  EXPECT_EQ(dev.Claims(), 0);  // closing released the interface
}

TEST_F(EmulatedUsb, SecondGenerationController) {
  auto ctl = std::make_shared<FakeController2G>(104, 7, 7);
  // Values close to the top of the 24-bit range show that they come back unsigned: channel 6 reads
  // 0xFFFFF6, not a small negative number.
  for (int i = 0; i < 7; ++i) ctl->enc[i] = 0xFFFFF0u + i;
  ctl->echo6 = 0x1234;
  ctl->persistent = true;
  Add(0x40B, ctl);
  tklComUSB2G com(nullptr);
  ASSERT_EQ(com.Open(0), 0);
  EXPECT_TRUE(com.HasPersistent());
  EXPECT_EQ(com.EncCount, 7);
  int32_t e[8] = {};
  double t0 = 0, t1 = 0;
  ASSERT_EQ(com.GetEnc(e, 0x7F, &t0, false), 0);
  EXPECT_EQ(e[6], 0xFFFFF6);
  const uint16_t mot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(com.SetMot(mot, 0x7F), 0);
  ASSERT_EQ(com.GetEnc(e, 0x7F, &t1, true), 1);
  // The two times lie exactly one reply apart, 8 * 0.000125 s = 1 ms.
  EXPECT_DOUBLE_EQ(t1 - t0, 8 * 0.000125);  // controller clock, 8 ticks per reply
  uint16_t back[8] = {};
  ASSERT_EQ(com.GetMot(back, 0x7F), 0);
  EXPECT_EQ(back[0], 1);
  // Channel 6 returns the controller's echo6 value, not the 7 that was sent.
  EXPECT_EQ(back[6], 0x1234);
  EXPECT_EQ(ctl->mot[5], 6);
  uint32_t status = 0;
  ASSERT_EQ(com.GetStatus(&status, false), 0);
  // Bit 31 is masked out, so the test does not depend on it.
  EXPECT_EQ(status & 0x7FFFFFFFu, 0x04u);
}

TEST_F(EmulatedUsb, ASilentControllerTimesOut) {
  auto ctl = std::make_shared<FakeController1G>(81);
  Add(0x301, ctl);
  tklComUSB com(nullptr);
  ASSERT_EQ(com.Open(0), 0);
  // One request goes unanswered, so the next GetEnc() has to run into its time-out and the one
  // after it can succeed.
  ctl->Mute(1);
  int32_t e[8];
  const double start = Now();
  EXPECT_EQ(com.GetEnc(e, 0xFF, nullptr, false), -1);
  EXPECT_EQ(*tklErrnoLocation(), TKL_TIMEOUT);
  EXPECT_TRUE(com.ComError);
  const double took = Now() - start;
  // The lower bound shows that the call really waited, the upper one that it did not hang.
  EXPECT_GT(took, 0.3);
  EXPECT_LT(took, 3.0);
  ASSERT_EQ(com.GetEnc(e, 0xFF, nullptr, false), 0);  // and it recovers
  EXPECT_FALSE(com.ComError);
}

TEST_F(EmulatedUsb, WrapperTransfersAndControlRequests) {
  auto ctl = std::make_shared<FakeController1G>(81);
  EmulatedUsbDevice &dev = Add(0x301, ctl);
  void *h = tklUSBOpen(kVendor, 0x301, 0x02, 0x86, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(tklUSBContextUsers(), 1);
  EXPECT_EQ(tklUSBGetProductID(h), 0x301);
  EXPECT_EQ(tklUSBWaitOnWrite(h), -1);  // nothing pending: at once
  EXPECT_EQ(tklUSBWaitOnRead(h), -1);

  // A reply of zero bytes ends the wait with 0, not "still pending".
  ctl->Script({});
  uint8_t out[2] = {0x32, 0};
  uint8_t in[512];
  // Both transfers are started before either is waited for. The read stays pending in the emulator
  // until the controller has answered the write.
  ASSERT_EQ(tklUSBWriteData(h, out, 1, 500), 0);
  ASSERT_EQ(tklUSBReadData(h, in, sizeof in, 500), 0);
  EXPECT_EQ(tklUSBWaitOnWrite(h), 0);
  EXPECT_EQ(tklUSBWaitOnRead(h), 0);

  ASSERT_EQ(tklUSBWriteDataSync(h, out, 1, 500), 0);
  // The synchronous read returns the number of bytes received.
  EXPECT_EQ(tklUSBReadDataSync(h, in, sizeof in, 500), 2);

  // A control request that moves data is a success.
  uint8_t data[4] = {};
  // Bit 7 of 0xC0 asks for data from the device, which the emulator answers with 0, 1, 2, 3. The
  // result is 0 for success, not the 4 bytes moved.
  EXPECT_EQ(tklUSBControlMsg(h, 0xC0, 1, 0, 0, data, 4), 0);
  EXPECT_EQ(data[3], 3);
  // With bit 7 clear the same four bytes travel to the device.
  EXPECT_EQ(tklUSBControlMsg(h, 0x40, 2, 0, 0, data, 4), 0);
  EXPECT_EQ(tklUSBReset(), -1);
  EXPECT_EQ(tklUSBClearPipes(h), 0);
  EXPECT_EQ(tklUSBClose(h), 0);
  EXPECT_EQ(dev.Claims(), 0);
}

TEST_F(EmulatedUsb, UnplugDuringAForceLoop) {
  auto ctl = std::make_shared<FakeController2G>(104, 7, 7);
  EmulatedUsbDevice &dev = Add(0x401, ctl);
  tklComUSB2G com(nullptr);
  ASSERT_EQ(com.Open(0), 0);
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  // Needs no atomic: only the loop thread writes it, and it is read after join().
  double slowest = 0;
  std::thread loop([&] {
    const uint16_t mot[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
    int32_t e[8];
    while (!stop && failed < 20) {
      const double t = Now();
      // The sum of the counters goes up by one per counted call, so reads and motor writes
      // alternate and both get to meet the unplugged device.
      const int rc = (ok + failed) % 2 ? com.SetMot(mot, 0x7F) : com.GetEnc(e, 0x7F, nullptr, false);
      const double dt = Now() - t;
      // Timing starts after the first failure, so the call that was interrupted by the unplugging
      // is not measured.
      if (failed > 0 && dt > slowest) slowest = dt;
      if (rc < 0) ++failed;
      else if (failed == 0) ++ok;
    }
  });
  // Both waits share this limit. If a count is not reached, they end anyway and the checks below
  // fail.
  const double deadline = Now() + 10.0;
  while (ok < 20 && Now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Called from the main thread while the loop runs, so it can hit a transfer in flight.
  dev.Unplug();
  while (failed < 20 && Now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Ends the loop even if it has not reached 20 failures; otherwise join() could wait forever.
  stop = true;
  loop.join();
  EXPECT_GE(ok.load(), 20);
  EXPECT_GE(failed.load(), 20);
  EXPECT_LT(slowest, 1.5);  // each failing call returns within about one time-out
  // Closing has to succeed even though the device is gone.
  EXPECT_EQ(com.Close(), 0);
}

}  // namespace
