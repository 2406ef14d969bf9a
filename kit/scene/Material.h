// Materials: how a surface looks (colours, shininess) and how it feels
// (stiffness, friction, haptic texture, and the parameters of the force
// effects). A material is shared between objects through cMaterialPtr.
#ifndef KIT_SCENE_MATERIAL_H
#define KIT_SCENE_MATERIAL_H

#include <memory>

#include "scene/Math.h"

class cMaterial;
using cMaterialPtr = std::shared_ptr<cMaterial>;

class cMaterial {
 public:
  static cMaterialPtr create() { return std::make_shared<cMaterial>(); }

  // Visual part. Plain fields: the render thread reads them once per frame.
  cColorF m_ambient{0.3f, 0.3f, 0.3f, 1.0f};
  cColorF m_diffuse{0.7f, 0.7f, 0.7f, 1.0f};
  cColorF m_specular{1.0f, 1.0f, 1.0f, 1.0f};
  cColorF m_emission{0.0f, 0.0f, 0.0f, 1.0f};

  // Diffuse colour `c`; ambient and specular are derived from it (ambient
  // 30 % of it, specular a light grey), alpha everywhere from `c`.
  void setColor(const cColorF &c) {
    m_diffuse = c;
    m_ambient = cColorF(0.3f * c.r, 0.3f * c.g, 0.3f * c.b, c.a);
    m_specular = cColorF(0.2f, 0.2f, 0.2f, c.a);
  }
  void setColorf(float r, float g, float b, float a = 1.0f) { setColor(cColorF(r, g, b, a)); }
  void setColorb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { setColor(cColorB(r, g, b, a).getColorf()); }
  void setGrayLevel(float level) { setColorf(level, level, level, m_diffuse.a); }
  void setWhite() { setColorf(1, 1, 1, m_diffuse.a); }
  void setBlack() { setColorf(0, 0, 0, m_diffuse.a); }
  // Alpha of every colour (1 opaque, 0 invisible).
  void setTransparencyLevel(float level) {
    level = cClamp(level, 0.0f, 1.0f);
    m_ambient.a = m_diffuse.a = m_specular.a = m_emission.a = level;
  }
  float getTransparencyLevel() const { return m_diffuse.a; }
  bool isTransparent() const { return m_diffuse.a < 1.0f; }

  // Shininess, 0 to 128.
  void setShininess(double s) { m_shininess = cClamp(s, 0.0, 128.0); }
  double getShininess() const { return m_shininess; }

  // Haptic part, read by the haptics thread (values are replaced whole).
  void setStiffness(double k) { m_stiffness = k > 0 ? k : 0; }
  double getStiffness() const { return m_stiffness; }
  void setStaticFriction(double f) { m_staticFriction = f > 0 ? f : 0; }
  double getStaticFriction() const { return m_staticFriction; }
  void setDynamicFriction(double f) { m_dynamicFriction = f > 0 ? f : 0; }
  double getDynamicFriction() const { return m_dynamicFriction; }
  bool getUseHapticFriction() const { return m_staticFriction > 0 || m_dynamicFriction > 0; }
  // Depth of the haptic texture from the normal map (0 off).
  void setTextureLevel(double level) { m_textureLevel = level; }
  double getTextureLevel() const { return m_textureLevel; }
  bool getUseHapticTexture() const { return m_textureLevel != 0; }
  // Which sides of a triangle can be touched. The front side alone unless
  // asked otherwise: closed meshes and height fields face outwards and
  // upwards, so a tool that starts inside or under one rises out through
  // its back instead of being held there.
  void setHapticTriangleSides(bool front, bool back) { m_hapticFront = front; m_hapticBack = back; }
  bool getHapticTriangleFrontSide() const { return m_hapticFront; }
  bool getHapticTriangleBackSide() const { return m_hapticBack; }

  // Viscosity effect: force = -viscosity x velocity (N.s/m).
  void setViscosity(double v) { m_viscosity = v > 0 ? v : 0; }
  double getViscosity() const { return m_viscosity; }
  // Magnet effect: pull toward the surface of at most `maxForce` newtons,
  // felt within `maxDistance` metres of it.
  void setMagnetMaxForce(double f) { m_magnetMaxForce = f > 0 ? f : 0; }
  double getMagnetMaxForce() const { return m_magnetMaxForce; }
  void setMagnetMaxDistance(double d) { m_magnetMaxDistance = d > 0 ? d : 0; }
  double getMagnetMaxDistance() const { return m_magnetMaxDistance; }
  // Stick-slip effect: a spring of `stiffness` that lets go at `maxForce`.
  void setStickSlipForceMax(double f) { m_stickSlipForceMax = f > 0 ? f : 0; }
  double getStickSlipForceMax() const { return m_stickSlipForceMax; }
  void setStickSlipStiffness(double k) { m_stickSlipStiffness = k > 0 ? k : 0; }
  double getStickSlipStiffness() const { return m_stickSlipStiffness; }
  // Vibration effect: `amplitude` newtons at `frequency` hertz.
  void setVibrationFrequency(double hz) { m_vibrationFrequency = hz > 0 ? hz : 0; }
  double getVibrationFrequency() const { return m_vibrationFrequency; }
  void setVibrationAmplitude(double n) { m_vibrationAmplitude = n > 0 ? n : 0; }
  double getVibrationAmplitude() const { return m_vibrationAmplitude; }

  // A separate copy with the same values.
  cMaterialPtr copy() const { return std::make_shared<cMaterial>(*this); }

 private:
  double m_shininess = 64;
  double m_stiffness = 0;
  double m_staticFriction = 0;
  double m_dynamicFriction = 0;
  double m_textureLevel = 0;
  bool m_hapticFront = true;
  bool m_hapticBack = false;
  double m_viscosity = 0;
  double m_magnetMaxForce = 0;
  double m_magnetMaxDistance = 0;
  double m_stickSlipForceMax = 0;
  double m_stickSlipStiffness = 0;
  double m_vibrationFrequency = 0;
  double m_vibrationAmplitude = 0;
};

#endif
