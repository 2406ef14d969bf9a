// The scene graph's node: a pose relative to its parent, children it owns,
// display switches, a material and a texture.
//
// Threads: while a haptics thread runs it alone changes the structure and
// the poses it simulates. Attaching, detaching and deleting take the
// world's scene mutex (when the object hangs below a world); the renderer
// copies what it draws under the same mutex at the start of each frame, so
// neither thread ever waits for the other's work.
#ifndef KIT_SCENE_OBJECT_H
#define KIT_SCENE_OBJECT_H

#include <memory>
#include <string>
#include <vector>

#include "scene/Material.h"
#include "scene/Math.h"
#include "scene/Texture.h"

class cWorld;
struct cRenderOptions;

// Base of the collision structures the haptics part attaches to objects.
class cCollisionDetector {
 public:
  virtual ~cCollisionDetector() = default;
  // What kind of detector this is: an address unique to each kind (null
  // here), so that a part can tell its own detectors without RTTI on a
  // per-tick path.
  virtual const void *kind() const { return nullptr; }
};

class cSceneObject {
 public:
  cSceneObject();
  // Deletes the children (a parent owns them).
  virtual ~cSceneObject();
  cSceneObject(const cSceneObject &) = delete;
  cSceneObject &operator=(const cSceneObject &) = delete;

  // ---- tree
  // Makes `child` a child of this object, taking ownership; a child of
  // another parent is detached from it first. False for null, this object
  // itself or one of its ancestors (which would make a cycle).
  bool addChild(cSceneObject *child);
  // Detaches `child` without deleting it; the caller owns it again. False
  // when it is not a child of this object.
  bool removeChild(cSceneObject *child);
  // Detaches `child` and deletes it. When the object hangs below a world
  // that renders, the deletion is left to the renderer's next frame (it may
  // still be drawing the object).
  bool deleteChild(cSceneObject *child);
  void deleteAllChildren();
  // Detaches this object from its parent (if any).
  bool removeFromGraph();
  size_t getNumChildren() const { return m_children.size(); }
  cSceneObject *getChild(size_t i) const { return i < m_children.size() ? m_children[i] : nullptr; }
  cSceneObject *getParent() const { return m_parent; }
  // The world at the top of the tree, or null.
  cWorld *getWorld() const;
  // The owner is the object this one stands for (a body's image model is
  // owned by the body); by default the object owns itself.
  cSceneObject *getOwner() const { return m_owner; }
  void setOwner(cSceneObject *owner) { m_owner = owner ? owner : this; }
  void setName(const std::string &name) { m_name = name; }
  const std::string &getName() const { return m_name; }

  // ---- pose (relative to the parent)
  void setLocalPos(const cVec3 &p) { m_localPos = p; }
  void setLocalPos(double x, double y, double z) { m_localPos.set(x, y, z); }
  const cVec3 &getLocalPos() const { return m_localPos; }
  void setLocalRot(const cRot3 &r) { m_localRot = r; }
  const cRot3 &getLocalRot() const { return m_localRot; }
  void translate(const cVec3 &d) { m_localPos += d; }
  void rotateAboutLocalAxisRad(const cVec3 &axis, double a) { m_localRot.rotateAboutLocalAxisRad(axis, a); }
  void rotateAboutGlobalAxisRad(const cVec3 &axis, double a) { m_localRot.rotateAboutGlobalAxisRad(axis, a); }
  void rotateAboutLocalAxisDeg(const cVec3 &axis, double a) { m_localRot.rotateAboutLocalAxisDeg(axis, a); }
  void rotateAboutGlobalAxisDeg(const cVec3 &axis, double a) { m_localRot.rotateAboutGlobalAxisDeg(axis, a); }
  // Pose in the world, valid after computeGlobalPositions.
  const cVec3 &getGlobalPos() const { return m_globalPos; }
  const cRot3 &getGlobalRot() const { return m_globalRot; }
  // Computes the global poses of this object and its descendants from the
  // given pose of this object's parent.
  void computeGlobalPositions(const cVec3 &parentPos = cVec3(),
                              const cRot3 &parentRot = cRot3());

  // ---- display
  // Shown or not; a hidden object can still be touched (haptics is a
  // separate switch).
  void setShowEnabled(bool show, bool affectChildren = true);
  bool getShowEnabled() const { return m_show; }
  void setHapticEnabled(bool on, bool affectChildren = true);
  bool getHapticEnabled() const { return m_haptic; }
  void setShowFrame(bool show, bool affectChildren = true);
  bool getShowFrame() const { return m_showFrame; }
  void setFrameSize(double size, bool affectChildren = true);
  double getFrameSize() const { return m_frameSize; }
  void setShowBoundaryBox(bool show, bool affectChildren = true);
  bool getShowBoundaryBox() const { return m_showBox; }
  // Accepted for compatibility; the renderer draws from arrays each frame.
  void setUseDisplayList(bool, bool = true) {}
  void markForUpdate(bool = true) {}

  // ---- material and texture
  cMaterialPtr m_material;
  void setMaterial(const cMaterialPtr &material, bool affectChildren = false);
  void setUseMaterial(bool on, bool affectChildren = true);
  bool getUseMaterial() const { return m_useMaterial; }
  cTexturePtr m_texture;
  void setTexture(const cTexturePtr &texture, bool affectChildren = false);
  void setUseTexture(bool on, bool affectChildren = true);
  bool getUseTexture() const { return m_useTexture; }
  // The normal map of the haptic texture (set by the program).
  cNormalMapPtr m_normalMap;
  void setNormalMap(const cNormalMapPtr &map) { m_normalMap = map; }
  // Blending on or off.
  void setUseTransparency(bool on, bool affectChildren = true);
  bool getUseTransparency() const { return m_useTransparency; }
  // Alpha of the material (created when missing); blending is switched on
  // below 1 and off at 1.
  void setTransparencyLevel(float level, bool affectChildren = true);
  // Culling of back-facing triangles.
  void setUseCulling(bool on, bool affectChildren = true);
  bool getUseCulling() const { return m_culling; }

  // Haptic material values on this object's material (created when
  // missing), optionally down the tree.
  void setStiffness(double k, bool affectChildren = false);
  void setFriction(double staticFriction, double dynamicFriction, bool affectChildren = false);

  // ---- geometry
  // Scales the geometry by `factor` (> 0); with children, their positions
  // and geometry too.
  void scale(double factor, bool includeChildren = true);
  // The box around this object's geometry and, with children, theirs (in
  // this object's frame). Empty when there is no geometry.
  void computeBoundaryBox(bool includeChildren = true);
  const cVec3 &getBoundaryMin() const { return m_boxMin; }
  const cVec3 &getBoundaryMax() const { return m_boxMax; }
  cVec3 getBoundaryCenter() const { return (m_boxMin + m_boxMax) * 0.5; }
  bool getBoundaryBoxEmpty() const { return m_boxEmpty; }

  // ---- collision (filled in by the haptics part)
  void setCollisionDetector(std::unique_ptr<cCollisionDetector> detector) { m_collisionDetector = std::move(detector); }
  cCollisionDetector *getCollisionDetector() const { return m_collisionDetector.get(); }

  // ---- rendering (rendering thread)
  // Draws this object alone in its own frame; children are drawn by the
  // renderer from its copy of the tree.
  virtual void render(cRenderOptions &options);
  // True when the object draws in the 3-D pass (false for layer widgets).
  virtual bool isSceneObject() const { return true; }

 protected:
  // The object's own geometry scaled by `factor`.
  virtual void scaleObject(double factor);
  // The box of the object's own geometry; false when it has none.
  virtual bool ownBoundaryBox(cVec3 &min, cVec3 &max) const;

 private:
  friend class cWorld;

  cSceneObject *m_parent = nullptr;
  cSceneObject *m_owner = this;
  std::vector<cSceneObject *> m_children;
  std::string m_name;

  cVec3 m_localPos;
  cRot3 m_localRot;
  cVec3 m_globalPos;
  cRot3 m_globalRot;
  // Pose last published by the haptics thread (see cWorld::publishPoses).
  cVec3 m_pubPos;
  cRot3 m_pubRot;

  bool m_show = true;
  bool m_haptic = true;
  bool m_showFrame = false;
  double m_frameSize = 0.1;
  bool m_showBox = false;
  bool m_useMaterial = true;
  bool m_useTexture = false;
  bool m_useTransparency = false;
  bool m_culling = false;

  cVec3 m_boxMin, m_boxMax;
  bool m_boxEmpty = true;

  std::unique_ptr<cCollisionDetector> m_collisionDetector;
};

#endif
