// A haptics thread steps a rigid-body world (each in its own ODE thread
// data) and publishes the poses while the renderer copies frames and
// deletes a body left to it: no data race under the thread sanitizer, and
// the renderer only ever sees finite poses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ode/OdeKit.h"
#include "scene/Scene.h"
#include "support/OdeReports.h"

namespace {

TEST(OdeConcurrency, HapticsStepsWhileTheRendererCopiesAndDeletes) {
  cWorld world;
  auto *ode = new cODEWorld(&world);
  world.addChild(ode);
  ode->setGravity(cVec3(0, 0, -9.81));
  (new cODEGenericBody(ode))->createStaticPlane(cVec3(), cVec3(0, 0, 1));
  std::vector<cODEGenericBody *> boxes;
  for (int i = 0; i < 4; ++i) {
    auto *b = new cODEGenericBody(ode);
    auto *m = new cTriMesh;
    cCreateBox(m, 0.1, 0.1, 0.1);
    b->setImageModel(m);
    b->createDynamicBox(0.1, 0.1, 0.1);
    b->setLocalPos(0.3 * i, 0, 0.2 + 0.1 * i);
    boxes.push_back(b);
  }
  cODEGenericBody *doomed = boxes.back();
  world.publishPoses();
  world.setRendered();

  std::atomic<bool> done{false};
  std::thread haptics([&] {
    for (int k = 0; k < 3000; ++k) {
      boxes[0]->addExternalForceAtPoint(cVec3(0.1, 0, 0), boxes[0]->getLocalPos());
      ode->updateDynamics(0.001);
      world.publishPoses();
    }
    done = true;
  });
  std::vector<cFrameItem> frame;
  int frames = 0;
  bool deleted = false;
  while (!done.load() || frames < 10) {
    world.copyFrame(frame);
    for (const cFrameItem &it : frame) ASSERT_TRUE(it.pos.isFinite());
    if (frames == 5 && !deleted) {
      ode->deleteChild(doomed);  // structural: under the scene mutex, deleted at the next copy
      deleted = true;
    }
    ++frames;
  }
  haptics.join();
  EXPECT_EQ(ode->getNumBodies(), 4u);
}

}  // namespace
