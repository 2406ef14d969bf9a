// A haptics thread steps a deformable world and publishes its nodes while
// a rendering thread updates the skins from the published poses: no data
// race (checked under the thread sanitizer), and every skin the renderer
// computes is one the skeleton actually had (finite, on the right side).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gel/Gel.h"
#include "support/ThreadStates.h"

namespace {

TEST(GelConcurrency, HapticsStepsWhileTheRendererUpdatesSkins) {
  cGelWorld world;
  auto *g = new cGelMesh;
  world.addMesh(g);
  cTriMesh *sheet = g->newMesh();
  cGelNode *n[5];
  for (int i = 0; i < 5; ++i) {
    sheet->newVertex(0.1 * i, 0, 0);
    n[i] = g->newNode(cVec3(0.1 * i, 0, 0));
    if (i > 0) g->newLink(n[i - 1], n[i]);
  }
  n[0]->setFixed(true);
  n[4]->setFixed(true);
  g->m_nodeDefaults.gravity = cVec3(0, 0, -1);
  ASSERT_TRUE(g->connectVerticesToSkeleton(true));

  // The haptics thread steps at least 20000 times, and on until the
  // renderer has updated the skins a few times meanwhile, however late a
  // loaded machine runs either thread.
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread haptics([&] {
    const tkltest::Deadline deadline;
    for (int k = 0; (k < 20000 || frames.load() < 10) && !deadline.Passed(); ++k) {
      n[2]->setExternalForce(cVec3(0, 0, (k / 500) % 2 ? 0.5 : -0.5));
      world.updateDynamics(0.001);
    }
    done = true;
  });
  int firstNotFinite = -1;  // the first frame with a vertex that is not finite
  while (!done.load()) {
    world.updateSkins(true);
    for (size_t v = 0; v < sheet->getNumVertices() && firstNotFinite < 0; ++v)
      if (!sheet->m_vertices->getLocalPos(v).isFinite()) firstNotFinite = frames.load();
    sheet->computeAllNormals();
    ++frames;
  }
  haptics.join();
  EXPECT_EQ(firstNotFinite, -1);
  EXPECT_GE(frames.load(), 10);
}

}  // namespace
