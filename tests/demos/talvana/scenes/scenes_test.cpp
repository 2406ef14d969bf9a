// The scenes on an in-process fake device: what their setups build, a
// failed setup retried without leaking or a second pair of tools, the
// membrane's force before its skeleton exists, the boxes settling in their
// room, the tactile spheres the proxy enters or stops at, and a tool that
// starts where the device rests (under the terrain, in a floor) rising out
// of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "CDemo5.h"
#include "CDemo6.h"
#include "kit/haptics/FakeDevice.h"
#include "support/OdeReports.h"

std::string ResourceRoot;

namespace {

class Scenes : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceRoot = TALVANA_RESOURCE_ROOT;
    holder_ = new cTriMesh();
    world_.addChild(holder_);
    camera_ = new cCamera(&world_);
    world_.addChild(camera_);
    spot_ = new cSpotLight(&world_);
    device_ = std::make_shared<FakeDevice>();
    device_->open();
    cClock::setFixedStep(0.001);
  }
  void TearDown() override { cClock::setFixedStep(0); }
  void init(cDemoBase &d) {
    d.init(&world_, holder_, device_, nullptr, 1, camera_, nullptr, nullptr, spot_, nullptr);
  }
  cWorld world_;
  cTriMesh *holder_ = nullptr;
  cCamera *camera_ = nullptr;
  cSpotLight *spot_ = nullptr;
  std::shared_ptr<FakeDevice> device_;
};

TEST_F(Scenes, MembraneBuildCounts) {
  cDemo4 d;
  init(d);
  ASSERT_EQ(d.setup(0), 0);
  ASSERT_NE(d.getMembrane(), nullptr);
  const cGelSkeleton &sk = d.getMembrane()->getSkeleton();
  EXPECT_EQ(sk.getNumNodes(), 100u);
  EXPECT_EQ(sk.getNumLinks(), 324u);
  int fixed = 0;
  for (size_t i = 0; i < sk.getNumNodes(); ++i) fixed += sk.getNode(i)->getFixed();
  EXPECT_EQ(fixed, 4);
  for (int k : {0, 9, 90, 99}) EXPECT_TRUE(d.getNodes()[k]->getFixed()) << k;
  EXPECT_GT(d.getMembrane()->getNumDeformableVertices(), 0u);
}

TEST_F(Scenes, MembraneSendsNoForceUntilItsSkeletonExists) {
  ResourceRoot = "/nonexistent/";
  cDemo4 d;
  init(d);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.setup(0), -1);
  d.reset(0);  // retries, fails again
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error - 3D Model failed to load correctly.\n"), std::string::npos);
  const size_t children = d.getRoot()->getNumChildren();
  device_->pos = cVec3(0, 0, -0.08);  // below the floor: would push up
  const int before = device_->commands;
  d.update(0);
  EXPECT_GT(device_->commands, before);
  EXPECT_EQ(device_->force, cVec3());
  // Further retries neither leak nor grow the scene.
  testing::internal::CaptureStdout();
  d.reset(0);
  d.reset(0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.getRoot()->getNumChildren(), children);
  // With the resources back the retry succeeds.
  ResourceRoot = TALVANA_RESOURCE_ROOT;
  d.reset(0);
  EXPECT_TRUE(d.isReady());
  EXPECT_EQ(d.getNodes().size(), 100u);
}

TEST_F(Scenes, AFailedToolSceneIsRetriedWithItsOneToolPair) {
  ResourceRoot = "/nonexistent/";
  cDemo1 d;
  init(d);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.setup(0), -1);
  const size_t children = d.getRoot()->getNumChildren();
  const int opens = device_->opens;
  for (int i = 0; i < 3; ++i) d.reset(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error - Texture image failed to load correctly.\n"), std::string::npos);
  EXPECT_FALSE(d.isReady());
  EXPECT_EQ(device_->opens, opens) << "no second tool was started";
  EXPECT_EQ(d.getRoot()->getNumChildren(), children);
  d.update(0);  // runs on what the failed setup built
  ResourceRoot = TALVANA_RESOURCE_ROOT;
  d.reset(0);
  EXPECT_TRUE(d.isReady());
  ASSERT_NE(d.getTerrain(), nullptr);
  EXPECT_GT(d.getTerrain()->getNumTriangles(), 0u);
  EXPECT_EQ(device_->opens, opens);
}

TEST_F(Scenes, BoxesComeToRestInsideTheRoom) {
  cDemo5 d;
  init(d);
  ASSERT_EQ(d.setup(0), 0);
  for (int i = 0; i < 1000; ++i) d.stepBodies(0.001);
  for (int i = 0; i < 5; ++i) {
    cODEGenericBody *b = d.getBody(i);
    const cVec3 p = b->getLocalPos();
    EXPECT_GT(p.x, -0.552) << i;
    EXPECT_LT(p.x, 0.69) << i;
    EXPECT_LT(std::abs(p.y), 0.69) << i;
    EXPECT_GT(p.z, 0.0) << i;
    EXPECT_LT(p.z, 0.3) << i;  // fallen from 0.5 onto the floor
    EXPECT_LT(b->getLinearVelocity().length(), 0.05) << i;
  }
}

TEST_F(Scenes, TactileSpheresLetTheProxyInOrStopIt) {
  struct Case {
    int sphere;
    cVec3 from;  // tool space, outside the sphere
    bool enters;
  } cases[] = {{0, {0, -0.5, 0.7}, false},  // magnet: surface
               {1, {0, 0.5, 0.7}, true},    // viscosity
               {2, {0, 0, 1.2}, true},      // stick-slip
               {3, {0, 0, -1.0}, false}};   // vibration: surface
  for (const Case &c : cases) {
    cDemo6 d;
    init(d);
    ASSERT_EQ(d.setup(0), 0);
    const double scale = d.getTool(0)->getWorkspaceScaleFactor();
    ASSERT_GT(scale, 0);
    const cVec3 centre = d.getSphere(c.sphere)->getLocalPos();
    device_->pos = c.from / scale;
    d.reset(0);
    for (int i = 0; i <= 400; ++i) {
      const cVec3 p = c.from + (centre - c.from) * (i / 400.0);
      device_->pos = p / scale;
      d.update(0);
    }
    const double dist = (d.getTool(0)->getHapticPoint(0)->getGlobalPosProxy() - centre).length();
    if (c.enters) {
      EXPECT_LT(dist, 0.05) << c.sphere;
    } else {
      EXPECT_GT(dist, 0.3) << c.sphere;   // held outside ...
      EXPECT_LT(dist, 0.36) << c.sphere;  // ... on the surface
    }
    d.exit(0);
  }
}

// Scene 5 has its tools interact with dynamic objects: a box driven into a
// resting tool pushes it. The proxy stays on the box's face, never inside,
// and the force on the hand grows as the box comes on. With the switch off
// the box would pass over the proxy unfelt.
TEST_F(Scenes, ABoxDrivenIntoARestingToolPushesIt) {
  for (bool dynamic : {true, false}) {
    cDemo5 d;
    init(d);
    ASSERT_EQ(d.setup(0), 0);
    cToolCursor *tool = d.getTool(0);
    ASSERT_TRUE(tool->getEnableDynamicObjects()) << "scene 5 turns it on";
    tool->enableDynamicObjects(dynamic);
    const double scale = tool->getWorkspaceScaleFactor();
    // The tool 3 cm short of box 3's -x face once the box rests at the
    // middle of the floor (its centre at (0, 0, 0.1)).
    const cVec3 at(-0.16, 0, 0.1);
    device_->pos = (at - tool->getLocalPos()) / scale;
    d.reset(0);
    for (int i = 0; i < 1000; ++i) d.update(0);
    cODEGenericBody *box = d.getBody(2);
    ASSERT_NEAR(box->getLocalPos().z, 0.1, 0.002);
    ASSERT_NEAR(tool->getHapticPoint(0)->getGlobalPosProxy().x, at.x, 1e-9) << "resting, free";
    const double r = 0.03;
    double worst = 1, early = -1;
    for (int i = 1; i <= 400; ++i) {
      dBodySetLinearVel(box->getOdeBodyId(), -0.3, 0, 0);
      d.update(0);
      const cSceneObject *face = box->getImageModel();
      const cVec3 l = face->getGlobalRot().transpose() *
                      (tool->getHapticPoint(0)->getGlobalPosProxy() - face->getGlobalPos());
      // Out of the box by at least the proxy's radius along one axis.
      worst = std::min(worst, std::max({std::fabs(l.x), std::fabs(l.y), std::fabs(l.z)}) - 0.1 - r);
      if (i == 200) early = device_->force.length();
    }
    const cVec3 f = device_->force;
    if (dynamic) {
      EXPECT_GT(worst, -1e-6) << "the proxy never inside the box";
      EXPECT_GT(early, 0.5);
      EXPECT_GT(f.length(), early + 1.0) << "the push grows";
      EXPECT_LT(f.x, -0.9 * f.length()) << "along the box's motion";
    } else {
      EXPECT_LT(worst, -r) << "the box passed over the proxy";
      EXPECT_EQ(f, cVec3());
    }
    d.exit(0);
  }
}

// Scene 1's terrain rises from z = 0 to 0.15 over the origin, where a
// device at rest puts the tool: the tool starts under it. Lifted, it comes
// out through the terrain's underside without being held; pressed down
// again, it stands on the terrain's top.
TEST_F(Scenes, AToolStartedUnderTheTerrainRisesOutOnTop) {
  cDemo1 d;
  init(d);
  ASSERT_EQ(d.setup(0), 0);
  device_->pos = cVec3();
  d.reset(0);
  cToolCursor *tool = d.getTool(0);
  const double scale = tool->getWorkspaceScaleFactor();
  // Under the terrain: straight above the tool's point, the surface.
  cHapticData *terrain = cFindHapticData(d.getTerrain());
  ASSERT_NE(terrain, nullptr);
  cSweepHit above;
  ASSERT_TRUE(terrain->tree->sweep(cVec3(0, 0, 0), cVec3(0, 0, 1), 0, 0, cSides{true, true}, 1, above));
  const double surface = above.t;
  ASSERT_GT(surface, 0.03) << "the tool starts under the terrain";
  // Lifted 3 cm (0.3 m in the scene) in small steps: never pulled down.
  double worstDown = 0;
  for (int i = 1; i <= 300; ++i) {
    device_->pos = cVec3(0, 0, 0.03 * i / 300);
    d.update(0);
    worstDown = std::min(worstDown, device_->force.z);
  }
  EXPECT_GE(worstDown, 0.0);
  const cVec3 proxy = tool->getHapticPoint(0)->getGlobalPosProxy();
  EXPECT_NEAR(proxy.z, 0.03 * scale, 1e-9) << "with the hand, above the terrain";
  EXPECT_EQ(device_->force, cVec3());
  // Pressed back down to where it started: held on the top, pushed up.
  for (int i = 299; i >= 0; --i) {
    device_->pos = cVec3(0, 0, 0.03 * i / 300);
    d.update(0);
  }
  const cVec3 rest = tool->getHapticPoint(0)->getGlobalPosProxy();
  EXPECT_GT(rest.z, surface) << "on the top surface";
  EXPECT_LT(rest.z, surface + 2 * 0.03);
  EXPECT_GT(device_->force.z, 1.0) << "the terrain pushes the hand up";
  d.exit(0);
}

// Every tool scene started with the device at rest: lifting the handle
// straight up is never pulled back (scene 5's tool starts in the floor,
// scene 2's where its four planes meet). Scene 6's lift stops short of the
// stick-slip sphere above the tool, which holds it on purpose.
TEST_F(Scenes, AToolStartedAtRestLiftsFreelyInEveryToolScene) {
  const struct {
    const char *name;
    std::function<cDemoBase *()> make;
    double lift;
  } cases[] = {{"1 terrain", [] { return new cDemo1; }, 0.03},  {"2 textures", [] { return new cDemo2; }, 0.03},
               {"3 painting", [] { return new cDemo3; }, 0.03}, {"5 bodies", [] { return new cDemo5; }, 0.03},
               {"6 tactile", [] { return new cDemo6; }, 0.02}};
  for (const auto &c : cases) {
    std::unique_ptr<cDemoBase> d(c.make());
    init(*d);
    ASSERT_EQ(d->setup(0), 0) << c.name;
    device_->pos = cVec3();
    d->reset(0);
    double worstDown = 0;
    for (int i = 1; i <= 300; ++i) {
      device_->pos = cVec3(0, 0, c.lift * i / 300);
      d->update(0);
      worstDown = std::min(worstDown, device_->force.z);
    }
    EXPECT_GE(worstDown, 0.0) << c.name;
    EXPECT_LT(device_->force.length(), 1e-9) << c.name << ": free at the top";
    d->exit(0);
  }
}

}  // namespace
