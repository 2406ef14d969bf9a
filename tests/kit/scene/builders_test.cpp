// Mesh builders: closed shapes enclose their analytic volume with every
// triangle facing outwards, and the plane lays its texture upright.
#include <gtest/gtest.h>

#include <functional>

#include "scene/Builders.h"
#include "scene/Shapes.h"

namespace {

// Volume by the divergence theorem: positive only when the triangles face
// outwards.
double signedVolume(const cTriMesh &m) {
  double v = 0;
  for (size_t t = 0; t < m.getNumTriangles(); ++t) {
    const cVec3 &a = m.m_vertices->getLocalPos(m.m_triangles->getVertexIndex0(t));
    const cVec3 &b = m.m_vertices->getLocalPos(m.m_triangles->getVertexIndex1(t));
    const cVec3 &c = m.m_vertices->getLocalPos(m.m_triangles->getVertexIndex2(t));
    v += a.dot(b.cross(c)) / 6.0;
  }
  return v;
}

TEST(KitBuilders, ClosedShapesEncloseTheirVolumeAndFaceOutwards) {
  struct Case {
    const char *name;
    std::function<void(cTriMesh *)> build;
    double volume, tolerance;
  } cases[] = {
      {"box", [](cTriMesh *m) { cCreateBox(m, 0.2, 0.3, 0.4); }, 0.2 * 0.3 * 0.4, 1e-12},
      {"cylinder", [](cTriMesh *m) { cCreateCylinder(m, 0.15, 0.005, 256); }, C_PI * 0.005 * 0.005 * 0.15, 1e-3},
      {"sphere", [](cTriMesh *m) { cCreateSphere(m, 0.012, 128, 128); }, 4.0 / 3 * C_PI * 1.728e-6, 1e-3},
      {"ring", [](cTriMesh *m) { cCreateRing(m, 0.01, 0.025, 128, 128); }, 2 * C_PI * C_PI * 0.025 * 1e-4, 1e-3},
      {"coarse cylinder", [](cTriMesh *m) { cCreateCylinder(m, 1, 1, 1); }, 3 * std::sqrt(3.0) / 4, 1e-12},
  };
  for (const Case &c : cases) {
    cTriMesh m;
    c.build(&m);
    double v = signedVolume(m);
    EXPECT_NEAR(v / c.volume, 1.0, c.tolerance) << c.name;
    // The builders' normals agree with the winding.
    for (size_t t = 0; t < m.getNumTriangles(); ++t) {
      cVec3 fn = m.m_triangles->computeNormal(t);
      for (int k = 0; k < 3; ++k)
        ASSERT_GT(fn.dot(m.m_vertices->getNormal(m.m_triangles->getVertexIndex(t, k))), 0.0) << c.name << " t" << t;
    }
    for (const cVec3 &tc : m.m_vertices->m_texCoord) {
      EXPECT_GE(tc.x, 0.0) << c.name;
      EXPECT_LE(tc.x, 1.0) << c.name;
      EXPECT_GE(tc.y, 0.0) << c.name;
      EXPECT_LE(tc.y, 1.0) << c.name;
    }
  }
}

TEST(KitBuilders, PlanePlacedTurnedAndColoured) {
  cTriMesh m;
  cRot3 rot;
  rot.rotateAboutGlobalAxisDeg(cVec3(0, 1, 0), 90);  // +z turns to +x
  cCreatePlane(&m, 1.0, 0.5, cVec3(0, 0, 1), rot, cColorF(1, 0, 0));
  ASSERT_EQ(m.getNumTriangles(), 2u);
  ASSERT_EQ(m.getNumVertices(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(m.m_vertices->getNormal(i).x, 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(m.m_vertices->getLocalPos(i).z - 1.0), 0.5, 1e-12);
    EXPECT_EQ(m.m_vertices->getColor(i), cColorF(1, 0, 0));
  }
  EXPECT_NEAR(m.m_triangles->computeNormal(0).x, 1.0, 1e-12);
  // Texture upright seen from the front: v = 0 along the +y edge, u along x.
  cTriMesh flat;
  cCreatePlane(&flat, 2, 2);
  cVec3 top = flat.m_triangles->getTexCoordAtPosition(1, cVec3(-0.5, 1, 0));
  EXPECT_NEAR(top.x, 0.25, 1e-12);
  EXPECT_NEAR(top.y, 0.0, 1e-12);
  // A second builder call appends.
  cCreateBox(&flat, 1, 1, 1);
  EXPECT_EQ(flat.getNumTriangles(), 14u);
  cCreatePlane(nullptr, 1, 1);  // nothing to build into
}

TEST(KitBuilders, CylinderMeshStandsOnItsBaseLikeTheCylinderShape) {
  // Built where a task puts its posts: the mesh rises from the given
  // position, as the shape does from its origin (boxes in their own
  // frames).
  const cVec3 at(0.015, 0, -0.02);
  cTriMesh mesh;
  cCreateCylinder(&mesh, 0.15, 0.005, 12, true, true, at);
  mesh.computeBoundaryBox(true);
  cCylinderShape shape(0.005, 0.005, 0.15);
  shape.computeBoundaryBox(true);
  EXPECT_NEAR(mesh.getBoundaryMin().z, at.z, 1e-12);
  EXPECT_NEAR(mesh.getBoundaryMax().z, at.z + 0.15, 1e-12);
  EXPECT_NEAR(shape.getBoundaryMin().z, 0, 1e-12);
  EXPECT_NEAR(shape.getBoundaryMax().z, 0.15, 1e-12);
  // The same axis and radius.
  EXPECT_NEAR(mesh.getBoundaryMax().x - at.x, shape.getBoundaryMax().x, 1e-12);
  EXPECT_NEAR(mesh.getBoundaryMin().y, -0.005, 1e-12);
}

TEST(KitBuilders, SubdivisionCountsGiveTheExpectedSizes) {
  struct Case { const char *name; std::function<void(cTriMesh *)> build; size_t triangles; } cases[] = {
      {"sphere 32x32", [](cTriMesh *m) { cCreateSphere(m, 1, 32, 32); }, 32 * 32 * 2 - 2 * 32},
      {"ring 4x16", [](cTriMesh *m) { cCreateRing(m, 0.001, 0.005, 4, 16); }, 4 * 16 * 2},
      {"ring 12x16", [](cTriMesh *m) { cCreateRing(m, 0.01, 0.025, 12, 16); }, 12 * 16 * 2},
      {"cylinder 12 sides", [](cTriMesh *m) { cCreateCylinder(m, 0.15, 0.005, 12); }, 12 * 4},
      {"open cylinder", [](cTriMesh *m) { cCreateCylinder(m, 1, 1, 12, false, false); }, 12 * 2},
      {"sphere below minimum", [](cTriMesh *m) { cCreateSphere(m, 1, 0, 0); }, 3 * 2 * 2 - 2 * 3},
  };
  for (const Case &c : cases) {
    cTriMesh m;
    c.build(&m);
    EXPECT_EQ(m.getNumTriangles(), c.triangles) << c.name;
  }
}

}  // namespace
