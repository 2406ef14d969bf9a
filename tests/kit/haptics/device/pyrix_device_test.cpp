// The device class for this system's devices, black-box against the
// loopback device server: devices served on the well-known port are found
// once the simulator option is on (the test switches it on; the class
// never does).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "haptic/transports/tklComTCP.h"
#include "haptics/Haptics.h"
#include "support/DevServer.h"
#include "support/ThreadStates.h"
#include "tkl.h"
#include "tklc.h"
#include "tkrc.h"

namespace {

using tkltest::DevServer;

class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    tklComTCP::ResetCountCache();
    server_ = std::make_unique<DevServer>(28596, std::vector<DevServer::DeviceSpec>{{35, 11}, {33, 12}});
    if (!server_->Start()) GTEST_SKIP() << "port 28596 is held by another process";
    tklEnableSimulator(true);
  }
  void TearDown() override {
    tklEnableSimulator(false);
    if (server_) server_->Stop();
    tklComTCP::ResetCountCache();
  }
  // Places served device i at p (metres).
  cVec3 MotorForce(int i) {
    double f[8] = {};
    server_->WithDevice(i, [&](TKL &d, tklComSimul &) { d.SimulateGetFrc(f); });
    return {f[0], f[1], f[2]};
  }
  std::unique_ptr<DevServer> server_;
};

TEST_F(Served, CountsTheServedDevices) { EXPECT_EQ(cPyrixDevice::getNumDevices(), 2); }

// Opening by index, twice, and closing twice; the device limits come from
// the device type.
TEST_F(Served, OpenAndCloseTwice) {
  cPyrixDevice d(1);
  EXPECT_FALSE(d.isOpen());
  ASSERT_TRUE(d.open());
  int slot = d.getSlot();
  EXPECT_GE(slot, 0);
  EXPECT_TRUE(d.open());
  EXPECT_EQ(d.getSlot(), slot);
  EXPECT_EQ(d.getSpec().m_workspaceRadius, cPyrixDevice::limitsOf(33).m_workspaceRadius);
  EXPECT_GT(d.getSpec().m_maxStiffness, 0);
  // The first free served device serves it.
  EXPECT_TRUE(tkltest::AwaitState([&] { return server_->InUse(0); }));
  EXPECT_TRUE(d.close());
  EXPECT_FALSE(d.isOpen());
  EXPECT_TRUE(d.close());
  // Closed: the served device is free again and reads fail.
  EXPECT_TRUE(tkltest::AwaitState([&] { return !server_->InUse(0); }));
  cVec3 p;
  EXPECT_FALSE(d.getPosition(p));
  // And it opens again.
  EXPECT_TRUE(d.open());
  EXPECT_TRUE(d.close());
}

// Two devices open at once: each reads its own, though opening the second
// made it the process's current device.
TEST_F(Served, ReadsNameTheirOwnSlot) {
  cPyrixDevice a(0), b(1);
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  // Only the second served device has its button 2 pressed.
  server_->WithDevice(1, [&](TKL &t, tklComSimul &) { t.SimulateSetButton(2, true); });
  tklSleep(0.003);  // past the time guard
  bool sa = true, sb = false;
  EXPECT_TRUE(a.getUserSwitch(2, sa));
  EXPECT_TRUE(b.getUserSwitch(2, sb));
  EXPECT_FALSE(sa);
  EXPECT_TRUE(sb);
  cVec3 pa, pb;
  ASSERT_TRUE(a.getPosition(pa));
  ASSERT_TRUE(b.getPosition(pb));
  double x, y, z;
  ASSERT_EQ(tklGetPosition(&x, &y, &z, static_cast<signed char>(a.getSlot())), 0);
  EXPECT_NEAR(pa.x, x, 1e-9);
  EXPECT_NEAR(pa.y, y, 1e-9);
  EXPECT_NEAR(pa.z, z, 1e-9);
  ASSERT_EQ(tklGetPosition(&x, &y, &z, static_cast<signed char>(b.getSlot())), 0);
  EXPECT_NEAR(pb.x, x, 1e-9);
  cRot3 r;
  EXPECT_TRUE(a.getRotation(r));
  cVec3 v;
  EXPECT_TRUE(a.getLinearVelocity(v));
  EXPECT_TRUE(v.isFinite());
  // Closing b leaves a working.
  EXPECT_TRUE(b.close());
  a.setForce(cVec3());
  tklSleep(0.003);
  cVec3 again;
  EXPECT_TRUE(a.getPosition(again));
  EXPECT_NEAR((again - pa).length(), 0, 1e-9);
}

// Each quantity is read at most once per update: repeated reads cost no
// exchange until the next command.
TEST_F(Served, EachQuantityOncePerUpdate) {
  cPyrixDevice d(1);
  ASSERT_TRUE(d.open());
  d.setForce(cVec3());
  tklSleep(0.003);
  server_->ClearRecords();
  cVec3 p;
  bool pressed;
  ASSERT_TRUE(d.getPosition(p));
  ASSERT_TRUE(d.getUserSwitch(0, pressed));
  size_t first = server_->Requests().size();
  EXPECT_GT(first, 0u);
  for (int i = 0; i < 5; ++i) {
    tklSleep(0.003);  // past the transport's time guard: a read would go out
    d.getPosition(p);
    d.getUserSwitch(0, pressed);
  }
  EXPECT_EQ(server_->Requests().size(), first);
  // A command starts a new update.
  d.setForce(cVec3());
  size_t afterCommand = server_->Requests().size();
  tklSleep(0.003);
  d.getPosition(p);
  EXPECT_GT(server_->Requests().size(), afterCommand);
}

// Buttons as user switches, and a read that fails reports it.
TEST_F(Served, UserSwitches) {
  cPyrixDevice d(0);
  ASSERT_TRUE(d.open());
  server_->WithDevice(0, [](TKL &t, tklComSimul &) { t.SimulateSetButton(1, true); });
  bool s0 = true, s1 = false;
  EXPECT_TRUE(d.getUserSwitch(0, s0));
  EXPECT_TRUE(d.getUserSwitch(1, s1));
  EXPECT_FALSE(s0);
  EXPECT_TRUE(s1);
  bool s = true;
  EXPECT_FALSE(d.getUserSwitch(-1, s));
  EXPECT_FALSE(s);
  d.close();
  EXPECT_FALSE(d.getUserSwitch(0, s));
}

// One haptic tick as the programs make it: the switches, the position,
// then a force command (which starts the next update).
struct Tick {
  bool positionOk = false, switch0Ok = false, switch1Ok = false;
};
Tick tick(cPyrixDevice &d) {
  Tick t;
  bool pressed = false;
  t.switch0Ok = d.getUserSwitch(0, pressed);
  t.switch1Ok = d.getUserSwitch(1, pressed);
  cVec3 p;
  t.positionOk = d.getPosition(p);
  d.setForce(cVec3());
  return t;
}

// The server goes away while a device runs: its position reads and force
// commands fail from then on, and so do its switch reads, from the first
// tick after an exchange failed and on every tick after it, though the
// haptic layer still answers button reads from its cache. On the device
// with a gripper that acts as switch 0 too.
TEST_F(Served, SwitchReadsFailOnceTheServerIsGone) {
  cPyrixDevice a(0), b(1);  // types 35 (with a gripper) and 33
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  a.setEnableGripperUserSwitch(true);
  cPyrixDevice *devices[] = {&a, &b};
  for (cPyrixDevice *d : devices) {
    const Tick t = tick(*d);
    ASSERT_TRUE(t.positionOk && t.switch0Ok && t.switch1Ok);
  }
  server_->Stop();
  for (cPyrixDevice *d : devices) {
    SCOPED_TRACE(d->getIndex());
    // The first reads after the loss may still come from the time guard.
    int lostAt = -1;
    for (int i = 0; i < 1000 && lostAt < 0; ++i) {
      if (!tick(*d).positionOk) lostAt = i;
      tklSleep(0.0005);
    }
    ASSERT_GE(lostAt, 0) << "the position reads never failed";
    int switchReads = 0, cachedButtons = 0;
    for (int i = 0; i < 300; ++i) {
      const Tick t = tick(*d);
      EXPECT_FALSE(t.positionOk);
      switchReads += t.switch0Ok + t.switch1Ok;
      cachedButtons += tklGetButton(1, static_cast<signed char>(d->getSlot())) >= 0;
    }
    EXPECT_EQ(switchReads, 0);
    EXPECT_GT(cachedButtons, 0) << "the haptic layer answers button reads from its cache";
  }
}

// Exchanges that fail for a while and then pass again: the switch reads
// fail while the last position read or force command failed, and read
// again once both pass.
TEST_F(Served, SwitchReadsFailWhileTheExchangesFailAndReturnWithThem) {
  cPyrixDevice d(1);
  ASSERT_TRUE(d.open());
  ASSERT_TRUE(tick(d).switch1Ok);
  tklSleep(0.003);  // past the time guard: the next reads go out
  server_->SetFault(DevServer::Fault::Failure, -1, 0, 6);
  int failedTicks = 0;
  bool recovered = false;
  for (int i = 0; i < 50 && !recovered; ++i) {
    cVec3 p;
    const bool positionOk = d.getPosition(p);
    const bool forceOk = d.setForce(cVec3());
    bool pressed = true;
    const bool switchOk = d.getUserSwitch(1, pressed);
    if (!positionOk || !forceOk) {
      EXPECT_FALSE(switchOk) << i;
      EXPECT_FALSE(pressed) << i;
      ++failedTicks;
    } else {
      recovered = failedTicks > 0 && switchOk;
    }
    tklSleep(0.003);
  }
  EXPECT_GT(failedTicks, 0) << "no exchange failed";
  EXPECT_TRUE(recovered);
}

// Calibrating an uninitialised device initialises it and enables forces;
// a force command then reaches the served motors.
TEST_F(Served, CalibrationAndForce) {
  cPyrixDevice d(1);
  ASSERT_TRUE(d.open());
  int slot = d.getSlot();
  EXPECT_FALSE(tkrIsInitialized(static_cast<signed char>(slot)));
  ASSERT_TRUE(d.calibrate(false));
  EXPECT_TRUE(tkrIsInitialized(static_cast<signed char>(slot)));
  // Opened alone, it is served by the first served device.
  ASSERT_TRUE(d.setForce(cVec3()));
  cVec3 zero = MotorForce(0);
  ASSERT_TRUE(d.setForce(cVec3(1.0, -2.0, 0.5)));
  cVec3 f = MotorForce(0) - zero;
  EXPECT_NEAR(f.x, 1.0, 0.05);
  EXPECT_NEAR(f.y, -2.0, 0.05);
  EXPECT_NEAR(f.z, 0.5, 0.05);
  // A non-finite command is refused, not sent.
  EXPECT_FALSE(d.setForce(cVec3(NAN, 0, 0)));
  // Calibrating an initialised device does not run the procedure again.
  EXPECT_TRUE(d.calibrate(false));
  EXPECT_TRUE(d.close());
}

// The gripper as switch 0, on the type-35 device: a hand presses it by
// closing the gripper and releases it by opening it. A gripper that lies
// closed when the switch is armed afresh (the initialisation parks it
// closed; switching the option on, calibrating and opening arm it) is no
// press until it has been opened; buttons are not concerned.
TEST_F(Served, TheGripperPressesSwitchZeroByClosingAfterItWasOpen) {
  enum class Act { None, Open, Close, OptionOffOn, Calibrate, Reopen };
  struct Step {
    const char *what;
    Act act;
    bool pressed;
  } steps[] = {
      {"parked closed by the initialisation", Act::None, false},
      {"opened", Act::Open, false},
      {"squeezed", Act::Close, true},
      {"held closed", Act::None, true},
      {"released", Act::Open, false},
      {"squeezed again", Act::Close, true},
      {"option switched on afresh while closed", Act::OptionOffOn, false},
      {"opened after the option", Act::Open, false},
      {"squeezed after the option", Act::Close, true},
      {"calibrated while closed", Act::Calibrate, false},
      {"opened after calibrating", Act::Open, false},
      {"squeezed after calibrating", Act::Close, true},
      {"reopened while closed", Act::Reopen, false},
      {"opened after reopening", Act::Open, false},
      {"squeezed after reopening", Act::Close, true},
  };
  cPyrixDevice d(0);
  ASSERT_TRUE(d.open());
  d.setEnableGripperUserSwitch(true);
  ASSERT_TRUE(d.calibrate(false));
  // The gripper's encoder at its closed end (ENCMIN6) or its open end
  // (ENCMAX6), as a hand moves it.
  auto moveGripper = [&](bool open) {
    server_->WithDevice(0, [&](TKL &t, tklComSimul &) {
      int32_t enc[8] = {};
      enc[6] = static_cast<int32_t>(t.GetParam(open ? 56 : 48));
      ASSERT_EQ(t.SimulateSetEnc(enc, 0x40), 0);
    });
  };
  double angle = 1;
  ASSERT_TRUE(d.getGripperAngleRad(angle));
  ASSERT_LT(angle, 0.1 * d.getSpec().m_gripperMaxAngleRad) << "the initialisation parks the gripper closed";
  for (const Step &s : steps) {
    switch (s.act) {
      case Act::None: break;
      case Act::Open: moveGripper(true); break;
      case Act::Close: moveGripper(false); break;
      case Act::OptionOffOn:
        d.setEnableGripperUserSwitch(false);
        d.setEnableGripperUserSwitch(true);
        break;
      case Act::Calibrate: ASSERT_TRUE(d.calibrate(false)) << s.what; break;
      case Act::Reopen:
        ASSERT_TRUE(d.close());
        // The server frees the device once it has seen the connection end.
        for (int i = 0; i < 12000 && server_->InUse(0); ++i) tklSleep(0.005);
        ASSERT_FALSE(server_->InUse(0)) << "the server kept the device for a minute";
        ASSERT_TRUE(d.open()) << s.what;
        break;
    }
    // A new update, past the time guard: the gripper is read afresh.
    d.setForce(cVec3());
    tklSleep(0.003);
    bool pressed = !s.pressed;
    ASSERT_TRUE(d.getUserSwitch(0, pressed)) << s.what;
    EXPECT_EQ(pressed, s.pressed) << s.what;
    bool button = true;
    ASSERT_TRUE(d.getUserSwitch(1, button)) << s.what;
    EXPECT_FALSE(button) << s.what;
  }
}

// The handler lists this system's devices, then added ones; handles
// outlive the handler.
TEST_F(Served, HandlerSharesHandles) {
  cDevicePtr kept;
  {
    cDeviceHandler h;
    ASSERT_EQ(h.getNumDevices(), 2u);
    ASSERT_TRUE(h.getDevice(kept, 1));
    cDevicePtr none;
    EXPECT_FALSE(h.getDevice(none, 2));
    EXPECT_FALSE(none);
  }
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->open());
  cVec3 p;
  EXPECT_TRUE(kept->getPosition(p));
  EXPECT_TRUE(kept->close());
}

}  // namespace
