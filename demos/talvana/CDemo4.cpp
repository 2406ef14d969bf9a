/*
 * Simulates a sheet hung on a grid of nodes and links and pushed by one sphere per device. setup()
 * builds spheres, mesh, nodes and links, in that order, and sets m_ready last. Each update() reads
 * the devices, sums the contact forces between spheres and nodes, gives the nodes the opposite
 * forces, advances the gel world and sends the sums to the devices. updateDynamics() then brings
 * the visible skin into line with the nodes.
 */
#include "CDemo4.h"

#include "TalvanaLogic.h"

namespace {
cSphereShape *makeCursor(double radius) {
  auto *s = new cSphereShape(radius);
  s->m_material->m_ambient = cColorF(0.4f, 0.4f, 0.4f, 0.7f);
  s->m_material->m_diffuse = cColorF(0.7f, 0.7f, 0.7f, 0.7f);
  s->m_material->m_specular = cColorF(1, 1, 1, 0.7f);
  s->m_material->setShininess(100);
  s->setUseTransparency(true);
  return s;
}
}  // namespace

int cDemo4::setup(int) {
  discardPartialSetup();
  m_gelWorld = nullptr;
  m_membrane = nullptr;
  m_nodes.clear();
  m_cursor0 = m_cursor1 = nullptr;

  m_cursorRadius = 0.1;
  const double workspace = m_device0 ? m_device0->getSpec().m_workspaceRadius : 0;
  // Maps the device's workspace radius to 0.8 scene units: a radius of 0.04 gives a scale of 20.
  // Without a device the scale is 0, which also avoids dividing by zero.
  m_workspaceScale = workspace > 0 ? 0.8 / workspace : 0;
  m_forceScale = 0.1 * maxForce();
  m_cursor0 = makeCursor(m_cursorRadius);
  m_root->addChild(m_cursor0);
  if (m_numDevices >= 2) {
    m_cursor1 = makeCursor(m_cursorRadius);
    m_root->addChild(m_cursor1);
  }
  m_contactStiffness = 40;

  m_gelWorld = new cGelWorld();
  m_root->addChild(m_gelWorld);
  m_membrane = new cGelMesh();
  m_gelWorld->addMesh(m_membrane);

  if (!m_membrane->loadFromFile(ResourceRoot + "resources/models/box/box.obj")) {
    talvanaPrintModelError();
    return -1;
  }
  auto material = cMaterial::create();
  material->m_ambient = cColorF(0.2f, 0.2f, 0.2f);
  material->m_diffuse = cColorF(0.5f, 0.5f, 0.5f);
  material->m_specular = cColorF(1, 1, 1);
  material->setShininess(100);
  m_membrane->setMaterial(material, true);

  auto texture = cTexture::create();
  if (!texture->loadFromFile(ResourceRoot + "resources/images/shadow.png")) {
    talvanaPrintTextureError();
    return -1;
  }
  texture->setSphericalMappingEnabled(true);
  texture->setEnvironmentMode(0x2101);
  m_membrane->setTexture(texture, true);
  m_membrane->setTransparencyLevel(0.55f, true);
  m_membrane->setUseTexture(true, true);
  m_membrane->buildVertices();

  // The defaults are filled in before the first newNode() call, so that the nodes are made with
  // them. The link defaults below likewise come before newLink().
  cGelNodeDefaults &nd = m_membrane->m_nodeDefaults;
  nd.radius = 0.05;
  // Kept for update(), whose contact test needs the same radius as the nodes.
  m_nodeRadius = nd.radius;
  nd.color = cColorF(1.0f, 0.6f, 0.6f);
  nd.showFrame = false;
  nd.useGravity = true;
  nd.gravity = cVec3(0, 0, -1);
  nd.positionDamping = 0.4;
  nd.rotationDamping = 0.1;
  nd.mass = 0.01;
  m_membrane->setUseSkeletonModel(true);
  m_membrane->setShowSkeletonModel(false);

  m_nodes.assign(100, nullptr);
  // Node (i, j) is stored at i * 10 + j, with 0.1 between neighbours: (2, 3) is entry 23 at x =
  // -0.25, y = -0.13.
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      m_nodes[i * 10 + j] = m_membrane->newNode(cVec3(0.1 * i - 0.45, 0.1 * j - 0.43, 0));
  // These entries are the four corners (0,0), (0,9), (9,0) and (9,9); fixing them holds the sheet
  // up against gravity.
  for (int k : {0, 9, 90, 99}) m_nodes[k]->setFixed(true);

  cGelLinkDefaults &ld = m_membrane->m_linkDefaults;
  ld.color = cColorF(0.2f, 0.2f, 1.0f);
  ld.elongationStiffness = 100;
  ld.flexionStiffness = 0.5;
  ld.torsionStiffness = 0.1;
  auto node = [this](int i, int j) { return m_nodes[i * 10 + j]; };
  // Goes over the 9 x 9 cells and links the four sides of each. A side shared by two cells is
  // therefore linked twice, one on the outer border once.
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      m_membrane->newLink(node(i, j), node(i + 1, j));
      m_membrane->newLink(node(i, j + 1), node(i + 1, j + 1));
      m_membrane->newLink(node(i, j), node(i, j + 1));
      m_membrane->newLink(node(i + 1, j), node(i + 1, j + 1));
    }
  }
  m_membrane->connectVerticesToSkeleton(false);
  m_ready = true;
  return 0;
}

// Builds the scene if no setup has succeeded yet. Both force gates are set again, so each visit
// starts with them in the same state.
void cDemo4::reset(int) {
  if (!m_ready) setup(0);
  attachRoot();
  if (m_world) m_world->computeGlobalPositions(cVec3(), cRot3());
  placeCamera(cVec3(1.5, 0, 0.8), cVec3(0, 0, 0), cVec3(0, 0, 0.8));
  m_clock.reset(0);
  setShadowsAndTransparency(false, true);
  m_forceGate0 = true;
  m_forceGate1 = true;
}

void cDemo4::update(int) {
  const double dt =
      talvana::clampStep(m_clock.getCurrentTimeSeconds(), talvana::kMembraneStepMin, talvana::kMembraneStepMax);
  m_clock.reset(0);
  m_clock.start();

  // Until the skeleton exists the devices get no force.
  if (!m_ready || m_nodes.size() != 100) {
    // Zero is sent explicitly before returning, so no earlier command stays in effect.
    for (const auto &d : {m_device0, m_device1})
      if (d) d->setForceAndTorqueAndGripperForce(cVec3(), cVec3(), 0);
    return;
  }

  const bool two = m_numDevices >= 2 && m_device1 && m_cursor1;
  const double s = m_workspaceScale;
  auto place = [s](const cDevicePtr &d, cVec3 &c) {
    cVec3 p;
    if (d) d->getPosition(p);
    // Scales the device position and shifts it by fixed offsets: at a scale of 20, a device x of
    // 0.02 becomes 0.4 - 0.07 = 0.33.
    c = cVec3(s * p.x - 0.07, s * p.y, s * p.z - 0.3);
  };
  cVec3 c0, c1;
  place(m_device0, c0);
  if (m_cursor0) m_cursor0->setLocalPos(c0);
  if (two) {
    place(m_device1, c1);
    m_cursor1->setLocalPos(c1);
  }

  cVec3 f0sum, f1sum;
  for (cGelNode *n : m_nodes) {
    const cVec3 &np = n->getPosition();
    const cVec3 f0 = computeForce(c0, m_cursorRadius, np, m_nodeRadius, m_contactStiffness);
    const cVec3 f1 = two ? computeForce(c1, m_cursorRadius, np, m_nodeRadius, m_contactStiffness)
                             : cVec3();
    f0sum += f0;
    f1sum += f1;
    // The node gets the reaction to what both spheres feel. All contacts are computed before the
    // world is stepped, so they refer to the same node positions.
    n->setExternalForce(-(f0 + f1));
  }
  if (two) {
    // The two spheres also push each other, with equal and opposite forces at twice the contact
    // stiffness.
    const cVec3 f01 = computeForce(c0, m_cursorRadius, c1, m_cursorRadius, 2 * m_contactStiffness);
    f0sum += f01;
    f1sum -= f01;
  }
  m_gelWorld->updateDynamics(dt);

  const cVec3 F0 = talvana::membraneDeviceForce(f0sum, m_forceScale, c0, m_forceGate0);
  if (m_device0) m_device0->setForceAndTorqueAndGripperForce(F0, cVec3(), 0);
  if (two) {
    const cVec3 F1 = talvana::membraneDeviceForce(f1sum, m_forceScale, c1, m_forceGate1);
    m_device1->setForceAndTorqueAndGripperForce(F1, cVec3(), 0);
  }
}

void cDemo4::updateDynamics(int) {
  if (!m_gelWorld || !m_membrane) return;
  // The skin has to follow the nodes first, because the normals are computed from the moved
  // vertices.
  m_gelWorld->updateSkins(true);
  m_membrane->computeAllNormals();
}

void cDemo4::exit(int) { detachRoot(); }
