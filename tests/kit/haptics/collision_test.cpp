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

// The solver of the point and edge sweeps: q(t) = a t^2 + 2 b t + c falls
// to zero first at the smaller root, a start within reach enters at once
// when it moves further in, and nothing that is not a number enters.
TEST(SweepEntry, FirstTimeWithinReach) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char *what;
    double a, b, c, tMax;
    bool enters;
    double t;
  } cases[] = {
      {"two roots: the smaller", 1, -2, 3, 2, true, 1},
      {"two roots, the smaller just at tMax", 1, -2, 3, 1, true, 1},
      {"two roots, the smaller beyond tMax", 1, -2, 3, 0.5, false, 0},
      {"a double root: the path only touches", 1, -1, 1, 2, true, 1},
      {"no root: the path passes by", 1, -1, 2, 10, false, 0},
      {"moving away", 1, 2, 3, 10, false, 0},
      {"within reach, moving in", 1, -1, -0.5, 1, true, 0},
      {"just at reach, moving in", 1, -1, 0, 1, true, 0},
      {"within reach, moving in, tMax 0", 1, -1, -0.5, 0, true, 0},
      {"within reach, moving out", 1, 1, -0.5, 1, false, 0},
      {"within reach, moving along", 1, 0, -0.5, 1, false, 0},
      {"a = 0: not moving", 0, 0, 1, 1, false, 0},
      {"a = 0 with b < 0 (no such path)", 0, -1, 1, 1, false, 0},
      {"a too small to tell a direction", 1e-25, -1e-13, 1e-27, 1e30, false, 0},
      {"a negative tMax", 1, -1, -0.5, -1, false, 0},
      {"a not a number", nan, -2, 3, 2, false, 0},
      {"b not a number", 1, nan, 3, 2, false, 0},
      {"b not a number, within reach", 1, nan, -0.5, 2, false, 0},
      {"c not a number", 1, -2, nan, 2, false, 0},
      {"tMax not a number", 1, -2, 3, nan, false, 0},
      {"tMax not a number, within reach", 1, -1, -0.5, nan, false, 0},
      {"an infinite speed", inf, -2, 3, 2, false, 0},
      {"an infinite start", 1, -2, inf, 2, false, 0},
      {"an infinite tMax", 1, -2, 3, inf, true, 1},
  };
  for (const Case &k : cases) {
    double t = -7;
    ASSERT_EQ(cSweepEntry(k.a, k.b, k.c, k.tMax, t), k.enters) << k.what;
    if (k.enters) { EXPECT_DOUBLE_EQ(t, k.t) << k.what; }
  }
  // Any path that enters: q(t) is zero there and q is positive before.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  int entered = 0;
  for (int i = 0; i < 2000; ++i) {
    const double a = std::exp(4 * u(rng)), b = -std::exp(4 * u(rng)), c = std::exp(4 * u(rng));
    double t = -1;
    if (!cSweepEntry(a, b, c, 1e9, t)) {
      ASSERT_LT(b * b - a * c, 0) << i << ": a root was missed";
      continue;
    }
    ++entered;
    auto q = [&](double s) { return (a * s + 2 * b) * s + c; };
    const double scale = a * t * t + 2 * std::fabs(b) * t + c;
    EXPECT_NEAR(q(t), 0, 1e-9 * scale) << i;
    for (int k = 0; k < 8; ++k) EXPECT_GT(q(t * k / 8.0), -1e-9 * scale) << i << " at " << k << "/8";
  }
  EXPECT_GT(entered, 200);
}

// The sphere-triangle sweep itself, from every side of the triangle
// (0,0,0) (1,0,0) (0,1,0) facing +z, a sphere of 0.1: where it first
// touches (face, edge, corner), the contact normal, and which sides stop
// it. Every hit is checked against the triangle's nearest point too: the
// sphere then just reaches the triangle, pushed off along the normal.
TEST(SphereTriangle, SweepTable) {
  const cVec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), n(0, 0, 1);
  const double r = 0.1, s2 = std::sqrt(2.0), lowZ = 0.05, graze = 1e-6;
  const cSides both{true, true}, front{true, false}, back{false, true}, none{false, false};
  const cVec3 corner = cVec3(2, -1, 2) / 3;  // from b, outside both its edges
  struct Case {
    const char *what;
    cVec3 p, d;
    cSides sides;
    double tMax;
    bool hit;
    double t;
    cVec3 normal;
  } cases[] = {
      {"face, from the front", {0.25, 0.25, 1}, {0, 0, -2}, both, 1, true, 0.45, {0, 0, 1}},
      {"face, from the front, slanted", {0.2, 0.2, 0.6}, {0.1, 0.1, -1}, front, 1, true, 0.5, {0, 0, 1}},
      {"face, from the front, beyond tMax", {0.25, 0.25, 1}, {0, 0, -2}, both, 0.4, false, 0, {}},
      {"face, from behind", {0.25, 0.25, -1}, {0, 0, 2}, both, 1, true, 0.45, {0, 0, -1}},
      {"face, from behind, front side only", {0.25, 0.25, -1}, {0, 0, 2}, front, 1, false, 0, {}},
      {"face, from behind, back side only", {0.25, 0.25, -1}, {0, 0, 2}, back, 1, true, 0.45, {0, 0, -1}},
      {"face, from the front, back side only", {0.25, 0.25, 1}, {0, 0, -2}, back, 1, false, 0, {}},
      {"face, from the front, neither side", {0.25, 0.25, 1}, {0, 0, -2}, none, 1, false, 0, {}},
      {"edge, from outside and above", {0.5, -0.5, 0.5}, {0, 1, -1}, front, 1, true, 0.5 - r / s2, cVec3(0, -1, 1) / s2},
      {"edge, level in the plane", {0.5, -0.5, 0}, {0, 1, 0}, front, 1, true, 0.4, {0, -1, 0}},
      {"slanted edge, level in the plane", {0.9, 0.9, 0}, {-0.8, -0.8, 0}, both, 1, true, 0.5 - r * s2 / 1.6,
       cVec3(1, 1, 0) / s2},
      {"corner, from outside both its edges", cVec3(1, 0, 0) + corner * 0.6, corner * -0.6, front, 1, true, 5.0 / 6,
       corner},
      {"corner, level in the plane", {-0.3, -0.4, 0}, {0.6, 0.8, 0}, both, 1, true, 0.4, {-0.6, -0.8, 0}},
      {"parallel, out of reach", {0.25, 0.25, 0.2}, {0.5, 0, 0}, both, 1, false, 0, {}},
      {"parallel, low: caught by the edge", {-0.5, 0.25, lowZ}, {1, 0, 0}, front, 1, true,
       0.5 - std::sqrt(r * r - lowZ * lowZ), cVec3(-std::sqrt(r * r - lowZ * lowZ), 0, lowZ) / r},
      {"parallel, low, back side only", {-0.5, 0.25, lowZ}, {1, 0, 0}, back, 1, false, 0, {}},
      {"parallel, low, from behind", {-0.5, 0.25, -lowZ}, {1, 0, 0}, both, 1, true,
       0.5 - std::sqrt(r * r - lowZ * lowZ), cVec3(-std::sqrt(r * r - lowZ * lowZ), 0, -lowZ) / r},
      {"parallel, low, from behind, front side only", {-0.5, 0.25, -lowZ}, {1, 0, 0}, front, 1, false, 0, {}},
      {"grazing an edge, just within reach", {-0.5, 0.25, r - graze}, {1, 0, 0}, front, 1, true,
       0.5 - std::sqrt(r * r - (r - graze) * (r - graze)),
       cVec3(-std::sqrt(r * r - (r - graze) * (r - graze)), 0, r - graze) / r},
      {"grazing an edge, just out of reach", {-0.5, 0.25, r + graze}, {1, 0, 0}, both, 1, false, 0, {}},
      {"start in contact, moving in", {0.25, 0.25, r}, {0, 0, -0.1}, front, 1, true, 0, {0, 0, 1}},
      {"start overlapping, moving in", {0.25, 0.25, 0.05}, {0, 0, -0.1}, front, 1, true, 0, {0, 0, 1}},
      {"start a hair off the face (touching), moving in", {0.25, 0.25, r * (1 + 5e-10)}, {0, 0, -0.1}, front, 1,
       true, 0, {0, 0, 1}},
      {"start in contact, moving out", {0.25, 0.25, r}, {0, 0, 0.1}, both, 1, false, 0, {}},
      {"start in contact, sliding along", {0.25, 0.25, r}, {0.1, 0, 0}, both, 1, false, 0, {}},
      {"start overlapping an edge, moving in", {0.5, -0.05, 0.05}, {0, 0.05, -0.05}, front, 1, true, 0,
       cVec3(0, -1, 1) / s2},
      {"start overlapping an edge, moving out", {0.5, -0.05, 0.05}, {0, -0.05, 0.05}, both, 1, false, 0, {}},
      {"past an edge from behind, rising out the front", {0.5, -0.05, -0.02}, {0, 0, 0.3}, front, 1, false, 0, {}},
  };
  for (const Case &k : cases) {
    cSweepHit h;
    ASSERT_EQ(cSweepSphereTriangle(k.p, k.d, r, a, b, c, n, k.sides, k.tMax, h), k.hit) << k.what;
    if (!k.hit) continue;
    EXPECT_NEAR(h.t, k.t, 1e-12) << k.what;
    EXPECT_NEAR((h.normal - k.normal).length(), 0, 1e-9) << k.what;
    const cVec3 centre = k.p + k.d * h.t, near = cClosestPointTriangle(centre, a, b, c);
    if (h.t > 0) {
      EXPECT_NEAR((centre - near).length(), r, 1e-9) << k.what;
      EXPECT_NEAR((h.normal - (centre - near) / r).length(), 0, 1e-6) << k.what;
    } else {
      EXPECT_LE((centre - near).length(), r * (1 + 1e-9)) << k.what;
    }
  }
  // A triangle without area (its corners on a line, no normal) is touched
  // at its edges from either side.
  const cVec3 m(0.5, 0, 0);
  for (cSides sides : {front, back}) {
    cSweepHit h;
    ASSERT_TRUE(cSweepSphereTriangle({0.25, 0, -1}, {0, 0, 2}, r, a, b, m, cVec3(), sides, 1, h));
    EXPECT_NEAR(h.t, 0.45, 1e-12);
    EXPECT_NEAR((h.normal - cVec3(0, 0, -1)).length(), 0, 1e-12);
  }
}

// Random spheres and paths against random triangles, both sides touching:
// a sweep that touches finds the first time the sphere reaches the
// triangle, and one that does not never comes within reach. (The distance
// from a triangle, convex, is convex along a path: its least value over a
// stretch is found by a golden-section search.)
TEST(SphereTriangle, SweepAgreesWithTheDistanceAlongThePath) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0, misses = 0;
  for (int i = 0; i < 3000; ++i) {
    const cVec3 a(u(rng), u(rng), 0.3 * u(rng)), b(u(rng), u(rng), 0.3 * u(rng)), c(u(rng), u(rng), 0.3 * u(rng));
    cVec3 n = (b - a).cross(c - a);
    if (n.length() < 1e-3) continue;
    n.normalize();
    const double r = 0.05 + 0.2 * std::fabs(u(rng));
    // Aimed at a point of the triangle's plane near it, from anywhere.
    const double w1 = std::fabs(u(rng)), w2 = std::fabs(u(rng));
    const cVec3 aim = a + (b - a) * w1 + (c - a) * w2;
    const cVec3 p(2 * u(rng), 2 * u(rng), 2 * u(rng)), d = (aim - p) * (0.5 + std::fabs(u(rng)));
    auto dist = [&](double t) { return (cClosestPointTriangle(p + d * t, a, b, c) - (p + d * t)).length(); };
    auto least = [&](double lo, double hi) {
      const double g = (std::sqrt(5.0) - 1) / 2;
      for (int k = 0; k < 200; ++k) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (dist(m1) < dist(m2)) hi = m2; else lo = m1;
      }
      return std::min({dist(lo), dist(hi)});
    };
    if (dist(0) <= r * 1.001) continue;  // starts outside reach
    cSweepHit h;
    if (!cSweepSphereTriangle(p, d, r, a, b, c, n, cSides{true, true}, 1, h)) {
      ++misses;
      ASSERT_GT(least(0, 1), r * (1 - 1e-9)) << i << ": the sphere comes within reach";
      continue;
    }
    ++hits;
    ASSERT_GE(h.t, 0);
    ASSERT_LE(h.t, 1);
    EXPECT_NEAR(dist(h.t), r, 1e-9 * r) << i;
    EXPECT_GT(least(0, h.t), r * (1 - 1e-9)) << i << ": touched before";
    const cVec3 centre = p + d * h.t;
    EXPECT_NEAR((h.normal - (centre - cClosestPointTriangle(centre, a, b, c)) / r).length(), 0, 1e-6) << i;
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

// The shapes the proxy and the effects touch, found by their classes.
TEST(Shapes, SpheresAndBoxesAreFoundByTheirClass) {
  cSphereShape sphere(0.3);
  cBoxShape box(0.2, 0.4, 0.6);
  cCylinderShape cylinder(0.1, 0.1, 0.5);
  cTriMesh mesh;
  const cShape s = cGetShape(&sphere), bx = cGetShape(&box);
  EXPECT_EQ(s.kind, cShape::kSphere);
  EXPECT_EQ(s.radius, 0.3);
  EXPECT_EQ(bx.kind, cShape::kBox);
  EXPECT_EQ(bx.half, cVec3(0.1, 0.2, 0.3));
  EXPECT_EQ(cGetShape(&cylinder).kind, cShape::kNone);
  EXPECT_EQ(cGetShape(&mesh).kind, cShape::kNone);
  EXPECT_EQ(cGetShape(nullptr).kind, cShape::kNone);
}
