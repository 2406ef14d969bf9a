// Scene-graph node: tree changes under the world's scene mutex, poses,
// display switches, recursive settings, scaling and bounding boxes.
#include "scene/Object.h"

#include <algorithm>
#include <mutex>

#include "scene/World.h"

namespace {

// Holds the scene mutex of `object`'s world, when it hangs below one.
class SceneHold {
 public:
  explicit SceneHold(const cGenericObject *object) : m_world(object ? object->getWorld() : nullptr) {
    if (m_world) m_world->sceneMutex().lock();
  }
  ~SceneHold() {
    if (m_world) m_world->sceneMutex().unlock();
  }
  SceneHold(const SceneHold &) = delete;
  SceneHold &operator=(const SceneHold &) = delete;
  cWorld *world() const { return m_world; }

 private:
  cWorld *m_world;
};

void boxAdd(cVector3d &min, cVector3d &max, bool &empty, const cVector3d &p) {
  if (empty) {
    min = max = p;
    empty = false;
    return;
  }
  min.set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
  max.set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

}  // namespace

cGenericObject::cGenericObject() = default;

cGenericObject::~cGenericObject() {
  for (cGenericObject *c : m_children) {
    c->m_parent = nullptr;
    delete c;
  }
  m_children.clear();
}

cWorld *cGenericObject::getWorld() const {
  const cGenericObject *o = this;
  while (o->m_parent) o = o->m_parent;
  // The root is a world only when it says so.
  return dynamic_cast<cWorld *>(const_cast<cGenericObject *>(o));
}

bool cGenericObject::addChild(cGenericObject *child) {
  if (!child || child == this) return false;
  for (const cGenericObject *a = m_parent; a; a = a->m_parent)
    if (a == child) return false;
  if (child->m_parent == this) return true;
  if (child->m_parent) child->m_parent->removeChild(child);
  SceneHold hold(this);
  m_children.push_back(child);
  child->m_parent = this;
  return true;
}

bool cGenericObject::removeChild(cGenericObject *child) {
  SceneHold hold(this);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  child->m_parent = nullptr;
  return true;
}

bool cGenericObject::deleteChild(cGenericObject *child) {
  SceneHold hold(this);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  child->m_parent = nullptr;
  if (hold.world() && hold.world()->getRendered())
    hold.world()->deferDelete(child);
  else
    delete child;
  return true;
}

void cGenericObject::deleteAllChildren() {
  SceneHold hold(this);
  std::vector<cGenericObject *> gone;
  gone.swap(m_children);
  for (cGenericObject *c : gone) {
    c->m_parent = nullptr;
    if (hold.world() && hold.world()->getRendered())
      hold.world()->deferDelete(c);
    else
      delete c;
  }
}

bool cGenericObject::removeFromGraph() { return m_parent ? m_parent->removeChild(this) : false; }

void cGenericObject::computeGlobalPositions(const cVector3d &parentPos, const cMatrix3d &parentRot) {
  m_globalPos = parentPos + parentRot * m_localPos;
  m_globalRot = parentRot * m_localRot;
  for (cGenericObject *c : m_children) c->computeGlobalPositions(m_globalPos, m_globalRot);
}

// Display switches: each applies to this object and, when asked, down the
// tree.
#define KIT_RECURSE(call) \
  if (affectChildren)     \
    for (cGenericObject *c : m_children) c->call;

void cGenericObject::setShowEnabled(bool show, bool affectChildren) {
  m_show = show;
  KIT_RECURSE(setShowEnabled(show, true))
}
void cGenericObject::setHapticEnabled(bool on, bool affectChildren) {
  m_haptic = on;
  KIT_RECURSE(setHapticEnabled(on, true))
}
void cGenericObject::setShowFrame(bool show, bool affectChildren) {
  m_showFrame = show;
  KIT_RECURSE(setShowFrame(show, true))
}
void cGenericObject::setFrameSize(double size, bool affectChildren) {
  if (size > 0) m_frameSize = size;
  KIT_RECURSE(setFrameSize(size, true))
}
void cGenericObject::setShowBoundaryBox(bool show, bool affectChildren) {
  m_showBox = show;
  KIT_RECURSE(setShowBoundaryBox(show, true))
}
void cGenericObject::setMaterial(const cMaterialPtr &material, bool affectChildren) {
  m_material = material;
  KIT_RECURSE(setMaterial(material, true))
}
void cGenericObject::setUseMaterial(bool on, bool affectChildren) {
  m_useMaterial = on;
  KIT_RECURSE(setUseMaterial(on, true))
}
void cGenericObject::setTexture(const cTexture2dPtr &texture, bool affectChildren) {
  m_texture = texture;
  KIT_RECURSE(setTexture(texture, true))
}
void cGenericObject::setUseTexture(bool on, bool affectChildren) {
  m_useTexture = on;
  KIT_RECURSE(setUseTexture(on, true))
}
void cGenericObject::setUseTransparency(bool on, bool affectChildren) {
  m_useTransparency = on;
  KIT_RECURSE(setUseTransparency(on, true))
}
void cGenericObject::setTransparencyLevel(float level, bool affectChildren) {
  if (!m_material) m_material = cMaterial::create();
  m_material->setTransparencyLevel(level);
  m_useTransparency = m_material->isTransparent();
  KIT_RECURSE(setTransparencyLevel(level, true))
}
void cGenericObject::setUseCulling(bool on, bool affectChildren) {
  m_culling = on;
  KIT_RECURSE(setUseCulling(on, true))
}
void cGenericObject::setStiffness(double k, bool affectChildren) {
  if (!m_material) m_material = cMaterial::create();
  m_material->setStiffness(k);
  KIT_RECURSE(setStiffness(k, true))
}
void cGenericObject::setFriction(double staticFriction, double dynamicFriction, bool affectChildren) {
  if (!m_material) m_material = cMaterial::create();
  m_material->setStaticFriction(staticFriction);
  m_material->setDynamicFriction(dynamicFriction);
  KIT_RECURSE(setFriction(staticFriction, dynamicFriction, true))
}
#undef KIT_RECURSE

void cGenericObject::scale(double factor, bool includeChildren) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  scaleObject(factor);
  m_boxMin *= factor;
  m_boxMax *= factor;
  if (!includeChildren) return;
  for (cGenericObject *c : m_children) {
    c->m_localPos *= factor;
    c->scale(factor, true);
  }
}

void cGenericObject::scaleObject(double) {}

bool cGenericObject::ownBoundaryBox(cVector3d &, cVector3d &) const { return false; }

void cGenericObject::computeBoundaryBox(bool includeChildren) {
  cVector3d min, max;
  bool empty = true;
  cVector3d a, b;
  if (ownBoundaryBox(a, b)) {
    boxAdd(min, max, empty, a);
    boxAdd(min, max, empty, b);
  }
  if (includeChildren) {
    for (cGenericObject *c : m_children) {
      c->computeBoundaryBox(true);
      if (c->m_boxEmpty) continue;
      // The child's box corners, carried into this frame.
      for (int k = 0; k < 8; ++k) {
        cVector3d p((k & 1) ? c->m_boxMax.x : c->m_boxMin.x, (k & 2) ? c->m_boxMax.y : c->m_boxMin.y,
                    (k & 4) ? c->m_boxMax.z : c->m_boxMin.z);
        boxAdd(min, max, empty, c->m_localPos + c->m_localRot * p);
      }
    }
  }
  m_boxEmpty = empty;
  m_boxMin = empty ? cVector3d() : min;
  m_boxMax = empty ? cVector3d() : max;
}

void cGenericObject::render(cRenderOptions &) {}
