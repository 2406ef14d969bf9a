// A task's view on a real GL stack (Mesa under a private Xvfb), checked by
// pixel probes: the background's gradient, the cubes in their colour, the
// shadow a cube casts once shadows are on, and nothing of any task showing
// below the base plate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "kit/scene/GlContext.h"

namespace {

constexpr int kW = 240, kH = 160;

// Pixels whose colour is near the cubes' (205, 92, 92).
int countCubeColoured(const cImage &img) {
  int n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      cColorB c;
      if (img.getPixelColor(x, y, c) && c.r > 120 && c.r > c.g + 50 && c.r > c.b + 50 &&
          std::abs(int(c.g) - int(c.b)) < 30)
        ++n;
    }
  return n;
}

}  // namespace

TEST(MarloRender, TaskOneShowsItsCubesOnTheBackground) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH);
  ASSERT_TRUE(target.Complete());
  mkdir(MARLO_ARTEFACT_DIR, 0755);

  cDemo1 task(MARLO_RESOURCE_ROOT, 0, nullptr, nullptr);
  task.m_world->setUseShadowCasting(false);
  task.updateGraphics(kW, kH);
  const cImage img = target.Read();
  img.saveToFile(std::string(MARLO_ARTEFACT_DIR) + "/task1.png");

  // Top corner: the background's white; a few hundred pixels of cube.
  cColorB top;
  ASSERT_TRUE(img.getPixelColor(2, 2, top));
  EXPECT_GT(top.r, 235);
  EXPECT_GT(top.g, 235);
  EXPECT_GT(top.b, 235);
  EXPECT_GT(countCubeColoured(img), 100);

  // With shadows on, the cubes' and the walls' shadows darken the plate.
  task.m_world->setUseShadowCasting(true);
  task.updateGraphics(kW, kH);
  const cImage shaded = target.Read();
  shaded.saveToFile(std::string(MARLO_ARTEFACT_DIR) + "/task1-shadows.png");
  int darker = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      cColorB a, b;
      img.getPixelColor(x, y, a);
      shaded.getPixelColor(x, y, b);
      if (int(a.r) + a.g + a.b - (int(b.r) + b.g + b.b) > 24) ++darker;
    }
  EXPECT_GT(darker, 50);
  task.m_world->setUseShadowCasting(false);

  // Cubes moved out of the view are not drawn any more.
  for (size_t i = 0; i < task.getNumDynamicBodies(); ++i) task.getBody(i)->setLocalPos(cVec3(0, 0, 5));
  task.m_ODEWorld->updateDynamics(0.0001);
  task.m_world->publishPoses();
  task.updateGraphics(kW, kH);
  EXPECT_EQ(countCubeColoured(target.Read()), 0);
}

// Each task after its bodies have come to rest, drawn with and without the
// base plate: in every column the plate covers, the rows below its lowest
// pixel show the background alone (the posts that reach below the floor
// stay hidden). The pictures are kept.
TEST(MarloRender, EveryTaskStandsOnThePlateAndNothingShowsBelowIt) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  constexpr int W = 720, H = 480;
  Offscreen target(W, H);
  ASSERT_TRUE(target.Complete());
  mkdir(MARLO_ARTEFACT_DIR, 0755);
  cClock::setFixedStep(0.001);
  using Make = std::function<cGenericDemo *()>;
  const Make tasks[4] = {
      [] { return new cDemo1(MARLO_RESOURCE_ROOT, 0, nullptr, nullptr); },
      [] { return new cDemo2(MARLO_RESOURCE_ROOT, 0, nullptr, nullptr); },
      [] { return new cDemo3(MARLO_RESOURCE_ROOT, 0, nullptr, nullptr); },
      [] { return new cDemo4(MARLO_RESOURCE_ROOT, 0, nullptr, nullptr); },
  };
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<cGenericDemo> task(tasks[n - 1]());
    if (!task->getBaseLoaded()) GTEST_SKIP() << "no generated resources in this build";
    task->m_world->setUseShadowCasting(false);
    task->init();
    for (int i = 0; i < 1000; ++i) task->updateHaptics();
    task->updateGraphics(W, H);
    const cImage shown = target.Read();
    shown.saveToFile(std::string(MARLO_ARTEFACT_DIR) + "/task" + std::to_string(n) + "-on-the-plate.png");
    task->m_base->setShowEnabled(false);
    task->updateGraphics(W, H);
    const cImage without = target.Read();

    auto background = [](const cColorB &c) { return c.r > 215 && c.g > 215 && c.b > 215; };
    int plateColumns = 0, belowThePlate = 0, firstBad = -1;
    for (int x = 0; x < W; ++x) {
      int bottom = -1;  // the plate's lowest row in this column
      for (int y = 0; y < H; ++y) {
        cColorB a, b;
        shown.getPixelColor(x, y, a);
        without.getPixelColor(x, y, b);
        if (a != b) bottom = y;
      }
      if (bottom < 0) continue;
      ++plateColumns;
      for (int y = bottom + 1; y < H; ++y) {
        cColorB c;
        shown.getPixelColor(x, y, c);
        if (!background(c)) {
          ++belowThePlate;
          if (firstBad < 0) firstBad = x;
        }
      }
    }
    EXPECT_GT(plateColumns, W / 3);
    EXPECT_EQ(belowThePlate, 0) << "first in column " << firstBad;
  }
  cClock::setFixedStep(0);
}
