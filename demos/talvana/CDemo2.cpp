/*
 * Lays out four square planes whose feel and image come from one table. setup() builds the tools
 * first, because the collision detectors need the tool radius, and gives up with -1 at the first
 * image that does not load, leaving m_ready unset. update() then only runs the shared tool step.
 */
#include "CDemo2.h"

namespace {
struct PlaneSpec {
  cVec3 pos;
  const char *image;
  double stiffness, staticFriction, dynamicFriction, textureLevel;
};
// With centres at 0.45 and sides of 0.75, a plane reaches from 0.075 to 0.825, which leaves a gap
// of 0.15 between neighbours.
const PlaneSpec kPlanes[4] = {
    {{-0.45, 0.45, 0}, "resources/images/sand.png", 1.0, 0.5, 0.2, 2.0},
    {{-0.45, -0.45, 0}, "resources/images/whitefoam.jpg", 0.1, 0.0, 0.3, 1.5},
    {{0.45, -0.45, 0}, "resources/images/aqua.png", 0.1, 0.5, 0.5, 0.2},
    {{0.45, 0.45, 0}, "resources/images/blackstone.jpg", 0.7, 0.4, 0.3, 0.6},
};
}  // namespace

int cDemo2::setup(int) {
  discardPartialSetup();
  // Keeps getPlane() from returning pointers of an earlier setup when this one stops early.
  for (cTriMesh *&p : m_planes) p = nullptr;
  buildTools(1.2, 0.04);
  m_maxStiffness = stiffnessBase();
  for (int i = 0; i < 4; ++i) {
    const PlaneSpec &s = kPlanes[i];
    auto *plane = new cTriMesh();
    cCreatePlane(plane, 0.75, 0.75, cVec3(), cRot3(), cColorF(1, 1, 1, 1));
    cCreateAABBCollisionDetector(plane, m_toolRadius);
    m_root->addChild(plane);
    m_planes[i] = plane;
    plane->setLocalPos(s.pos);
    auto texture = cTexture::create();
    if (!texture->loadFromFile(ResourceRoot + s.image)) {
      talvanaPrintTextureError();
      return -1;
    }
    plane->setTexture(texture);
    plane->setUseTexture(true);
    plane->m_material = cMaterial::create();
    plane->m_material->setWhite();
    // The table holds fractions of the base stiffness, so 0.7 gives 70 percent of it.
    plane->m_material->setStiffness(s.stiffness * m_maxStiffness);
    plane->m_material->setStaticFriction(s.staticFriction);
    plane->m_material->setDynamicFriction(s.dynamicFriction);
    plane->m_material->setTextureLevel(s.textureLevel);
    plane->m_material->setHapticTriangleSides(true, false);
    auto normals = cNormalMap::create();
    normals->createMap(texture);
    plane->setNormalMap(normals);
  }
  m_ready = true;
  return 0;
}

void cDemo2::reset(int) {
  resetTools();
  placeCamera(cVec3(2.5, 0, 1.5), cVec3(0, 0, 0), cVec3(0, 0, 1));
  setShadowsAndTransparency(true, false);
}

void cDemo2::update(int) { updateTools(m_maxStiffness); }

void cDemo2::exit(int) { exitTools(); }
