// Analytic shapes: sphere, box and cylinder (a cone when one radius is 0).
// Each is centred on its frame's origin, except the cylinder, which stands
// on its base in the z = 0 plane and rises along +z.
#ifndef KIT_SCENE_SHAPES_H
#define KIT_SCENE_SHAPES_H

#include "scene/Object.h"

class cSphereShape : public cSceneObject {
 public:
  explicit cSphereShape(double radius, const cMaterialPtr &material = nullptr);
  void setRadius(double r) { m_radius = r > 0 ? r : 0; }
  double getRadius() const { return m_radius; }
  void render(cRenderOptions &options) override;

 protected:
  void scaleObject(double factor) override { m_radius *= factor; }
  bool ownBoundaryBox(cVec3 &min, cVec3 &max) const override;

 private:
  double m_radius;
};

class cBoxShape : public cSceneObject {
 public:
  cBoxShape(double sizeX, double sizeY, double sizeZ, const cMaterialPtr &material = nullptr);
  void setSize(double sizeX, double sizeY, double sizeZ);
  double getSizeX() const { return m_size.x; }
  double getSizeY() const { return m_size.y; }
  double getSizeZ() const { return m_size.z; }
  void render(cRenderOptions &options) override;

 protected:
  void scaleObject(double factor) override { m_size *= factor; }
  bool ownBoundaryBox(cVec3 &min, cVec3 &max) const override;

 private:
  cVec3 m_size;
};

class cCylinderShape : public cSceneObject {
 public:
  cCylinderShape(double baseRadius, double topRadius, double height,
                 const cMaterialPtr &material = nullptr);
  void setBaseRadius(double r) { m_base = r > 0 ? r : 0; }
  void setTopRadius(double r) { m_top = r > 0 ? r : 0; }
  void setHeight(double h) { m_height = h > 0 ? h : 0; }
  double getBaseRadius() const { return m_base; }
  double getTopRadius() const { return m_top; }
  double getHeight() const { return m_height; }
  // Radius of the cross-section at height z (0 outside [0, height]).
  double getRadiusAt(double z) const;
  void render(cRenderOptions &options) override;

 protected:
  void scaleObject(double factor) override;
  bool ownBoundaryBox(cVec3 &min, cVec3 &max) const override;

 private:
  double m_base, m_top, m_height;
};

#endif
