// The desk's automatic initialisation in process, with the robotic layer's
// own robots, on a device a loopback device server serves: the regulation
// drives the served device against its end stops over the network while
// the desk waits, then the desk's force loop takes the device back.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "Veldra.h"
#include "haptic/transports/tklComSimul.h"
#include "support/DevServer.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

using tkltest::DevServer;

// The served device's clock, read on the server without an exchange.
double ServedTime(DevServer &server, int device) {
  double t = 0;
  server.WithDevice(device, [&](TKL &, tklComSimul &c) {
    int32_t raw[8];
    uint32_t buttons, status;
    c.Snapshot(raw, &t, &buttons, &status);
  });
  return t;
}

// Runs the event loop until done() holds, giving up only on a run that is
// broken, not slow (the regulation steps the served clock by 0.25 ms a
// cycle, as fast as the machine lets it exchange with the server): when the
// served clock has gone `budget` device seconds past its value at the
// start, or has stood still for `stall` seconds of wall time.
bool UntilOnServedClock(DevServer &server, int device, const std::function<bool()> &done,
                        double budget, double stall = 60) {
  const double start = ServedTime(server, device);
  double last = start;
  QElapsedTimer still;
  still.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double t = ServedTime(server, device);
    if (t - start > budget) return done();
    if (t != last) {
      last = t;
      still.restart();
    } else if (still.elapsed() > stall * 1000) {
      return done();
    }
  }
  return true;
}

struct ServedInit : ::testing::Test {
  // A base-only, a seven-axis and a passive-lock device, none initialised.
  DevServer server{28596, {{33, 42}, {104, 7}, {108, 12345}}};
  std::unique_ptr<Veldra> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    server.SetRecording(false);  // the regulation sends thousands of requests a second
    // Another program may hold the port for a while.
    QElapsedTimer waited;
    waited.start();
    while (!server.Start()) {
      if (waited.elapsed() > 30000) GTEST_SKIP() << "port 28596 is held by another process";
      QTest::qWait(200);
    }
    TKL::EnableSimulator(true);
    SetRobotFactory(nullptr);  // the robotic layer's robots
    w = std::make_unique<Veldra>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_EQ(w->deviceCount(), 3);
  }
  void TearDown() override {
    w.reset();
    server.Stop();
  }
  template <typename T>
  T *Get(const char *name) {
    T *o = w->findChild<T *>(name);
    EXPECT_NE(o, nullptr) << name;
    return o;
  }
  bool Initialised(int k) {
    bool on = false;
    server.WithDevice(k, [&](TKL &d, tklComSimul &) { on = d.IsInitialized(); });
    return on;
  }
  bool Forces(int k) {
    bool on = false;
    server.WithDevice(k, [&](TKL &, tklComSimul &c) {
      int32_t raw[8];
      double t;
      uint32_t buttons, status;
      c.Snapshot(raw, &t, &buttons, &status);
      on = status & 1;
    });
    return on;
  }
};

TEST_F(ServedInit, InitialisesTheSelectedDeviceAndGivesItBackToTheForceLoop) {
  w->switchDevice(2);  // the passive-lock device: its locks are released first
  auto *calib = Get<QPushButton>("buttonCalib");
  ASSERT_TRUE(tkltest::ProcessUntil(
      [&] { return w->statusBar()->currentMessage() == "Please initialize device"; }));
  EXPECT_TRUE(calib->isVisible());
  EXPECT_FALSE(Get<QTabWidget>("tabWidget")->isEnabled());

  QTest::mouseClick(calib, Qt::LeftButton);
  EXPECT_TRUE(w->calvexRunning());
  ASSERT_TRUE(UntilOnServedClock(server, 2, [&] { return !w->calvexRunning(); }, 120));
  EXPECT_TRUE(Initialised(2));
  EXPECT_FALSE(Initialised(0));
  EXPECT_FALSE(Initialised(1));
  EXPECT_TRUE(w->forceLoop().Running());  // restarted at the end, forces on
  EXPECT_TRUE(Forces(2));
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return !calib->isVisible(); }));
  EXPECT_TRUE(Get<QTabWidget>("tabWidget")->isEnabled());
  tkltest::KeepScreenshot(w->grab(), "veldra-served-initialised");
}

// Switching to another device ends an initialisation under way at once and
// gives the new device its loop: a switch that comes a few milliseconds
// after the click (the procedure still preparing the device, its
// regulation not yet started) as well as one while the regulation drives
// the device.
TEST_F(ServedInit, SwitchingDevicesEndsAnInitialisationUnderWay) {
  struct Case {
    int ms;         // wall time from the click to the switch
    double driven;  // or: device seconds of regulation before the switch
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {8, 0}, {13, 0}, {21, 0}, {0, 0.5}};
  auto *calib = Get<QPushButton>("buttonCalib");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.driven << " s");
    w->switchDevice(2);
    ASSERT_TRUE(tkltest::ProcessUntil([&] { return calib->isVisible() && calib->isEnabled(); }));
    const double start = ServedTime(server, 2);
    QTest::mouseClick(calib, Qt::LeftButton);
    if (c.ms > 0) QTest::qWait(c.ms);
    if (c.driven > 0) {
      ASSERT_TRUE(UntilOnServedClock(
          server, 2, [&] { return ServedTime(server, 2) - start > c.driven; }, 60));
    }
    const double switching = ServedTime(server, 2);
    w->switchDevice(0);
    // An initialisation left to finish runs on for many device seconds.
    EXPECT_LT(ServedTime(server, 2) - switching, 2.0);
    EXPECT_FALSE(w->calvexRunning());
    EXPECT_FALSE(Initialised(2));
    EXPECT_EQ(w->currentDevice(), 0);
    EXPECT_TRUE(w->forceLoop().Running());
  }
}

}  // namespace
