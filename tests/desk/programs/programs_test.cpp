// The Qt programs as a user runs them: each starts as a process of its own
// on the test's X display and finds the devices that a loopback device
// server in the test serves (a base-only, a seven-axis and a passive-lock
// device). Screenshots of the screen are kept as test artefacts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/DevServer.h"
#include "support/QtTestApp.h"
#include "support/Xvfb.h"
#include "tkl.h"

namespace {

struct Program : ::testing::Test {
  tkltest::DevServer server{28596, {{33, 42}, {104, 7}, {108, 12345}}};
  pid_t pid = -1;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    ASSERT_TRUE(server.Start());
    server.InitialiseWhereItStands(0);
  }
  void TearDown() override {
    tkltest::EndProcess(pid);
    server.Stop();
  }
  void Run(const char *path, const std::string &log) {
    const char *argv[] = {path, nullptr};
    pid = tkltest::Spawn(std::getenv("DISPLAY"), argv, std::string(TKL_ARTEFACT_DIR) + "/" + log);
    ASSERT_GT(pid, 0);
  }
  bool AllServedInUse() {
    return tkltest::ProcessUntil(
        [&] { return server.InUse(0) && server.InUse(1) && server.InUse(2); }, 60);
  }
  QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
  static int Colours(const QImage &img) {
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2) {
      for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
    }
    return seen.size();
  }
  // The window without its status bar (the rate shown there changes all
  // the time): the rows above the last 30 of what is drawn on the black
  // screen.
  static QImage Panel(const QImage &screen) {
    int bottom = 0;
    for (int y = 0; y < screen.height(); ++y) {
      if (qGray(screen.pixel(5, y)) > 0) bottom = y;
    }
    return screen.copy(0, 0, screen.width(), bottom > 30 ? bottom - 30 : 0);
  }
  // Waits until something is drawn on the screen.
  QImage Drawn() {
    QImage img;
    tkltest::ProcessUntil([&] {
      img = Screen();
      return Colours(img) > 8;
    }, 30);
    return img;
  }
};

TEST_F(Program, DeskListsTheServedDevicesAndShowsTheMovedOne) {
  Run(TKL_VELDRA, "veldra-process.log");
  ASSERT_TRUE(AllServedInUse());
  ASSERT_GT(Colours(Drawn()), 8);
  // The panel settles (the device stands still).
  QImage before = Panel(Screen());
  ASSERT_TRUE(tkltest::ProcessUntil([&] {
    QTest::qWait(300);
    const QImage now = Panel(Screen());
    const bool same = now == before;
    before = now;
    return same;
  }, 20));
  tkltest::KeepScreenshot(QPixmap::fromImage(Screen()), "veldra-process");

  server.WithDevice(0, [](TKL &d, tklComSimul &) {
    double pos[8] = {0.02, -0.01, 0.015, 0, 0, 0, 0, 0};
    d.SimulateSetPos(pos);
  });
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return Panel(Screen()) != before; }, 10));
  tkltest::KeepScreenshot(QPixmap::fromImage(Screen()), "veldra-process-moved");

  int status = 0;
  EXPECT_FALSE(tkltest::WaitExit(pid, 0, &status));  // still running
  tkltest::EndProcess(pid);
  pid = -1;
  EXPECT_TRUE(tkltest::ProcessUntil(
      [&] { return !server.InUse(0) && !server.InUse(1) && !server.InUse(2); }, 30));
}

TEST_F(Program, ToolListsTheServedDevices) {
  Run(TKL_OSTRIN, "ostrin-process.log");
  ASSERT_TRUE(AllServedInUse());
  const QImage img = Drawn();
  QTest::qWait(500);
  ASSERT_GT(Colours(img), 8);
  tkltest::KeepScreenshot(QPixmap::fromImage(Screen()), "ostrin-process");
  EXPECT_FALSE(tkltest::WaitExit(pid, 0));
}

}  // namespace
