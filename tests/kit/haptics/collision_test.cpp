// The AABB tree's queries against every triangle of the mesh tried one by
// one: the tree may skip work, never a triangle that matters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "Bumps.h"
#include "haptics/Collision.h"
#include "scene/Builders.h"

namespace {

std::unique_ptr<cTriMesh> bumps(int n, double height = 1) { return std::unique_ptr<cTriMesh>(newBumps(n, height)); }

// A flat patch 5 cm across of 3200 triangles: more within a proxy's reach
// than a cache holds.
std::unique_ptr<cTriMesh> finePatch() {
  auto m = bumps(40, 0);
  m->scale(0.05);
  return m;
}

std::unique_ptr<cTriMesh> ball() {
  auto m = std::make_unique<cTriMesh>();
  cCreateSphere(m.get(), 0.2, 20, 20);
  return m;
}

struct Corners {
  cVec3 a, b, c, n;
};
Corners corners(const cTriangleArray &tr, int t) {
  const cVertexArray &v = *tr.getVertices();
  return {v.m_localPos[tr.getVertexIndex0(t)], v.m_localPos[tr.getVertexIndex1(t)],
          v.m_localPos[tr.getVertexIndex2(t)], tr.computeNormal(t)};
}

// The nearest hit over every triangle.
bool bruteSweep(const cTriangleArray &tr, const cVec3 &p, const cVec3 &d, double r, cSides sides, double tMax,
                cSweepHit &best) {
  bool found = false;
  for (size_t t = 0; t < tr.getNumElements(); ++t) {
    Corners c = corners(tr, int(t));
    cSweepHit h;
    if (cSweepSphereTriangle(p, d, r, c.a, c.b, c.c, c.n, sides, tMax, h) && (!found || h.t < best.t)) {
      best = h;
      best.triangle = int(t);
      found = true;
    }
  }
  return found;
}

}  // namespace

// Sweeps of every kind the proxy makes (from rest on the surface into it
// and along it, short and long, from outside across the mesh), with and
// without a first triangle to try (the right one, a wrong one, one out of
// range): the tree finds exactly the nearest hit of all the triangles.
TEST(AABBTree, SweepFindsTheNearestHitOfAllTriangles) {
  struct Mesh {
    const char *name;
    std::unique_ptr<cTriMesh> mesh;
    int queries;
  };
  Mesh meshes[] = {{"bumps", bumps(24), 250}, {"flat", bumps(12, 0), 150}, {"ball", ball(), 250}, {"fine", finePatch(), 80}};
  const double r = 0.03;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  auto randomDir = [&] {
    cVec3 v;
    do v.set(u(rng), u(rng), u(rng));
    while (v.lengthsq() < 1e-4 || v.lengthsq() > 1);
    return v.normalized();
  };
  // One cache kept across every sweep, as a proxy keeps its own: filled on
  // one mesh and offered to the next, filled far away and offered nearby.
  auto kept = std::make_unique<cSweepCache>();
  for (Mesh &m : meshes) {
    const cTriangleArray &tr = *m.mesh->m_triangles;
    const int n = int(tr.getNumElements());
    cAABBTree tree(m.mesh->m_triangles);
    std::uniform_int_distribution<int> anyTri(0, n - 1);
    for (cSides sides : {cSides{true, true}, cSides{true, false}}) {
      for (int q = 0; q < m.queries; ++q) {
        // A start resting on a random point of a random triangle, at the
        // gap the proxy keeps, or a start well outside.
        const int on = anyTri(rng);
        Corners c = corners(tr, on);
        double w1 = std::fabs(u(rng)), w2 = std::fabs(u(rng));
        if (w1 + w2 > 1) w1 = 1 - w1, w2 = 1 - w2;
        const cVec3 surface = c.a + (c.b - c.a) * w1 + (c.c - c.a) * w2;
        cVec3 p, d;
        switch (q % 4) {
          case 0:  // into the surface, a device a few millimetres deep
            p = surface + c.n * (r * (1 + 1e-6));
            d = (-c.n * 0.005 + randomDir() * 0.002) * (0.2 + std::fabs(u(rng)));
            break;
          case 1:  // along it, a tick's slide
            p = surface + c.n * (r * (1 + 1e-6));
            d = (randomDir() - c.n * randomDir().dot(c.n)) * 0.0005;
            break;
          case 2:  // from outside, a long jump through the mesh
            p = randomDir() * 0.6;
            d = surface - p + randomDir() * 0.05;
            d = d * 2;
            break;
          default:  // grazing: from outside, along the surface
            p = surface + c.n * (r * (1 + 0.01 * std::fabs(u(rng)))) + randomDir() * 0.2;
            d = (surface + c.n * r - p) * 2;
            break;
        }
        // The start and two starts near it, as the proxy's next sweeps
        // make them: a cache filled by the first serves the others.
        for (int near = 0; near < 3; ++near) {
          const cVec3 start = p + randomDir() * (near * 0.002);
          cSweepHit want;
          const bool found = bruteSweep(tr, start, d, r, sides, 1.0, want);
          for (int first : {-1, on, anyTri(rng), n + 3}) {
            for (cSweepCache *cache : {static_cast<cSweepCache *>(nullptr), kept.get()}) {
              cSweepHit got;
              // Boxes grown by the radius itself or by a collision radius a
              // little larger.
              const bool hit = tree.sweep(start, d, r, q % 8 < 4 ? r : r * 1.01, sides, 1.0, got, first, cache);
              ASSERT_EQ(hit, found) << m.name << " query " << q << "." << near << " first " << first << " cache " << !!cache;
              if (!found) continue;
              ASSERT_NEAR(got.t, want.t, 1e-12) << m.name << " query " << q << "." << near << " first " << first << " cache " << !!cache;
              // On a tie another triangle may be reported: its own sweep
              // then gives the same time and normal.
              ASSERT_GE(got.triangle, 0);
              ASSERT_LT(got.triangle, n);
              Corners g = corners(tr, got.triangle);
              cSweepHit own;
              ASSERT_TRUE(cSweepSphereTriangle(start, d, r, g.a, g.b, g.c, g.n, sides, 1.0, own));
              EXPECT_NEAR(own.t, got.t, 1e-12) << m.name << " query " << q;
              EXPECT_NEAR((own.normal - got.normal).length(), 0, 1e-12) << m.name << " query " << q;
            }
          }
        }
      }
    }
  }
}

// The nearest point within a distance, against every triangle.
TEST(AABBTree, ClosestFindsTheNearestPointOfAllTriangles) {
  auto mesh = bumps(16);
  const cTriangleArray &tr = *mesh->m_triangles;
  cAABBTree tree(mesh->m_triangles);
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-0.7, 0.7);
  for (int q = 0; q < 500; ++q) {
    cVec3 p(u(rng), u(rng), 0.2 * u(rng));
    const double maxDist = q % 2 ? 0.05 : 1.0;
    double want = maxDist;
    int wantTri = -1;
    for (size_t t = 0; t < tr.getNumElements(); ++t) {
      Corners c = corners(tr, int(t));
      double dist = (cClosestPointTriangle(p, c.a, c.b, c.c) - p).length();
      if (dist <= want) want = dist, wantTri = int(t);
    }
    cVec3 point, normal;
    int tri = -1;
    const bool found = tree.closest(p, maxDist, point, tri, normal);
    ASSERT_EQ(found, wantTri >= 0) << q;
    if (!found) continue;
    EXPECT_NEAR((point - p).length(), want, 1e-12) << q;
    ASSERT_GE(tri, 0);
    Corners c = corners(tr, tri);
    EXPECT_NEAR((cClosestPointTriangle(p, c.a, c.b, c.c) - point).length(), 0, 1e-12) << q;
    EXPECT_NEAR((normal - c.n).length(), 0, 1e-12) << q;
  }
}

// A mesh without triangles is never touched and has no nearest point.
TEST(AABBTree, EmptyMeshIsNeverTouched) {
  cTriMesh mesh;
  cAABBTree tree(mesh.m_triangles);
  cSweepHit h;
  EXPECT_FALSE(tree.sweep(cVec3(0, 0, 1), cVec3(0, 0, -2), 0.1, 0.1, cSides{}, 1, h, 0));
  cVec3 point, normal;
  int tri = -1;
  EXPECT_FALSE(tree.closest(cVec3(), 1e300, point, tri, normal));
}

// A one-sided triangle stops only motion into its touchable side: a sphere
// that has partly passed one of its edges or corners from behind, and
// moves on out through the front, is not caught; the same edge approached
// from the front is. Both sides catch both.
TEST(SphereTriangle, OneSidedEdgesStopOnlyMotionIntoTheirSide) {
  // The triangle (0,0,0) (1,0,0) (0,1,0), facing +z; spheres of 0.1 near
  // its edge along x (y = 0) and its corner at the origin.
  const cVec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), n(0, 0, 1);
  const cSides front{true, false}, both{true, true};
  struct Case {
    const char *what;
    cVec3 p, d;
    cSides sides;
    bool hit;
  } cases[] = {
      {"past the edge from behind, rising", {0.5, -0.05, -0.02}, {0, 0, 0.3}, front, false},
      {"past the edge from behind, rising and sliding in", {0.5, -0.12, -0.02}, {0, 0.1, 0.3}, front, false},
      {"past the corner from behind, rising", {-0.05, -0.05, -0.03}, {0, 0, 0.3}, front, false},
      {"the edge from the front, coming down", {0.5, -0.05, 0.3}, {0, 0, -0.4}, front, true},
      {"the corner from the front, coming down", {-0.05, -0.05, 0.3}, {0, 0, -0.4}, front, true},
      {"the edge from the side, level", {0.5, -0.3, 0.05}, {0, 0.4, 0}, front, true},
      {"past the edge from behind, rising, both sides", {0.5, -0.05, -0.02}, {0, 0, 0.3}, both, true},
  };
  for (const Case &k : cases) {
    cSweepHit h;
    EXPECT_EQ(cSweepSphereTriangle(k.p, k.d, 0.1, a, b, c, n, k.sides, 1, h), k.hit) << k.what;
  }
  // A steep face of a height field (facing -y, a little up): a sphere
  // below its lower edge, in front of its plane, is inside the terrain
  // under it. Rising, it is not held by that edge; a sphere coming down
  // onto the face from above is.
  const cVec3 sa(0, 0, 0), sb(1, 0, 0), sc(0, 0.2, 1);
  const cVec3 sn = (sb - sa).cross(sc - sa).normalized();
  cSweepHit h;
  EXPECT_FALSE(cSweepSphereTriangle({0.5, -0.03, -0.05}, {0, 0, 0.3}, 0.1, sa, sb, sc, sn, front, 1, h));
  EXPECT_TRUE(cSweepSphereTriangle({0.5, -0.05, 0.3}, {0, 0, -0.6}, 0.1, sa, sb, sc, sn, front, 1, h));
}
