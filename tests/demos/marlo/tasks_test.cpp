// Marlo's tasks without a window: the scene each builds, the settings, the
// start poses, the rigid-body time step, the pushes on touched bodies and
// a scripted grasp with two simulated gripper devices.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CApplication.h"
#include "demos/marlo/SimGripper.h"
#include "support/OdeReports.h"

namespace {

const std::string kRoot = MARLO_RESOURCE_ROOT;
// Builds without the resource generator have no base model.
#ifdef MARLO_HAVE_MODEL
constexpr bool kHaveModel = true;
#else
constexpr bool kHaveModel = false;
#endif

using Factory = std::function<cGenericDemo *(const std::string &, int, const cDevicePtr &,
                                             const cDevicePtr &)>;
template <typename T>
Factory factory() {
  return [](const std::string &root, int n, const cDevicePtr &d0, const cDevicePtr &d1) {
    return new T(root, n, d0, d1);
  };
}

struct TaskCase {
  const char *name;
  Factory make;
  size_t dynamicBodies, staticBodies;
  cVec3 start[3];
};
const TaskCase kTasks[] = {
    {"task 1", factory<cDemo1>(), 3, 6, {{0.04, -0.05, 0.04}, {0.04, 0, 0.04}, {0.04, 0.05, 0.04}}},
    {"task 2", factory<cDemo2>(), 3, 3, {{0.04, -0.05, 0.04}, {0.04, 0, 0.04}, {0.04, 0.05, 0.04}}},
    {"task 3", factory<cDemo3>(), 1, 8, {{0, 0.07, 0.04}}},
    {"task 4", factory<cDemo4>(), 1, 1, {{0.04, -0.05, 0.04}}},
};

// Every test that steps a task runs on a fixed time step.
class Tasks : public ::testing::Test {
 protected:
  void SetUp() override { cClock::setFixedStep(0.001); }
  void TearDown() override { cClock::setFixedStep(0); }
};

void run(cGenericDemo &task, double seconds, double step = 0.001) {
  for (int i = 0, n = static_cast<int>(std::lround(seconds / step)); i < n; ++i) task.updateHaptics();
}

std::vector<cMaterial *> materialsBelow(cSceneObject *o) {
  std::vector<cMaterial *> out;
  std::function<void(cSceneObject *)> walk = [&](cSceneObject *x) {
    if (x->m_material) out.push_back(x->m_material.get());
    for (size_t i = 0; i < x->getNumChildren(); ++i) walk(x->getChild(i));
  };
  walk(o);
  return out;
}

}  // namespace

TEST(TimeStep, ClampedToATenthOfAMillisecondAndOneMillisecond) {
  const struct {
    double elapsed, want;
  } cases[] = {{0.005, 0.001},    {0.00001, 0.0001}, {0.0005, 0.0005}, {0.001, 0.001}, {0.0001, 0.0001},
               {0, 0.0001},       {-1, 0.0001},      {NAN, 0.0001},    {INFINITY, 0.001}};
  for (const auto &c : cases) EXPECT_EQ(cGenericDemo::clampTimeStep(c.elapsed), c.want) << c.elapsed;
}

// A step that took 5 ms advances the bodies by 1 ms; one that took 10 us
// by 0.1 ms.
TEST_F(Tasks, OneStepAdvancesTheBodiesByTheClampedTimeTheStepTook) {
  cDemo1 task(kRoot, 0, nullptr, nullptr);
  const struct {
    double took, advance;
  } cases[] = {{0.005, 0.001}, {0.00001, 0.0001}, {0.0004, 0.0004}};
  for (const auto &c : cases) {
    cClock::setFixedStep(c.took);
    task.updateHaptics();  // the clock was last restarted under another step
    const double before = task.m_ODEWorld->getSimulationTime();
    task.updateHaptics();
    EXPECT_NEAR(task.m_ODEWorld->getSimulationTime() - before, c.advance, 1e-12) << c.took;
  }
}

TEST_F(Tasks, EachTaskBuildsItsSceneAndItsBodies) {
  for (const TaskCase &c : kTasks) {
    std::unique_ptr<cGenericDemo> task(c.make(kRoot, 0, nullptr, nullptr));
    EXPECT_EQ(task->getNumDynamicBodies(), c.dynamicBodies) << c.name;
    EXPECT_EQ(task->getNumBodies(), c.dynamicBodies + c.staticBodies) << c.name;
    for (size_t i = 0; i < task->getNumBodies(); ++i) {
      cODEGenericBody *b = task->getBody(i);
      EXPECT_EQ(b->isDynamic(), i < c.dynamicBodies) << c.name << " body " << i;
      EXPECT_TRUE(b->isStatic() || b->isDynamic()) << c.name << " body " << i;
      // Touchable through the image model's triangle tree.
      ASSERT_NE(b->getImageModel(), nullptr);
      EXPECT_NE(cFindHapticData(b->getImageModel()), nullptr) << c.name << " body " << i;
    }
    EXPECT_EQ(task->getBaseLoaded(), kHaveModel) << c.name;
    EXPECT_EQ(task->m_numTools, 0);
    EXPECT_EQ(task->m_tool0, nullptr);
    EXPECT_EQ(task->m_tool1, nullptr);
    // The ground is hidden but touchable; the camera keeps its stereo
    // start values.
    EXPECT_FALSE(task->m_ground->getShowEnabled());
    EXPECT_TRUE(task->m_ground->getHapticEnabled());
    EXPECT_NE(cFindHapticData(task->m_ground), nullptr);
    EXPECT_DOUBLE_EQ(task->m_camera->getStereoEyeSeparation(), 0.005);
    EXPECT_DOUBLE_EQ(task->m_camera->getStereoFocalLength(), 0.7);
    EXPECT_DOUBLE_EQ(task->getTorqueGain(), 2.0);
    EXPECT_EQ(task->m_light->getShadowMapWidth(), 4096);
  }
}

// The base model, in millimetres, scaled to metres and placed where the
// task places it, is the floor of the walls' box: its top (at 1 mm) covers
// x +-0.07 and y +-0.1, and its rim stands outside that box with its inner
// faces on the walls, so every body rests on the plate and none on the rim.
TEST_F(Tasks, BaseModelCoversTheWallBoxWithItsRimOnTheWalls) {
  if (!kHaveModel) GTEST_SKIP() << "no generated resources in this build";
  cDemo1 task(kRoot, 0, nullptr, nullptr);
  ASSERT_TRUE(task.getBaseLoaded());
  ASSERT_GT(task.m_base->getNumMeshes(), 0u);
  EXPECT_EQ(task.m_base->getLocalPos(), cVec3(-0.05, 0, 0.001));
  task.m_world->computeGlobalPositions();
  const double kX = 0.07, kY = 0.1, kTop = 0.001, eps = 1e-9;
  cVec3 lo(1, 1, 1), hi(-1, -1, -1);
  bool rimOn[4] = {};  // inner faces on x = -0.07, 0.07, y = -0.1, 0.1
  bool topAtFloor = false;
  size_t vertices = 0;
  for (size_t m = 0; m < task.m_base->getNumMeshes(); ++m) {
    const cTriMesh *mesh = task.m_base->getMesh(m);
    for (const cVec3 &v : mesh->m_vertices->m_localPos) {
      const cVec3 p = mesh->getGlobalPos() + mesh->getGlobalRot() * v;
      ++vertices;
      topAtFloor |= std::fabs(p.z - kTop) < eps;
      for (int k = 0; k < 3; ++k) {
        lo(k) = std::min(lo(k), p(k));
        hi(k) = std::max(hi(k), p(k));
      }
      if (p.z > kTop + eps) {  // the rim
        EXPECT_TRUE(std::fabs(p.x) >= kX - eps || std::fabs(p.y) >= kY - eps) << "rim inside the walls at " << p.x << ", " << p.y;
        rimOn[0] |= std::fabs(p.x + kX) < eps;
        rimOn[1] |= std::fabs(p.x - kX) < eps;
        rimOn[2] |= std::fabs(p.y + kY) < eps;
        rimOn[3] |= std::fabs(p.y - kY) < eps;
      }
    }
  }
  ASSERT_GT(vertices, 0u);
  EXPECT_LE(lo.x, -kX);
  EXPECT_GE(hi.x, kX);
  EXPECT_LE(lo.y, -kY);
  EXPECT_GE(hi.y, kY);
  // A rim, not a second floor: at most a centimetre beyond the walls.
  EXPECT_GT(lo.x, -kX - 0.01);
  EXPECT_LT(hi.x, kX + 0.01);
  EXPECT_GT(lo.y, -kY - 0.01);
  EXPECT_LT(hi.y, kY + 0.01);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rimOn[i]) << "wall " << i;
  // The plate's top is at 1 mm, with the rim above it and the slab below.
  EXPECT_TRUE(topAtFloor);
  EXPECT_LT(lo.z, kTop - 0.004);
  EXPECT_GT(hi.z, kTop + 0.001);
}

TEST_F(Tasks, MissingBaseModelPrintsTheErrorLineAndTheTaskStillRuns) {
  const std::string root = ::testing::TempDir() + "marlo-no-model/";
  const std::string line = "Error - 3D Model failed to load correctly from " + root + "./resources/models/base.\n";
  for (const TaskCase &c : kTasks) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<cGenericDemo> task(c.make(root, 0, nullptr, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << c.name;
    EXPECT_FALSE(task->getBaseLoaded());
    EXPECT_EQ(task->m_base->getNumMeshes(), 0u);
    task->init();
    const double z0 = task->getBody(0)->getLocalPos().z;
    run(*task, 0.05);
    EXPECT_LT(task->getBody(0)->getLocalPos().z, z0) << c.name;
  }
}

// Not under the resource root, the model is looked for in the programs'
// directory two levels up; found there, nothing is printed.
TEST_F(Tasks, BaseModelIsFoundInTheSecondPlace) {
  if (!kHaveModel) GTEST_SKIP() << "no generated resources in this build";
  const std::string top = ::testing::TempDir() + "marlo-fallback";
  const std::string root = top + "/run/here/";
  for (const char *d : {"", "/run", "/run/here", "/bin", "/bin/resources", "/bin/resources/models",
                        "/bin/resources/models/base"})
    mkdir((top + d).c_str(), 0755);
  for (const char *f : {"base.obj", "base.mtl"}) {
    std::ifstream in(kRoot + "resources/models/base/" + f, std::ios::binary);
    std::ofstream out(top + "/bin/resources/models/base/" + f, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(in && out) << f;
  }
  ::testing::internal::CaptureStdout();
  cDemo3 task(root, 0, nullptr, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(task.getBaseLoaded());
  EXPECT_GT(task.m_base->getNumMeshes(), 0u);
}

// Without a device the cubes fall and come to rest on the floor, standing
// on a face (centre 10 mm up), inside the walls.
TEST_F(Tasks, CubesSettleAtTheirRestingHeightInsideTheWalls) {
  cDemo1 task(kRoot, 0, nullptr, nullptr);
  run(task, 2.0);
  for (size_t i = 0; i < 3; ++i) {
    cODEGenericBody *cube = task.getBody(i);
    const cVec3 p = cube->getLocalPos();
    EXPECT_NEAR(p.z, cDemo1::kCubeSize / 2, 0.001) << i;
    EXPECT_LT(std::fabs(p.x), 0.07) << i;
    EXPECT_LT(std::fabs(p.y), 0.1) << i;
    EXPECT_LT(cube->getLinearVelocity().length(), 1e-3) << i;
    // Dropped flat, they land flat and stay where they were dropped.
    EXPECT_NEAR(p.x, 0.04, 0.002) << i;
  }
}

TEST_F(Tasks, InitPutsEveryDynamicBodyBackAtItsStartPoseAtRest) {
  for (const TaskCase &c : kTasks) {
    std::unique_ptr<cGenericDemo> task(c.make(kRoot, 0, nullptr, nullptr));
    task->init();
    run(*task, 0.2);
    // Knock the bodies about.
    for (size_t i = 0; i < task->getNumDynamicBodies(); ++i) {
      task->getBody(i)->setLocalPos(cVec3(-0.03, 0.02 * static_cast<double>(i), 0.1));
      task->getBody(i)->setLocalRot(cRot3::axisAngle(cVec3(1, 1, 0).normalized(), 0.7));
    }
    run(*task, 0.05);
    std::vector<cVec3> statics;
    for (size_t i = task->getNumDynamicBodies(); i < task->getNumBodies(); ++i)
      statics.push_back(task->getBody(i)->getLocalPos());
    task->init();
    for (size_t i = 0; i < task->getNumDynamicBodies(); ++i) {
      cODEGenericBody *b = task->getBody(i);
      EXPECT_EQ(b->getLocalPos(), c.start[i]) << c.name << " body " << i;
      EXPECT_EQ(task->getStartPosition(i), c.start[i]) << c.name << " body " << i;
      EXPECT_TRUE(b->getLocalRot() == cRot3()) << c.name << " body " << i;
      EXPECT_EQ(b->getLinearVelocity().length(), 0) << c.name << " body " << i;
      EXPECT_EQ(b->getAngularVelocity().length(), 0) << c.name << " body " << i;
    }
    for (size_t i = task->getNumDynamicBodies(); i < task->getNumBodies(); ++i)
      EXPECT_EQ(task->getBody(i)->getLocalPos(), statics[i - task->getNumDynamicBodies()]) << c.name;
  }
}

// Task 4's ring is built high above the peg; init puts it at its start.
TEST_F(Tasks, TaskFourBuildsItsRingAboveThePeg) {
  cDemo4 task(kRoot, 0, nullptr, nullptr);
  EXPECT_EQ(task.m_ODEBody0->getLocalPos(), cVec3(0, 0, 0.2));
  EXPECT_EQ(task.m_ODEBody0->getShape(), cODEGenericBody::kMesh);
  task.init();
  EXPECT_EQ(task.m_ODEBody0->getLocalPos(), cVec3(0.04, -0.05, 0.04));
}

// Task 2's posts and task 4's peg, placed at z = -0.02, rise from there
// 0.15 m: they stand on the plate (top at 1 mm), mesh and rigid body alike.
TEST_F(Tasks, PostsAndPegStandOnThePlate) {
  for (const TaskCase &c : {kTasks[1], kTasks[3]}) {
    std::unique_ptr<cGenericDemo> task(c.make(kRoot, 0, nullptr, nullptr));
    for (size_t i = task->getNumDynamicBodies(); i < task->getNumBodies(); ++i) {
      cODEGenericBody *b = task->getBody(i);
      ASSERT_EQ(b->getShape(), cODEGenericBody::kCylinder) << c.name;
      cSceneObject *mesh = b->getImageModel();
      mesh->computeBoundaryBox(true);
      EXPECT_NEAR(b->getLocalPos().z + mesh->getBoundaryMin().z, -0.02, 1e-9) << c.name;
      EXPECT_NEAR(b->getLocalPos().z + mesh->getBoundaryMax().z, 0.13, 1e-9) << c.name;
      // ODE's cylinder is centred on its body: half way up the post.
      const dReal *centre = dGeomGetPosition(b->getOdeGeomId());
      EXPECT_NEAR(centre[2], 0.055, 1e-9) << c.name;
    }
  }
}

// A device at rest puts the gripper's two points in the hidden ground (at
// z = 0) and inside the base plate. Lifted 3 cm, the hand is never pulled
// back; pressed down again, the ground holds it up.
TEST_F(Tasks, AGripperStartedAtRestLiftsFreelyAndTheGroundHoldsItFromAbove) {
  for (const TaskCase &c : kTasks) {
    auto dev = std::make_shared<SimGripper>();
    dev->place(cVec3(), 0.4);
    std::unique_ptr<cGenericDemo> task(c.make(kRoot, 1, dev, nullptr));
    double worstDown = 0;
    for (int i = 1; i <= 300; ++i) {
      dev->place(cVec3(0, 0, 0.03 * i / 300), 0.4);
      task->updateHaptics();
      worstDown = std::min(worstDown, dev->force().z);
    }
    EXPECT_GE(worstDown, 0.0) << c.name;
    EXPECT_LT(dev->force().length(), 1e-9) << c.name;
    for (int i = 299; i >= -100; --i) {
      dev->place(cVec3(0, 0, 0.03 * i / 300), 0.4);
      task->updateHaptics();
    }
    // 1 cm into the ground at 1000 N/m, on each of the two points (their
    // proxies rest a tool radius above it).
    EXPECT_NEAR(dev->force().z, 2 * 1000 * (0.01 + task->m_toolRadius), 1e-3) << c.name;
  }
}

// The stiffness reaches the ground and every body's material, the static
// ones included.
TEST_F(Tasks, StiffnessReachesTheGroundAndEveryBody) {
  for (const TaskCase &c : kTasks) {
    std::unique_ptr<cGenericDemo> task(c.make(kRoot, 0, nullptr, nullptr));
    for (double k : {1999.0, 0.0, 640.0}) {
      task->setStiffness(k);
      EXPECT_EQ(task->getStiffness(), k);
      for (cMaterial *m : materialsBelow(task->m_ground)) EXPECT_EQ(m->getStiffness(), k) << c.name;
      for (size_t i = 0; i < task->getNumBodies(); ++i)
        for (cMaterial *m : materialsBelow(task->getBody(i)))
          EXPECT_EQ(m->getStiffness(), k) << c.name << " body " << i;
    }
  }
}

TEST_F(Tasks, OffsetMovesToolsApartAlongY) {
  auto a = std::make_shared<SimGripper>(), b = std::make_shared<SimGripper>();
  const struct {
    int devices;
    double offset;
  } cases[] = {{2, -0.1}, {2, 0.1}, {2, 0}, {1, 0.05}};
  for (const auto &c : cases) {
    cDemo2 task(kRoot, c.devices, a, c.devices > 1 ? b : nullptr);
    ASSERT_EQ(task.m_numTools, c.devices);
    task.setOffset(c.offset);
    EXPECT_EQ(task.getOffset(), c.offset);
    EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3(0, c.offset, 0));
    if (c.devices > 1) {
      EXPECT_EQ(task.m_tool1->getLocalPos(), cVec3(0, -c.offset, 0));
    } else {
      EXPECT_EQ(task.m_tool1, nullptr);
    }
  }
}

// Tools: at most two, on the devices given, started (so the devices are
// open), and one device metre is one world metre.
TEST_F(Tasks, ToolsFollowTheirDevices) {
  auto a = std::make_shared<SimGripper>(), b = std::make_shared<SimGripper>();
  cDemo1 task(kRoot, 5, a, b);
  ASSERT_EQ(task.m_numTools, 2);
  EXPECT_TRUE(a->isOpen());
  EXPECT_TRUE(b->isOpen());
  EXPECT_EQ(task.m_tool0->getHapticDevice(), a);
  EXPECT_EQ(task.m_tool1->getHapticDevice(), b);
  a->place(cVec3(0.01, 0.02, 0.05), 0.6);
  b->place(cVec3(-0.02, 0.0, 0.07), 0.2);
  task.setOffset(0.01);
  task.updateHaptics();
  EXPECT_NEAR((task.m_tool0->getDeviceGlobalPos() - cVec3(0.01, 0.03, 0.05)).length(), 0, 1e-12);
  EXPECT_NEAR((task.m_tool1->getDeviceGlobalPos() - cVec3(-0.02, -0.01, 0.07)).length(), 0, 1e-12);
  EXPECT_GT(a->commands(), 0);
  EXPECT_GT(b->commands(), 0);
}

// The rings on thumb and finger turn with the hand, wherever the tool is.
TEST_F(Tasks, FingerMarkersTurnWithTheDevice) {
  auto a = std::make_shared<SimGripper>(), b = std::make_shared<SimGripper>();
  a->place(cVec3(0, -0.02, 0.1), 0.5);
  b->place(cVec3(0, 0.02, 0.1), 0.5);
  cDemo2 task(kRoot, 2, a, b);
  task.setOffset(0.03);
  const cRot3 turns[2] = {cRot3::axisAngle(cVec3(0, 0, 1), 0.5), cRot3::axisAngle(cVec3(1, 1, 0).normalized(), -0.8)};
  a->turn(turns[0]);
  b->turn(turns[1]);
  task.updateHaptics();
  task.m_world->computeGlobalPositions();
  for (int t = 0; t < 2; ++t)
    for (int p = 0; p < 2; ++p) {
      cTriMesh *marker = task.getFingerMarker(t, p);
      ASSERT_NE(marker, nullptr);
      EXPECT_FALSE(marker->getHapticEnabled());
      const cRot3 r = marker->getGlobalRot();
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.m[i][j], turns[t].m[i][j], 1e-12) << t << p;
      // At the point's proxy.
      const cVec3 proxy = task.m_tools[t]->getHapticPoint(p)->getGlobalPosProxy();
      EXPECT_NEAR((marker->getGlobalPos() - proxy).length(), 0, 1e-9) << t << p;
    }
}

// Pushing a cube: the cube gets 0.3 times the contact forces, opposite to
// the force on the tool. Without gravity the cube's velocity after one step
// shows the push alone.
TEST_F(Tasks, PushingACubeGivesItAThirdOfTheOppositeForce) {
  auto dev = std::make_shared<SimGripper>();
  dev->place(cVec3(0.04, -0.03, 0.04), 0);  // closed, beside cube 1
  cDemo1 task(kRoot, 1, dev, nullptr);
  task.m_ODEWorld->setGravity(cVec3());
  task.init();
  dev->place(cVec3(0.04, -0.008, 0.04), 0);  // into the cube's -y face
  task.updateHaptics();
  const cContactPoint *thumb = task.m_tool0->m_hapticPointThumb;
  const cContactPoint *finger = task.m_tool0->m_hapticPointFinger;
  ASSERT_GT(thumb->getNumCollisionEvents(), 0);
  EXPECT_TRUE(thumb->isInContact(task.m_ODEBody1->getImageModel()));
  const cVec3 toolForce = thumb->getLastComputedForce() + finger->getLastComputedForce();
  EXPECT_LT(toolForce.y, -1.0);  // the cube pushes the tool back
  const cVec3 v = task.m_ODEBody1->getLinearVelocity();
  const cVec3 want = toolForce * (-0.3 * 0.001 / 0.02);
  EXPECT_NEAR(v.y, want.y, 0.02 * std::fabs(want.y));
  EXPECT_NEAR(v.x, want.x, 1e-3);
  EXPECT_NEAR(v.z, want.z, 1e-3);
  // The other cubes are not touched.
  EXPECT_EQ(task.m_ODEBody0->getLinearVelocity().length(), 0);
}

// A device lost while its gripper pushes a cube: the tool stays where it
// was read last (it does not drop to the workspace's centre, where a lost
// device's zero reads would put it) and follows the device again once it
// answers.
TEST_F(Tasks, ALostDeviceLeavesItsToolWhereItWas) {
  auto dev = std::make_shared<SimGripper>();
  dev->place(cVec3(0.04, -0.03, 0.04), 0);  // closed, beside cube 1
  cDemo1 task(kRoot, 1, dev, nullptr);
  task.m_ODEWorld->setGravity(cVec3());
  task.init();
  dev->place(cVec3(0.04, -0.008, 0.04), 0.2);  // into the cube's -y face
  run(task, 0.005);
  ASSERT_GT(task.m_ODEBody1->getLinearVelocity().y, 0) << "pushed";
  const cVec3 held = task.m_tool0->getDeviceGlobalPos();
  const cVec3 thumb = task.m_tool0->getThumbGlobalPos(), finger = task.m_tool0->getFingerGlobalPos();

  dev->lose(true);
  run(task, 0.2);
  EXPECT_FALSE(task.m_tool0->getDeviceReadOk());
  EXPECT_EQ(task.m_tool0->getDeviceGlobalPos(), held);
  EXPECT_EQ(task.m_tool0->getThumbGlobalPos(), thumb);
  EXPECT_EQ(task.m_tool0->getFingerGlobalPos(), finger);

  dev->place(cVec3(0.0, 0.0, 0.08), 0.2);  // clear of every body
  dev->lose(false);
  task.updateHaptics();
  EXPECT_TRUE(task.m_tool0->getDeviceReadOk());
  EXPECT_NEAR((task.m_tool0->getDeviceGlobalPos() - cVec3(0, 0, 0.08)).length(), 0, 1e-12);
}

// The tools interact with dynamic objects through the kit: a cube driven
// into a resting, closed gripper pushes both its points; their proxies
// stay on the cube's face, never inside, and the hand feels the push grow
// (while the cube, pushed back by the contact, slows down).
TEST_F(Tasks, ACubeDrivenIntoARestingGripperPushesIt) {
  auto dev = std::make_shared<SimGripper>();
  // Closed, between cube 1 (y = -0.05) and cube 2 (y = 0), 7.5 mm from
  // cube 2's -y face once the cubes rest.
  const cVec3 at(0.04, -0.02, 0.01);
  dev->place(at, 0);
  cDemo1 task(kRoot, 1, dev, nullptr);
  task.init();
  run(task, 0.5);
  cODEGenericBody *cube = task.m_ODEBody1;
  ASSERT_NEAR(cube->getLocalPos().z, cDemo1::kCubeSize / 2, 0.001);
  ASSERT_LT(dev->force().length(), 1e-9) << "free";
  const double h = cDemo1::kCubeSize / 2, r = task.m_toolRadius;
  double worst = 1, early = -1;
  for (int i = 1; i <= 200; ++i) {
    dBodySetLinearVel(cube->getOdeBodyId(), 0, -0.1, 0);
    task.updateHaptics();
    const cSceneObject *face = cube->getImageModel();
    for (int p = 0; p < 2; ++p) {
      const cVec3 l = face->getGlobalRot().transpose() *
                      (task.m_tool0->getHapticPoint(p)->getGlobalPosProxy() - face->getGlobalPos());
      worst = std::min(worst, std::max({std::fabs(l.x), std::fabs(l.y), std::fabs(l.z)}) - h - r);
    }
    if (i == 100) early = dev->force().length();
  }
  EXPECT_GT(worst, -1e-6) << "never inside the cube";
  EXPECT_GT(early, 1.0);
  EXPECT_GT(dev->force().length(), early + 2.0) << "the push grows";
  EXPECT_LT(dev->force().y, -0.9 * dev->force().length()) << "along the cube's motion";
}

// The torque the device gets is the tool's torque times the torque gain.
TEST_F(Tasks, TorqueGainScalesTheTorqueSentToTheDevice) {
  for (double gain : {1.0, 2.0, 3.5}) {
    auto dev = std::make_shared<SimGripper>();
    dev->place(cVec3(0.04, 0, 0.08), 0.6);
    cDemo1 task(kRoot, 1, dev, nullptr);
    task.setTorqueGain(gain);
    run(task, 0.3);
    // Thumb and finger pressed down onto the cube at different depths, so
    // that the pair exerts a torque; small enough to pass the wait for a
    // small force.
    dev->turn(cRot3::axisAngle(cVec3(1, 0, 0), 0.3));
    dev->place(cVec3(0.04, 0, 0.0215), 0.6);
    task.updateHaptics();
    cToolGripper *tool = task.m_tool0;
    const cVec3 ft = tool->m_hapticPointThumb->getLastComputedForce();
    const cVec3 ff = tool->m_hapticPointFinger->getLastComputedForce();
    const cVec3 dp = tool->getDeviceGlobalPos();
    const cVec3 raw = (tool->getThumbGlobalPos() - dp).cross(ft) + (tool->getFingerGlobalPos() - dp).cross(ff);
    ASSERT_GT(raw.length(), 1e-5) << gain;
    EXPECT_NEAR((tool->getDeviceGlobalTorque() - raw * gain).length(), 0, 1e-12) << gain;
    if (!tool->getWaitingForSmallForce()) {
      EXPECT_NEAR((dev->torque() - raw * gain).length(), 0, 1e-12) << gain;
    }
  }
}

// While a haptics thread drives the task, settings and resets wait for the
// stepping thread; applied in order when it gets to them.
TEST_F(Tasks, DeferredChangesWaitForTheSteppingThread) {
  auto dev = std::make_shared<SimGripper>();
  cDemo1 task(kRoot, 1, dev, nullptr);
  run(task, 0.1);
  const cVec3 fallen = task.m_ODEBody0->getLocalPos();
  task.setDeferred(true);
  task.setStiffness(321);
  task.setOffset(0.02);
  task.setTorqueGain(1.5);
  task.requestInit();
  EXPECT_EQ(task.m_ground->m_material->getStiffness(), 1000);
  EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3());
  EXPECT_EQ(task.m_ODEBody0->getLocalPos(), fallen);
  EXPECT_EQ(task.getTorqueGain(), 1.5);  // read directly by the step
  EXPECT_EQ(task.getStiffness(), 321);
  task.applyCommands();
  EXPECT_EQ(task.m_ground->m_material->getStiffness(), 321);
  EXPECT_EQ(task.m_ODEBody0->getImageModel()->m_material->getStiffness(), 321);
  EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3(0, 0.02, 0));
  EXPECT_EQ(task.m_ODEBody0->getLocalPos(), cVec3(0.04, -0.05, 0.04));
  // The last value asked for wins; nothing is applied twice.
  task.setOffset(0.03);
  task.setOffset(-0.01);
  task.updateHaptics();
  EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3(0, -0.01, 0));
  task.setDeferred(false);
  task.setOffset(0.04);
  EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3(0, 0.04, 0));
}

TEST_F(Tasks, HostileSettingsAreRefusedOrMadeHarmless) {
  auto dev = std::make_shared<SimGripper>();
  cDemo1 task(kRoot, 1, dev, nullptr);
  task.setOffset(NAN);
  task.setOffset(INFINITY);
  EXPECT_EQ(task.m_tool0->getLocalPos(), cVec3());
  task.setTorqueGain(NAN);
  EXPECT_EQ(task.getTorqueGain(), 2.0);
  task.setStiffness(NAN);
  task.setStiffness(-5);
  EXPECT_EQ(task.m_ground->m_material->getStiffness(), 0);
  run(task, 0.01);
  EXPECT_TRUE(dev->force().isFinite());
}
