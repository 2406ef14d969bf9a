// The generic task: the scene every task shares, one haptic step, and the
// hand-over of settings from the GUI thread.
#include "CGenericDemo.h"

#include <cmath>
#include <cstdio>

namespace {

// Part of a contact's force passed on to the touched body.
constexpr double kPushGain = 0.3;

cColorF grey(float level) { return cColorF(level, level, level, 1); }

}  // namespace

double cGenericDemo::clampTimeStep(double elapsedSeconds) {
  if (!(elapsedSeconds >= kMinTimeStep)) return kMinTimeStep;
  return elapsedSeconds > kMaxTimeStep ? kMaxTimeStep : elapsedSeconds;
}

cGenericDemo::cGenericDemo(const std::string &resourceRoot, int numDevices,
                           const cDevicePtr &device0, const cDevicePtr &device1) {
  // World.
  m_world = new cWorld();
  m_world->setBackgroundColor(1.0f, 1.0f, 1.0f);
  m_world->setShadowIntensity(0.3);

  // Camera.
  m_camera = new cCamera(m_world);
  m_camera->set(cVec3(0.3, 0.0, 0.2), cVec3(0.0, 0.0, 0.0), cVec3(0.0, 0.0, 1.0));
  m_camera->setClippingPlanes(0.01, 4.0);
  m_camera->setUseMultipassTransparency(true);
  m_camera->setStereoEyeSeparation(0.005);
  m_camera->setStereoFocalLength(0.7);

  // Spot light (the one that casts shadows).
  m_light = new cSpotLight(m_world);
  m_light->setEnabled(true);
  m_light->setLocalPos(0.4, 0.4, 0.3);
  m_light->setDir(-0.4, -0.4, -0.3);
  m_light->setAmbientLevel(0.6f);
  m_light->setDiffuseLevel(0.8f);
  m_light->setSpecularLevel(0.8f);
  m_light->setShadowMapEnabled(true);
  m_light->setCutOffAngleDeg(40);
  m_light->setShadowMapSize(4096, 4096);

  // Directional light.
  m_directionalLight = new cDirectionalLight(m_world);
  m_directionalLight->setEnabled(true);
  m_directionalLight->setDir(-1.0, 0.0, -1.0);
  m_directionalLight->setAmbientLevel(0.3f);
  m_directionalLight->setDiffuseLevel(0.6f);
  m_directionalLight->setSpecularLevel(0.0f);

  // Background: white at the top, light grey at the bottom.
  auto *background = new cBackground();
  m_camera->m_backLayer->addChild(background);
  background->setCornerColors(grey(1.0f), grey(1.0f), grey(0.9f), grey(0.9f));

  // Ground: touchable but not shown.
  m_ground = new cTriMesh();
  m_world->addChild(m_ground);
  cCreatePlane(m_ground, 0.2, 0.3);
  m_ground->m_material = cMaterial::create();
  m_ground->m_material->setGrayLevel(0.5f);
  m_ground->m_material->setStiffness(1000.0);
  m_ground->m_material->setDynamicFriction(0.2);
  m_ground->m_material->setStaticFriction(0.2);
  cCreateAABBCollisionDetector(m_ground, m_toolRadius);
  m_ground->setShowEnabled(false, true);

  // Base model, in millimetres in its file.
  m_base = new cMeshGroup();
  m_world->addChild(m_base);
  m_baseLoaded = m_base->loadFromFile(resourceRoot + "./resources/models/base/base.obj");
  if (!m_baseLoaded) m_baseLoaded = m_base->loadFromFile(resourceRoot + "./../../bin/resources/models/base/base.obj");
  if (!m_baseLoaded) {
    std::printf("Error - 3D Model failed to load correctly from %s.\n",
                (resourceRoot + "./resources/models/base").c_str());
    std::fflush(stdout);
  }
  m_base->scale(0.001);
  m_base->setShowFrame(false);
  m_base->setShowBoundaryBox(false);
  m_base->setLocalPos(-0.05, 0.0, 0.001);
  m_base->setUseDisplayList(true);

  // Tools: one per device, at most two.
  m_numTools = numDevices < 0 ? 0 : (numDevices > 2 ? 2 : numDevices);
  cTriMesh ring;
  cCreateRing(&ring, 0.001, 0.005, 4, 16, cVec3(), cRot3::axisAngle(cVec3(1, 0, 0), C_PI / 2),
              cColorF(1, 1, 1, 1));
  ring.m_material = cMaterial::create();
  ring.m_material->setWhite();
  const cDevicePtr devices[2] = {device0, device1};
  for (int i = 0; i < m_numTools; ++i) {
    if (!devices[i]) continue;
    auto *tool = new cToolGripper(m_world);
    m_world->addChild(tool);
    tool->setHapticDevice(devices[i]);
    // One device metre is one world metre.
    const double workspace = devices[i]->getSpec().m_workspaceRadius;
    if (workspace > 0) tool->setWorkspaceRadius(workspace);
    tool->setRadius(m_toolRadius);
    tool->setShowContactPoints(true, false);
    tool->enableDynamicObjects(true);
    tool->setWaitForSmallForce(true);
    tool->start();
    cContactPoint *points[2] = {tool->m_hapticPointThumb, tool->m_hapticPointFinger};
    for (int p = 0; p < 2; ++p) {
      cTriMesh *marker = ring.copy();
      marker->setHapticEnabled(false);
      points[p]->m_sphereProxy->addChild(marker);
      m_markers[i][p] = marker;
    }
    m_tools[i] = tool;
  }
  m_tool0 = m_tools[0];
  m_tool1 = m_tools[1];

  // Rigid-body world.
  m_ODEWorld = new cODEWorld(m_world);
  m_world->addChild(m_ODEWorld);
  m_ODEWorld->setGravity(cVec3(0.0, 0.0, -9.81));
  dWorldSetLinearDamping(m_ODEWorld->getOdeWorldId(), 0.01);
  dWorldSetAngularDamping(m_ODEWorld->getOdeWorldId(), 0.01);

  // An invisible box around the task.
  const struct {
    cVec3 point, normal;
  } walls[6] = {{{0, 0, 0.3}, {0, 0, -1}},  {{0, 0, 0}, {0, 0, 1}},   {{0, 0.1, 0}, {0, -1, 0}},
                {{0, -0.1, 0}, {0, 1, 0}},  {{0.07, 0, 0}, {-1, 0, 0}}, {{-0.07, 0, 0}, {1, 0, 0}}};
  for (int i = 0; i < 6; ++i) {
    m_ODEWall[i] = new cODEGenericBody(m_ODEWorld);
    m_ODEWall[i]->createStaticPlane(walls[i].point, walls[i].normal);
  }

  m_clock.reset(0);
  m_clock.start();
}

cGenericDemo::~cGenericDemo() { delete m_world; }

void cGenericDemo::finishBuild() {
  m_world->computeGlobalPositions();
  for (cToolGripper *tool : m_tools)
    if (tool) tool->initialize();
  m_world->publishPoses();
}

cMaterialPtr cGenericDemo::staticMaterial() {
  cMaterialPtr m = cMaterial::create();
  m->setGrayLevel(0.3f);
  m->setStiffness(1500.0);
  return m;
}

cMaterialPtr cGenericDemo::dynamicMaterial(const cColorF &color, double dynamicFriction,
                                           double staticFriction) {
  cMaterialPtr m = cMaterial::create();
  m->setColor(color);
  m->setStiffness(1000.0);
  m->setDynamicFriction(dynamicFriction);
  m->setStaticFriction(staticFriction);
  return m;
}

cTriMesh *cGenericDemo::newBodyMesh(const cMaterialPtr &material) const {
  auto *mesh = new cTriMesh(material);
  return mesh;
}

cODEGenericBody *cGenericDemo::addBody(cTriMesh *mesh, bool dynamic, const cVec3 &pos, const cRot3 &rot) {
  cCreateAABBCollisionDetector(mesh, m_toolRadius);
  auto *body = new cODEGenericBody(m_ODEWorld);
  body->setImageModel(mesh);
  body->setLocalPos(pos);
  body->setLocalRot(rot);
  if (dynamic) {
    m_bodies.insert(m_bodies.begin() + static_cast<long>(m_numDynamic), body);
    ++m_numDynamic;
    m_startPos.push_back(pos);
    m_startRot.push_back(rot);
  } else {
    m_bodies.push_back(body);
  }
  return body;
}

void cGenericDemo::init() {
  // The tools do not follow the bodies put back: that is no motion.
  for (cToolGripper *tool : m_tools)
    for (int p = 0; tool && p < tool->getNumHapticPoints(); ++p)
      tool->getHapticPoint(p)->m_algorithmFingerProxy.forgetObjectPoses();
  for (size_t i = 0; i < m_numDynamic; ++i) {
    m_bodies[i]->setLocalPos(m_startPos[i]);
    m_bodies[i]->setLocalRot(m_startRot[i]);
  }
}

void cGenericDemo::updateHaptics() {
  applyCommands();

  // 1. Global poses of the scene.
  m_world->computeGlobalPositions();

  // 2. Read the devices; the finger markers follow the device's rotation.
  for (int i = 0; i < 2; ++i) {
    cToolGripper *tool = m_tools[i];
    if (!tool) continue;
    tool->updateFromDevice();
    const cRot3 &rot = tool->getDeviceGlobalRot();
    const cRot3 toolRotT = tool->getGlobalRot().transpose();
    for (cTriMesh *marker : m_markers[i])
      if (marker) marker->setLocalRot(toolRotT * rot);
  }

  // 3. Interaction forces. The tools touch dynamic objects: a proxy
  // follows the body it rests on or that runs into it, so a body held
  // between the fingers follows the hand and a body pushes the user.
  for (cToolGripper *tool : m_tools)
    if (tool) tool->computeInteractionForces();

  // 4. Torque gain, then the force and torque to the device.
  const double gain = m_torqueGain.load(std::memory_order_relaxed);
  for (cToolGripper *tool : m_tools) {
    if (!tool) continue;
    tool->setDeviceGlobalTorque(tool->getDeviceGlobalTorque() * gain);
    tool->applyToDevice();
  }

  // 5. The touched bodies get the opposite of part of the contact force.
  for (cToolGripper *tool : m_tools) {
    if (!tool) continue;
    for (int p = 0; p < tool->getNumHapticPoints(); ++p) {
      const cContactPoint *point = tool->getHapticPoint(p);
      const cVec3 push = point->getLastComputedForce() * -kPushGain;
      for (int e = 0; e < point->getNumCollisionEvents(); ++e) {
        const cCollisionEvent &event = point->getCollisionEvent(e);
        cODEGenericBody *body = m_ODEWorld->findBody(event.m_object);
        if (body && body->isDynamic()) body->addExternalForceAtPoint(push, event.m_globalPos);
      }
    }
  }

  // 6. Rigid-body step over the time this step took, within bounds.
  const double dt = clampTimeStep(m_clock.getCurrentTimeSeconds());
  m_clock.reset(0);
  m_ODEWorld->updateDynamics(dt);

  m_world->publishPoses();
}

void cGenericDemo::updateGraphics(int width, int height) {
  m_world->updateShadowMaps(false, m_mirroredDisplay);
  m_camera->renderView(width, height);
}

void cGenericDemo::setStiffness(double stiffness) {
  m_stiffnessWanted.store(stiffness);
  if (m_deferred.load()) {
    m_stiffnessPending.store(true);
  } else {
    applyStiffness(stiffness);
  }
}

void cGenericDemo::setOffset(double offset) {
  if (!std::isfinite(offset)) return;
  m_offsetWanted.store(offset);
  if (m_deferred.load()) {
    m_offsetPending.store(true);
  } else {
    applyOffset(offset);
  }
}

void cGenericDemo::setTorqueGain(double gain) {
  if (std::isfinite(gain)) m_torqueGain.store(gain);
}

void cGenericDemo::requestInit() {
  if (m_deferred.load()) {
    m_initPending.store(true);
  } else {
    init();
  }
}

void cGenericDemo::applyCommands() {
  if (m_initPending.exchange(false)) init();
  if (m_stiffnessPending.exchange(false)) applyStiffness(m_stiffnessWanted.load());
  if (m_offsetPending.exchange(false)) applyOffset(m_offsetWanted.load());
}

void cGenericDemo::applyStiffness(double stiffness) {
  m_ground->setStiffness(stiffness, true);
  // Through each body's image model and its children (the body itself is
  // not touched; its model is).
  for (cODEGenericBody *body : m_bodies)
    if (cSceneObject *model = body->getImageModel()) model->setStiffness(stiffness, true);
}

void cGenericDemo::applyOffset(double offset) {
  if (m_tool0) m_tool0->setLocalPos(0.0, offset, 0.0);
  if (m_tool1) m_tool1->setLocalPos(0.0, -offset, 0.0);
}
