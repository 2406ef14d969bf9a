// Meshes: triangle checks, normals, copies and the texture coordinate at a
// position inside a triangle.
#include <gtest/gtest.h>

#include "scene/Mesh.h"

namespace {

// The meshes here are small enough to check by hand, and vectors are compared component by
// component within a tolerance. The tests cover what a mesh accepts, what it computes from its
// triangles, and what a copy shares with its source. Objects made with new are held by a
// unique_ptr or handed to a parent.
void expectNear(const cVec3 &a, const cVec3 &b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A right triangle in the plane z = 0.5 with texture coordinates equal to
// (x, y) scaled by 2, so the expected coordinate at any point is plain.
cTriMesh *texturedTriangle() {
  // The caller owns the returned mesh.
  auto *m = new cTriMesh;
  m->newVertex(cVec3(0, 0, 0.5), cVec3(0, 0, 1), cVec3(0, 0, 0));
  m->newVertex(cVec3(1, 0, 0.5), cVec3(0, 0, 1), cVec3(2, 0, 0));
  m->newVertex(cVec3(0, 1, 0.5), cVec3(0, 0, 1), cVec3(0, 2, 0));
  m->newTriangle(0u, 1u, 2u);
  return m;
}

TEST(KitMesh, TextureCoordinateAtAPositionInsideATriangle) {
  std::unique_ptr<cTriMesh> m(texturedTriangle());
  struct Case { cVec3 p; cVec3 want; const char *what; } cases[] = {
      {{0, 0, 0.5}, {0, 0, 0}, "corner 0"},
      {{1, 0, 0.5}, {2, 0, 0}, "corner 1"},
      {{0, 1, 0.5}, {0, 2, 0}, "corner 2"},
      {{0.25, 0.25, 0.5}, {0.5, 0.5, 0}, "inside"},
      {{0.5, 0.5, 0.5}, {1, 1, 0}, "on the hypotenuse"},
      {{0.25, 0.25, 0.9}, {0.5, 0.5, 0}, "above the plane: projected"},
      {{-1, 0.5, 0.5}, {0, 1, 0}, "outside left: nearest edge point"},
      {{2, 2, 0.5}, {1, 1, 0}, "outside beyond the hypotenuse"},
      {{5, -3, 0.5}, {2, 0, 0}, "far outside near corner 1"},
  };
  // Inside the triangle the corners are blended: (0.25, 0.25) has weights 0.5, 0.25 and 0.25,
  // giving (0.5, 0.5). Outside, the nearest point of the triangle is used: (2, 2) moves to (0.5,
  // 0.5) on the hypotenuse, giving (1, 1).
  for (const Case &c : cases) expectNear(m->m_triangles->getTexCoordAtPosition(0, c.p), c.want, 1e-9);
  // Index out of range and a degenerate triangle stay finite.
  expectNear(m->m_triangles->getTexCoordAtPosition(1, cVec3()), cVec3());
  m->newVertex(cVec3(3, 3, 3), cVec3(), cVec3(0.7, 0.1, 0));
  // Three times the same vertex gives zero area, where blending weights would divide by zero.
  // Triangle 1 now exists, so the same index that gave zero above must give this vertex's
  // coordinate.
  m->newTriangle(3u, 3u, 3u);
  expectNear(m->m_triangles->getTexCoordAtPosition(1, cVec3(9, 9, 9)), cVec3(0.7, 0.1, 0));
  // A position that is not a number gives corner 0's coordinate.
  expectNear(m->m_triangles->getTexCoordAtPosition(0, cVec3(NAN, 0, 0)), cVec3());
}

TEST(KitMesh, TrianglesWithIndicesOutOfRangeAreRefused) {
  cTriMesh m;
  m.newVertex(0, 0, 0);
  m.newVertex(1, 0, 0);
  // Only vertices 0 and 1 exist yet. The refused call adds nothing, so the same call gets index 0
  // once the third vertex is there.
  EXPECT_EQ(m.newTriangle(0u, 1u, 2u), -1);
  m.newVertex(0, 1, 0);
  EXPECT_EQ(m.newTriangle(0u, 1u, 2u), 0);
  // The largest index would wrap to 0 if a range check added one to it.
  EXPECT_EQ(m.newTriangle(0u, 1u, 0xFFFFFFFFu), -1);
  EXPECT_EQ(m.getNumTriangles(), 1u);
}

TEST(KitMesh, NormalsAreUnitAndPointOutOfAClosedSurface) {
  // A tetrahedron wound counter-clockwise seen from outside.
  cTriMesh m;
  m.newVertex(0, 0, 0);
  m.newVertex(1, 0, 0);
  m.newVertex(0, 1, 0);
  m.newVertex(0, 0, 1);
  m.newTriangle(0u, 2u, 1u);
  m.newTriangle(0u, 1u, 3u);
  m.newTriangle(0u, 3u, 2u);
  m.newTriangle(1u, 2u, 3u);
  // Belongs to no triangle, so computeAllNormals has nothing to sum for it and must keep the
  // normal set here.
  uint32_t loose = m.newVertex(5, 5, 5);
  m.m_vertices->setNormal(loose, cVec3(1, 0, 0));
  m.computeAllNormals();
  // The mean of the four corners lies inside the solid, so a normal that points out has a positive
  // dot product with the direction from here to its vertex.
  cVec3 centre(0.25, 0.25, 0.25);
  for (uint32_t i = 0; i < 4; ++i) {
    const cVec3 &n = m.m_vertices->getNormal(i);
    EXPECT_NEAR(n.length(), 1.0, 1e-12) << i;
    EXPECT_GT(n.dot(m.m_vertices->getLocalPos(i) - centre), 0) << i;
  }
  expectNear(m.m_vertices->getNormal(loose), cVec3(1, 0, 0));
  // Triangle 0 runs 0, 2, 1, and (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which faces away from the
  // corner at z = 1.
  expectNear(m.m_triangles->computeNormal(0), cVec3(0, 0, -1));
}

TEST(KitMesh, CopyIsDeepForGeometryAndSharesTheMaterialUnlessAsked) {
  std::unique_ptr<cTriMesh> m(texturedTriangle());
  m->m_material = cMaterial::create();
  m->m_material->setStiffness(300);
  m->setLocalPos(1, 2, 3);
  m->setShowEnabled(false);
  std::unique_ptr<cTriMesh> c(m->copy());
  std::unique_ptr<cTriMesh> d(m->copy(true));
  EXPECT_EQ(c->getNumTriangles(), 1u);
  EXPECT_EQ(c->m_material, m->m_material);
  EXPECT_NE(d->m_material, m->m_material);
  EXPECT_DOUBLE_EQ(d->m_material->getStiffness(), 300);
  EXPECT_FALSE(c->getShowEnabled());
  expectNear(c->getLocalPos(), cVec3(1, 2, 3));
  // Moving a vertex of the copy must not reach the source.
  c->m_vertices->setLocalPos(0, cVec3(9, 9, 9));
  expectNear(m->m_vertices->getLocalPos(0), cVec3(0, 0, 0.5));
  // The copy's triangles index its own vertices.
  EXPECT_EQ(c->m_triangles->getVertices(), c->m_vertices);
}

TEST(KitMesh, MultiMeshCountsItsMeshes) {
  cMeshGroup mm;
  cTriMesh *a = mm.newMesh();
  // Sits between the two meshes, so mesh index 1 has to skip it and find b.
  mm.addChild(new cSceneObject);  // not a mesh
  cTriMesh *b = mm.newMesh();
  a->newTriangle(cVec3(0, 0, 0), cVec3(1, 0, 0), cVec3(0, 1, 0));
  b->newTriangle(cVec3(0, 0, 0), cVec3(1, 0, 0), cVec3(0, 1, 0));
  b->newTriangle(cVec3(0, 0, 1), cVec3(1, 0, 1), cVec3(0, 1, 1));
  EXPECT_EQ(mm.getNumMeshes(), 2u);
  EXPECT_EQ(mm.getMesh(1), b);
  EXPECT_EQ(mm.getMesh(2), nullptr);
  EXPECT_EQ(mm.getNumTriangles(), 3u);
  // Triangles given by positions each add three vertices of their own: 3 * 3 = 9.
  EXPECT_EQ(mm.getNumVertices(), 9u);
}

}  // namespace
