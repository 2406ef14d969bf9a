// Deformable meshes: vertex bindings to the skeleton, pose publication and
// skins, and the world that steps them.
#include "gel/GelMesh.h"

#include <GL/glew.h>

#include <algorithm>

#include "scene/Render.h"

// Binds the vertices of a group of meshes to skeleton nodes and moves them as the nodes move.
// Nodes come first, then buildVertices records rest positions and connectVerticesToSkeleton turns
// them into weighted node offsets. From then on the world steps each skeleton and publishSkeleton
// copies its poses to m_published; updateSkin takes those or the live ones into m_drawn and blends
// the vertices from there, and render draws the skeleton from the same m_drawn. One mutex guards
// the hand-over of poses between stepping and skinning.
cGelNode *cGelMesh::newNode(const cVec3 &pos) {
  std::lock_guard<std::mutex> hold(m_mutex);
  cGelNode *n = m_skeleton.newNode(pos, m_nodeDefaults);
  resizePublished();
  return n;
}

cGelLink *cGelMesh::newLink(cGelNode *n0, cGelNode *n1) {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_skeleton.newLink(n0, n1, m_linkDefaults);
}

// The caller must hold m_mutex. Every entry is refilled from the live skeleton, so a new node has
// a real pose before the first step publishes one.
void cGelMesh::resizePublished() {
  m_published.resize(m_skeleton.getNumNodes());
  for (size_t i = 0; i < m_published.size(); ++i) {
    m_published[i].pos = m_skeleton.getNode(i)->getPosition();
    m_published[i].rot = m_skeleton.getNode(i)->getRotation();
  }
}

size_t cGelMesh::buildVertices() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_bindings.clear();
  // Until connectVerticesToSkeleton runs again, updateSkin leaves the vertices where they are.
  m_bound = false;
  for (size_t mi = 0; mi < getNumMeshes(); ++mi) {
    const cTriMesh *m = getMesh(mi);
    for (size_t vi = 0; vi < m->getNumVertices(); ++vi) {
      Binding b;
      b.mesh = static_cast<uint32_t>(mi);
      b.vertex = static_cast<uint32_t>(vi);
      // Rest positions go into the group's frame, the one node positions use, so distances to
      // nodes can be taken directly.
      b.rest = m->getLocalPos() + m->getLocalRot() * m->m_vertices->getLocalPos(vi);
      m_bindings.push_back(b);
    }
  }
  return m_bindings.size();
}

bool cGelMesh::connectVerticesToSkeleton(bool nearestOnly) {
  // This has to come before the lock below: buildVertices takes m_mutex itself, and a std::mutex
  // cannot be locked twice by one thread.
  if (m_bindings.empty()) buildVertices();
  std::lock_guard<std::mutex> hold(m_mutex);
  size_t nodes = m_skeleton.getNumNodes();
  if (nodes == 0) return false;
  const size_t want = std::min<size_t>(nearestOnly ? 1 : 4, nodes);
  for (Binding &b : m_bindings) {
    // The `want` nearest nodes, by insertion into a short sorted list.
    uint32_t best[4];
    double dist[4];
    size_t have = 0;
    for (size_t i = 0; i < nodes; ++i) {
      double d = b.rest.distance(m_skeleton.getNode(i)->getPosition());
      // While the list is filling, k is a new slot at its end; once full, k == want marks that the
      // farthest entry must give way. With want = 4, distances 5, 3, 4, 6 are kept as 3, 4, 5, 6;
      // a fifth of 2 pushes out the 6 and leaves 2, 3, 4, 5.
      size_t k = have < want ? have++ : want;
      if (k == want && d >= dist[want - 1]) continue;
      if (k == want) k = want - 1;
      while (k > 0 && dist[k - 1] > d) {
        dist[k] = dist[k - 1];
        best[k] = best[k - 1];
        --k;
      }
      dist[k] = d;
      best[k] = static_cast<uint32_t>(i);
    }
    // Inverse-square weights; a vertex on a node follows that node alone.
    double w[4], sum = 0;
    for (size_t k = 0; k < have; ++k) {
      // The small term keeps a distance of zero from dividing by zero. Distances 1 and 2 give 1
      // and 0.25, which normalize to 0.8 and 0.2.
      w[k] = 1.0 / (dist[k] * dist[k] + 1e-12);
      sum += w[k];
    }
    b.count = static_cast<uint8_t>(have);
    for (size_t k = 0; k < have; ++k) {
      const cGelNode *n = m_skeleton.getNode(best[k]);
      b.influence[k].node = best[k];
      b.influence[k].weight = w[k] / sum;
      // The transpose undoes the node's rotation, so in the binding pose updateSkin's pos + rot *
      // offset gives back the rest position and the skin does not jump.
      b.influence[k].offset = n->getRotation().transpose() * (b.rest - n->getPosition());
    }
  }
  m_bound = true;
  return true;
}

void cGelMesh::publishSkeleton() {
  std::unique_lock<std::mutex> hold(m_mutex, std::try_to_lock);
  if (!hold.owns_lock()) return;
  // Nodes made directly through getSkeleton() do not grow m_published, hence the smaller of the
  // two sizes.
  size_t n = std::min(m_published.size(), m_skeleton.getNumNodes());
  for (size_t i = 0; i < n; ++i) {
    const cGelNode *node = m_skeleton.getNode(i);
    m_published[i].pos = node->getPosition();
    m_published[i].rot = node->getRotation();
  }
  m_hasPublished = true;
}

void cGelMesh::updateSkin(bool fromPublished) {
  std::lock_guard<std::mutex> hold(m_mutex);
  size_t n = m_skeleton.getNumNodes();
  m_drawn.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (fromPublished && i < m_published.size()) {
      m_drawn[i] = m_published[i];
    } else {
      m_drawn[i].pos = m_skeleton.getNode(i)->getPosition();
      m_drawn[i].rot = m_skeleton.getNode(i)->getRotation();
    }
  }
  // Returning only now lets render draw the skeleton of a mesh that has no bindings.
  if (!m_bound) return;
  // The meshes as they are now; a binding to a mesh or vertex that has
  // gone since the vertices were built is skipped.
  std::vector<cTriMesh *> &meshes = m_meshCache;
  // Binding::mesh indexes this list, so its order must match getMesh in buildVertices.
  meshes.clear();
  for (size_t i = 0; i < getNumChildren(); ++i)
    if (auto *m = dynamic_cast<cTriMesh *>(getChild(i))) meshes.push_back(m);
  size_t count = meshes.size();
  for (const Binding &b : m_bindings) {
    if (b.mesh >= count || b.count == 0) continue;
    cTriMesh *m = meshes[b.mesh];
    if (b.vertex >= m->getNumVertices()) continue;
    cVec3 p;
    for (int k = 0; k < b.count; ++k) {
      const Influence &in = b.influence[k];
      if (in.node >= n) continue;
      const Pose &q = m_drawn[in.node];
      p += (q.pos + q.rot * in.offset) * in.weight;
    }
    // Back into the mesh's own frame.
    m->m_vertices->setLocalPos(b.vertex, m->getLocalRot().transpose() * (p - m->getLocalPos()));
  }
}

void cGelMesh::render(cRenderOptions &options) {
  if (!m_showSkeleton || m_drawn.empty() || options.pass == cRenderOptions::kShadow) return;
  // Nodes as points, links as lines, from the poses of the last skin
  // update (rendering thread only), unlit in their own colours.
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POINT_BIT);
  glUseProgram(0);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glPointSize(6);
  glBegin(GL_POINTS);
  for (size_t i = 0; i < m_drawn.size(); ++i) {
    const cColorF &c = m_skeleton.getNode(i)->getColor();
    glColor4f(c.r, c.g, c.b, c.a);
    glVertex3d(m_drawn[i].pos.x, m_drawn[i].pos.y, m_drawn[i].pos.z);
  }
  glEnd();
  glBegin(GL_LINES);
  for (size_t i = 0; i < m_skeleton.getNumLinks(); ++i) {
    const cGelLink *l = m_skeleton.getLink(i);
    int a = m_skeleton.indexOf(l->getNode0()), b = m_skeleton.indexOf(l->getNode1());
    // A node made since the last skin update has no drawn pose yet, so its links wait for the next
    // one.
    if (a < 0 || b < 0 || size_t(a) >= m_drawn.size() || size_t(b) >= m_drawn.size()) continue;
    const cColorF &c = l->getColor();
    glColor4f(c.r, c.g, c.b, c.a);
    glVertex3d(m_drawn[a].pos.x, m_drawn[a].pos.y, m_drawn[a].pos.z);
    glVertex3d(m_drawn[b].pos.x, m_drawn[b].pos.y, m_drawn[b].pos.z);
  }
  glEnd();
  glPopAttrib();
  // glPopAttrib does not restore the shader program, so it is set back by hand.
  glUseProgram(options.program);
}

bool cGelWorld::addMesh(cGelMesh *mesh) {
  // A mesh listed twice would be stepped twice per tick.
  if (!mesh || std::find(m_meshes.begin(), m_meshes.end(), mesh) != m_meshes.end()) return false;
  addChild(mesh);
  m_meshes.push_back(mesh);
  return true;
}

void cGelWorld::updateDynamics(double dt) {
  for (cGelMesh *m : m_meshes) {
    if (!m->getUseSkeletonModel()) continue;
    // The time simulated can fall short of dt: with dt = 1 ms and a stable sub-step of 0.05 ms, 20
    // are needed but 16 run, covering 0.8 ms.
    m->getSkeleton().step(dt);
    m->publishSkeleton();
  }
}

void cGelWorld::updateSkins(bool fromPublished) {
  // Meshes that updateDynamics passes over are skinned too, from the poses they last published
  // when fromPublished is set.
  for (cGelMesh *m : m_meshes) m->updateSkin(fromPublished);
}
