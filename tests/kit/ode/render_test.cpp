// A body drawn through the scene graph on a real GL stack (Mesa under a
// private Xvfb): the renderer draws the pose last published, so a body
// moved by the simulation shows where it is only once the stepping thread
// has published.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/scene/GlContext.h"
#include "ode/OdeKit.h"
#include "scene/Scene.h"

namespace {

constexpr int kW = 160, kH = 120;

bool Red(const cImage &img, int x, int y) {
  cColorB c;
  return img.getPixelColor(x, y, c) && c.r > 200 && c.g < 60 && c.b < 60;
}

TEST(OdeRender, ABodyIsDrawnAtItsPublishedPose) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH);
  ASSERT_TRUE(target.Complete());
  mkdir(KIT_ARTEFACT_DIR, 0755);
  cWorld world;
  auto *camera = new cCamera(&world);
  // From above; +x is up in the image.
  camera->set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));
  auto *ode = new cODEWorld(&world);
  world.addChild(ode);
  auto *body = new cODEGenericBody(ode);
  auto *model = new cTriMesh;
  cCreateBox(model, 0.2, 0.2, 0.2, cVec3(), cRot3(), cColorF(1, 0, 0));
  model->setUseVertexColors(true);
  model->setUseMaterial(false);
  body->setImageModel(model);
  ASSERT_TRUE(body->createDynamicBox(0.2, 0.2, 0.2));
  body->setLocalPos(-0.4, 0, 0.1);
  world.publishPoses();

  // The stepping thread moves the body but has not published yet.
  body->setLocalPos(0.4, 0, 0.1);
  ode->updateDynamics(0.001);
  camera->renderView(kW, kH);
  cImage before = target.Read();
  before.saveToFile(std::string(KIT_ARTEFACT_DIR) + "/ode-before-publish.png");
  EXPECT_TRUE(Red(before, 80, 90)) << "still drawn where last published (-x, low in the image)";
  EXPECT_FALSE(Red(before, 80, 30));

  world.publishPoses();
  camera->renderView(kW, kH);
  cImage after = target.Read();
  after.saveToFile(std::string(KIT_ARTEFACT_DIR) + "/ode-after-publish.png");
  EXPECT_TRUE(Red(after, 80, 30)) << "drawn at its new pose (+x, high in the image)";
  EXPECT_FALSE(Red(after, 80, 90));
}

}  // namespace
