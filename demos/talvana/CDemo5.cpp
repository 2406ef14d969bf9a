/*
 * Runs a small rigid-body world of five boxes in a closed room, which the tools can touch and
 * push. setup() creates the tools, the bodies, six invisible bounding planes and a visible ground.
 * Each update() first computes the tool forces, then applies them to the touched bodies, and only
 * then steps the world, so a push takes effect within the same call.
 */
#include "CDemo5.h"

#include <cmath>

#include "TalvanaLogic.h"

int cDemo5::setup(int) {
  // This setup never fails; a second call (there is none) would find it
  // ready.
  buildTools(1.0, 0.03, true);
  // The boxes move under the tools, so contact has to be tracked on moving objects as well.
  for (cToolCursor *t : {m_tool0, m_tool1})
    if (t) t->enableDynamicObjects(true);
  m_stiffness = 0.5 * stiffnessBase();

  m_odeWorld = new cODEWorld(m_world);
  m_root->addChild(m_odeWorld);
  m_odeWorld->setGravity(cVec3(0, 0, -9.81));

  struct BodySpec {
    cVec3 size;
    cColorF ambient, diffuse;
    bool derived;  // ambient and specular derived from the diffuse colour
    double mass;
    cVec3 pos;
  } specs[5] = {
      {{0.2, 0.2, 0.2}, {0.6f, 0.1f, 0.36f}, {0.9f, 0.15f, 0.5f}, false, 0.02, {0, -0.4, 0.5}},
      {{0.2, 0.2, 0.2}, {0.13f, 0.4f, 0.13f}, {0.33f, 0.8f, 0.32f}, false, 0.02, {0, 0.4, 0.5}},
      {{0.2, 0.2, 0.2}, {}, {65 / 255.0f, 105 / 255.0f, 225 / 255.0f}, true, 0.02, {0, 0, 0.5}},
      {{0.2, 0.2, 0.4}, {0.24f, 0.42f, 0.45f}, {0.46f, 0.83f, 0.91f}, false, 0.05, {-0.4, -0.2, 0.5}},
      {{0.2, 0.2, 0.4}, {0.5f, 0, 0}, {0.8f, 0, 0}, false, 0.05, {0.4, 0.2, 0.5}},
  };
  for (int i = 0; i < 5; ++i) {
    const BodySpec &s = specs[i];
    auto *body = new cODEGenericBody(m_odeWorld);
    auto *image = new cTriMesh();
    cCreateBox(image, s.size.x, s.size.y, s.size.z, cVec3(), cRot3(), cColorF(1, 1, 1, 1));
    cCreateAABBCollisionDetector(image, m_toolRadius);
    image->m_material = cMaterial::create();
    // For a derived entry the ambient value in the table is ignored and setColor() sets the
    // colours from the diffuse one; only the blue box uses this.
    if (s.derived) {
      image->m_material->setColor(s.diffuse);
    } else {
      image->m_material->m_ambient = s.ambient;
      image->m_material->m_diffuse = s.diffuse;
      image->m_material->m_specular = cColorF(1, 1, 1);
    }
    image->m_material->setStiffness(m_stiffness);
    image->m_material->setStaticFriction(0.6);
    image->m_material->setDynamicFriction(0.6);
    body->setImageModel(image);
    // The collision box gets the same size as the mesh, so what is seen and touched matches what
    // collides.
    body->createDynamicBox(s.size.x, s.size.y, s.size.z, false);
    body->setMass(s.mass);
    body->setLocalPos(s.pos);
    if (i == 0) body->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), M_PI / 4));
    m_bodies[i] = body;
  }

  // The normals point inwards and keep the bodies inside: y from -0.69 to 0.69, z from 0 to 1.38,
  // and x from -0.552 (0.8 * 0.69) to 0.69.
  const struct {
    cVec3 point, normal;
  } planes[6] = {{{0, 0, 1.38}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 1}},
                 {{0, 0.69, 0}, {0, -1, 0}}, {{0, -0.69, 0}, {0, 1, 0}},
                 {{0.69, 0, 0}, {-1, 0, 0}}, {{-0.8 * 0.69, 0, 0}, {1, 0, 0}}};
  for (int i = 0; i < 6; ++i) {
    m_walls[i] = new cODEGenericBody(m_odeWorld);
    m_walls[i]->createStaticPlane(planes[i].point, planes[i].normal);
  }

  // The tools touch this mesh, while the bodies rest on the static plane at the same height, z =
  // 0.
  m_ground = new cTriMesh();
  m_root->addChild(m_ground);
  cCreatePlane(m_ground, 1.38, 1.38, cVec3(), cRot3(), cColorF(1, 1, 1, 1));
  cCreateAABBCollisionDetector(m_ground, m_toolRadius);
  m_ground->setStiffness(m_stiffness);
  m_ground->setFriction(0.4, 0.4);
  auto texture = cTexture::create();
  m_ground->setTexture(texture);
  texture->loadFromFile(ResourceRoot + "resources/images/ground.jpg");
  m_ground->setUseTexture(true);

  m_ready = true;
  return 0;
}

void cDemo5::reset(int) {
  resetTools();
  m_clock.reset(0);
  placeCamera(cVec3(2.5, 0, 1.5), cVec3(0, 0, 0), cVec3(0, 0, 1));
  setShadowsAndTransparency(true, false);
}

void cDemo5::stepBodies(double dt) {
  if (m_odeWorld) m_odeWorld->updateDynamics(dt);
}

void cDemo5::update(int) {
  // The measured time is limited before it reaches the simulation, so a long pause does not become
  // one huge step.
  const double dt =
      talvana::clampStep(m_clock.getCurrentTimeSeconds(), talvana::kBodiesStepMin, talvana::kBodiesStepMax);
  m_clock.reset(0);
  m_clock.start();
  updateTools(m_stiffness);
  if (m_odeWorld) {
    for (cToolCursor *t : {m_tool0, m_tool1}) {
      if (!t) continue;
      for (int i = 0; i < t->getNumHapticPoints(); ++i) {
        cContactPoint *p = t->getHapticPoint(i);
        // A point without a collision event has touched nothing, and reading event 0 would be
        // invalid.
        if (p->getNumCollisionEvents() < 1) continue;
        const cCollisionEvent &e = p->getCollisionEvent(0);
        // Passes on the contact's object and position with the force that updateTools() has just
        // computed for this point.
        talvana::pushTouchedBody(*m_odeWorld, e.m_object, e.m_globalPos, p->getLastComputedForce());
      }
    }
  }
  stepBodies(dt);
}

void cDemo5::exit(int) { exitTools(); }
