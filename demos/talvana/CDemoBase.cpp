/*
 * Gives the scenes a common life cycle around one root mesh and up to two cursor tools. init
 * stores the shared objects and makes the root, which stays out of the scene graph until
 * attachRoot runs. In a tool scene, resetTools attaches the root and switches the forces on,
 * updateTools runs one haptic tick, and exitTools undoes the reset. m_ready ties setup to reset:
 * while it is false, resetTools calls setup first.
 */
#include "CDemoBase.h"

#include <cstdio>
#include <mutex>

#include "TalvanaLogic.h"

void talvanaPrintTextureError() { std::printf("Error - Texture image failed to load correctly.\n"); }
void talvanaPrintModelError() { std::printf("Error - 3D Model failed to load correctly.\n"); }

cDemoBase::~cDemoBase() {
  m_device0.reset();
  m_device1.reset();
}

void cDemoBase::init(cWorld *world, cTriMesh *parent, const cDevicePtr &device0,
                     const cDevicePtr &device1, int numDevices, cCamera *camera,
                     cDirectionalLight *light0, cDirectionalLight *light1, cSpotLight *spotLight0,
                     cSpotLight *spotLight1) {
  m_world = world;
  m_parent = parent;
  m_device0 = device0;
  m_device1 = device1;
  m_numDevices = numDevices;
  m_camera = camera;
  m_light0 = light0;
  m_light1 = light1;
  m_spotLight0 = spotLight0;
  m_spotLight1 = spotLight1;
  m_root = new cTriMesh();
  m_ready = false;
}

cVec3 cDemoBase::computeForce(const cVec3 &position1, double radius1,
                                  const cVec3 &position2, double radius2, double stiffness) {
  return talvana::sphereContactForce(position1, radius1, position2, radius2, stiffness);
}

void cDemoBase::attachRoot() {
  if (!m_parent || !m_root) return;
  // A repeated reset must not add the root to its parent a second time.
  if (m_root->getParent() == m_parent) return;
  m_parent->addChild(m_root);  // takes the scene mutex
}

void cDemoBase::detachRoot() {
  if (!m_parent || !m_root) return;
  if (m_root->getParent() == m_parent) m_parent->removeChild(m_root);
}

void cDemoBase::discardPartialSetup() {
  if (!m_root) return;
  // Declared outside the if so that the lock, once taken, is held for the whole loop.
  std::unique_lock<std::recursive_mutex> lock;
  if (m_world) lock = std::unique_lock<std::recursive_mutex>(m_world->sceneMutex());
  // Going backwards keeps the indices still to be visited valid when a child is deleted. Three
  // children give i = 2, 1, 0, and an empty root skips the loop.
  for (size_t i = m_root->getNumChildren(); i-- > 0;) {
    cSceneObject *c = m_root->getChild(i);
    if (c != m_tool0 && c != m_tool1) m_root->deleteChild(c);
  }
}

void cDemoBase::placeCamera(const cVec3 &eye, const cVec3 &target, const cVec3 &up) {
  if (!m_camera) return;
  m_camera->set(eye, target, up);
  m_camera->setFieldViewAngleDeg(45);
}

void cDemoBase::setShadowsAndTransparency(bool shadows, bool multipass) {
  if (m_spotLight0) {
    m_spotLight0->setShadowMapEnabled(shadows);
    if (shadows) m_spotLight0->setShadowMapProperties(0.05, 5);
  }
  if (m_camera) m_camera->setUseMultipassTransparency(multipass);
}

void cDemoBase::buildTools(double workspaceRadius, double toolRadius, bool placeBeforeBinding) {
  m_toolRadius = toolRadius;
  for (int i = 0; i < 2; ++i) {
    // With a single device m_tool1 stays null, which the loops over both tools allow for.
    if (i == 1 && m_numDevices < 2) break;
    cToolCursor *&tool = i == 0 ? m_tool0 : m_tool1;
    // Creation and device binding happen once per tool, while the radii and looks below are
    // applied again on each call.
    if (!tool) {
      tool = new cToolCursor(m_world);
      m_root->addChild(tool);
      if (placeBeforeBinding) tool->setLocalPos(-0.2, 0, 0);
      tool->setHapticDevice(i == 0 ? m_device0 : m_device1);
      tool->start();
    }
    tool->setWorkspaceRadius(workspaceRadius);
    tool->setShowContactPoints(true, false, cColorF(0.5f, 0.5f, 0.5f, 1));
    if (cContactPoint *p = tool->getHapticPoint(0)) {
      p->m_sphereProxy->m_material->setColorb(240, 248, 255);
    }
    tool->setRadius(toolRadius, toolRadius);
  }
}

double cDemoBase::stiffnessBase() const {
  if (!m_device0 || !m_tool0) return 0;
  const double scale = m_tool0->getWorkspaceScaleFactor();
  // The negated test also turns away a scale that is not a number.
  if (!(scale > 0)) return 0;
  return m_device0->getSpec().m_maxStiffness / scale;
}

double cDemoBase::maxForce() const {
  return m_device0 ? m_device0->getSpec().m_maxForce : 0;
}

double cDemoBase::maxDamping() const {
  return m_device0 ? m_device0->getSpec().m_maxDamping : 0;
}

void cDemoBase::resetTools() {
  if (!m_ready) setup(0);
  attachRoot();
  // Attaching the root can change where its children lie in the world, so the global poses are
  // refreshed before the tools initialise.
  if (m_world) m_world->computeGlobalPositions(cVec3(), cRot3());
  for (cToolCursor *t : {m_tool0, m_tool1}) {
    if (!t) continue;
    t->initialize();
    t->setForcesOFF();
    t->setForcesON();
  }
}

// The passes must stay separate. Both tools read their devices before any force is worked out, and
// the push between them must reach both before either sends its force.
void cDemoBase::updateTools(double mutualStiffness) {
  m_world->computeGlobalPositions(cVec3(), cRot3());
  for (cToolCursor *t : {m_tool0, m_tool1}) {
    if (t) t->updateFromDevice();
  }
  for (cToolCursor *t : {m_tool0, m_tool1}) {
    if (t) t->computeInteractionForces();
  }
  if (m_tool0 && m_tool1) {
    const cVec3 f = computeForce(m_tool0->getHapticPoint(0)->getGlobalPosProxy(), m_toolRadius,
                                     m_tool1->getHapticPoint(0)->getGlobalPosProxy(), m_toolRadius,
                                     mutualStiffness);
    // computeForce gives the push on tool 0 away from tool 1, so tool 1 gets the exact opposite.
    m_tool0->addDeviceGlobalForce(f);
    m_tool1->addDeviceGlobalForce(-f);
  }
  for (cToolCursor *t : {m_tool0, m_tool1}) {
    if (t) t->applyToDevice();
  }
}

void cDemoBase::exitTools() {
  detachRoot();
  for (cToolCursor *t : {m_tool0, m_tool1}) {
    if (t) t->setForcesOFF();
  }
}
