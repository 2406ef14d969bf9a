// Lights.
#include "scene/Lights.h"

#include "scene/GlUtil.h"

// A light starts with no material, so code that reads m_material must allow for null.
cLightBase::cLightBase() { m_material = nullptr; }

void cLightBase::setDir(const cVec3 &dir) {
  if (dir.lengthsq() > C_SMALL && dir.isFinite()) m_dir = dir.normalized();
}

void cSpotLight::setShadowMapProperties(double nearPlane, double farPlane) {
  // NaN fails these comparisons, so it too leaves both planes unchanged.
  if (nearPlane > 0 && farPlane > nearPlane && std::isfinite(farPlane)) {
    m_near = nearPlane;
    m_far = farPlane;
  }
}

void cSpotLight::setShadowMapSize(int width, int height) {
  m_mapW = cClamp(width, 16, 8192);
  m_mapH = cClamp(height, 16, 8192);
}

cSpotLight::~cSpotLight() {
  // GL names belong to a context, so each is queued together with the one recorded in m_gl.
  kitgl::queueDelete(kitgl::Kind::Framebuffer, m_gl.fbo, m_gl.context);
  kitgl::queueDelete(kitgl::Kind::Texture, m_gl.depth, m_gl.context);
}
