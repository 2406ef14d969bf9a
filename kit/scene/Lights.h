// Lights: directional lights and spot lights. Only spot lights cast
// shadows, through a shadow map rendered from the light by the camera that
// draws the world.
#ifndef KIT_SCENE_LIGHTS_H
#define KIT_SCENE_LIGHTS_H

#include "scene/Object.h"

class cLightBase : public cSceneObject {
 public:
  cLightBase();
  void setEnabled(bool on) { m_enabled = on; }
  bool getEnabled() const { return m_enabled; }
  // Direction of the light's rays in its parent's frame (any length but 0).
  void setDir(const cVec3 &dir);
  void setDir(double x, double y, double z) { setDir(cVec3(x, y, z)); }
  cVec3 getDir() const { return m_dir; }

  cColorF m_ambient{0, 0, 0, 1};
  cColorF m_diffuse{1, 1, 1, 1};
  cColorF m_specular{1, 1, 1, 1};
  void setAmbient(const cColorF &c) { m_ambient = c; }
  void setDiffuse(const cColorF &c) { m_diffuse = c; }
  void setSpecular(const cColorF &c) { m_specular = c; }
  // Grey levels of the three colours.
  void setAmbientLevel(float v) { m_ambient = cColorF(v, v, v, 1); }
  void setDiffuseLevel(float v) { m_diffuse = cColorF(v, v, v, 1); }
  void setSpecularLevel(float v) { m_specular = cColorF(v, v, v, 1); }

 private:
  bool m_enabled = true;
  cVec3 m_dir{-1, 0, 0};
};

class cDirectionalLight : public cLightBase {
 public:
  cDirectionalLight() = default;
  explicit cDirectionalLight(cSceneObject *parent) { if (parent) parent->addChild(this); }
};

class cSpotLight : public cLightBase {
 public:
  cSpotLight() = default;
  explicit cSpotLight(cSceneObject *parent) { if (parent) parent->addChild(this); }

  // Half angle of the cone, 0 to 90 degrees.
  void setCutOffAngleDeg(double deg) { m_cutOff = cClamp(deg, 0.0, 90.0); }
  double getCutOffAngleDeg() const { return m_cutOff; }
  // Fall-off toward the cone's edge, 0 to 128.
  void setSpotExponent(double e) { m_exponent = cClamp(e, 0.0, 128.0); }
  double getSpotExponent() const { return m_exponent; }

  void setShadowMapEnabled(bool on) { m_shadow = on; }
  bool getShadowMapEnabled() const { return m_shadow; }
  // Near and far planes of the shadow map's view (0 < near < far); other
  // values are ignored.
  void setShadowMapProperties(double nearPlane, double farPlane);
  double getShadowMapNear() const { return m_near; }
  double getShadowMapFar() const { return m_far; }
  // Size of the shadow map in texels (16 to 8192; the renderer also keeps
  // it within what the GL allows).
  void setShadowMapSize(int width, int height);
  int getShadowMapWidth() const { return m_mapW; }
  int getShadowMapHeight() const { return m_mapH; }

  ~cSpotLight() override;
  // Rendering state of the shadow map (rendering thread).
  struct ShadowGl {
    unsigned int fbo = 0, depth = 0;
    int w = 0, h = 0;
    const void *context = nullptr;
    bool valid = false;
    double matrix[16] = {0};  // world to shadow-map texture coordinates
  } m_gl;

 private:
  double m_cutOff = 45;
  double m_exponent = 2;
  bool m_shadow = false;
  double m_near = 0.01, m_far = 10;
  int m_mapW = 1024, m_mapH = 1024;
};

#endif
