// A haptics thread and a rendering thread sharing one scene: the haptics
// thread moves objects, publishes poses, attaches, detaches and deletes
// scene roots while the renderer copies frames. Run under the thread
// sanitizer; the copies must always see whole, consistent poses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scene/Shapes.h"
#include "scene/World.h"
#include "support/ThreadStates.h"

namespace {

TEST(KitSceneThreads, RendererCopiesWhileTheHapticsThreadChangesTheScene) {
  cWorld world;
  auto *holder = new cSceneObject;
  world.addChild(holder);
  cSceneObject *roots[2] = {new cSceneObject, new cSceneObject};
  for (cSceneObject *r : roots)
    for (int i = 0; i < 5; ++i) r->addChild(new cSphereShape(0.01));
  holder->addChild(roots[0]);
  // Published before the haptics thread starts: from then on the renderer
  // never reads the poses the haptics thread writes.
  world.publishPoses();
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::atomic<bool> torn{false};

  std::thread renderer([&] {
    std::vector<cFrameItem> frame;
    while (!stop.load()) {
      world.copyFrame(frame);
      // Every sphere of a scene root sits at the root's x and carries the
      // same x: a pose copied half-way through a tick would differ.
      for (const cFrameItem &it : frame)
        if (dynamic_cast<cSphereShape *>(it.object) && it.pos.x != it.pos.y) torn.store(true);
      frames.fetch_add(1);
    }
  });

  // Haptics thread: at least 3000 ticks, each one consistent pose, and on
  // until the renderer has copied a few frames meanwhile, however late a
  // loaded machine runs it.
  int current = 0;
  const int before = frames.load();
  const tkltest::Deadline deadline;
  for (int tick = 1; (tick <= 3000 || frames.load() < before + 10) && !deadline.Passed(); ++tick) {
    cSceneObject *root = roots[current];
    for (size_t i = 0; i < root->getNumChildren(); ++i) root->getChild(i)->setLocalPos(tick, tick, 0);
    if (tick % 100 == 0) {
      // Scene switch: detach one root, attach the other.
      std::lock_guard<std::recursive_mutex> hold(world.sceneMutex());
      holder->removeChild(root);
      current = 1 - current;
      holder->addChild(roots[current]);
    }
    if (tick % 250 == 0) {
      // A deletion while the renderer may be drawing the object.
      roots[current]->deleteChild(roots[current]->getChild(0));
      roots[current]->addChild(new cSphereShape(0.01));
    }
    world.publishPoses();
  }
  const int during = frames.load() - before;
  // Let the renderer see the last state at least once, then stop it.
  const int seen = frames.load();
  EXPECT_TRUE(tkltest::AwaitState([&] { return frames.load() >= seen + 2; }));
  stop.store(true);
  renderer.join();
  EXPECT_GE(during, 10) << "the renderer hardly copied a frame while the scene changed";
  EXPECT_FALSE(torn.load());
  // The detached root is the caller's again.
  delete roots[1 - current];
}

}  // namespace
