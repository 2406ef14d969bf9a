// The initialisation tool's window in process, on an X display of its own,
// finding the devices a loopback device server serves (as the program
// does), with robots that initialise and check them through the network.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "Ostrin.h"
#include "support/DevServer.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

// Given to SetRobotFactory, so the window drives each device through a FakeRobot; the caller owns
// the robot returned.
std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

// The window's rows follow the order of the server's device list: row 0 is type 33, row 1 type
// 104, row 2 type 108. The fixture leaves `w` empty, so that each test can set up or stop the
// server before the window looks for devices.
struct Tool : ::testing::Test {
  tkltest::DevServer server{28596, {{33, 42}, {104, 7}, {108, 12345}}};
  std::unique_ptr<Ostrin> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    ASSERT_TRUE(server.Start());
    TKL::EnableSimulator(true);
    SetRobotFactory(Fake);
  }
  void TearDown() override {
    // The window goes first, while the server still answers and the factory is still set, so that
    // closing can release its devices.
    w.reset();
    SetRobotFactory(nullptr);
    server.Stop();
  }
  // Column 0 holds the button, 1 the name, 2 the status. The result is null for an empty cell, so
  // Name and Status need a row that exists.
  QWidget *Cell(int row, int column) {
    auto *grid = qobject_cast<QGridLayout *>(w->findChild<QGroupBox *>("deviceBox")->layout());
    if (!grid) return nullptr;
    QLayoutItem *item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
  }
  QPushButton *Button(int row) { return qobject_cast<QPushButton *>(Cell(row, 0)); }
  QString Name(int row) { return qobject_cast<QLabel *>(Cell(row, 1))->text(); }
  QString Status(int row) { return qobject_cast<QLabel *>(Cell(row, 2))->text(); }
};

TEST_F(Tool, ListsTheServedDevicesThenChecksOneAndInitialisesAnother) {
  // The seven-axis device was initialised and its initialisation verified.
  server.WithDevice(1, [](TKL &d, tklComSimul &) {
    // Presetting the encoders to the counts just read initialises the device without changing its
    // position. The persistent bit is set last because a preset clears it.
    int32_t enc[8];
    d.GetRawEnc(enc);
    d.Preset(enc, 0xFF);
    d.SetPersistent(1, 1);
  });
  w = std::make_unique<Ostrin>();
  w->updateDevices();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_EQ(w->rows().Count(), 3);
  EXPECT_EQ(w->statusBar()->currentMessage(), "3 haptic devices detected");
  EXPECT_EQ(Name(0), "vanta.3 (SN 00042)");
  EXPECT_EQ(Name(1), "kresta.7 (SN 00007)");
  EXPECT_EQ(Name(2), "nuvo.7 (SN 12345)");
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Button(1)->text() == "Check"; }));
  EXPECT_EQ(Button(0)->text(), "Initialize");
  EXPECT_EQ(Button(2)->text(), "Initialize");
  // Eleven spaces, as wide as "VALIDATED  " (nine letters and two spaces): nothing has been
  // checked yet.
  EXPECT_EQ(Status(0), QString(11, ' '));
  tkltest::KeepScreenshot(w->grab(), "ostrin-listed");

  QTest::mouseClick(Button(1), Qt::LeftButton);
  EXPECT_FALSE(Button(1)->isEnabled());  // busy at once: no second run
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Status(1) == "VALIDATED  "; }));
  EXPECT_EQ(Button(1)->text(), "Check");
  EXPECT_TRUE(Status(1).size() == 11);

  QTest::mouseClick(Button(0), Qt::LeftButton);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Button(0)->text() == "Check"; }));
  EXPECT_EQ(Status(0), QString(11, ' '));  // initialised by its own click
  // Asked of the device on the server, not of the window, so a changed label alone cannot pass.
  bool initialised = false;
  server.WithDevice(0, [&](TKL &d, tklComSimul &) { initialised = d.IsInitialized(); });
  EXPECT_TRUE(initialised);
  tkltest::KeepScreenshot(w->grab(), "ostrin-validated");

  w.reset();  // closing releases every device
  EXPECT_TRUE(tkltest::ProcessUntil([&] {
    return !server.InUse(0) && !server.InUse(1) && !server.InUse(2);
  }));
}

TEST_F(Tool, AStoppedServerTurnsTheRowsToDisconnected) {
  w = std::make_unique<Ostrin>();
  w->updateDevices();
  ASSERT_EQ(w->rows().Count(), 3);
  // The window already holds its devices here. TearDown calls Stop again, so Stop must accept a
  // server that is already stopped.
  server.Stop();
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return Button(0)->text() == "Disconnected"; }, 30));
  EXPECT_FALSE(Button(0)->isEnabled());
  EXPECT_FALSE(Cell(0, 1)->isEnabled());
}

TEST_F(Tool, NoDevice) {
  server.Stop();
  w = std::make_unique<Ostrin>();
  w->updateDevices();
  EXPECT_EQ(w->rows().Count(), 0);
  EXPECT_EQ(w->statusBar()->currentMessage(), "no device detected");
  // This window is never shown, so isVisible() would be false whatever the box's state;
  // isVisibleTo tells whether the box itself is hidden.
  EXPECT_FALSE(w->findChild<QGroupBox *>("deviceBox")->isVisibleTo(w.get()));
}

}  // namespace
