// Meshes: triangle checks, normals, copies and the texture coordinate at a
// position inside a triangle.
#include <gtest/gtest.h>

#include "scene/Mesh.h"

namespace {

void expectNear(const cVector3d &a, const cVector3d &b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A right triangle in the plane z = 0.5 with texture coordinates equal to
// (x, y) scaled by 2, so the expected coordinate at any point is plain.
cMesh *texturedTriangle() {
  auto *m = new cMesh;
  m->newVertex(cVector3d(0, 0, 0.5), cVector3d(0, 0, 1), cVector3d(0, 0, 0));
  m->newVertex(cVector3d(1, 0, 0.5), cVector3d(0, 0, 1), cVector3d(2, 0, 0));
  m->newVertex(cVector3d(0, 1, 0.5), cVector3d(0, 0, 1), cVector3d(0, 2, 0));
  m->newTriangle(0u, 1u, 2u);
  return m;
}

TEST(KitMesh, TextureCoordinateAtAPositionInsideATriangle) {
  std::unique_ptr<cMesh> m(texturedTriangle());
  struct Case { cVector3d p; cVector3d want; const char *what; } cases[] = {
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
  for (const Case &c : cases) expectNear(m->m_triangles->getTexCoordAtPosition(0, c.p), c.want, 1e-9);
  // Index out of range and a degenerate triangle stay finite.
  expectNear(m->m_triangles->getTexCoordAtPosition(1, cVector3d()), cVector3d());
  m->newVertex(cVector3d(3, 3, 3), cVector3d(), cVector3d(0.7, 0.1, 0));
  m->newTriangle(3u, 3u, 3u);
  expectNear(m->m_triangles->getTexCoordAtPosition(1, cVector3d(9, 9, 9)), cVector3d(0.7, 0.1, 0));
  // A position that is not a number gives corner 0's coordinate.
  expectNear(m->m_triangles->getTexCoordAtPosition(0, cVector3d(NAN, 0, 0)), cVector3d());
}

TEST(KitMesh, TrianglesWithIndicesOutOfRangeAreRefused) {
  cMesh m;
  m.newVertex(0, 0, 0);
  m.newVertex(1, 0, 0);
  EXPECT_EQ(m.newTriangle(0u, 1u, 2u), -1);
  m.newVertex(0, 1, 0);
  EXPECT_EQ(m.newTriangle(0u, 1u, 2u), 0);
  EXPECT_EQ(m.newTriangle(0u, 1u, 0xFFFFFFFFu), -1);
  EXPECT_EQ(m.getNumTriangles(), 1u);
}

TEST(KitMesh, NormalsAreUnitAndPointOutOfAClosedSurface) {
  // A tetrahedron wound counter-clockwise seen from outside.
  cMesh m;
  m.newVertex(0, 0, 0);
  m.newVertex(1, 0, 0);
  m.newVertex(0, 1, 0);
  m.newVertex(0, 0, 1);
  m.newTriangle(0u, 2u, 1u);
  m.newTriangle(0u, 1u, 3u);
  m.newTriangle(0u, 3u, 2u);
  m.newTriangle(1u, 2u, 3u);
  uint32_t loose = m.newVertex(5, 5, 5);
  m.m_vertices->setNormal(loose, cVector3d(1, 0, 0));
  m.computeAllNormals();
  cVector3d centre(0.25, 0.25, 0.25);
  for (uint32_t i = 0; i < 4; ++i) {
    const cVector3d &n = m.m_vertices->getNormal(i);
    EXPECT_NEAR(n.length(), 1.0, 1e-12) << i;
    EXPECT_GT(n.dot(m.m_vertices->getLocalPos(i) - centre), 0) << i;
  }
  expectNear(m.m_vertices->getNormal(loose), cVector3d(1, 0, 0));
  expectNear(m.m_triangles->computeNormal(0), cVector3d(0, 0, -1));
}

TEST(KitMesh, CopyIsDeepForGeometryAndSharesTheMaterialUnlessAsked) {
  std::unique_ptr<cMesh> m(texturedTriangle());
  m->m_material = cMaterial::create();
  m->m_material->setStiffness(300);
  m->setLocalPos(1, 2, 3);
  m->setShowEnabled(false);
  std::unique_ptr<cMesh> c(m->copy());
  std::unique_ptr<cMesh> d(m->copy(true));
  EXPECT_EQ(c->getNumTriangles(), 1u);
  EXPECT_EQ(c->m_material, m->m_material);
  EXPECT_NE(d->m_material, m->m_material);
  EXPECT_DOUBLE_EQ(d->m_material->getStiffness(), 300);
  EXPECT_FALSE(c->getShowEnabled());
  expectNear(c->getLocalPos(), cVector3d(1, 2, 3));
  c->m_vertices->setLocalPos(0, cVector3d(9, 9, 9));
  expectNear(m->m_vertices->getLocalPos(0), cVector3d(0, 0, 0.5));
  // The copy's triangles index its own vertices.
  EXPECT_EQ(c->m_triangles->getVertices(), c->m_vertices);
}

TEST(KitMesh, MultiMeshCountsItsMeshes) {
  cMultiMesh mm;
  cMesh *a = mm.newMesh();
  mm.addChild(new cGenericObject);  // not a mesh
  cMesh *b = mm.newMesh();
  a->newTriangle(cVector3d(0, 0, 0), cVector3d(1, 0, 0), cVector3d(0, 1, 0));
  b->newTriangle(cVector3d(0, 0, 0), cVector3d(1, 0, 0), cVector3d(0, 1, 0));
  b->newTriangle(cVector3d(0, 0, 1), cVector3d(1, 0, 1), cVector3d(0, 1, 1));
  EXPECT_EQ(mm.getNumMeshes(), 2u);
  EXPECT_EQ(mm.getMesh(1), b);
  EXPECT_EQ(mm.getMesh(2), nullptr);
  EXPECT_EQ(mm.getNumTriangles(), 3u);
  EXPECT_EQ(mm.getNumVertices(), 9u);
}

}  // namespace
