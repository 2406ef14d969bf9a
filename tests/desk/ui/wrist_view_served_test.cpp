// The desk's Wrist tab on a served seven-axis device: the handle is drawn
// whole, inside the view with a margin on every side, and about its
// centre.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

#include "Veldra.h"
#include "haptic/transports/tklComSimul.h"
#include "support/DevServer.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

// The handle's grey-blue material, lit and half transparent over black:
// channels close together with blue on top, neither black nor one of the
// pure red, green and blue lines of the handle's frame.
bool HandleGrey(QColor c) {
  const int lo = std::min({c.red(), c.green(), c.blue()}), hi = std::max({c.red(), c.green(), c.blue()});
  return lo > 25 && hi - lo < 40 && c.blue() >= c.red();
}

// The box around the pixels for which `match` holds (empty when none).
QRect Extent(const QImage &img, bool (*match)(QColor)) {
  int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (match(img.pixelColor(x, y))) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

struct WristTab : ::testing::Test {
  tkltest::DevServer server{28596, {{104, 7}}};
  std::unique_ptr<Veldra> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    // Another program may hold the port for a while.
    QElapsedTimer waited;
    waited.start();
    while (!server.Start()) {
      if (waited.elapsed() > 60000) GTEST_SKIP() << "port 28596 is held by another process";
      QTest::qWait(200);
    }
    server.WithDevice(0, [](TKL &d, tklComSimul &) {
      int32_t enc[8];
      d.GetRawEnc(enc);
      d.Preset(enc, 0xFF);  // initialised where it stands
    });
    SetRobotFactory(Fake);
    w = std::make_unique<Veldra>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override {
    w.reset();
    SetRobotFactory(nullptr);
    server.Stop();
  }
};

TEST_F(WristTab, TheHandleIsWhollyInViewAboutItsCentre) {
  auto *tabs = w->findChild<QTabWidget *>("tabWidget");
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return tabs->isEnabled(); }));
  tabs->setCurrentWidget(w->findChild<QWidget *>("tabWrist"));
  auto *v = w->findChild<QOpenGLWidget *>("wristWidget");
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v));

  QImage img;
  QRect handle;
  // Software GL on a loaded machine can take a while for the first frame.
  const bool drawn = tkltest::ProcessUntil([&] {
    v->update();
    img = v->grabFramebuffer();
    handle = Extent(img, HandleGrey);
    return handle.height() > img.height() / 4;
  }, 60);
  tkltest::KeepScreenshot(QPixmap::fromImage(img), "desk-wrist-handle");
  ASSERT_TRUE(drawn) << "handle " << handle.height() << " of " << img.height() << " rows";

  const int W = img.width(), H = img.height();
  const int mx = W / 20, my = H / 20;  // 5 % of the view on every side
  EXPECT_GT(handle.top(), my) << "top";
  EXPECT_LT(handle.bottom(), H - 1 - my) << "bottom";
  EXPECT_GT(handle.left(), mx) << "left";
  EXPECT_LT(handle.right(), W - 1 - mx) << "right";
  // Centred on its pivot: as much of it above the view's middle as below.
  EXPECT_NEAR(handle.center().y(), H / 2.0, H / 10.0);
  EXPECT_NEAR(handle.center().x(), W / 2.0, W / 10.0);
}

}  // namespace
