// Vertex and triangle arrays, meshes and multi-meshes (geometry only; the
// drawing is in Draw.cpp, the model loader in ObjLoader.cpp).
#include "scene/Mesh.h"

#include <algorithm>

// The four arrays run in parallel with one entry per vertex, so an append has to reach all of them
// or later vertices would pick up the wrong attributes. The index returned is the new last slot, 0
// for the first vertex.
uint32_t cVertexArray::newVertex(const cVec3 &pos) {
  m_localPos.push_back(pos);
  m_normal.emplace_back(0, 0, 1);
  m_texCoord.emplace_back(0, 0, 0);
  m_color.emplace_back(1.0f, 1.0f, 1.0f, 1.0f);
  return static_cast<uint32_t>(m_localPos.size() - 1);
}

void cVertexArray::reserve(size_t n) {
  m_localPos.reserve(n);
  m_normal.reserve(n);
  m_texCoord.reserve(n);
  m_color.reserve(n);
}

// Indices held by a triangle array are not touched here, so whoever empties the vertices must
// clear the triangles too, as cTriMesh::clear does.
void cVertexArray::clear() {
  m_localPos.clear();
  m_normal.clear();
  m_texCoord.clear();
  m_color.clear();
}

int cTriangleArray::newTriangle(uint32_t i0, uint32_t i1, uint32_t i2) {
  // With no vertex array n is 0 and every triangle is refused. This check is what lets the other
  // methods index the positions without testing again.
  size_t n = m_vertices ? m_vertices->getNumElements() : 0;
  if (i0 >= n || i1 >= n || i2 >= n) return -1;
  // The triangle's index is returned as an int, so the count stops where it would no longer fit.
  if (m_indices.size() / 3 >= static_cast<size_t>(INT32_MAX)) return -1;
  m_indices.push_back(i0);
  m_indices.push_back(i1);
  m_indices.push_back(i2);
  return static_cast<int>(m_indices.size() / 3 - 1);
}

cVec3 cTriangleArray::computeNormal(size_t t) const {
  if (t >= getNumElements()) return cVec3();
  const cVec3 &a = m_vertices->m_localPos[m_indices[t * 3]];
  const cVec3 &b = m_vertices->m_localPos[m_indices[t * 3 + 1]];
  const cVec3 &c = m_vertices->m_localPos[m_indices[t * 3 + 2]];
  // Corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) give (0, 0, 1); swapping two corners flips the
  // sign.
  cVec3 n = (b - a).cross(c - a);
  double l = n.length();
  // A NaN length fails this comparison as well and gives the zero vector.
  return l > C_SMALL ? n / l : cVec3();
}

cVec3 cTriangleArray::getTexCoordAtPosition(size_t t, const cVec3 &p) const {
  if (t >= getNumElements()) return cVec3();
  const cVertexArray &v = *m_vertices;
  uint32_t i0 = m_indices[t * 3], i1 = m_indices[t * 3 + 1], i2 = m_indices[t * 3 + 2];
  const cVec3 &a = v.m_localPos[i0], &b = v.m_localPos[i1], &c = v.m_localPos[i2];
  const cVec3 &ta = v.m_texCoord[i0], &tb = v.m_texCoord[i1], &tc = v.m_texCoord[i2];
  // Barycentric coordinates of the projection of p on the plane.
  cVec3 e0 = b - a, e1 = c - a, d = p - a;
  double d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1);
  double d20 = d.dot(e0), d21 = d.dot(e1);
  // The determinant equals the squared length of e0 x e1, so it vanishes when the corners lie on
  // one line. For a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0) and p = (1, 0.5, 3) it is 16, which
  // gives wb = 8 / 16 = 0.5, wc = 4 / 16 = 0.25 and wa = 0.25; the height 3 drops out.
  double den = d00 * d11 - d01 * d01;
  // The limit grows with the edge lengths, so it mainly judges the angle between the edges and not
  // the triangle's size. The negated comparison also sends NaN to corner 0.
  if (!(std::fabs(den) > C_SMALL * std::max(1e-30, d00 * d11)) || !std::isfinite(den)) return ta;
  double wb = (d11 * d20 - d01 * d21) / den;
  double wc = (d00 * d21 - d01 * d20) / den;
  double wa = 1 - wb - wc;
  if (!std::isfinite(wb) || !std::isfinite(wc)) return ta;
  // A negative weight means the projection lies beyond the edge opposite that corner. Using it as
  // it is would extrapolate the texture outside the triangle.
  if (wa < 0 || wb < 0 || wc < 0) {
    // Outside: the nearest point of the triangle lies on one of its edges.
    auto onEdge = [](const cVec3 &q, const cVec3 &s, const cVec3 &e) {
      double l = (e - s).lengthsq();
      // Clamping keeps the point between the edge's ends; an edge of zero length uses its start
      // and avoids dividing by zero.
      double u = l > 0 ? cClamp((q - s).dot(e - s) / l, 0.0, 1.0) : 0.0;
      return u;
    };
    cVec3 q = a + e0 * wb + e1 * wc;  // projection on the plane
    double uab = onEdge(q, a, b), ubc = onEdge(q, b, c), uca = onEdge(q, c, a);
    cVec3 pab = a + (b - a) * uab, pbc = b + (c - b) * ubc, pca = c + (a - c) * uca;
    double dab = (q - pab).lengthsq(), dbc = (q - pbc).lengthsq(), dca = (q - pca).lengthsq();
    // With the triangle above and q = (3, -1, 0), edges ab and bc both clamp to corner b at
    // squared distance 2. Such a tie is harmless, since either branch gives b the whole weight.
    if (dab <= dbc && dab <= dca) {
      wa = 1 - uab; wb = uab; wc = 0;
    } else if (dbc <= dca) {
      wa = 0; wb = 1 - ubc; wc = ubc;
    } else {
      // This edge is measured from c to a, so its parameter is the weight of a, not of c.
      wa = uca; wb = 0; wc = 1 - uca;
    }
  }
  return ta * wa + tb * wb + tc * wc;
}

// The members are initialised in the order the class declares them, so the vertex array exists
// before the triangle array takes its pointer. Both must keep referring to the same array, or
// newTriangle would check indices against the wrong vertices.
cTriMesh::cTriMesh() : m_vertices(cVertexArray::create()), m_triangles(cTriangleArray::create(m_vertices)) {}

cTriMesh::cTriMesh(const cMaterialPtr &material) : cTriMesh() { m_material = material; }

uint32_t cTriMesh::newVertex(const cVec3 &pos, const cVec3 &normal, const cVec3 &texCoord) {
  uint32_t i = m_vertices->newVertex(pos);
  m_vertices->setNormal(i, normal);
  m_vertices->setTexCoord(i, texCoord);
  return i;
}

// Nothing is shared with neighbouring triangles, so computeAllNormals gives these corners a flat
// normal.
int cTriMesh::newTriangle(const cVec3 &p0, const cVec3 &p1, const cVec3 &p2) {
  uint32_t a = newVertex(p0), b = newVertex(p1), c = newVertex(p2);
  return newTriangle(a, b, c);
}

void cTriMesh::clear() {
  m_triangles->clear();
  m_vertices->clear();
}

void cTriMesh::computeAllNormals() {
  cVertexArray &v = *m_vertices;
  size_t nv = v.getNumElements();
  // The sums are built in place in the normal array, which is why the old normals of used vertices
  // are zeroed before the second pass adds to them.
  std::vector<cVec3> &acc = v.m_normal;
  // Vertices that no triangle uses keep their normal: remember which do.
  std::vector<uint8_t> used(nv, 0);
  const uint32_t *idx = m_triangles->m_indices.data();
  size_t nt = m_triangles->getNumElements();
  for (size_t t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) {
      uint32_t i = idx[t * 3 + k];
      if (!used[i]) {
        used[i] = 1;
        acc[i].zero();
      }
    }
  for (size_t t = 0; t < nt; ++t) {
    uint32_t i0 = idx[t * 3], i1 = idx[t * 3 + 1], i2 = idx[t * 3 + 2];
    const cVec3 &a = v.m_localPos[i0];
    // Twice the area times the unit normal: larger triangles weigh more.
    cVec3 n = (v.m_localPos[i1] - a).cross(v.m_localPos[i2] - a);
    acc[i0] += n;
    acc[i1] += n;
    acc[i2] += n;
  }
  for (size_t i = 0; i < nv; ++i)
    if (used[i]) {
      // Opposed or degenerate triangles can sum to zero, and huge ones can overflow; both fall
      // back to (0, 0, 1). Otherwise a sum of (0, 0, 4) + (1, 0, 0), from areas 2 and 0.5, becomes
      // about (0.24, 0, 0.97).
      double l = acc[i].length();
      if (l > 0 && std::isfinite(l))
        acc[i] /= l;
      else
        acc[i].set(0, 0, 1);
    }
}

void cTriMesh::setVertexColor(const cColorF &c) {
  std::fill(m_vertices->m_color.begin(), m_vertices->m_color.end(), c);
}

cTriMesh *cTriMesh::copy(bool duplicateMaterial, bool duplicateTexture) const {
  // The caller owns the result until it is added to a parent. Children of this mesh are not
  // copied.
  cTriMesh *m = new cTriMesh();
  *m->m_vertices = *m_vertices;
  // Only the indices are copied: the new triangle array must stay bound to the new mesh's
  // vertices, and a copy of the whole object would point back to the source's.
  m->m_triangles->m_indices = m_triangles->m_indices;
  m->m_material = (duplicateMaterial && m_material) ? m_material->copy() : m_material;
  if (duplicateTexture && m_texture) {
    auto t = cTexture::create();
    t->setImage(m_texture->m_image ? m_texture->m_image->copy() : cImage::create());
    t->setSphericalMappingEnabled(m_texture->getSphericalMappingEnabled());
    t->setEnvironmentMode(m_texture->getEnvironmentMode());
    t->setUseMipmaps(m_texture->getUseMipmaps());
    m->m_texture = t;
  } else {
    m->m_texture = m_texture;
  }
  // The normal map is shared whatever the two flags say.
  m->m_normalMap = m_normalMap;
  m->setLocalPos(getLocalPos());
  m->setLocalRot(getLocalRot());
  m->setShowEnabled(getShowEnabled(), false);
  m->setHapticEnabled(getHapticEnabled(), false);
  m->setUseMaterial(getUseMaterial(), false);
  m->setUseTexture(getUseTexture(), false);
  m->setUseTransparency(getUseTransparency(), false);
  m->setUseCulling(getUseCulling(), false);
  m->setShowFrame(getShowFrame(), false);
  m->setFrameSize(getFrameSize(), false);
  m->m_useVertexColors = m_useVertexColors;
  m->m_showEdges = m_showEdges;
  m->setName(getName());
  return m;
}

// Uniform positive scaling leaves directions alone, so the normals need no change.
void cTriMesh::scaleObject(double factor) {
  for (cVec3 &p : m_vertices->m_localPos) p *= factor;
}

bool cTriMesh::ownBoundaryBox(cVec3 &min, cVec3 &max) const {
  // The box of the vertices that triangles use; a mesh of loose vertices
  // counts them all.
  const auto &pos = m_vertices->m_localPos;
  if (pos.empty()) return false;
  // This is only a starting value: the first add() replaces it, so an unused vertex 0 does not
  // widen the box.
  min = max = pos[0];
  bool any = false;
  auto add = [&](const cVec3 &p) {
    if (!any) {
      min = max = p;
      any = true;
      return;
    }
    min.set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
    max.set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
  };
  if (m_triangles->m_indices.empty()) {
    for (const cVec3 &p : pos) add(p);
  } else {
    for (uint32_t i : m_triangles->m_indices) add(pos[i]);
  }
  return any;
}

// The group owns the mesh and deletes it with its other children; the returned pointer is for
// filling it in.
cTriMesh *cMeshGroup::newMesh() {
  cTriMesh *m = new cTriMesh();
  addChild(m);
  return m;
}

size_t cMeshGroup::getNumMeshes() const {
  size_t n = 0;
  for (size_t i = 0; i < getNumChildren(); ++i)
    if (dynamic_cast<cTriMesh *>(getChild(i))) ++n;
  return n;
}

// Here i counts meshes, not children. With children mesh, other object, mesh, getMesh(1) passes
// the first, skips the second and returns the third; an index past the last mesh gives null.
cTriMesh *cMeshGroup::getMesh(size_t i) const {
  for (size_t k = 0; k < getNumChildren(); ++k)
    if (auto *m = dynamic_cast<cTriMesh *>(getChild(k))) {
      if (i == 0) return m;
      --i;
    }
  return nullptr;
}

void cMeshGroup::computeAllNormals() {
  for (size_t i = 0; i < getNumMeshes(); ++i) getMesh(i)->computeAllNormals();
}

size_t cMeshGroup::getNumTriangles() const {
  size_t n = 0;
  for (size_t i = 0; i < getNumMeshes(); ++i) n += getMesh(i)->getNumTriangles();
  return n;
}

size_t cMeshGroup::getNumVertices() const {
  size_t n = 0;
  for (size_t i = 0; i < getNumMeshes(); ++i) n += getMesh(i)->getNumVertices();
  return n;
}

void cMeshGroup::setUseVertexColors(bool on) {
  for (size_t i = 0; i < getNumMeshes(); ++i) getMesh(i)->setUseVertexColors(on);
}
