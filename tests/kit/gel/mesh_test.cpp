// Deformable meshes: vertices bound to the skeleton follow their nodes
// (position and rotation), from the published or the live poses; a model
// loaded through the kit's loader deforms with its skeleton; the world
// steps only the meshes that use their skeleton.
#include <gtest/gtest.h>

#include <string>

#include "gel/Gel.h"
#include "support/TempFiles.h"

namespace {

// A flat grid of (n + 1)^2 vertices over [-0.5, 0.5]^2 in one child mesh.
cTriMesh *addGrid(cGelMesh &g, int n) {
  cTriMesh *m = g.newMesh();
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) m->newVertex(-0.5 + double(i) / n, -0.5 + double(j) / n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      uint32_t a = i * (n + 1) + j, b = a + n + 1;
      m->newTriangle(a, b, b + 1);
      m->newTriangle(a, b + 1, a + 1);
    }
  return m;
}

TEST(GelMesh, SkinFollowsItsNodesInBothBindings) {
  for (bool nearestOnly : {true, false}) {
    cGelMesh g;
    cTriMesh *m = addGrid(g, 4);
    cGelNode *n0 = g.newNode(cVec3(-0.5, -0.5, 0));  // on vertex 0
    g.newNode(cVec3(0.5, 0.5, 0));
    EXPECT_EQ(g.buildVertices(), 25u);
    ASSERT_TRUE(g.connectVerticesToSkeleton(nearestOnly));
    // Before any move the skin is where it was.
    cVec3 v1 = m->m_vertices->getLocalPos(1);
    g.updateSkin(false);
    EXPECT_NEAR(m->m_vertices->getLocalPos(1).distance(v1), 0, 1e-12) << nearestOnly;
    // A vertex on a node follows that node exactly, translation and turn.
    n0->setPosition(cVec3(-0.5, -0.5, 0.2));
    g.updateSkin(false);
    EXPECT_NEAR(m->m_vertices->getLocalPos(0).distance(cVec3(-0.5, -0.5, 0.2)), 0, 1e-9) << nearestOnly;
    n0->setRotation(cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2));
    g.updateSkin(false);
    if (nearestOnly) {
      // Vertex 1 (at (-0.5, -0.25, 0)) hangs on n0 alone: its offset
      // (0, 0.25, 0) turns to (-0.25, 0, 0).
      EXPECT_NEAR(m->m_vertices->getLocalPos(1).distance(cVec3(-0.75, -0.5, 0.2)), 0, 1e-9);
    } else {
      // Blended: it moves up with its nearest node, less than all the way.
      double z = m->m_vertices->getLocalPos(1).z;
      EXPECT_GT(z, 0.05);
      EXPECT_LT(z, 0.2);
    }
  }
}

TEST(GelMesh, RenderSideSkinsUseThePublishedPoses) {
  cGelMesh g;
  cTriMesh *m = addGrid(g, 2);
  cGelNode *n = g.newNode(cVec3(0, 0, 0));
  ASSERT_TRUE(g.connectVerticesToSkeleton(true));
  n->setPosition(cVec3(0, 0, 1));
  g.updateSkin(true);
  EXPECT_EQ(m->m_vertices->getLocalPos(4).z, 0) << "not published yet";
  g.publishSkeleton();
  g.updateSkin(true);
  EXPECT_EQ(m->m_vertices->getLocalPos(4).z, 1);
}

TEST(GelMesh, ConnectingWithoutNodesFails) {
  cGelMesh g;
  addGrid(g, 2);
  EXPECT_FALSE(g.connectVerticesToSkeleton(false));
  g.updateSkin(false);  // nothing bound: nothing happens
}

TEST(GelMesh, ModelLoadedFromFileDeformsWithItsSkeleton) {
  TempDir dir;
  // A 1 x 1 sheet of 3 x 3 vertices.
  std::string obj;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) obj += "v " + std::to_string(-0.5 + 0.5 * i) + " " + std::to_string(-0.5 + 0.5 * j) + " 0\n";
  obj += "f 1 4 5 2\nf 2 5 6 3\nf 4 7 8 5\nf 5 8 9 6\n";
  WriteBytes(dir.Path("sheet.obj"), obj);

  cGelWorld world;
  auto *g = new cGelMesh;
  ASSERT_TRUE(world.addMesh(g));
  EXPECT_FALSE(world.addMesh(g));
  EXPECT_FALSE(world.addMesh(nullptr));
  ASSERT_TRUE(g->loadFromFile(dir.Path("sheet.obj")));
  EXPECT_EQ(g->buildVertices(), 9u);
  g->m_nodeDefaults.gravity = cVec3(0, 0, -1);
  cGelNode *n[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n[i][j] = g->newNode(cVec3(-0.5 + 0.5 * i, -0.5 + 0.5 * j, 0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i < 2) g->newLink(n[i][j], n[i + 1][j]);
      if (j < 2) g->newLink(n[i][j], n[i][j + 1]);
    }
  for (auto *c : {n[0][0], n[0][2], n[2][0], n[2][2]}) c->setFixed(true);
  ASSERT_TRUE(g->connectVerticesToSkeleton(false));
  for (int k = 0; k < 2000; ++k) world.updateDynamics(0.001);
  world.updateSkins(true);
  cTriMesh *sheet = g->getMesh(0);
  double sag = 0;
  for (size_t v = 0; v < sheet->getNumVertices(); ++v) sag = std::min(sag, sheet->m_vertices->getLocalPos(v).z);
  EXPECT_LT(sag, -1e-4);
  EXPECT_NEAR(sag, n[1][1]->getPosition().z, 1e-9) << "the centre vertex sits on the centre node";
  sheet->computeAllNormals();
}

TEST(GelMesh, NodesAndLinksTakeTheMeshsDefaultsAndFallByTheirOwnGravity) {
  // One free node from rest, one 1 ms step: v = h (m g) / (m + h c), with
  // damping c taken implicitly.
  struct Case {
    const char *what;
    bool useGravity;
    cVec3 gravity;
    double mass, damping;
  };
  const Case cases[] = {
      {"the membrane's", true, {0, 0, -1}, 0.01, 0.4},
      {"sideways, heavier", true, {2, 0, 0}, 0.05, 0.1},
      {"switched off", false, {0, 0, -1}, 0.01, 0.4},
      {"undamped", true, {0, -9.81, 0}, 0.02, 0},
  };
  const double h = 0.001;
  for (const Case &c : cases) {
    cGelWorld world;
    auto *g = new cGelMesh;
    world.addMesh(g);
    g->m_nodeDefaults.useGravity = c.useGravity;
    g->m_nodeDefaults.gravity = c.gravity;
    g->m_nodeDefaults.mass = c.mass;
    g->m_nodeDefaults.positionDamping = c.damping;
    g->m_nodeDefaults.radius = 0.03;
    g->m_nodeDefaults.color = cColorF(0.1f, 0.2f, 0.3f);
    g->m_nodeDefaults.showFrame = true;
    g->m_linkDefaults.elongationStiffness = 7;
    g->m_linkDefaults.flexionStiffness = 0.7;
    g->m_linkDefaults.torsionStiffness = 0.07;
    cGelNode *n = g->newNode(cVec3(0, 0, 1));
    cGelNode *anchor = g->newNode(cVec3(0, 0, 2));
    anchor->setFixed(true);
    EXPECT_EQ(n->getMass(), c.mass) << c.what;
    EXPECT_EQ(n->getRadius(), 0.03) << c.what;
    EXPECT_EQ(n->getColor().b, 0.3f) << c.what;
    EXPECT_TRUE(n->getShowFrame()) << c.what;
    EXPECT_EQ(n->getUseGravity(), c.useGravity) << c.what;
    world.updateDynamics(h);
    const cVec3 want = c.useGravity ? c.gravity * (h * c.mass / (c.mass + h * c.damping)) : cVec3();
    EXPECT_NEAR(n->getVelocity().distance(want), 0, 1e-15) << c.what;
    EXPECT_EQ(anchor->getPosition(), cVec3(0, 0, 2)) << c.what;
    cGelLink *l = g->newLink(n, anchor);
    ASSERT_NE(l, nullptr) << c.what;
    EXPECT_EQ(l->getElongationStiffness(), 7) << c.what;
    EXPECT_EQ(l->getFlexionStiffness(), 0.7) << c.what;
    EXPECT_EQ(l->getTorsionStiffness(), 0.07) << c.what;
  }
}

TEST(GelWorld, StepsOnlyMeshesThatUseTheirSkeleton) {
  cGelWorld world;
  auto *on = new cGelMesh, *off = new cGelMesh;
  world.addMesh(on);
  world.addMesh(off);
  cGelNode *a = on->newNode(cVec3());
  cGelNode *b = off->newNode(cVec3());
  off->setUseSkeletonModel(false);
  world.updateDynamics(0.001);
  EXPECT_LT(a->getPosition().z, 0);
  EXPECT_EQ(b->getPosition().z, 0);
}

}  // namespace
