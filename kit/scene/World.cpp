// The world: pose publication and deferred deletion.
#include "scene/World.h"

cWorld::cWorld() = default;

cWorld::~cWorld() {
  // Children first (the base destructor would run after our members are
  // gone), then what was left for the renderer.
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  deleteAllChildrenNow();
  for (cGenericObject *o : m_garbage) delete o;
  m_garbage.clear();
}

void cWorld::deleteAllChildrenNow() {
  std::vector<cGenericObject *> gone;
  gone.swap(m_children);
  for (cGenericObject *c : gone) {
    c->m_parent = nullptr;
    delete c;
  }
}

void cWorld::publishPoses() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  publish(this);
  m_published.store(true, std::memory_order_release);
}

void cWorld::publish(cGenericObject *o) {
  o->m_pubPos = o->m_localPos;
  o->m_pubRot = o->m_localRot;
  for (cGenericObject *c : o->m_children) publish(c);
}

void cWorld::updateShadowMaps(bool, bool) { m_shadowRequest.store(true, std::memory_order_release); }

bool cWorld::takeShadowMapRequest() { return m_shadowRequest.exchange(false, std::memory_order_acq_rel); }

size_t cWorld::collectGarbage() {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  size_t n = m_garbage.size();
  for (cGenericObject *o : m_garbage) delete o;
  m_garbage.clear();
  return n;
}

void cWorld::walk(cGenericObject *o, const cVector3d &pp, const cMatrix3d &pr, bool published,
                  std::vector<cFrameItem> &out) {
  const cVector3d &lp = published ? o->m_pubPos : o->m_localPos;
  const cMatrix3d &lr = published ? o->m_pubRot : o->m_localRot;
  cFrameItem item{o, pp + pr * lp, pr * lr};
  out.push_back(item);
  for (cGenericObject *c : o->m_children) walk(c, item.pos, item.rot, published, out);
}

void cWorld::copyFrame(std::vector<cFrameItem> &out) {
  out.clear();
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  for (cGenericObject *o : m_garbage) delete o;
  m_garbage.clear();
  walk(this, cVector3d(), cMatrix3d(), m_published.load(std::memory_order_acquire), out);
  m_rendered.store(true, std::memory_order_release);
}
