// The world: pose publication and deferred deletion.
#include "scene/World.h"

cWorld::cWorld() = default;

cWorld::~cWorld() {
  // Children first (the base destructor would run after our members are
  // gone), then what was left for the renderer.
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  deleteAllChildrenNow();
  for (cSceneObject *o : m_garbage) delete o;
  m_garbage.clear();
}

void cWorld::deleteAllChildrenNow() {
  // The list is emptied and each parent link cut before the delete, so a child's destructor cannot
  // alter the list being walked.
  std::vector<cSceneObject *> gone;
  gone.swap(m_children);
  for (cSceneObject *c : gone) {
    c->m_parent = nullptr;
    delete c;
  }
}

void cWorld::publishPoses() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  publish(this);
  // Set only after the whole tree is copied, so a reader that sees the flag finds every pose
  // filled in.
  m_published.store(true, std::memory_order_release);
}

void cWorld::publish(cSceneObject *o) {
  o->m_pubPos = o->m_localPos;
  o->m_pubRot = o->m_localRot;
  for (cSceneObject *c : o->m_children) publish(c);
}

// Only raises a flag; several requests before the next shadow pass lead to one redraw.
void cWorld::updateShadowMaps(bool, bool) { m_shadowRequest.store(true, std::memory_order_release); }

// Reads and clears in one step, so a request made meanwhile is not lost.
bool cWorld::takeShadowMapRequest() { return m_shadowRequest.exchange(false, std::memory_order_acq_rel); }

size_t cWorld::collectGarbage() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  size_t n = m_garbage.size();
  for (cSceneObject *o : m_garbage) delete o;
  m_garbage.clear();
  return n;
}

void cWorld::walk(cSceneObject *o, const cVec3 &pp, const cRot3 &pr, bool published,
                  std::vector<cFrameItem> &out) {
  const cVec3 &lp = published ? o->m_pubPos : o->m_localPos;
  const cRot3 &lr = published ? o->m_pubRot : o->m_localRot;
  // Composes the parent's world pose with the local one: a parent at (1, 0, 0) turned 90 degrees
  // about z puts a child at local (1, 0, 0) at (1, 1, 0).
  cFrameItem item{o, pp + pr * lp, pr * lr};
  out.push_back(item);
  for (cSceneObject *c : o->m_children) walk(c, item.pos, item.rot, published, out);
}

void cWorld::copyFrame(std::vector<cFrameItem> &out) {
  // Drops last frame's raw pointers before the objects they may name are deleted.
  out.clear();
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  for (cSceneObject *o : m_garbage) delete o;
  m_garbage.clear();
  walk(this, cVec3(), cRot3(), m_published.load(std::memory_order_acquire), out);
  m_rendered.store(true, std::memory_order_release);
}
