// A cursor tool on a fake device pushes a rigid sphere the way the scenes
// do: the body touched in the proxy's first collision event is found
// through its image model's owner, and gets -0.3 times the force the tool
// felt, at the contact. The sphere rolls away in the direction of the push.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "haptics/Haptics.h"
#include "kit/haptics/FakeDevice.h"
#include "ode/OdeKit.h"
#include "scene/Scene.h"

namespace {

constexpr double kSphereRadius = 0.05;

struct Rig {
  cWorld world;
  cODEWorld *ode = new cODEWorld(&world);
  cODEGenericBody *sphere = new cODEGenericBody(ode);
  cTriMesh *model = new cTriMesh;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  cToolCursor *tool = new cToolCursor(&world);

  Rig() {
    world.addChild(ode);
    ode->setGravity(cVec3(0, 0, -9.81));
    (new cODEGenericBody(ode))->createStaticPlane(cVec3(), cVec3(0, 0, 1));
    cCreateSphere(model, kSphereRadius, 24, 24);
    cCreateAABBCollisionDetector(model, 0.01);
    model->setStiffness(300, true);
    sphere->setImageModel(model);
    sphere->createDynamicSphere(kSphereRadius);
    sphere->setMass(0.02);
    sphere->setLocalPos(0, 0, kSphereRadius);
    world.addChild(tool);
    tool->setHapticDevice(device);
    tool->setWorkspaceRadius(0.1);  // one world metre per device metre
    tool->setRadius(0.01);
  }

  // One haptic tick: the tool, the push of the body it touches, one step.
  // Returns whether a body was pushed.
  bool tick() {
    world.computeGlobalPositions();
    tool->updateFromDevice();
    tool->computeInteractionForces();
    tool->applyToDevice();
    bool pushed = false;
    for (int i = 0; i < tool->getNumHapticPoints(); ++i) {
      cContactPoint *p = tool->getHapticPoint(i);
      if (p->getNumCollisionEvents() < 1) continue;
      const cCollisionEvent &e = p->getCollisionEvent(0);
      cODEGenericBody *b = ode->findBody(e.m_object);
      if (b && b->isDynamic()) pushed |= b->addExternalForceAtPoint(p->getLastComputedForce() * -0.3, e.m_globalPos);
    }
    ode->updateDynamics(0.001);
    return pushed;
  }
};

TEST(OdeToolPush, ASpherePushedByAToolMovesInTheDirectionOfThePush) {
  const cVec3 pushes[] = {{1, 0, 0}, {0, -1, 0}, {-0.6, 0.8, 0}};
  for (const cVec3 &dir : pushes) {
    Rig r;
    for (int k = 0; k < 200; ++k) r.ode->updateDynamics(0.001);  // settled on the floor
    const cVec3 start = r.sphere->getLocalPos();
    // The tool starts clear of the sphere, on the side away from the push,
    // at the height of its centre, and moves through where it was.
    const cVec3 from = start - dir * 0.1;
    r.device->pos = from;
    ASSERT_TRUE(r.tool->start());
    int pushes = 0;
    double felt = 0;
    for (int k = 0; k < 400; ++k) {
      r.device->pos = from + dir * (0.1 * k / 400.0);
      pushes += r.tick();
      felt = std::max(felt, -r.tool->getDeviceGlobalForce().dot(dir));
    }
    EXPECT_GT(pushes, 10) << dir.x << "," << dir.y;
    const cVec3 moved = r.sphere->getLocalPos() - start;
    EXPECT_GT(moved.length(), 0.01) << dir.x << "," << dir.y;
    EXPECT_GT(moved.normalized().dot(dir), 0.95) << dir.x << "," << dir.y;
    EXPECT_NEAR(r.sphere->getLocalPos().z, kSphereRadius, 0.002) << "still on the floor";
    EXPECT_GT(felt, 0.1) << "the user felt the sphere push back";
    r.tool->stop();
  }
}

}  // namespace
