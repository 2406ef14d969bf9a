// Triangle meshes: a vertex array (positions, normals, texture coordinates,
// colours), a triangle array over it, and the mesh object that draws and
// carries them. A multi-mesh groups several meshes (one per material of a
// model file).
#ifndef KIT_SCENE_MESH_H
#define KIT_SCENE_MESH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/Object.h"

class cVertexArray;
using cVertexArrayPtr = std::shared_ptr<cVertexArray>;
class cTriangleArray;
using cTriangleArrayPtr = std::shared_ptr<cTriangleArray>;

class cVertexArray {
 public:
  static cVertexArrayPtr create() { return std::make_shared<cVertexArray>(); }

  // Appends a vertex (normal (0, 0, 1), texture coordinate 0, colour white)
  // and returns its index.
  uint32_t newVertex(const cVector3d &pos);
  size_t getNumElements() const { return m_localPos.size(); }
  void reserve(size_t n);
  void clear();

  // Index checks are the caller's: these are on the per-tick paths.
  const cVector3d &getLocalPos(size_t i) const { return m_localPos[i]; }
  void setLocalPos(size_t i, const cVector3d &p) { m_localPos[i] = p; }
  const cVector3d &getNormal(size_t i) const { return m_normal[i]; }
  void setNormal(size_t i, const cVector3d &n) { m_normal[i] = n; }
  const cVector3d &getTexCoord(size_t i) const { return m_texCoord[i]; }
  void setTexCoord(size_t i, const cVector3d &t) { m_texCoord[i] = t; }
  void setTexCoord(size_t i, double u, double v, double w = 0) { m_texCoord[i].set(u, v, w); }
  const cColorf &getColor(size_t i) const { return m_color[i]; }
  void setColor(size_t i, const cColorf &c) { m_color[i] = c; }

  std::vector<cVector3d> m_localPos;
  std::vector<cVector3d> m_normal;
  std::vector<cVector3d> m_texCoord;
  std::vector<cColorf> m_color;
};

class cTriangleArray {
 public:
  explicit cTriangleArray(const cVertexArrayPtr &vertices) : m_vertices(vertices) {}
  static cTriangleArrayPtr create(const cVertexArrayPtr &vertices) {
    return std::make_shared<cTriangleArray>(vertices);
  }

  // Appends the triangle (i0, i1, i2), counter-clockwise seen from its front
  // side; returns its index, or -1 when a vertex index is out of range.
  int newTriangle(uint32_t i0, uint32_t i1, uint32_t i2);
  size_t getNumElements() const { return m_indices.size() / 3; }
  void reserve(size_t n) { m_indices.reserve(n * 3); }
  void clear() { m_indices.clear(); }
  uint32_t getVertexIndex(size_t triangle, int corner) const { return m_indices[triangle * 3 + corner]; }
  uint32_t getVertexIndex0(size_t t) const { return m_indices[t * 3]; }
  uint32_t getVertexIndex1(size_t t) const { return m_indices[t * 3 + 1]; }
  uint32_t getVertexIndex2(size_t t) const { return m_indices[t * 3 + 2]; }
  const cVertexArrayPtr &getVertices() const { return m_vertices; }

  // Unit normal of the triangle's plane (zero for a degenerate triangle or
  // an index out of range).
  cVector3d computeNormal(size_t triangle) const;
  // The texture coordinate at `localPos` (in the mesh's frame) interpolated
  // from the three corners. The position is projected onto the triangle's
  // plane and, when outside, taken at the nearest point of the triangle. A
  // degenerate triangle gives corner 0's coordinate; an index out of range
  // gives zero.
  cVector3d getTexCoordAtPosition(size_t triangle, const cVector3d &localPos) const;

  std::vector<uint32_t> m_indices;

 private:
  cVertexArrayPtr m_vertices;
};

class cMesh : public cGenericObject {
 public:
  cMesh();
  explicit cMesh(const cMaterialPtr &material);

  cVertexArrayPtr m_vertices;
  cTriangleArrayPtr m_triangles;

  uint32_t newVertex(double x, double y, double z) { return m_vertices->newVertex(cVector3d(x, y, z)); }
  uint32_t newVertex(const cVector3d &pos) { return m_vertices->newVertex(pos); }
  uint32_t newVertex(const cVector3d &pos, const cVector3d &normal, const cVector3d &texCoord);
  int newTriangle(uint32_t i0, uint32_t i1, uint32_t i2) { return m_triangles->newTriangle(i0, i1, i2); }
  // A triangle on three new vertices.
  int newTriangle(const cVector3d &p0, const cVector3d &p1, const cVector3d &p2);
  size_t getNumVertices() const { return m_vertices->getNumElements(); }
  size_t getNumTriangles() const { return m_triangles->getNumElements(); }
  void clear();

  // Vertex normals: the area-weighted mean of the normals of the triangles
  // that share the vertex (vertices in no triangle keep theirs).
  void computeAllNormals();
  // Every vertex colour, and whether the vertex colours replace the
  // material's diffuse and ambient colour when drawing.
  void setVertexColor(const cColorf &c);
  void setUseVertexColors(bool on) { m_useVertexColors = on; }
  bool getUseVertexColors() const { return m_useVertexColors; }
  // Draws the triangles' edges as lines too.
  void setShowEdges(bool on) { m_showEdges = on; }
  bool getShowEdges() const { return m_showEdges; }

  // A new mesh (not attached) with this mesh's geometry, pose and display
  // switches; the material and texture are shared unless duplicated.
  cMesh *copy(bool duplicateMaterial = false, bool duplicateTexture = false) const;

  void render(cRenderOptions &options) override;

 protected:
  void scaleObject(double factor) override;
  bool ownBoundaryBox(cVector3d &min, cVector3d &max) const override;

 private:
  bool m_useVertexColors = false;
  bool m_showEdges = false;
};

// A group of meshes; loading a model file fills it with one mesh per
// material.
class cMultiMesh : public cGenericObject {
 public:
  cMultiMesh() = default;

  cMesh *newMesh();
  void addMesh(cMesh *mesh) { addChild(mesh); }
  size_t getNumMeshes() const;
  cMesh *getMesh(size_t i) const;

  // Replaces the meshes by those of the model file (OBJ with its MTL
  // library). False, with the meshes unchanged, when the file cannot be
  // read or is malformed.
  bool loadFromFile(const std::string &path);

  void computeAllNormals();
  size_t getNumTriangles() const;
  size_t getNumVertices() const;
  void setUseVertexColors(bool on);
};

#endif
