/*
 * Builds four textured spheres below the scene's root and gives each its own mix of haptic
 * effects, with stiffness, damping and force taken as fractions of the device's limits. setup has
 * to make the tools first, because its stiffness and damping units are divided by tool 0's
 * workspace scale factor. reset, update and exit then lean on the shared tool routines, and reset
 * adds the camera and the shadow settings.
 */
#include "CDemo6.h"

int cDemo6::setup(int) {
  // A retry after a failed setup deletes the spheres of the earlier attempt here, so the pointers
  // to them are cleared straight after.
  discardPartialSetup();
  for (cSphereShape *&s : m_spheres) s = nullptr;
  buildTools(1.0, 0.03);
  const double base = stiffnessBase();
  // Used only for the push between two tools in update; the spheres take their own fractions of
  // base below.
  m_stiffness = 0.5 * base;
  const double scale = m_tool0 ? m_tool0->getWorkspaceScaleFactor() : 0;
  const double dampingUnit = scale > 0 ? maxDamping() / scale : 0;
  const double force = maxForce();

  struct SphereSpec {
    cVec3 pos;
    // Neighbouring centres are sqrt(0.5^2 + 0.5^2) = 0.71 apart, more than two radii of 0.3, so
    // the spheres do not touch.
    const char *image;
  } specs[4] = {{{0, -0.5, 0.1}, "resources/images/spheremap-3.jpg"},
                {{0, 0.5, 0.1}, "resources/images/spheremap-2.jpg"},
                {{0, 0, 0.6}, "resources/images/spheremap-5.jpg"},
                {{0, 0, -0.4}, "resources/images/spheremap-4.jpg"}};
  for (int i = 0; i < 4; ++i) {
    auto *sphere = new cSphereShape(0.3);
    m_root->addChild(sphere);
    m_spheres[i] = sphere;
    sphere->setLocalPos(specs[i].pos);
    auto texture = cTexture::create();
    if (!texture->loadFromFile(ResourceRoot + specs[i].image)) {
      talvanaPrintTextureError();
      // m_ready stays false, so the next reset runs setup again.
      return -1;
    }
    texture->setSphericalMappingEnabled(true);
    sphere->setTexture(texture);
    sphere->setUseTexture(true);
    cMaterial &m = *sphere->m_material;
    switch (i) {
      case 0:  // magnet
        m.setWhite();
        m.setStiffness(0.4 * base);
        m.setViscosity(0.2 * dampingUnit);
        m.setMagnetMaxForce(0.4 * force);
        m.setMagnetMaxDistance(0.12);
        cAddEffect<cSurfaceEffect>(sphere);
        cAddEffect<cMagnetEffect>(sphere);
        break;
      case 1:  // viscosity: no surface, the tool enters the sphere
        m.m_ambient = cColorF(0.1f, 0.1f, 0.6f, 0.5f);
        m.m_diffuse = cColorF(1, 1, 1, 0.5f);
        m.m_specular = cColorF(1, 1, 1, 0.5f);
        m.setViscosity(0.9 * dampingUnit);
        cAddEffect<cViscosityEffect>(sphere);
        break;
      case 2:  // stick-slip
        m.setWhite();
        sphere->setTransparencyLevel(0.5f);
        m.setStickSlipForceMax(0.3 * force);
        m.setStickSlipStiffness(0.6 * base);
        cAddEffect<cStickSlipEffect>(sphere);
        break;
      default:  // vibration on a soft surface
        m.setWhite();
        m.setStiffness(0.1 * base);
        m.setVibrationFrequency(50);
        m.setVibrationAmplitude(0.1 * force);
        cAddEffect<cVibrationEffect>(sphere);
        cAddEffect<cSurfaceEffect>(sphere);
        break;
    }
  }
  m_ready = true;
  return 0;
}

void cDemo6::reset(int) {
  resetTools();
  placeCamera(cVec3(3.0, 0, 0), cVec3(0, 0, 0), cVec3(0, 0, 1));
  setShadowsAndTransparency(true, false);
}

void cDemo6::update(int) { updateTools(m_stiffness); }

void cDemo6::exit(int) { exitTools(); }
