// Rigid bodies on ODE: bodies come to rest on what holds them, follow
// pushes, never pass through walls; world damping, poses, masses, the owner
// links a tool uses, triangle meshes, refused inputs and deletion in any
// order. ODE's own reports fail the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ode/OdeKit.h"
#include "scene/Scene.h"
#include "support/OdeReports.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// gtest builds a new fixture for each test, so each starts with an empty scene world. `ode` holds
// the rigid-body world made last, and Floor, BoxBody and Run all work on it. MakeOde must
// therefore come first: the pointer is null before it, and stale after world.deleteChild(ode)
// until the next MakeOde.
class OdeTest : public ::testing::Test {
 protected:
  cWorld world;
  cODEWorld *ode = nullptr;

  // A second call only redirects `ode` and leaves the earlier world in the scene, which is why the
  // loops below delete it at the end of each case. Tests that check exact velocities pass cVec3()
  // to switch gravity off.
  cODEWorld &MakeOde(const cVec3 &gravity = cVec3(0, 0, -9.81)) {
    ode = new cODEWorld(&world);
    world.addChild(ode);
    ode->setGravity(gravity);
    return *ode;
  }
  cODEGenericBody *Floor() {
    auto *b = new cODEGenericBody(ode);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a helper that returns one.
    EXPECT_TRUE(b->createStaticPlane(cVec3(0, 0, 0), cVec3(0, 0, 1)));
    return b;
  }
  // `size` is the full edge length, so a face lies size / 2 from the body's position. The shape is
  // created before the mass is set.
  cODEGenericBody *BoxBody(double size, double mass, const cVec3 &pos) {
    auto *b = new cODEGenericBody(ode);
    auto *m = new cTriMesh;
    cCreateBox(m, size, size, size);
    b->setImageModel(m);
    EXPECT_TRUE(b->createDynamicBox(size, size, size));
    EXPECT_TRUE(b->setMass(mass));
    b->setLocalPos(pos);
    return b;
  }
  void Run(double seconds, double dt = 0.001) {
    // Rounded, because a quotient that lands just below a whole number would lose a step if
    // truncated: Run(2.0) is 2000 steps of 1 ms.
    int n = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < n; ++i) ode->updateDynamics(dt);
  }
};

TEST_F(OdeTest, ReportsReachTheKitsHandler) {
  // Static storage lets the lambda below write these without a capture, which keeps it convertible
  // to a plain function pointer.
  static std::string seen;
  static int seenCode = 0;
  cODEInit();
  cODESetReportHandler([](cODEReportKind kind, int code, const char *text) {
    if (kind == cODEReportKind::kMessage) {
      seen = text;
      seenCode = code;
    }
  });
  dMessage(7, "contact %d of %s", 3, "box");
  // Put back before the checks: left in place, the recording lambda would swallow ODE's messages
  // in later tests instead of failing them.
  cODESetReportHandler(&OdeReportFails);
  EXPECT_EQ(seen, "contact 3 of box");
  EXPECT_EQ(seenCode, 7);
}

TEST(OdeReports, AMessageFromODEFailsTheRunningTest) {
  // Passes only if the statement raises exactly one non-fatal failure containing this text.
  // Nothing here installs a handler, so the failing one must already be in place.
  EXPECT_NONFATAL_FAILURE(dMessage(3, "LCP internal error, s <= %d", 0), "ODE message 3: LCP internal error, s <= 0");
}

TEST_F(OdeTest, ErrorReportsAreRoutedBeforeODEEndsTheProcess) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so
  // threads already running in the parent do no harm.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cODEInit();
  // The block runs in the child process, so clearing the handler there leaves the parent's
  // untouched. The pattern is matched against the child's stderr, which shows that without a
  // handler the report is still printed before the process ends.
  EXPECT_DEATH(
      {
        cODESetReportHandler(nullptr);
        dError(5, "bad %s", "thing");
      },
      "kit ode error 5: bad thing");
}

TEST_F(OdeTest, BodiesDroppedOnAPlaneComeToRestOnItAndStay) {
  struct Case {
    const char *what;
    std::function<bool(cODEGenericBody *)> make;
    // Height of the body's origin once it rests: half the edge for the box (0.2 gives 0.1) and the
    // box mesh, the radius for the sphere, and 0 for the cylinder, whose origin is in its base.
    double restZ;
  };
  const Case cases[] = {
      {"box", [](cODEGenericBody *b) { return b->createDynamicBox(0.2, 0.2, 0.2); }, 0.1},
      {"sphere", [](cODEGenericBody *b) { return b->createDynamicSphere(0.012); }, 0.012},
      {"upright cylinder (standing on its base)", [](cODEGenericBody *b) { return b->createDynamicCylinder(0.01, 0.05); },
       0.0},
      {"box mesh",
       [](cODEGenericBody *b) {
         auto *m = new cTriMesh;
         cCreateBox(m, 0.02, 0.02, 0.02);
         b->setImageModel(m);
         return b->createDynamicMesh();
       },
       0.01},
  };
  for (const Case &c : cases) {
    MakeOde();
    Floor();
    auto *b = new cODEGenericBody(ode);
    ASSERT_TRUE(c.make(b)) << c.what;
    b->setMass(0.02);
    b->setLocalPos(0, 0, 0.5);
    // Free fall from 0.5 takes less than a third of a second, so the rest of the 2 s is for
    // settling. The 3 s that follow would show slow sinking or creeping.
    Run(2.0);
    EXPECT_NEAR(b->getLocalPos().z, c.restZ, 0.001) << c.what;
    Run(3.0);
    EXPECT_NEAR(b->getLocalPos().z, c.restZ, 0.001) << c.what << " stays";
    EXPECT_LT(b->getLinearVelocity().length(), 0.01) << c.what;
    EXPECT_NEAR(b->getLocalPos().x, 0, 0.001) << c.what << " did not wander";
    // Takes this case's floor and body away, so that the next body does not land on them.
    world.deleteChild(ode);
  }
}

TEST_F(OdeTest, ASpherePushedByAToolMovesInTheDirectionOfThePush) {
  // The last push is not of unit length; the directions are normalized below, so every case gets
  // the same force.
  const cVec3 pushes[] = {{1, 0, 0}, {0, -1, 0}, {0.6, 0.8, 0}, {-0.5, -0.5, 0}};
  for (const cVec3 &push : pushes) {
    MakeOde();
    Floor();
    auto *b = new cODEGenericBody(ode);
    auto *model = new cTriMesh;
    cCreateSphere(model, 0.012, 16, 16);
    b->setImageModel(model);
    ASSERT_TRUE(b->createDynamicSphere(0.012));
    b->setMass(0.02);
    b->setLocalPos(0, 0, 0.012);
    // Lets the contact with the floor settle, so that `start` is a resting position and the
    // movement measured comes from the push.
    Run(0.2);
    const cVec3 start = b->getLocalPos();
    world.computeGlobalPositions();
    // The tool touched the model and felt the opposite of the push: the
    // body gets 30 % of that force, reversed, at the contact.
    cODEGenericBody *touched = ode->findBody(model);
    ASSERT_EQ(touched, b);
    cVec3 felt = -push.normalized() * 1.0;
    for (int i = 0; i < 100; ++i) {
      // The point on the side the push comes from. The line of force runs through the centre, so
      // the push itself adds no spin.
      cVec3 contact = b->getLocalPos() - push.normalized() * 0.012;
      // `felt` is the reversed unit push, so times -0.3 it is 0.3 N along the push. It is added
      // again before each step because ODE clears a body's accumulated forces after stepping.
      ASSERT_TRUE(touched->addExternalForceAtPoint(felt * -0.3, contact));
      ode->updateDynamics(0.001);
    }
    cVec3 moved = b->getLocalPos() - start;
    // Without friction, 0.3 N on 0.02 kg for 0.1 s would give 0.075 m. The bound asks only for
    // clear movement, and the dot product below keeps the direction within about 18 degrees.
    EXPECT_GT(moved.length(), 0.005) << push.x << "," << push.y;
    EXPECT_GT(moved.normalized().dot(push.normalized()), 0.95) << push.x << "," << push.y;
    world.deleteChild(ode);
  }
}

TEST_F(OdeTest, ABoxThrownAtAWallNeverPassesThroughIt) {
  struct Case {
    const char *what;
    std::function<void(cODEGenericBody *)> make;
  };
  const Case walls[] = {
      {"static plane", [](cODEGenericBody *w) { w->createStaticPlane(cVec3(0.5, 0, 0), cVec3(-1, 0, 0)); }},
      {"thin static box",
       [](cODEGenericBody *w) {
         // 0.01 thick and centred at 0.505, so its near face is at x = 0.5, the same place as the
         // plane's. The final `true` makes it static.
         w->createDynamicBox(0.01, 2, 2, true);
         w->setLocalPos(0.505, 0, 0);
       }},
  };
  for (const Case &c : walls) {
    MakeOde(cVec3());
    c.make(new cODEGenericBody(ode));
    cODEGenericBody *box = BoxBody(0.2, 0.02, cVec3(0, 0, 0));
    // At 2 m/s the box advances 2 mm per step, less than the thin wall's 10 mm, so it cannot jump
    // across between two steps. It meets the wall after 0.4 m, about 200 of the 2000 steps.
    dBodySetLinearVel(box->getOdeBodyId(), 2, 0, 0);
    double farthest = 0;
    for (int i = 0; i < 2000; ++i) {
      ode->updateDynamics(0.001);
      // Adding half the edge gives the leading face. The maximum is kept over all steps because
      // the final position would not show a deeper dip into the wall.
      farthest = std::max(farthest, box->getLocalPos().x + 0.1);
    }
    EXPECT_LT(farthest, 0.505) << c.what << ": at most a few millimetres into the wall";
    // The centre is at 0.4 when the face just touches the wall at 0.5, so by the end any overlap
    // must be down to a millimetre.
    EXPECT_LT(box->getLocalPos().x, 0.4 + 0.001) << c.what;
    EXPECT_LE(box->getLinearVelocity().x, 0.01) << c.what;
    world.deleteChild(ode);
  }
}

TEST_F(OdeTest, WorldDampingTakesItsFactorPerStepAboveODEsThreshold) {
  MakeOde(cVec3());
  dWorldSetLinearDamping(ode->getOdeWorldId(), 0.01);
  dWorldSetAngularDamping(ode->getOdeWorldId(), 0.01);
  struct Case {
    double speed;
    double factor;
  };
  // ODE's default thresholds are 0.01 m/s and 0.01 rad/s.
  const Case cases[] = {{1.0, 0.99}, {0.5, 0.99}, {0.005, 1.0}};
  for (const Case &c : cases) {
    cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0));
    dBodySetLinearVel(b->getOdeBodyId(), c.speed, 0, 0);
    dBodySetAngularVel(b->getOdeBodyId(), 0, 0, c.speed);
    ode->updateDynamics(0.001);
    EXPECT_NEAR(b->getLinearVelocity().x, c.speed * c.factor, 1e-12) << c.speed;
    EXPECT_NEAR(b->getAngularVelocity().z, c.speed * c.factor, 1e-12) << c.speed;
    // The next box is made at the same place and would collide with this one.
    ode->deleteChild(b);
  }
}

TEST_F(OdeTest, SettingAPoseMovesTheBodyAndClearsItsVelocities) {
  MakeOde(cVec3());
  cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0));
  // Every accepted pose clears the velocities, so they are set again before each way of setting
  // one is tried.
  auto spin = [&] {
    dBodySetLinearVel(b->getOdeBodyId(), 1, 2, 3);
    dBodySetAngularVel(b->getOdeBodyId(), 1, 0, 0);
  };
  spin();
  b->setLocalPos(0.3, 0, 0);
  EXPECT_EQ(b->getLinearVelocity(), cVec3());
  EXPECT_EQ(b->getAngularVelocity(), cVec3());
  ode->updateDynamics(0.001);
  // With no gravity and no velocity left, the step must not move the body at all, hence the exact
  // comparison.
  EXPECT_EQ(b->getLocalPos(), cVec3(0.3, 0, 0));

  spin();
  b->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), 0.5));
  EXPECT_EQ(b->getAngularVelocity(), cVec3());

  // Through the scene object's own calls: taken at the next step.
  spin();
  // The cast picks the scene object's own call instead of the body's. The turn adds to the 0.5 rad
  // already set, so the expected rotation is read back before the step.
  static_cast<cSceneObject *>(b)->rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 45);
  cRot3 want = b->getLocalRot();
  ode->updateDynamics(0.001);
  EXPECT_EQ(b->getLinearVelocity(), cVec3());
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(b->getLocalRot().getCol(i).distance(want.getCol(i)), 0, 1e-9);

  // Refused poses leave it where it is.
  b->setLocalPos(kNaN, 0, 0);
  // NaN is tried both through the body's setter and through the scene object's. The step between
  // here and the checks matters, since the second kind is taken up only then; x must still be the
  // 0.3 set earlier.
  static_cast<cSceneObject *>(b)->setLocalPos(cVec3(kNaN, 1, 1));
  ode->updateDynamics(0.001);
  EXPECT_TRUE(b->getLocalPos().isFinite());
  EXPECT_NEAR(b->getLocalPos().x, 0.3, 1e-12);
}

TEST_F(OdeTest, AStaticBodyMovedTakesItsShapeAlong) {
  MakeOde();
  auto *shelf = new cODEGenericBody(ode);
  ASSERT_TRUE(shelf->createDynamicBox(0.2, 0.2, 0.02, true));
  shelf->setLocalPos(0, 0, 0.2);
  cODEGenericBody *box = BoxBody(0.05, 0.02, cVec3(0, 0, 0.3));
  Run(1.0);
  // The shelf's top is at 0.2 + 0.01 and the box's half edge is 0.025, which gives 0.235.
  EXPECT_NEAR(box->getLocalPos().z, 0.21 + 0.025, 0.001) << "rests on the shelf";
  shelf->setLocalPos(1, 0, 0.2);
  // There is no floor here: half a second of free fall is about 1.2 m, far past the bound, unless
  // the shelf's shape stayed behind.
  Run(0.5);
  EXPECT_LT(box->getLocalPos().z, 0.1) << "falls once the shelf is gone";
  EXPECT_EQ(shelf->getLocalPos(), cVec3(1, 0, 0.2));
}

TEST_F(OdeTest, MassSetsTheResponseToAForce) {
  MakeOde(cVec3());
  for (double mass : {0.02, 0.5, 3.0}) {
    cODEGenericBody *b = BoxBody(0.1, mass, cVec3(0, 0, 0));
    ASSERT_TRUE(b->addExternalForceAtPoint(cVec3(1, 0, 0), cVec3(0, 0, 0)));
    ode->updateDynamics(0.001);
    // One step from rest gives v = F h / m: 1 N for 1 ms on 0.02 kg is 0.05 m/s.
    EXPECT_NEAR(b->getLinearVelocity().x, 0.001 / mass, 1e-9) << mass;
    EXPECT_NEAR(b->getAngularVelocity().length(), 0, 1e-12) << "through the centre: no turn";
    ode->deleteChild(b);
  }
  cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0));
  for (double m : {0.0, -1.0, kNaN}) {
    EXPECT_FALSE(b->setMass(m)) << m;
    EXPECT_EQ(b->getMass(), 1.0);
  }
}

TEST_F(OdeTest, ForcesAtPointsAreTakenInTheGlobalFrame) {
  // The simulation's frame is the rigid-body world's: turned 90 degrees
  // about z and moved, a global push along +y is a push along +x in it.
  MakeOde(cVec3());
  ode->setLocalPos(1, 2, 3);
  ode->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2));
  cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0));
  world.computeGlobalPositions();
  // (1, 2, 3) is where the simulation's origin, and so the box's centre, lies in the global frame.
  // A point left unconverted would be far off the centre and show up as spin.
  ASSERT_TRUE(b->addExternalForceAtPoint(cVec3(0, 1, 0), cVec3(1, 2, 3)));
  ode->updateDynamics(0.001);
  EXPECT_NEAR(b->getLinearVelocity().x, 0.001, 1e-9);
  EXPECT_NEAR(b->getLinearVelocity().y, 0, 1e-12);
  EXPECT_NEAR(b->getAngularVelocity().length(), 0, 1e-12);
}

TEST_F(OdeTest, AForceOffTheCentreAlsoTurnsTheBodyAboutItsCentre) {
  // The same turned and moved world; a global push along +y (+x in the
  // simulation) at a point off the centre of a 0.1 m, 1 kg cube
  // (I = 1/600 kg m^2): one 1 ms step from rest gives w = 600 h (r x F),
  // with r taken into the simulation's frame.
  struct Case {
    const char *what;
    cVec3 globalOffset, w;
  };
  // First case: r = (0, 0, 0.05) and F = (1, 0, 0) give r x F = (0, 0.05, 0), and 600 * 0.001 *
  // 0.05 = 0.03 about y. In the second, r becomes (0, -0.05, 0), so the same 0.03 is about z.
  const Case cases[] = {
      {"above the centre", {0, 0, 0.05}, {0, 0.03, 0}},
      {"beside it along global x (simulation -y)", {0.05, 0, 0}, {0, 0, 0.03}},
  };
  for (const Case &c : cases) {
    MakeOde(cVec3());
    ode->setLocalPos(1, 2, 3);
    ode->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2));
    cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0));
    world.computeGlobalPositions();
    ASSERT_TRUE(b->addExternalForceAtPoint(cVec3(0, 1, 0), cVec3(1, 2, 3) + c.globalOffset));
    ode->updateDynamics(0.001);
    // The same speed as for a push through the centre: the offset adds spin but takes nothing from
    // the linear motion.
    EXPECT_NEAR(b->getLinearVelocity().x, 0.001, 1e-9) << c.what;
    EXPECT_NEAR(b->getAngularVelocity().distance(c.w), 0, 1e-9) << c.what;
    world.deleteChild(ode);
  }
}

TEST_F(OdeTest, ABodyIsFoundOnlyThroughItsOwnOwnerLinks) {
  MakeOde();
  cODEGenericBody *b = BoxBody(0.1, 1, cVec3());
  auto *multi = new cMeshGroup;
  // Made before the group becomes a model, so the lookup has to lead from a member mesh to the
  // body that holds the group.
  cTriMesh *part = multi->newMesh();
  auto *other = new cODEGenericBody(ode);
  other->setImageModel(multi);
  cODEWorld *foreignWorld = new cODEWorld(&world);
  world.addChild(foreignWorld);
  auto *foreign = new cODEGenericBody(foreignWorld);
  auto *foreignModel = new cTriMesh;
  foreign->setImageModel(foreignModel);
  cTriMesh loose;
  cTriMesh claimed;
  // Names a body as owner without being its model. That body belongs to the other world, so `ode`
  // must not return it.
  claimed.setOwner(foreign);

  EXPECT_EQ(ode->findBody(b->getImageModel()), b);
  EXPECT_EQ(ode->findBody(b), b);
  EXPECT_EQ(ode->findBody(part), other) << "a mesh of a multi-mesh model";
  EXPECT_EQ(ode->findBody(nullptr), nullptr);
  EXPECT_EQ(ode->findBody(&loose), nullptr);
  EXPECT_EQ(ode->findBody(foreignModel), nullptr) << "a body of another world";
  EXPECT_EQ(ode->findBody(&claimed), nullptr);
  // Shows that the null for this mesh above comes from asking the wrong world, not from a missing
  // link.
  EXPECT_EQ(foreignWorld->findBody(foreignModel), foreign);
  // A static body is found but cannot be pushed.
  auto *wall = new cODEGenericBody(ode);
  wall->createStaticPlane(cVec3(), cVec3(0, 0, 1));
  EXPECT_FALSE(wall->addExternalForceAtPoint(cVec3(1, 0, 0), cVec3()));
}

TEST_F(OdeTest, RefusedShapesAndInputsChangeNothing) {
  MakeOde();
  auto *b = new cODEGenericBody(ode);
  EXPECT_FALSE(b->createDynamicBox(0, 1, 1));
  EXPECT_FALSE(b->createDynamicBox(1, kNaN, 1));
  EXPECT_FALSE(b->createDynamicSphere(-1));
  EXPECT_FALSE(b->createDynamicCylinder(0.1, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(b->createDynamicMesh()) << "no model";
  b->setImageModel(new cTriMesh);
  EXPECT_FALSE(b->createDynamicMesh()) << "no triangles";
  EXPECT_FALSE(b->createStaticPlane(cVec3(), cVec3()));
  // None of the refused calls above may leave a shape behind, not even in part.
  EXPECT_EQ(b->getShape(), cODEGenericBody::kNone);
  // The body sits below `ode` in the scene, so taking `ode` as its model would close a loop in the
  // tree. The parent check below confirms that it was not moved.
  b->setImageModel(ode);
  EXPECT_EQ(b->getImageModel(), nullptr) << "its own world cannot be its model";
  EXPECT_EQ(ode->getParent(), &world);
  EXPECT_FALSE(b->addExternalForceAtPoint(cVec3(1, 0, 0), cVec3()));

  cODEGenericBody *box = BoxBody(0.1, 1, cVec3(0, 0, 1));
  EXPECT_FALSE(box->addExternalForceAtPoint(cVec3(kNaN, 0, 0), cVec3()));
  EXPECT_FALSE(box->addExternalForceAtPoint(cVec3(1, 0, 0), cVec3(0, kNaN, 0)));
  // Gravity is on and nothing lies under the box, so a single accepted step would shift it and
  // break the exact comparison.
  for (double dt : {0.0, -0.001, kNaN, std::numeric_limits<double>::infinity()}) {
    ode->updateDynamics(dt);
    EXPECT_EQ(box->getLocalPos(), cVec3(0, 0, 1)) << dt;
  }
  EXPECT_EQ(ode->getSimulationTime(), 0);
}

TEST_F(OdeTest, ARingMeshFallsAroundThePegToTheFloor) {
  // The heaviest task of the demonstration: a ring (triangle mesh) around
  // an upright peg, between six walls.
  MakeOde();
  // Each row is a point on the wall and its normal, pointing inward: a room of x within 0.07, y
  // within 0.1 and z from 0 to 0.3.
  const cVec3 walls[6][2] = {{{0, 0, 0.3}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 1}},   {{0, 0.1, 0}, {0, -1, 0}},
                                 {{0, -0.1, 0}, {0, 1, 0}}, {{0.07, 0, 0}, {-1, 0, 0}}, {{-0.07, 0, 0}, {1, 0, 0}}};
  for (auto &w : walls) (new cODEGenericBody(ode))->createStaticPlane(w[0], w[1]);
  auto *peg = new cODEGenericBody(ode);
  ASSERT_TRUE(peg->createDynamicCylinder(0.01, 0.15, true));
  peg->setLocalPos(0, 0, 0);
  auto *ring = new cODEGenericBody(ode);
  auto *mesh = new cTriMesh;
  cCreateRing(mesh, 0.01, 0.025, 12, 16);
  ring->setImageModel(mesh);
  ASSERT_TRUE(ring->createDynamicMesh());
  ring->setMass(0.02);
  // Starts between the peg's top at 0.15 and the ceiling at 0.3, centred on the peg, so it has to
  // thread the peg on the way down.
  ring->setLocalPos(0, 0, 0.2);
  Run(2.0);
  EXPECT_NEAR(ring->getLocalPos().z, 0.01, 0.002) << "through the hole, onto the floor";
  // A ring lying flat beside the peg would have its centre about 0.045 away (0.025 + 0.01 for the
  // ring, 0.01 for the peg), so this bound tells the two outcomes apart.
  EXPECT_LT(std::hypot(ring->getLocalPos().x, ring->getLocalPos().y), 0.016) << "still around the peg";
}

TEST_F(OdeTest, ACylinderBodyStandsWhereItsMeshIs) {
  // A static post and a dynamic one lying on its side: each occupies what
  // its mesh, built from the base up, shows.
  MakeOde();
  Floor();
  auto *post = new cODEGenericBody(ode);
  auto *postMesh = new cTriMesh;
  // The mesh builder takes height and then radius, while createDynamicCylinder takes radius and
  // then height; swapping them would make the shape differ from its mesh.
  cCreateCylinder(postMesh, 0.1, 0.01, 12);
  post->setImageModel(postMesh);
  ASSERT_TRUE(post->createDynamicCylinder(0.01, 0.1, true));
  // The base goes to 0.02, so the top is at 0.12 and the ball's centre rests at 0.125. If the
  // position meant the middle of the post, the top would be at 0.07.
  post->setLocalPos(0, 0, 0.02);
  // A ball dropped on the post's top comes to rest there, 0.12 up.
  auto *ball = new cODEGenericBody(ode);
  ASSERT_TRUE(ball->createDynamicSphere(0.005));
  ball->setMass(0.01);
  ball->setLocalPos(0, 0, 0.2);
  // A second cylinder turned to lie along x, its base at x = 0.1: it rests
  // with its axis one radius above the floor and its base where it was.
  auto *log = new cODEGenericBody(ode);
  ASSERT_TRUE(log->createDynamicCylinder(0.01, 0.05));
  log->setMass(0.02);
  // Turns the cylinder's z axis onto +x, so it reaches from x = 0.1 to 0.15. Its y of 0.1 keeps it
  // clear of the post.
  log->setLocalRot(cRot3::axisAngle(cVec3(0, 1, 0), C_PI / 2));
  log->setLocalPos(0.1, 0.1, 0.03);
  Run(2.0);
  EXPECT_NEAR(ball->getLocalPos().z, 0.125, 0.001) << "on the post's top";
  EXPECT_NEAR(ball->getLocalPos().x, 0, 0.001);
  EXPECT_NEAR(log->getLocalPos().z, 0.01, 0.001);
  EXPECT_NEAR(log->getLocalPos().x, 0.1, 0.002) << "the base stays where it was set";
  EXPECT_NEAR(log->getLocalRot().getCol2().x, 1, 1e-3) << "still along x";
}

TEST_F(OdeTest, AMeshBodysInertiaIsItsOwnWhateverItsPoseWhenTheMassIsSet) {
  // A ring lying in its xy plane turns more easily about x and y than
  // about z. Its mass set once it stands turned on its edge and moved
  // away, the inertia (in the body's frame) is the same.
  MakeOde(cVec3());
  auto ring = [&](bool moveFirst) {
    auto *b = new cODEGenericBody(ode);
    auto *m = new cTriMesh;
    cCreateRing(m, 0.01, 0.025, 12, 16);
    b->setImageModel(m);
    EXPECT_TRUE(b->createDynamicMesh());
    if (moveFirst) {
      b->setLocalRot(cRot3::axisAngle(cVec3(1, 0.2, 0), 1.2));
      b->setLocalPos(0.3, -0.2, 0.5);
    }
    EXPECT_TRUE(b->setMass(0.02));
    // The shape still stands where the body is.
    const dReal *g = dGeomGetPosition(b->getOdeGeomId());
    EXPECT_EQ(cVec3(g[0], g[1], g[2]), b->getLocalPos());
    EXPECT_EQ(dGeomGetBody(b->getOdeGeomId()), b->getOdeBodyId());
    dMass mass;
    dBodyGetMass(b->getOdeBodyId(), &mass);
    return mass;
  };
  const dMass flat = ring(false), turned = ring(true);
  // ODE stores the inertia as three rows of four, so 0, 5 and 10 are the diagonal and 3, 7 and 11
  // are padding, left out of the loop below. For a ring of these radii the ratio is about 1.87; a
  // very thin one would reach 2.
  EXPECT_GT(flat.I[10], 1.5 * flat.I[0]) << "about z against about x";
  EXPECT_NEAR(flat.I[0], flat.I[5], 1e-3 * flat.I[0]);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
    EXPECT_NEAR(turned.I[i], flat.I[i], 1e-6 * flat.I[10]) << "inertia element " << i;
  EXPECT_DOUBLE_EQ(turned.mass, 0.02);
}

TEST_F(OdeTest, BodiesAndWorldsGoInAnyOrder) {
  MakeOde();
  Floor();
  cODEGenericBody *a = BoxBody(0.1, 1, cVec3(0, 0, 0.5));
  cODEGenericBody *b = BoxBody(0.1, 1, cVec3(0, 0, 0.8));
  Run(0.1);
  ode->deleteChild(a);
  Run(0.1);
  // The floor and `b` remain.
  EXPECT_EQ(ode->getNumBodies(), 2u);
  // A body outliving its world (detached first) is deleted safely.
  ode->removeChild(b);
  world.deleteChild(ode);
  delete b;
  // Deletion left to the renderer.
  MakeOde();
  cODEGenericBody *c = BoxBody(0.1, 1, cVec3(0, 0, 0.5));
  // Once the world is marked as rendered, deleteChild only sets the body aside until
  // collectGarbage. The steps in between must cope with a body that is waiting to be deleted.
  world.setRendered();
  ode->deleteChild(c);
  Run(0.1);
  EXPECT_EQ(world.collectGarbage(), 1u);
  EXPECT_EQ(ode->getNumBodies(), 0u);
}

}  // namespace
