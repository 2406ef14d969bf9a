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
  // The world is looked up once and kept, so the destructor unlocks the very mutex that was locked
  // here. An object outside any world takes no lock.
  explicit SceneHold(const cSceneObject *object) : m_world(object ? object->getWorld() : nullptr) {
    if (m_world) m_world->sceneMutex().lock();
  }
  ~SceneHold() {
    if (m_world) m_world->sceneMutex().unlock();
  }
  // A copy would unlock the same mutex a second time.
  SceneHold(const SceneHold &) = delete;
  SceneHold &operator=(const SceneHold &) = delete;
  cWorld *world() const { return m_world; }

 private:
  cWorld *m_world;
};

void boxAdd(cVec3 &min, cVec3 &max, bool &empty, const cVec3 &p) {
  // The first point replaces whatever min and max held; otherwise their initial values would count
  // as a point of the box.
  if (empty) {
    min = max = p;
    empty = false;
    return;
  }
  min.set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
  max.set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

}  // namespace

cSceneObject::cSceneObject() = default;

// Children belong to their parent and die with it, so they must be allocated with new. This object
// is not taken out of its own parent's list; deleteChild does that before deleting.
cSceneObject::~cSceneObject() {
  for (cSceneObject *c : m_children) {
    c->m_parent = nullptr;
    delete c;
  }
  m_children.clear();
}

// Walks up to the root, so a detached branch gives null and a world gives itself.
cWorld *cSceneObject::getWorld() const {
  const cSceneObject *o = this;
  while (o->m_parent) o = o->m_parent;
  // The root is a world only when it says so.
  return dynamic_cast<cWorld *>(const_cast<cSceneObject *>(o));
}

bool cSceneObject::addChild(cSceneObject *child) {
  if (!child || child == this) return false;
  // Refuses a child that is an ancestor of this object. The cycle would make getWorld climb for
  // ever and the recursive calls never end.
  for (const cSceneObject *a = m_parent; a; a = a->m_parent)
    if (a == child) return false;
  // A second entry in the list would have the destructor delete the child twice.
  if (child->m_parent == this) return true;
  // The old parent lets go before the lock below is taken, so this call does not hold the old
  // tree's lock and the new one's together. In between, the child is in neither tree.
  if (child->m_parent) child->m_parent->removeChild(child);
  SceneHold hold(this);
  m_children.push_back(child);
  child->m_parent = this;
  // Once poses are published, the renderer draws only published ones: the
  // new branch starts with its poses as they are now, not with whatever it
  // last had in another tree (or none), until the next publication.
  if (hold.world() && hold.world()->getPosesPublished()) cWorld::publish(child);
  return true;
}

// The child survives, and the caller owns it from here on. On false nothing has changed.
bool cSceneObject::removeChild(cSceneObject *child) {
  SceneHold hold(this);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  child->m_parent = nullptr;
  return true;
}

bool cSceneObject::deleteChild(cSceneObject *child) {
  SceneHold hold(this);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  child->m_parent = nullptr;
  // Once the world has been rendered, the object goes to the world's deferDelete instead of being
  // destroyed on the spot. Either way the caller must not use the pointer after a true result.
  if (hold.world() && hold.world()->getRendered())
    hold.world()->deferDelete(child);
  else
    delete child;
  return true;
}

void cSceneObject::deleteAllChildren() {
  SceneHold hold(this);
  std::vector<cSceneObject *> gone;
  // The list is emptied before the first child goes, so no destructor runs while this object still
  // lists its children.
  gone.swap(m_children);
  for (cSceneObject *c : gone) {
    c->m_parent = nullptr;
    if (hold.world() && hold.world()->getRendered())
      hold.world()->deferDelete(c);
    else
      delete c;
  }
}

// The object itself is kept; false means it had no parent.
bool cSceneObject::removeFromGraph() { return m_parent ? m_parent->removeChild(this) : false; }

void cSceneObject::computeGlobalPositions(const cVec3 &parentPos, const cRot3 &parentRot) {
  // The local position is turned by the parent's rotation before the offset is added: a parent at
  // (1, 0, 0) turned 90 degrees about z puts a child at local (2, 0, 0) at (1, 2, 0). The
  // arguments must be the parent's current global pose, since they are not looked up here.
  m_globalPos = parentPos + parentRot * m_localPos;
  m_globalRot = parentRot * m_localRot;
  for (cSceneObject *c : m_children) c->computeGlobalPositions(m_globalPos, m_globalRot);
}

// Display switches: each applies to this object and, when asked, down the
// tree.
#define KIT_RECURSE(call) \
  if (affectChildren)     \
    for (cSceneObject *c : m_children) c->call;

void cSceneObject::setShowEnabled(bool show, bool affectChildren) {
  m_show = show;
  KIT_RECURSE(setShowEnabled(show, true))
}
void cSceneObject::setHapticEnabled(bool on, bool affectChildren) {
  m_haptic = on;
  KIT_RECURSE(setHapticEnabled(on, true))
}
void cSceneObject::setShowFrame(bool show, bool affectChildren) {
  m_showFrame = show;
  KIT_RECURSE(setShowFrame(show, true))
}
void cSceneObject::setFrameSize(double size, bool affectChildren) {
  // Zero, negative and NaN sizes leave the old size in place, here and in the children that
  // receive the same value.
  if (size > 0) m_frameSize = size;
  KIT_RECURSE(setFrameSize(size, true))
}
void cSceneObject::setShowBoundaryBox(bool show, bool affectChildren) {
  m_showBox = show;
  KIT_RECURSE(setShowBoundaryBox(show, true))
}
void cSceneObject::setMaterial(const cMaterialPtr &material, bool affectChildren) {
  // The whole branch shares one material object, so a later setStiffness or setFriction on one
  // member shows in the others.
  m_material = material;
  KIT_RECURSE(setMaterial(material, true))
}
void cSceneObject::setUseMaterial(bool on, bool affectChildren) {
  m_useMaterial = on;
  KIT_RECURSE(setUseMaterial(on, true))
}
void cSceneObject::setTexture(const cTexturePtr &texture, bool affectChildren) {
  m_texture = texture;
  KIT_RECURSE(setTexture(texture, true))
}
void cSceneObject::setUseTexture(bool on, bool affectChildren) {
  m_useTexture = on;
  KIT_RECURSE(setUseTexture(on, true))
}
void cSceneObject::setUseTransparency(bool on, bool affectChildren) {
  m_useTransparency = on;
  KIT_RECURSE(setUseTransparency(on, true))
}
void cSceneObject::setTransparencyLevel(float level, bool affectChildren) {
  if (!m_material) m_material = cMaterial::create();
  m_material->setTransparencyLevel(level);
  // The switch follows the material, so a level that makes it opaque again also turns transparency
  // off.
  m_useTransparency = m_material->isTransparent();
  KIT_RECURSE(setTransparencyLevel(level, true))
}
void cSceneObject::setUseCulling(bool on, bool affectChildren) {
  m_culling = on;
  KIT_RECURSE(setUseCulling(on, true))
}
void cSceneObject::setStiffness(double k, bool affectChildren) {
  // An object without a material gets its own here, so the value is not lost.
  if (!m_material) m_material = cMaterial::create();
  m_material->setStiffness(k);
  KIT_RECURSE(setStiffness(k, true))
}
void cSceneObject::setFriction(double staticFriction, double dynamicFriction, bool affectChildren) {
  if (!m_material) m_material = cMaterial::create();
  m_material->setStaticFriction(staticFriction);
  m_material->setDynamicFriction(dynamicFriction);
  KIT_RECURSE(setFriction(staticFriction, dynamicFriction, true))
}
#undef KIT_RECURSE

void cSceneObject::scale(double factor, bool includeChildren) {
  // Written as a negation so that NaN is refused along with zero and negative factors.
  if (!(factor > 0) || !std::isfinite(factor)) return;
  scaleObject(factor);
  m_boxMin *= factor;
  m_boxMax *= factor;
  if (!includeChildren) return;
  for (cSceneObject *c : m_children) {
    // The offset is scaled here, by the parent, because scale() leaves an object's own position
    // alone. With factor 2 a child at (1, 0, 0) moves to (2, 0, 0) and doubles in size, which
    // keeps the layout's proportions.
    c->m_localPos *= factor;
    c->scale(factor, true);
  }
}

void cSceneObject::scaleObject(double) {}

// False means no geometry of its own, and the two arguments are then left unset.
bool cSceneObject::ownBoundaryBox(cVec3 &, cVec3 &) const { return false; }

// The box is in this object's own frame. Children are computed first, so the call also refreshes
// the stored boxes of the whole branch.
void cSceneObject::computeBoundaryBox(bool includeChildren) {
  cVec3 min, max;
  bool empty = true;
  cVec3 a, b;
  if (ownBoundaryBox(a, b)) {
    boxAdd(min, max, empty, a);
    boxAdd(min, max, empty, b);
  }
  if (includeChildren) {
    for (cSceneObject *c : m_children) {
      c->computeBoundaryBox(true);
      // An empty child stores zero corners, which would otherwise pull its origin into the box.
      if (c->m_boxEmpty) continue;
      // The child's box corners, carried into this frame.
      for (int k = 0; k < 8; ++k) {
        // The three bits of k choose max or min per axis: k = 5 takes max x, min y, max z. All
        // eight corners are needed because after a rotation any of them can be the outermost; the
        // result encloses the child but may be larger than its tightest box.
        cVec3 p((k & 1) ? c->m_boxMax.x : c->m_boxMin.x, (k & 2) ? c->m_boxMax.y : c->m_boxMin.y,
                    (k & 4) ? c->m_boxMax.z : c->m_boxMin.z);
        boxAdd(min, max, empty, c->m_localPos + c->m_localRot * p);
      }
    }
  }
  // The flag tells an empty box from a single point at the origin, as both store zero corners.
  m_boxEmpty = empty;
  m_boxMin = empty ? cVec3() : min;
  m_boxMax = empty ? cVec3() : max;
}

void cSceneObject::render(cRenderOptions &) {}
