// The desk's gripper view on a served device, as the user sees it: the
// fingers in their light grey and the spindle in its blue (0.3, 0.5, 0.7),
// lit from the outside. The colours are probed where each part is drawn,
// within what the lighting can make of the material's colour.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QOpenGLWidget>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Veldra.h"
#include "haptic/transports/tklComSimul.h"
#include "support/DevServer.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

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

TEST(GripperView, FingersAndSpindleShowTheirColoursLitFromOutside) {
  ASSERT_NE(tkltest::TestApplication(true), nullptr);
  tkltest::DevServer server{28596, {{104, 7}}};
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  server.WithDevice(0, [](TKL &d, tklComSimul &) {
    int32_t enc[8];
    d.GetRawEnc(enc);
    d.Preset(enc, 0xFF);
  });
  SetRobotFactory(Fake);
  auto w = std::make_unique<Veldra>();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  auto *tabs = w->findChild<QTabWidget *>("tabWidget");
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return tabs->isEnabled(); }));
  tabs->setCurrentWidget(w->findChild<QWidget *>("tabGripper"));
  auto *v = w->findChild<QOpenGLWidget *>("gripperWidget");
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v));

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

  w.reset();
  SetRobotFactory(nullptr);
  server.Stop();
}

}  // namespace
