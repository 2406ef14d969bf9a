// The initialisation tool's window in process, with the robotic layer's own
// robots, on devices a loopback device server serves: a click checks a
// device that was initialised and verified before, and a click initialises
// another (and a second click checks it by sweeping its axes), all over the
// network, the regulation stepping the served device's clock.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "Ostrin.h"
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

// Runs the event loop until done() holds. A run on a served device goes
// only as fast as its regulation steps the served clock (0.25 ms a cycle,
// each cycle two network exchanges), which a loaded machine slows down a
// lot; so the wait gives up only on a run that is broken, not slow: when
// the served clock has gone `budget` device seconds past its value at the
// start (a procedure that never ends), or has stood still for `stall`
// seconds of wall time while done() is still false (nothing drives it).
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
  // A base-only, a seven-axis and a passive-lock device.
  DevServer server{28596, {{33, 42}, {104, 7}, {108, 12345}}};
  std::unique_ptr<Ostrin> w;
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
  }
  void TearDown() override {
    w.reset();
    server.Stop();
  }
  void Open() {
    w = std::make_unique<Ostrin>();
    w->updateDevices();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_EQ(w->rows().Count(), 3);
  }
  QWidget *Cell(int row, int column) {
    auto *grid = qobject_cast<QGridLayout *>(w->findChild<QGroupBox *>("deviceBox")->layout());
    QLayoutItem *item = grid ? grid->itemAtPosition(row, column) : nullptr;
    return item ? item->widget() : nullptr;
  }
  QPushButton *Button(int row) { return qobject_cast<QPushButton *>(Cell(row, 0)); }
  QString Status(int row) { return qobject_cast<QLabel *>(Cell(row, 2))->text(); }
  // The served device as its controller has it.
  struct Served {
    bool initialised;
    bool verified;  // persistent bit 0
    bool forces;
  };
  Served Device(int k) {
    Served s{};
    server.WithDevice(k, [&](TKL &d, tklComSimul &c) {
      s.initialised = d.IsInitialized();
      uint16_t word = 0;
      s.verified = d.GetPersistent(&word) >= 0 && (word & 1);
      int32_t raw[8];
      double t;
      uint32_t buttons, status;
      c.Snapshot(raw, &t, &buttons, &status);
      s.forces = status & 1;
    });
    return s;
  }
};

TEST_F(ServedInit, ChecksAVerifiedDeviceAndInitialisesAnother) {
  // The seven-axis device was initialised and its initialisation verified.
  server.WithDevice(1, [](TKL &d, tklComSimul &) {
    int32_t enc[8];
    d.GetRawEnc(enc);
    d.Preset(enc, 0xFF);
    d.SetPersistent(1, 1);
  });
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Button(1)->text() == "Check"; }));
  ASSERT_EQ(Button(0)->text(), "Initialize");

  // A verified initialisation is confirmed at once, without moving.
  const double before = ServedTime(server, 1);
  QTest::mouseClick(Button(1), Qt::LeftButton);
  EXPECT_FALSE(Button(1)->isEnabled());
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Status(1) == "VALIDATED  "; }, 60));
  EXPECT_EQ(Button(1)->text(), "Check");
  EXPECT_TRUE(Button(1)->isEnabled());
  EXPECT_TRUE(Device(1).verified);
  EXPECT_FALSE(Device(1).forces);
  EXPECT_LT(ServedTime(server, 1) - before, 0.1);  // no regulation ran to speak of

  // The base-only device is driven against its end stops over the network.
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(Button(0)->text(), "Initializing...");
  ASSERT_TRUE(UntilOnServedClock(server, 0, [&] { return !w->rows().At(0).busy.load(); }, 120));
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Button(0)->text() == "Check"; }))
      << Button(0)->text().toStdString() << " / " << Status(0).toStdString();
  EXPECT_EQ(Status(0), QString(11, ' '));  // initialised by its own click: nothing checked yet
  EXPECT_TRUE(Device(0).initialised);
  EXPECT_FALSE(Device(0).verified);  // the presets cleared it
  EXPECT_FALSE(Device(0).forces);    // left with forces off
  EXPECT_FALSE(Device(2).initialised);  // the other device was not touched
  tkltest::KeepScreenshot(w->grab(), "ostrin-served-initialised");

  // Its check sweeps every axis between its end stops and validates it.
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(Button(0)->text(), "Checking...");
  ASSERT_TRUE(UntilOnServedClock(server, 0, [&] { return !w->rows().At(0).busy.load(); }, 120));
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Status(0) == "VALIDATED  "; }))
      << Button(0)->text().toStdString() << " / " << Status(0).toStdString();
  EXPECT_EQ(Button(0)->text(), "Check");
  EXPECT_TRUE(Device(0).verified);
  EXPECT_FALSE(Device(0).forces);
  tkltest::KeepScreenshot(w->grab(), "ostrin-served-validated");

  w.reset();  // closing releases every device
  EXPECT_TRUE(tkltest::ProcessUntil(
      [&] { return !server.InUse(0) && !server.InUse(1) && !server.InUse(2); }, 30));
}

// Closing the window stops a run under way and waits only for it to give
// up: a close that comes a few milliseconds after the click (the procedure
// is still preparing the device, its regulation not yet started) as well
// as one that comes while the regulation drives the device.
TEST_F(ServedInit, ClosingStopsAnInitialisationUnderWay) {
  struct Case {
    int ms;         // wall time from the click to the close
    double driven;  // or: device seconds of regulation before the close
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {8, 0}, {13, 0}, {21, 0}, {0, 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.driven << " s");
    ASSERT_NO_FATAL_FAILURE(Open());
    const double start = ServedTime(server, 0);
    QTest::mouseClick(Button(0), Qt::LeftButton);
    if (c.ms > 0) QTest::qWait(c.ms);
    if (c.driven > 0) {
      ASSERT_TRUE(UntilOnServedClock(
          server, 0, [&] { return ServedTime(server, 0) - start > c.driven; }, 60));
    }
    const double closing = ServedTime(server, 0);
    w.reset();
    // An initialisation left to finish runs on for many device seconds.
    EXPECT_LT(ServedTime(server, 0) - closing, 2.0);
    EXPECT_FALSE(Device(0).initialised);
    EXPECT_TRUE(tkltest::ProcessUntil([&] { return !server.InUse(0); }, 30));
  }
}

}  // namespace
