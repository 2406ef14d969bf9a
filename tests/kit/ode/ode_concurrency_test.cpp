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
#include "support/ThreadStates.h"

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

  // The haptics thread steps at least 3000 times, and on until the renderer
  // has copied a few frames meanwhile (the deletion among them), however
  // late a loaded machine runs either thread.
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread haptics([&] {
    const tkltest::Deadline deadline;
    for (int k = 0; (k < 3000 || frames.load() < 10) && !deadline.Passed(); ++k) {
      boxes[0]->addExternalForceAtPoint(cVec3(0.1, 0, 0), boxes[0]->getLocalPos());
      ode->updateDynamics(0.001);
      world.publishPoses();
    }
    done = true;
  });
  std::vector<cFrameItem> frame;
  bool deleted = false;
  int firstNotFinite = -1;  // the first frame with a pose that is not finite
  while (!done.load()) {
    world.copyFrame(frame);
    for (const cFrameItem &it : frame)
      if (!it.pos.isFinite() && firstNotFinite < 0) firstNotFinite = frames.load();
    if (frames.load() == 5 && !deleted) {
      ode->deleteChild(doomed);  // structural: under the scene mutex, deleted at the next copy
      deleted = true;
    }
    ++frames;
  }
  haptics.join();
  EXPECT_EQ(firstNotFinite, -1);
  EXPECT_GE(frames.load(), 10);
  EXPECT_EQ(ode->getNumBodies(), 4u);
}

}  // namespace
