// Analytic shapes: sizes, scaling and boxes (the drawing is in Draw.cpp).
#include "scene/Shapes.h"

namespace {
// Gives a shape built without a material a new one, so m_material starts out non-null.
cMaterialPtr orNew(const cMaterialPtr &m) { return m ? m : cMaterial::create(); }
}  // namespace

// The test is written so that NaN, like a negative radius, becomes 0.
cSphereShape::cSphereShape(double radius, const cMaterialPtr &material) : m_radius(radius > 0 ? radius : 0) {
  m_material = orNew(material);
}

bool cSphereShape::ownBoundaryBox(cVec3 &min, cVec3 &max) const {
  min.set(-m_radius, -m_radius, -m_radius);
  max.set(m_radius, m_radius, m_radius);
  return true;
}

cBoxShape::cBoxShape(double sx, double sy, double sz, const cMaterialPtr &material) {
  setSize(sx, sy, sz);
  m_material = orNew(material);
}

void cBoxShape::setSize(double sx, double sy, double sz) {
  m_size.set(sx > 0 ? sx : 0, sy > 0 ? sy : 0, sz > 0 ? sz : 0);
}

bool cBoxShape::ownBoundaryBox(cVec3 &min, cVec3 &max) const {
  // The box is centred: size (2, 4, 6) gives max (1, 2, 3) and min (-1, -2, -3).
  max = m_size * 0.5;
  min = -max;
  return true;
}

cCylinderShape::cCylinderShape(double baseRadius, double topRadius, double height, const cMaterialPtr &material)
    : m_base(baseRadius > 0 ? baseRadius : 0), m_top(topRadius > 0 ? topRadius : 0), m_height(height > 0 ? height : 0) {
  m_material = orNew(material);
}

double cCylinderShape::getRadiusAt(double z) const {
  // The height test also guards the division below.
  if (z < 0 || z > m_height || m_height <= 0) return 0;
  // Linear from base to top: base 2, top 0, height 4 gives 1.5 at z = 1.
  return m_base + (m_top - m_base) * (z / m_height);
}

void cCylinderShape::scaleObject(double factor) {
  m_base *= factor;
  m_top *= factor;
  m_height *= factor;
}

bool cCylinderShape::ownBoundaryBox(cVec3 &min, cVec3 &max) const {
  // The wider end bounds the whole side, whichever way it tapers.
  double r = std::max(m_base, m_top);
  min.set(-r, -r, 0);
  max.set(r, r, m_height);
  return true;
}
