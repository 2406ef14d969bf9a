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
  uint32_t newVertex(const cVec3 &pos);
  size_t getNumElements() const { return m_localPos.size(); }
  void reserve(size_t n);
  void clear();

  // Index checks are the caller's: these are on the per-tick paths.
  const cVec3 &getLocalPos(size_t i) const { return m_localPos[i]; }
  void setLocalPos(size_t i, const cVec3 &p) { m_localPos[i] = p; }
  const cVec3 &getNormal(size_t i) const { return m_normal[i]; }
  void setNormal(size_t i, const cVec3 &n) { m_normal[i] = n; }
  const cVec3 &getTexCoord(size_t i) const { return m_texCoord[i]; }
  void setTexCoord(size_t i, const cVec3 &t) { m_texCoord[i] = t; }
  void setTexCoord(size_t i, double u, double v, double w = 0) { m_texCoord[i].set(u, v, w); }
  const cColorF &getColor(size_t i) const { return m_color[i]; }
  void setColor(size_t i, const cColorF &c) { m_color[i] = c; }

  std::vector<cVec3> m_localPos;
  std::vector<cVec3> m_normal;
  std::vector<cVec3> m_texCoord;
  std::vector<cColorF> m_color;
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
  cVec3 computeNormal(size_t triangle) const;
  // The texture coordinate at `localPos` (in the mesh's frame) interpolated
  // from the three corners. The position is projected onto the triangle's
  // plane and, when outside, taken at the nearest point of the triangle. A
  // degenerate triangle gives corner 0's coordinate; an index out of range
  // gives zero.
  cVec3 getTexCoordAtPosition(size_t triangle, const cVec3 &localPos) const;

  std::vector<uint32_t> m_indices;

 private:
  cVertexArrayPtr m_vertices;
};

class cTriMesh : public cSceneObject {
 public:
  cTriMesh();
  explicit cTriMesh(const cMaterialPtr &material);

  cVertexArrayPtr m_vertices;
  cTriangleArrayPtr m_triangles;

  uint32_t newVertex(double x, double y, double z) { return m_vertices->newVertex(cVec3(x, y, z)); }
  uint32_t newVertex(const cVec3 &pos) { return m_vertices->newVertex(pos); }
  uint32_t newVertex(const cVec3 &pos, const cVec3 &normal, const cVec3 &texCoord);
  int newTriangle(uint32_t i0, uint32_t i1, uint32_t i2) { return m_triangles->newTriangle(i0, i1, i2); }
  // A triangle on three new vertices.
  int newTriangle(const cVec3 &p0, const cVec3 &p1, const cVec3 &p2);
  size_t getNumVertices() const { return m_vertices->getNumElements(); }
  size_t getNumTriangles() const { return m_triangles->getNumElements(); }
  void clear();

  // Vertex normals: the area-weighted mean of the normals of the triangles
  // that share the vertex (vertices in no triangle keep theirs).
  void computeAllNormals();
  // Every vertex colour, and whether the vertex colours replace the
  // material's diffuse and ambient colour when drawing.
  void setVertexColor(const cColorF &c);
  void setUseVertexColors(bool on) { m_useVertexColors = on; }
  bool getUseVertexColors() const { return m_useVertexColors; }
  // Draws the triangles' edges as lines too.
  void setShowEdges(bool on) { m_showEdges = on; }
  bool getShowEdges() const { return m_showEdges; }

  // A new mesh (not attached) with this mesh's geometry, pose and display
  // switches; the material and texture are shared unless duplicated.
  cTriMesh *copy(bool duplicateMaterial = false, bool duplicateTexture = false) const;

  void render(cRenderOptions &options) override;

 protected:
  void scaleObject(double factor) override;
  bool ownBoundaryBox(cVec3 &min, cVec3 &max) const override;

 private:
  bool m_useVertexColors = false;
  bool m_showEdges = false;
};

// A group of meshes; loading a model file fills it with one mesh per
// material.
class cMeshGroup : public cSceneObject {
 public:
  cMeshGroup() = default;

  cTriMesh *newMesh();
  void addMesh(cTriMesh *mesh) { addChild(mesh); }
  size_t getNumMeshes() const;
  cTriMesh *getMesh(size_t i) const;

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
