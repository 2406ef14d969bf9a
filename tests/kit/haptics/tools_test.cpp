// The cursor and gripper tools against an in-process fake device: scaling
// into the world, the proxy's force reaching the device in its own frame,
// the gripper's thumb and finger, wait-for-small-force and the tool's
// global device force.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FakeDevice.h"
#include "haptics/Haptics.h"
#include "scene/Builders.h"
#include "scene/World.h"

namespace {

struct Rig {
  cWorld world;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  cTriMesh *floor = new cTriMesh();
  Rig() {
    cCreatePlane(floor, 2, 2);
    cCreateAABBCollisionDetector(floor, 0.01);
    floor->setStiffness(500);
    world.addChild(floor);
    world.computeGlobalPositions();
  }
  void tick(cToolBase &t) {
    world.computeGlobalPositions();
    t.updateFromDevice();
    t.computeInteractionForces();
    t.applyToDevice();
  }
};

}  // namespace

// The device's point is scaled by workspace radius / device radius (1.0 /
// 0.1 here) and placed by the tool's pose; the force reaches the device
// turned into its frame.
TEST(Tools, CursorScalesTheWorkspaceAndTurnsTheForceIntoTheDeviceFrame) {
  Rig r;
  auto *tool = new cToolCursor(&r.world);
  r.world.addChild(tool);
  tool->setHapticDevice(r.device);
  tool->setWorkspaceRadius(1.0);
  tool->setRadius(0.02);
  // The workspace turned 90 degrees about x: device +y is world +z.
  tool->rotateAboutGlobalAxisDeg(cVec3(1, 0, 0), 90);
  tool->setLocalPos(0, 0, 0.5);
  r.device->pos.set(0.01, -0.02, 0.0);
  ASSERT_TRUE(tool->start());
  EXPECT_EQ(r.device->opens, 1);
  EXPECT_DOUBLE_EQ(tool->getWorkspaceScaleFactor(), 10.0);
  EXPECT_NEAR(tool->getDeviceGlobalPos().x, 0.1, 1e-12);
  EXPECT_NEAR(tool->getDeviceGlobalPos().z, 0.5 - 0.2, 1e-12);
  // Lower the device until its point is 0.01 into the floor: along device
  // -y, which is world -z.
  for (int i = 0; i <= 40; ++i) {
    r.device->pos.y = -0.02 - (0.05 - 0.001) * i / 40.0 + 0.0;
    r.tick(*tool);
  }
  // World z of the point: 0.5 + 10 * y = 0.5 - 0.5 + ... = -0.01 + radius.
  double zPoint = tool->getDeviceGlobalPos().z;
  double depth = 0.02 - zPoint;
  ASSERT_GT(depth, 0);
  cVec3 f = tool->getDeviceGlobalForce();
  EXPECT_NEAR(f.z, 500 * depth, 1e-4);
  // In the device's frame the push is along +y.
  EXPECT_NEAR(r.device->force.y, 500 * depth, 1e-4);
  EXPECT_NEAR(r.device->force.z, 0, 1e-9);
  EXPECT_TRUE(tool->m_hapticPoint->isInContact(r.floor));
  // A global force added by the program reaches the device too.
  tool->updateFromDevice();
  tool->computeInteractionForces();
  tool->addDeviceGlobalForce(cVec3(1, 0, 0));
  tool->applyToDevice();
  EXPECT_NEAR(r.device->force.x, 1, 1e-9);
  // Forces off: zero; stop: zero and closed.
  tool->setForcesOFF();
  r.tick(*tool);
  EXPECT_EQ(r.device->force.length(), 0);
  tool->stop();
  EXPECT_EQ(r.device->closes, 1);
  EXPECT_FALSE(r.device->isOpen());
}

// Thumb and finger from the gripper angle, as a table.
TEST(Tools, GripperThumbAndFingerFromTheAngle) {
  struct Case {
    double angle;
    cRot3 rot;
    cVec3 thumb, finger;
  };
  const double L = 0.04;
  const cRot3 id;
  const cRot3 turned = cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2);  // y -> -x
  const Case cases[] = {
      {0, id, {0, 0, 0}, {0, 0, 0}},
      {C_PI / 3, id, {0, -L * 0.5, 0}, {0, L * 0.5, 0}},
      {C_PI, id, {0, -L, 0}, {0, L, 0}},
      {C_PI / 3, turned, {L * 0.5, 0, 0}, {-L * 0.5, 0, 0}},
      {NAN, id, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    cVec3 t, f;
    cToolGripper::fingerPositions(cVec3(), c.rot, c.angle, L, t, f);
    EXPECT_NEAR((t - c.thumb).length(), 0, 1e-12) << c.angle;
    EXPECT_NEAR((f - c.finger).length(), 0, 1e-12) << c.angle;
  }
  // In a tool: scaled by the workspace factor and placed at the device.
  Rig r;
  auto *tool = new cToolGripper(&r.world);
  r.world.addChild(tool);
  tool->setHapticDevice(r.device);
  tool->setWorkspaceRadius(0.2);  // factor 2
  r.device->pos.set(0, 0, 0.1);
  r.device->grip = C_PI / 3;
  ASSERT_TRUE(tool->start());
  EXPECT_NEAR(tool->getThumbGlobalPos().y, -2 * L * 0.5, 1e-12);
  EXPECT_NEAR(tool->getFingerGlobalPos().y, 2 * L * 0.5, 1e-12);
  EXPECT_NEAR(tool->getFingerGlobalPos().z, 0.2, 1e-12);
  EXPECT_NEAR((tool->m_hapticPointFinger->getGlobalPosProxy() - tool->getFingerGlobalPos()).length(), 0, 1e-12);
}

// Squeezing a box between thumb and finger: no net force and no torque,
// a gripper force that pushes the fingers apart.
TEST(Tools, GripperSqueezingABoxFeelsAGripperForce) {
  cWorld world;
  auto *box = new cBoxShape(0.02, 0.02, 0.02);
  box->setStiffness(1000);
  world.addChild(box);
  auto device = std::make_shared<FakeDevice>();
  auto *tool = new cToolGripper(&world);
  world.addChild(tool);
  tool->setHapticDevice(device);
  tool->setWorkspaceRadius(0.1);  // factor 1
  tool->setRadius(0.005);
  device->grip = C_PI;  // open: fingers at +-0.04
  world.computeGlobalPositions();
  ASSERT_TRUE(tool->start());
  const double closed = 2 * std::asin(0.008 / 0.04);  // fingers at +-0.008
  for (int i = 0; i <= 100; ++i) {
    device->grip = C_PI + (closed - C_PI) * i / 100.0;
    world.computeGlobalPositions();
    tool->updateFromDevice();
    tool->computeInteractionForces();
    tool->applyToDevice();
  }
  EXPECT_NEAR(tool->getDeviceGlobalForce().length(), 0, 1e-6);
  EXPECT_NEAR(tool->getDeviceGlobalTorque().length(), 0, 1e-6);
  EXPECT_NEAR(tool->getGripperForce(), 1000 * (0.015 - 0.008), 1e-5);
  EXPECT_NEAR(device->gripperForce, 1000 * (0.015 - 0.008), 1e-5);
  EXPECT_TRUE(tool->m_hapticPointThumb->isInContact(box));
  EXPECT_TRUE(tool->m_hapticPointFinger->isInContact(box));
}

// Wait-for-small-force: after forces are switched on the device gets zero
// until the computed force first falls below the threshold (1 N).
TEST(Tools, WaitForSmallForceTable) {
  struct Case {
    bool wait;
    std::vector<double> computed, sent;
  };
  const Case cases[] = {
      {true, {5, 3, 0.5, 4, 0}, {0, 0, 0.5, 4, 0}},
      {true, {0.99, 8}, {0.99, 8}},
      {true, {1.0, 2, 1.5}, {0, 0, 0}},
      {false, {5, 3, 0.5, 4}, {5, 3, 0.5, 4}},
  };
  for (const Case &c : cases) {
    cWorld world;
    auto device = std::make_shared<FakeDevice>();
    auto *tool = new cToolCursor(&world);
    world.addChild(tool);
    tool->setHapticDevice(device);
    tool->setWaitForSmallForce(c.wait);
    ASSERT_TRUE(tool->start());
    for (size_t i = 0; i < c.computed.size(); ++i) {
      tool->updateFromDevice();
      tool->computeInteractionForces();
      tool->addDeviceGlobalForce(cVec3(0, 0, c.computed[i]));
      tool->applyToDevice();
      EXPECT_DOUBLE_EQ(device->force.z, c.sent[i]) << c.wait << " step " << i;
    }
  }
  // Switching forces off and on waits again.
  cWorld world;
  auto device = std::make_shared<FakeDevice>();
  auto *tool = new cToolCursor(&world);
  world.addChild(tool);
  tool->setHapticDevice(device);
  tool->setWaitForSmallForce(true);
  ASSERT_TRUE(tool->start());
  tool->setForcesOFF();
  tool->setForcesON();
  EXPECT_TRUE(tool->getWaitingForSmallForce());
}

// A tool whose device cannot be opened does not start; a tool without a
// device sends nothing.
TEST(Tools, StartFailsWithoutAnOpenDevice) {
  cWorld world;
  auto *tool = new cToolCursor(&world);
  world.addChild(tool);
  EXPECT_FALSE(tool->start());
  EXPECT_FALSE(tool->applyToDevice());
  auto device = std::make_shared<FakeDevice>();
  device->failOpen = true;
  tool->setHapticDevice(device);
  EXPECT_FALSE(tool->start());
  EXPECT_EQ(device->commands, 0);
}

// The scene's effects act on the tool: a magnet sphere pulls the cursor.
TEST(Tools, EffectsReachTheTool) {
  cWorld world;
  auto *sphere = new cSphereShape(0.3);
  world.addChild(sphere);
  sphere->setStiffness(100);
  sphere->m_material->setMagnetMaxForce(2);
  sphere->m_material->setMagnetMaxDistance(0.2);
  cAddEffect<cSurfaceEffect>(sphere);
  cAddEffect<cMagnetEffect>(sphere);
  auto device = std::make_shared<FakeDevice>();
  auto *tool = new cToolCursor(&world);
  world.addChild(tool);
  tool->setHapticDevice(device);
  tool->setRadius(0.03);
  device->pos.set(0.035, 0, 0);  // world x 0.35: gap 0.02
  world.computeGlobalPositions();
  ASSERT_TRUE(tool->start());
  tool->updateFromDevice();
  tool->computeInteractionForces();
  tool->applyToDevice();
  EXPECT_NEAR(device->force.x, -2, 1e-9);
}

// A device that stops answering (its reads fail and give zero, as this
// system's devices do): the tool keeps the pose it read last, at rest,
// says so, and its switches read as failed; once the device answers the
// tool follows it again.
TEST(Tools, ToolOfALostDeviceKeepsItsLastPose) {
  Rig r;
  auto *tool = new cToolGripper(&r.world);
  r.world.addChild(tool);
  tool->setHapticDevice(r.device);
  tool->setWorkspaceRadius(0.2);  // factor 2
  tool->setLocalPos(0, 0, 0.5);
  r.device->pos.set(0.01, 0.02, 0.03);
  r.device->vel.set(0.1, 0, 0);
  r.device->rot = cRot3::axisAngle(cVec3(0, 0, 1), 0.3);
  r.device->grip = 0.4;
  r.device->switches[1] = true;
  ASSERT_TRUE(tool->start());
  r.tick(*tool);
  ASSERT_TRUE(tool->getDeviceReadOk());
  bool pressed = false;
  EXPECT_TRUE(tool->getUserSwitch(1, pressed));
  EXPECT_TRUE(pressed);
  const cVec3 pos = tool->getDeviceGlobalPos(), thumb = tool->getThumbGlobalPos();
  EXPECT_NEAR((pos - cVec3(0.02, 0.04, 0.56)).length(), 0, 1e-12);

  r.device->isOpen_ = false;  // lost
  r.device->pos.zero();
  r.device->rot.identity();
  r.device->grip = 0;
  r.tick(*tool);
  EXPECT_FALSE(tool->getDeviceReadOk());
  EXPECT_EQ(tool->getDeviceGlobalPos(), pos);
  EXPECT_EQ(tool->getThumbGlobalPos(), thumb);
  EXPECT_NEAR(tool->getGripperAngleRad(), 0.4, 0);
  EXPECT_EQ(tool->getDeviceGlobalLinVel().length(), 0);
  EXPECT_FALSE(tool->getUserSwitch(1, pressed));
  EXPECT_FALSE(pressed);
  EXPECT_FALSE(tool->getUserSwitch(1));

  r.device->isOpen_ = true;
  r.device->pos.set(0, 0, 0.01);
  r.tick(*tool);
  EXPECT_TRUE(tool->getDeviceReadOk());
  EXPECT_NEAR((tool->getDeviceGlobalPos() - cVec3(0, 0, 0.52)).length(), 0, 1e-12);
}

// The handler lists added devices after this system's own, and its
// handles outlive it.
TEST(Tools, HandlerListsAddedDevicesAndHandlesOutliveIt) {
  auto fake = std::make_shared<FakeDevice>();
  cDeviceHandler::setExtraDevices({fake});
  cDevicePtr got;
  {
    cDeviceHandler h;
    ASSERT_GE(h.getNumDevices(), 1u);
    ASSERT_TRUE(h.getDevice(got, h.getNumDevices() - 1));
  }
  cDeviceHandler::setExtraDevices({});
  EXPECT_EQ(got.get(), fake.get());
  EXPECT_TRUE(got->open());
  cDeviceHandler empty;
  cDevicePtr none;
  EXPECT_FALSE(empty.getDevice(none, empty.getNumDevices()));
  EXPECT_FALSE(none);
}
