// A deformable mesh drawn through the scene graph on a real GL stack (Mesa
// under a private Xvfb): the skin the renderer updates from the published
// node poses is the one drawn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gel/Gel.h"
#include "kit/scene/GlContext.h"
#include "scene/Scene.h"

namespace {

constexpr int kW = 160, kH = 120;

bool Green(const cImage &img, int x, int y) {
  cColorB c;
  return img.getPixelColor(x, y, c) && c.g > 200 && c.r < 60 && c.b < 60;
}

TEST(GelRender, TheSkinFollowsThePublishedNodes) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH);
  ASSERT_TRUE(target.Complete());
  mkdir(KIT_ARTEFACT_DIR, 0755);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));  // +x up in the image
  auto *gel = new cGelWorld;
  world.addChild(gel);
  auto *membrane = new cGelMesh;
  gel->addMesh(membrane);
  cTriMesh *sheet = membrane->newMesh();
  cCreatePlane(sheet, 0.3, 0.3, cVec3(), cRot3(), cColorF(0, 1, 0));
  sheet->setUseVertexColors(true);
  sheet->setUseMaterial(false);
  cGelNode *nodes[4];
  const cVec3 corners[4] = {{-0.15, -0.15, 0}, {0.15, -0.15, 0}, {-0.15, 0.15, 0}, {0.15, 0.15, 0}};
  for (int i = 0; i < 4; ++i) {
    nodes[i] = membrane->newNode(corners[i]);
    nodes[i]->setFixed(true);
  }
  ASSERT_TRUE(membrane->connectVerticesToSkeleton(true));

  // The whole sheet carried to +x by its nodes; drawn there once stepped
  // (which publishes) and skinned.
  for (int i = 0; i < 4; ++i) nodes[i]->setPosition(corners[i] + cVec3(0.4, 0, 0));
  gel->updateSkins(true);
  camera->renderView(kW, kH);
  cImage before = target.Read();
  EXPECT_TRUE(Green(before, 80, 60)) << "not published: still at the centre";
  gel->updateDynamics(0.001);
  gel->updateSkins(true);
  camera->renderView(kW, kH);
  cImage after = target.Read();
  after.saveToFile(std::string(KIT_ARTEFACT_DIR) + "/gel-skin.png");
  EXPECT_TRUE(Green(after, 80, 30));
  EXPECT_FALSE(Green(after, 80, 60));
}

int RedPixels(const cImage &img) {
  int n = 0;
  cColorB c;
  for (int y = 0; y < img.getHeight(); ++y)
    for (int x = 0; x < img.getWidth(); ++x)
      if (img.getPixelColor(x, y, c) && c.r > 200 && c.g < 60 && c.b < 60) ++n;
  return n;
}

TEST(GelRender, TheSkeletonIsDrawnOnlyWhenShown) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH);
  ASSERT_TRUE(target.Complete());
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));
  auto *gel = new cGelWorld;
  world.addChild(gel);
  auto *membrane = new cGelMesh;
  gel->addMesh(membrane);
  membrane->m_nodeDefaults.color = cColorF(1, 0, 0);
  membrane->m_linkDefaults.color = cColorF(1, 0, 0);
  cGelNode *a = membrane->newNode(cVec3(-0.2, -0.2, 0));
  cGelNode *b = membrane->newNode(cVec3(0.2, 0.2, 0));
  ASSERT_NE(membrane->newLink(a, b), nullptr);
  gel->updateSkins(true);
  EXPECT_FALSE(membrane->getShowSkeletonModel()) << "hidden unless asked for";
  camera->renderView(kW, kH);
  EXPECT_EQ(RedPixels(target.Read()), 0);
  membrane->setShowSkeletonModel(true);
  camera->renderView(kW, kH);
  cImage shown = target.Read();
  shown.saveToFile(std::string(KIT_ARTEFACT_DIR) + "/gel-skeleton.png");
  // Two 6-pixel nodes and the 0.57 m line between them.
  EXPECT_GT(RedPixels(shown), 60);
}

}  // namespace
