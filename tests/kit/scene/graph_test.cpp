// Scene graph: rotations, the tree and its ownership, global poses,
// recursive settings, scaling and bounding boxes. No GL needed.
#include <gtest/gtest.h>

#include <random>

#include "scene/Mesh.h"
#include "scene/Shapes.h"
#include "scene/World.h"

namespace {

void expectNear(const cVec3 &a, const cVec3 &b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Counts destructions so that ownership can be checked.
struct Counted : cSceneObject {
  explicit Counted(int *deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  int *deaths;
};

TEST(KitMath, RotationsStayOrthonormalAndLocalDiffersFromGlobal) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int k = 0; k < 200; ++k) {
    cRot3 r;
    r.rotateAboutGlobalAxisRad(cVec3(u(rng), u(rng), u(rng)), u(rng));
    r.rotateAboutLocalAxisDeg(cVec3(u(rng), u(rng), u(rng)), 40 * u(rng));
    cRot3 i = r * r.transpose();
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(i(a, b), a == b ? 1.0 : 0.0, 1e-12);
    cVec3 v(u(rng), u(rng), u(rng));
    expectNear(r.transpose() * (r * v), v, 1e-12);
  }
  // x turned 90 degrees about z, then about its own x: the local axis
  // moved with the frame, the global one did not.
  cRot3 local, global;
  local.rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 90);
  global = local;
  local.rotateAboutLocalAxisDeg(cVec3(1, 0, 0), 90);
  global.rotateAboutGlobalAxisDeg(cVec3(1, 0, 0), 90);
  expectNear(local * cVec3(0, 1, 0), cVec3(0, 0, 1), 1e-12);
  expectNear(global * cVec3(1, 0, 0), cVec3(0, 0, 1), 1e-12);
  // A zero axis gives no rotation rather than NaN.
  cRot3 z = cRot3::axisAngle(cVec3(), 1.0);
  EXPECT_TRUE(z == cRot3());
}

TEST(KitMath, ColourSetterDerivesAmbientAndSpecularFromDiffuse) {
  cMaterial m;
  m.setColorb(65, 105, 225);
  EXPECT_NEAR(m.m_diffuse.r, 65 / 255.0, 1e-6);
  EXPECT_NEAR(m.m_diffuse.b, 225 / 255.0, 1e-6);
  EXPECT_NEAR(m.m_ambient.b, 0.3 * 225 / 255.0, 1e-6);
  EXPECT_LT(m.m_ambient.b, m.m_diffuse.b);
  EXPECT_FLOAT_EQ(m.m_specular.a, 1.0f);
  m.setTransparencyLevel(0.5f);
  EXPECT_TRUE(m.isTransparent());
  m.setTransparencyLevel(7.0f);  // clamped
  EXPECT_FLOAT_EQ(m.getTransparencyLevel(), 1.0f);
  EXPECT_EQ(cColorfToB(cColorF(2.0f, -1.0f, NAN, 0.5f)), cColorB(255, 0, 0, 128));
}

TEST(KitGraph, ChildrenAreOwnedDetachingIsNotDeletingAndCyclesAreRefused) {
  int deaths = 0;
  {
    cWorld world;
    auto *a = new Counted(&deaths);
    auto *b = new Counted(&deaths);
    EXPECT_TRUE(world.addChild(a));
    EXPECT_TRUE(a->addChild(b));
    EXPECT_EQ(b->getWorld(), &world);
    // b's ancestors cannot become its children; nor can b itself.
    EXPECT_FALSE(b->addChild(a));
    EXPECT_FALSE(b->addChild(&world));
    EXPECT_FALSE(b->addChild(b));
    EXPECT_FALSE(b->addChild(nullptr));
    // Re-parenting moves the child.
    EXPECT_TRUE(world.addChild(b));
    EXPECT_EQ(a->getNumChildren(), 0u);
    EXPECT_EQ(b->getParent(), &world);
    // Detach: the caller owns it again, nothing is deleted.
    EXPECT_TRUE(world.removeChild(b));
    EXPECT_FALSE(world.removeChild(b));
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(b->getWorld(), nullptr);
    EXPECT_EQ(deaths, 0);
    delete b;
    EXPECT_EQ(deaths, 1);
    // Delete without a renderer: at once.
    auto *c = new Counted(&deaths);
    a->addChild(c);
    EXPECT_TRUE(a->deleteChild(c));
    EXPECT_EQ(deaths, 2);
  }
  EXPECT_EQ(deaths, 3);  // a went with the world
}

TEST(KitGraph, DeletionBelowARenderedWorldWaitsForTheRenderer) {
  int deaths = 0;
  cWorld world;
  auto *root = new cSceneObject;
  world.addChild(root);
  auto *a = new Counted(&deaths);
  a->addChild(new Counted(&deaths));
  root->addChild(a);
  world.setRendered();
  EXPECT_TRUE(root->deleteChild(a));
  EXPECT_EQ(root->getNumChildren(), 0u);
  EXPECT_EQ(deaths, 0);  // the renderer may still draw it
  EXPECT_EQ(world.collectGarbage(), 1u);
  EXPECT_EQ(deaths, 2);
  root->addChild(new Counted(&deaths));
  root->deleteAllChildren();
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(world.collectGarbage(), 1u);
  EXPECT_EQ(deaths, 3);
}

TEST(KitGraph, GlobalPosesComposeDownTheTree) {
  cWorld world;
  auto *a = new cSceneObject;
  auto *b = new cSceneObject;
  world.addChild(a);
  a->addChild(b);
  a->setLocalPos(1, 0, 0);
  a->rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 90);
  b->setLocalPos(0, 2, 0);
  world.computeGlobalPositions(cVec3(0, 0, 5), cRot3());
  expectNear(a->getGlobalPos(), cVec3(1, 0, 5));
  expectNear(b->getGlobalPos(), cVec3(-1, 0, 5));  // (0,2,0) turned by 90 about z
  expectNear(b->getGlobalRot() * cVec3(1, 0, 0), cVec3(0, 1, 0));
}

TEST(KitGraph, RecursiveSettingsReachChildrenOnlyWhenAsked) {
  cSceneObject parent;
  auto *child = new cSphereShape(0.1);
  parent.addChild(child);
  // Hidden but touchable.
  parent.setShowEnabled(false);
  EXPECT_FALSE(child->getShowEnabled());
  EXPECT_TRUE(child->getHapticEnabled());
  parent.setShowEnabled(true, false);
  EXPECT_TRUE(parent.getShowEnabled());
  EXPECT_FALSE(child->getShowEnabled());
  parent.setTransparencyLevel(0.5f);
  EXPECT_TRUE(parent.getUseTransparency());
  EXPECT_TRUE(child->getUseTransparency());
  EXPECT_FLOAT_EQ(child->m_material->getTransparencyLevel(), 0.5f);
  parent.setStiffness(1000, true);
  parent.setFriction(0.6, 0.4, true);
  EXPECT_DOUBLE_EQ(child->m_material->getStiffness(), 1000);
  EXPECT_DOUBLE_EQ(child->m_material->getStaticFriction(), 0.6);
  EXPECT_DOUBLE_EQ(child->m_material->getDynamicFriction(), 0.4);
  parent.setStiffness(5, false);
  EXPECT_DOUBLE_EQ(child->m_material->getStiffness(), 1000);
  parent.setOwner(nullptr);
  EXPECT_EQ(parent.getOwner(), &parent);
}

TEST(KitGraph, ScaleIsRecursiveAndBoundingBoxFollowsRotatedChildren) {
  cTriMesh root;
  root.newVertex(0, 0, 0);
  root.newVertex(1, 0, 0);
  root.newVertex(0, 1, 0);
  root.newTriangle(0u, 1u, 2u);
  auto *box = new cBoxShape(0.2, 0.4, 0.6);
  box->setLocalPos(2, 0, 0);
  box->rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 90);  // x and y swap
  root.addChild(box);
  root.computeBoundaryBox(true);
  expectNear(root.getBoundaryMin(), cVec3(0, -0.1, -0.3), 1e-12);
  expectNear(root.getBoundaryMax(), cVec3(2.2, 1, 0.3), 1e-12);
  root.scale(10);
  expectNear(root.m_vertices->getLocalPos(1), cVec3(10, 0, 0));
  expectNear(box->getLocalPos(), cVec3(20, 0, 0));
  EXPECT_DOUBLE_EQ(box->getSizeZ(), 6);
  root.computeBoundaryBox(true);
  expectNear(root.getBoundaryMax(), cVec3(22, 10, 3), 1e-9);
  // Non-positive and non-finite factors do nothing.
  root.scale(0);
  root.scale(-1);
  root.scale(NAN);
  expectNear(box->getLocalPos(), cVec3(20, 0, 0));
  cSceneObject empty;
  empty.computeBoundaryBox();
  EXPECT_TRUE(empty.getBoundaryBoxEmpty());
}

TEST(KitGraph, CylinderRadiusAlongItsHeight) {
  struct Case { double base, top, h, z, want; } cases[] = {
      {0.015, 0, 0.04, 0, 0.015},    {0.015, 0, 0.04, 0.02, 0.0075}, {0.015, 0, 0.04, 0.04, 0},
      {0, 0.015, 0.04, 0.01, 0.00375}, {0.01, 0.01, 0.1, -0.001, 0},  {0.01, 0.01, 0.1, 0.1001, 0},
  };
  for (const Case &c : cases) {
    cCylinderShape cyl(c.base, c.top, c.h);
    EXPECT_NEAR(cyl.getRadiusAt(c.z), c.want, 1e-12) << c.base << " " << c.top << " z=" << c.z;
  }
}

// A branch attached between two publications (a scene switch on the
// haptics thread) is drawn where it is, not at its parent's origin nor
// where it last was in another tree, until the next publication.
TEST(KitWorld, AnAttachedBranchIsDrawnAtItsPosesBeforeTheNextPublication) {
  cWorld world;
  auto *holder = new cSceneObject;
  holder->setLocalPos(0, 0, 1);
  world.addChild(holder);
  world.publishPoses();
  auto *root = new cSceneObject;
  auto *leaf = new cSceneObject;
  root->addChild(leaf);
  root->setLocalPos(0.5, 0, 0);
  leaf->setLocalPos(0, 0.25, 0);
  holder->addChild(root);
  std::vector<cFrameItem> frame;
  auto at = [&](const cSceneObject *o) {
    world.copyFrame(frame);
    for (const cFrameItem &it : frame)
      if (it.object == o) return it.pos;
    ADD_FAILURE() << "object not in the frame";
    return cVec3(NAN, NAN, NAN);
  };
  expectNear(at(root), cVec3(0.5, 0, 1));
  expectNear(at(leaf), cVec3(0.5, 0.25, 1));
  // Moved after attaching: the frame keeps the attached poses until the
  // haptics thread publishes.
  leaf->setLocalPos(0, -0.25, 0);
  expectNear(at(leaf), cVec3(0.5, 0.25, 1));
  world.publishPoses();
  expectNear(at(leaf), cVec3(0.5, -0.25, 1));
  // Detached, moved, attached again: drawn where it is now.
  holder->removeChild(root);
  root->setLocalPos(-0.5, 0, 0);
  holder->addChild(root);
  expectNear(at(leaf), cVec3(-0.5, -0.25, 1));
}

TEST(KitWorld, PublishedPosesAreWhatTheRendererSees) {
  cWorld world;
  auto *a = new cSceneObject;
  world.addChild(a);
  EXPECT_FALSE(world.getPosesPublished());
  a->setLocalPos(1, 2, 3);
  world.publishPoses();
  EXPECT_TRUE(world.getPosesPublished());
  world.updateShadowMaps();
  EXPECT_TRUE(world.takeShadowMapRequest());
  EXPECT_FALSE(world.takeShadowMapRequest());
}

}  // namespace
