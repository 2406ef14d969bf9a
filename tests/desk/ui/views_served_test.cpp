// The desk's 3-D tabs on served devices: the base view shows the workspace
// sphere and the cursor where the test moves the device; the wrist and
// gripper views draw their scenes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QOpenGLWidget>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "Veldra.h"
#include "haptic/transports/tklComSimul.h"
#include "support/DevServer.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

// Share of the picture's pixels in the column range [x0, x1) for which
// `match` holds.
double Share(const QImage &img, int x0, int x1, const std::function<bool(QColor)> &match) {
  int n = 0, hit = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = x0; x < x1; x += 2, ++n) hit += match(img.pixelColor(x, y));
  return n ? double(hit) / n : 0;
}

bool LightGrey(QColor c) {
  return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 && c.red() > 120;
}
bool SphereBlue(QColor c) { return c.blue() > c.red() + 30 && c.blue() > 60; }

struct Views : ::testing::Test {
  tkltest::DevServer server{28596, {{33, 42}, {104, 7}}};
  std::unique_ptr<Veldra> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
    // Initialised where they stand.
    for (int i = 0; i < 2; ++i)
      server.WithDevice(i, [](TKL &d, tklComSimul &) {
        int32_t enc[8];
        d.GetRawEnc(enc);
        d.Preset(enc, 0xFF);
      });
    SetRobotFactory(Fake);
    w = std::make_unique<Veldra>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override {
    if (!w) return;
    w.reset();
    SetRobotFactory(nullptr);
    server.Stop();
  }
  QOpenGLWidget *ShowTab(const char *tab, const char *view) {
    auto *tabs = w->findChild<QTabWidget *>("tabWidget");
    EXPECT_TRUE(tkltest::ProcessUntil([&] { return tabs->isEnabled(); }));
    tabs->setCurrentWidget(w->findChild<QWidget *>(tab));
    auto *v = w->findChild<QOpenGLWidget *>(view);
    EXPECT_NE(v, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(v));
    return v;
  }
  void Place(int device, double x, double y, double z) {
    server.WithDevice(device, [&](TKL &d, tklComSimul &) {
      double pos[8] = {x, y, z, 0, 0, 0, 0, 0};
      d.SimulateSetPos(pos);
    });
  }
};

TEST_F(Views, BaseViewFollowsTheDevice) {
  QOpenGLWidget *v = ShowTab("tabBase", "baseWidget");
  ASSERT_NE(v, nullptr);
  struct Case {
    double y;
    bool right;
  } cases[] = {{0.045, true}, {-0.045, false}};
  for (const Case &c : cases) {
    Place(0, 0.0, c.y, 0.0);
    QImage img;
    const int W = v->width() * v->devicePixelRatio();
    const bool seen = (tkltest::ProcessUntil([&] {
      v->update();
      img = v->grabFramebuffer();
      const double inRight = Share(img, img.width() * 3 / 5, img.width(), LightGrey);
      const double inLeft = Share(img, 0, img.width() * 2 / 5, LightGrey);
      return c.right ? inRight > 0 && inLeft == 0 : inLeft > 0 && inRight == 0;
    }, 60.0));  // software GL under a loaded machine can be slow
    tkltest::KeepScreenshot(QPixmap::fromImage(img), c.right ? "desk-base-right" : "desk-base-left");
    EXPECT_TRUE(seen) << "cursor at y = " << c.y << " width " << W;
    // The workspace sphere fills the middle.
    EXPECT_GT(Share(img, img.width() * 2 / 5, img.width() * 3 / 5, SphereBlue), 0.2);
  }
}

TEST_F(Views, WristAndGripperViewsDrawTheirScenes) {
  auto *list = w->findChild<QComboBox *>("deviceList");
  ASSERT_NE(list, nullptr);
  list->setCurrentIndex(1);
  for (auto [tab, view] : {std::pair{"tabWrist", "wristWidget"}, std::pair{"tabGripper", "gripperWidget"}}) {
    QOpenGLWidget *v = ShowTab(tab, view);
    ASSERT_NE(v, nullptr);
    QImage img;
    EXPECT_TRUE(tkltest::ProcessUntil([&] {
      v->update();
      img = v->grabFramebuffer();
      return Share(img, 0, img.width(), [](QColor c) { return c.red() + c.green() + c.blue() > 30; }) > 0.005;
    })) << view;
    tkltest::KeepScreenshot(QPixmap::fromImage(img), std::string("desk-") + view);
  }
}

}  // namespace
