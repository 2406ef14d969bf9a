/*
 * Turns a height-map image into a terrain mesh that the tools can touch. setup() comes first: it
 * builds the tools, then the terrain, and sets m_ready only once the image has become a mesh.
 * reset() then places the tools and camera, and update() runs the tool step with the terrain's
 * stiffness.
 */
#include "CDemo1.h"

#include <algorithm>

#include "TalvanaLogic.h"

int cDemo1::setup(int) {
  discardPartialSetup();
  m_terrain = nullptr;
  buildTools(1.0, 0.03);
  m_stiffness = 0.3 * stiffnessBase();
  m_terrain = new cTriMesh();
  m_root->addChild(m_terrain);
  if (!loadHeightMap()) return -1;
  m_terrain->m_material = cMaterial::create();
  m_terrain->m_material->setWhite();
  m_terrain->computeAllNormals();
  m_terrain->setStiffness(m_stiffness);
  m_ready = true;
  return 0;
}

bool cDemo1::loadHeightMap() {
  auto image = cImage::create();
  if (!image->loadFromFile(ResourceRoot + "resources/images/micro.png")) {
    talvanaPrintTextureError();
    return false;
  }
  if (!talvana::buildHeightMap(*image, *m_terrain)) return false;
  m_terrain->computeAllNormals();
  m_terrain->computeBoundaryBox(true);
  const cVec3 ext = m_terrain->getBoundaryMax() - m_terrain->getBoundaryMin();
  const double largest = std::max({ext.x, ext.y, ext.z});
  // Fits the longest side to 1.5: an extent of 300 gives a factor of 0.005. A zero extent is
  // skipped, since it would divide by zero.
  if (largest > 0) m_terrain->scale(1.5 / largest, true);
  m_terrain->computeBoundaryBox(true);
  cCreateAABBCollisionDetector(m_terrain, 1.01 * m_toolRadius);
  auto texture = cTexture::create();
  texture->setImage(image);
  m_terrain->setTexture(texture);
  m_terrain->setUseTexture(true);
  return true;
}

void cDemo1::reset(int) {
  resetTools();
  placeCamera(cVec3(2.5, 0, 1.5), cVec3(0, 0, 0), cVec3(0, 0, 1));
  setShadowsAndTransparency(true, false);
}

void cDemo1::update(int) { updateTools(m_stiffness); }

void cDemo1::exit(int) { exitTools(); }
