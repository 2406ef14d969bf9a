// The desk's 3-D tabs on served devices: the base view shows the workspace
// sphere and the cursor where the test moves the device; the wrist and
// gripper views draw their scenes; the wrist's handle is drawn whole,
// inside the view with a margin on every side and about its centre; the
// gripper's fingers show their light grey and the spindle its blue
// (0.3, 0.5, 0.7), lit from the outside.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "Veldra.h"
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

// Median colour of the drawn pixels (those not of the black background,
// however dark) of a band of rows, and how many there are.
struct Median {
  int count = 0;
  double r = 0, g = 0, b = 0;
};

Median DrawnIn(const QImage &img, double top, double bottom) {
  std::vector<int> r, g, b;
  for (int y = int(top * img.height()); y < int(bottom * img.height()); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < 16) continue;
      r.push_back(c.red());
      g.push_back(c.green());
      b.push_back(c.blue());
    }
  Median m;
  m.count = int(r.size());
  if (r.empty()) return m;
  auto mid = [](std::vector<int> &v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return double(v[v.size() / 2]);
  };
  m.r = mid(r);
  m.g = mid(g);
  m.b = mid(b);
  return m;
}

struct Views : ::testing::Test {
  tkltest::DevServer server{28596, {{33, 42}, {104, 7}}};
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
    server.InitialiseWhereItStands();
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

TEST_F(Views, TheWristHandleIsWhollyInViewAboutItsCentre) {
  w->findChild<QComboBox *>("deviceList")->setCurrentIndex(1);  // the seven-axis device
  QOpenGLWidget *v = ShowTab("tabWrist", "wristWidget");
  ASSERT_NE(v, nullptr);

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

TEST_F(Views, GripperFingersAndSpindleShowTheirColoursLitFromOutside) {
  w->findChild<QComboBox *>("deviceList")->setCurrentIndex(1);  // the seven-axis device
  QOpenGLWidget *v = ShowTab("tabGripper", "gripperWidget");
  ASSERT_NE(v, nullptr);

  // At rest the spindle (at the device's height, 0) rises above the
  // fingers' pivots: its upper cone and disc fill the top of the view, and
  // only the fingers cross the band below the middle.
  QImage img;
  Median spindle, fingers;
  const bool drawn = tkltest::ProcessUntil([&] {
    v->update();
    img = v->grabFramebuffer();
    spindle = DrawnIn(img, 0.05, 0.30);
    fingers = DrawnIn(img, 0.60, 0.85);
    return spindle.count > 200 && fingers.count > 200;
  }, 60.0);
  tkltest::KeepScreenshot(QPixmap::fromImage(img), "desk-gripper-colours");
  std::printf("spindle (%.0f, %.0f, %.0f) over %d pixels, fingers (%.0f, %.0f, %.0f) over %d\n", spindle.r, spindle.g,
              spindle.b, spindle.count, fingers.r, fingers.g, fingers.b, fingers.count);
  ASSERT_TRUE(drawn) << "spindle pixels " << spindle.count << ", finger pixels " << fingers.count;

  // Fingers: light grey (0.827 of full scale), neutral, lit to at least
  // half of it.
  EXPECT_LT(std::abs(fingers.r - fingers.g), 12);
  EXPECT_LT(std::abs(fingers.g - fingers.b), 12);
  EXPECT_GT(fingers.g, 0.5 * 0.827 * 255);
  // Spindle: (0.3, 0.5, 0.7) in its proportions, lit to at least half.
  EXPECT_GT(spindle.b, 0.5 * 0.7 * 255);
  EXPECT_NEAR(spindle.r / spindle.b, 0.3 / 0.7, 0.12);
  EXPECT_NEAR(spindle.g / spindle.b, 0.5 / 0.7, 0.12);
}

}  // namespace
