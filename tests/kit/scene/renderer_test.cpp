// The renderer's frame collection (no GL): which lights a frame uses, which
// of them casts the shadow, and where the camera stands.
#include "scene/Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/Camera.h"
#include "scene/Layers.h"

namespace {

struct LightSpec {
  bool spot;
  bool enabled;
  bool shadowMap;
};

struct LightCase {
  const char *name;
  std::vector<LightSpec> lights;  // added to the world in this order
  bool worldCastsShadows;
  std::vector<int> used;  // the lights the frame uses, by their place above
  int shadow;             // the one whose shadow map is used (-1: none)
};

constexpr LightSpec kDir{false, true, false}, kOff{false, false, false}, kSpot{true, true, false},
    kShadowSpot{true, true, true}, kOffShadowSpot{true, false, true};

TEST(KitRenderer, FrameUsesTheFirstFourEnabledLightsAndOneShadow) {
  const LightCase cases[] = {
      {"no light", {}, true, {}, -1},
      {"five enabled lights: the first four", {kDir, kDir, kSpot, kDir, kDir}, true, {0, 1, 2, 3}, -1},
      {"a disabled light is skipped and leaves its place", {kOff, kDir, kDir, kOff, kDir, kDir}, true,
       {1, 2, 4, 5}, -1},
      {"the shadow spot after a directional light", {kDir, kShadowSpot}, true, {0, 1}, 1},
      {"the first of two shadow spots", {kShadowSpot, kShadowSpot}, true, {0, 1}, 0},
      {"a spot without shadow map casts none", {kSpot, kShadowSpot}, true, {0, 1}, 1},
      {"a disabled shadow spot casts none", {kOffShadowSpot, kShadowSpot}, true, {1}, 1},
      {"shadow casting off in the world", {kDir, kShadowSpot}, false, {0, 1}, -1},
      {"a fifth light is not used, shadow or not", {kDir, kDir, kDir, kDir, kShadowSpot}, true, {0, 1, 2, 3}, -1},
  };
  for (const LightCase &c : cases) {
    cWorld world;
    world.setUseShadowCasting(c.worldCastsShadows);
    auto *camera = new cCamera(&world);
    std::vector<cLightBase *> lights;
    for (const LightSpec &s : c.lights) {
      cLightBase *l;
      if (s.spot) {
        auto *spot = new cSpotLight(&world);
        spot->setShadowMapEnabled(s.shadowMap);
        l = spot;
      } else {
        l = new cDirectionalLight(&world);
      }
      l->setEnabled(s.enabled);
      lights.push_back(l);
    }
    kitgl::Frame f;
    kitgl::collectFrame(&world, *camera, *camera->m_backLayer, *camera->m_frontLayer, f);
    ASSERT_EQ(f.lights.size(), c.used.size()) << c.name;
    for (size_t i = 0; i < c.used.size(); ++i) {
      EXPECT_EQ(f.lights[i].light, lights[size_t(c.used[i])]) << c.name << " light " << i;
      EXPECT_EQ(f.lights[i].spot, dynamic_cast<cSpotLight *>(f.lights[i].light)) << c.name << " light " << i;
    }
    if (c.shadow < 0) {
      EXPECT_EQ(f.shadowLight, nullptr) << c.name;
      EXPECT_EQ(f.shadowIndex, -1) << c.name;
    } else {
      EXPECT_EQ(f.shadowLight, lights[size_t(c.shadow)]) << c.name;
      ASSERT_GE(f.shadowIndex, 0) << c.name;
      EXPECT_EQ(f.lights[size_t(f.shadowIndex)].light, f.shadowLight) << c.name;
    }
  }
}

// Poses come from the copy: a light and the camera under a turned and moved
// parent are where the parent puts them.
TEST(KitRenderer, FramePosesAreTheWorldPoses) {
  cWorld world;
  auto *rig = new cSceneObject;
  world.addChild(rig);
  rig->setLocalPos(1, 2, 3);
  rig->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2));
  auto *camera = new cCamera;
  rig->addChild(camera);
  camera->setLocalPos(0.5, 0, 0);
  auto *spot = new cSpotLight(rig);
  spot->setLocalPos(0, 1, 0);
  spot->setDir(1, 0, 0);
  kitgl::Frame f;
  kitgl::collectFrame(&world, *camera, *camera->m_backLayer, *camera->m_frontLayer, f);
  EXPECT_NEAR(f.cameraPos.distance(cVec3(1, 2.5, 3)), 0, 1e-12);
  EXPECT_NEAR((f.cameraRot * cVec3(1, 0, 0)).distance(cVec3(0, 1, 0)), 0, 1e-12);
  ASSERT_EQ(f.lights.size(), 1u);
  EXPECT_NEAR(f.lights[0].pos.distance(cVec3(0, 2, 3)), 0, 1e-12);
  EXPECT_NEAR(f.lights[0].dir.distance(cVec3(0, 1, 0)), 0, 1e-12);

  // The published poses once there are any: a later move is not seen.
  world.publishPoses();
  rig->setLocalPos(5, 5, 5);
  kitgl::collectFrame(&world, *camera, *camera->m_backLayer, *camera->m_frontLayer, f);
  EXPECT_NEAR(f.cameraPos.distance(cVec3(1, 2.5, 3)), 0, 1e-12);
}

// A camera in no world draws its layers alone, from its local pose.
TEST(KitRenderer, CameraOutsideAWorldHasOnlyItsLayers) {
  cCamera camera;
  camera.setLocalPos(0.3, 0, 0.2);
  camera.m_frontLayer->addChild(new cLabel);
  kitgl::Frame f;
  f.items.push_back({&camera, cVec3(9, 9, 9), cRot3()});  // from an earlier frame
  kitgl::collectFrame(nullptr, camera, *camera.m_backLayer, *camera.m_frontLayer, f);
  EXPECT_TRUE(f.items.empty());
  EXPECT_EQ(f.back.size(), 1u);   // the layer's root
  EXPECT_EQ(f.front.size(), 2u);  // the root and the label
  EXPECT_NEAR(f.cameraPos.distance(cVec3(0.3, 0, 0.2)), 0, 1e-12);
  EXPECT_TRUE(f.lights.empty());
}

}  // namespace
