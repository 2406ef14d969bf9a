// Constraints, the constraint regulator and the spline: tables of
// (position, force) -> projection, error, frame and force let through, and
// invariants over seeded sweeps (orthonormal frames, force orthogonal to the
// constrained rows, zero error on the object, incremental and cold
// projections agreeing, the spline's projection against a plain march).
#include "tkrConstraint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Maker = std::function<Constraint *()>;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Dist(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
bool Finite(const double a[3]) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }
std::string V(const double a[3]) {
  return "(" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " + std::to_string(a[2]) + ")";
}

const double kO[3] = {0, 0, 0};
const double kXh[3] = {1, 0, 0};
const double kYh[3] = {0, 1, 0};
const double kZh[3] = {0, 0, 1};

// A few shapes, each in general position, used by the sweeps.
struct Shape {
  const char *name;
  Maker make;
};

const double kPoly[][3] = {{0, 0, 0}, {0.05, 0, 0}, {0.05, 0.04, 0.01}, {0.0, 0.06, 0.03}, {-0.03, 0.02, 0.05}};
const double kCurve[][3] = {{0, 0, 0}, {0.03, 0.01, 0}, {0.06, 0.0, 0.02}, {0.08, -0.03, 0.03}, {0.1, -0.02, 0.06}};

std::vector<Shape> Shapes() {
  return {
      {"point", [] { const double q[3] = {0.01, -0.02, 0.03}; return new ConstraintPoint(q); }},
      {"plane", [] { const double n[3] = {1, 2, -2}; return new ConstraintPlane(0.3, n); }},
      {"ball", [] { const double c[3] = {0.01, 0.02, -0.01}; return new ConstraintSphere(c, 0.04); }},
      {"sphere surface", [] { const double c[3] = {0.01, 0.02, -0.01}; return new ConstraintSphereSurface(c, 0.04); }},
      {"line", [] { const double a[3] = {0.01, 0, 0}, t[3] = {0.3, -0.5, 0.2}; return new ConstraintLine(a, t); }},
      {"line along x", [] { return new ConstraintLine(kO, kXh); }},
      {"segment", [] { const double a[3] = {0, 0.01, 0}, b[3] = {0.05, 0.03, -0.02}; return new ConstraintSegment(a, b); }},
      {"circle", [] {
         const double n[3] = {0.2, -0.3, 1}, c[3] = {0.01, 0.0, 0.02};
         return new ConstraintCircle(-Dot(c, n), n, c, 0.03);
       }},
      {"polyline", [] { return new ConstraintPolyline(kPoly, 5); }},
      {"curve", [] { return new ConstraintCurve(kCurve, 5, 0.5); }},
  };
}

TEST(Constraint, BaseHasNoParameters) {
  ConstraintPoint c(kO);
  EXPECT_EQ(c.SetParam(130, 1.0, 0), -1);
  EXPECT_EQ(c.GetParam(130, 0), 0.0);
}

// (shape, p, f) -> projection, error, the rows the shape defines, force.
TEST(Constraint, Table) {
  struct Case {
    const char *what;
    Maker make;
    double p[3], f[3];
    double proj[3], err[3];
    int rows;  // number of frame rows given below
    double frame[3][3];
    double force[3];
  } cases[] = {
      {"point", [] { const double q[3] = {1, 2, 3}; return new ConstraintPoint(q); },
       {0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {1, 2, 3}, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
      {"plane z = 0 stops a vertical force", [] { return new ConstraintPlane(0.0, kZh); },
       {0.1, 0.2, 0.05}, {0, 0, 1}, {0.1, 0.2, 0}, {-0.05, 0, 0}, 1, {{0, 0, 1}}, {0, 0, 0}},
      {"plane z = 0.1 lets a sideways force through", [] { return new ConstraintPlane(-0.1, kZh); },
       {0.1, 0.2, 0.05}, {1, 2, 3}, {0.1, 0.2, 0.1}, {0.05, 0, 0}, 1, {{0, 0, 1}}, {1, 2, 0}},
      {"plane with a non-unit normal", [] { const double n[3] = {0, 0, 2}; return new ConstraintPlane(-0.2, n); },
       {0, 0, 0}, {0, 0, 1}, {0, 0, 0.1}, {0.1, 0, 0}, 1, {{0, 0, 1}}, {0, 0, 0}},
      {"ball, outside", [] { return new ConstraintSphere(kO, 0.1); },
       {0.2, 0, 0}, {1, 1, 0}, {0.1, 0, 0}, {-0.1, 0, 0}, 1, {{1, 0, 0}}, {0, 1, 0}},
      {"ball, inside: force passes and no error", [] { return new ConstraintSphere(kO, 0.1); },
       {0, 0.05, 0}, {1, 1, 0}, {0, 0.1, 0}, {0, 0, 0}, 1, {{0, 1, 0}}, {1, 1, 0}},
      {"ball of radius 0 uses 0.0001", [] { return new ConstraintSphere(kO, 0.0); },
       {0, 0, 0.1}, {0, 0, 1}, {0, 0, 0.0001}, {0.0001 - 0.1, 0, 0}, 1, {{0, 0, 1}}, {0, 0, 0}},
      {"sphere surface, inside", [] { return new ConstraintSphereSurface(kO, 0.1); },
       {0, 0, -0.05}, {1, 0, 1}, {0, 0, -0.1}, {0.05, 0, 0}, 1, {{0, 0, -1}}, {1, 0, 0}},
      {"sphere surface of radius 0 uses 0.0001", [] { return new ConstraintSphereSurface(kO, 0.0); },
       {0.3, 0, 0}, {1, 0, 0}, {0.0001, 0, 0}, {0.0001 - 0.3, 0, 0}, 1, {{1, 0, 0}}, {0, 0, 0}},
      {"line along x keeps f_x", [] { return new ConstraintLine(kO, kXh); },
       {0.1, 0.2, 0.3}, {1, 2, 3}, {0.1, 0, 0}, {-0.3, -0.2, 0}, 3, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {1, 0, 0}},
      {"line along y", [] { return new ConstraintLine(kO, kYh); },
       {0.1, 0.2, 0.3}, {1, 2, 3}, {0, 0.2, 0}, {0.3, -0.1, 0}, 3, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {0, 2, 0}},
      {"segment, beyond the first end", [] { const double b[3] = {0.1, 0, 0}; return new ConstraintSegment(kO, b); },
       {-0.03, 0.01, 0}, {1, 1, 1}, {-0.03, 0, 0}, {0, -0.01, 0.03}, 3, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {1, 0, 0}},
      {"segment, beyond the last end", [] { const double b[3] = {0.1, 0, 0}; return new ConstraintSegment(kO, b); },
       {0.15, 0, 0.02}, {1, 1, 1}, {0.15, 0, 0}, {-0.02, 0, -0.05}, 3, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {1, 0, 0}},
      {"segment, between the ends", [] { const double b[3] = {0.1, 0, 0}; return new ConstraintSegment(kO, b); },
       {0.05, 0, 0.02}, {1, 1, 1}, {0.05, 0, 0}, {-0.02, 0, 0}, 3, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {1, 0, 0}},
      // Along y with a tiny x component: the end distance must not come
      // from the tiny component.
      {"segment nearly along y", [] { const double b[3] = {1e-12, 1, 0}; return new ConstraintSegment(kO, b); },
       {0, 2, 0}, {0, 0, 0}, {1e-12, 2, 0}, {0, 0, -1}, 0, {}, {0, 0, 0}},
      {"circle in z = 0", [] { return new ConstraintCircle(0.0, kZh, kO, 0.1); },
       {0.2, 0, 0.05}, {1, 1, 1}, {0.1, 0, 0}, {-0.05, -0.1, 0}, 3, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 0}},
      {"circle of radius 0 uses 0.0001", [] { return new ConstraintCircle(0.0, kZh, kO, 0.0); },
       {0, 0.3, 0}, {0, 1, 0}, {0, 0.0001, 0}, {0, 0.0001 - 0.3, 0}, 2, {{0, 0, 1}, {0, 1, 0}}, {0, 0, 0}},
      {"polyline beyond its last point", [] { return new ConstraintPolyline(kPoly, 2); },
       {0.08, 0.01, 0}, {1, 1, 1}, {0.05, 0, 0}, {0, 0.01, -0.03}, 3, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, {1, 0, 0}},
      {"polyline before its first point", [] { return new ConstraintPolyline(kPoly, 3); },
       {-0.02, 0, 0.01}, {1, 1, 1}, {0, 0, 0}, {-0.01, 0, 0.02}, 3, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    std::unique_ptr<Constraint> k(c.make());
    double proj[3], err[3], frame[3][3], force[3];
    k->GetProjection(c.p, proj);
    k->GetError(c.p, err, frame);
    k->ProjectForce(c.p, c.f, force);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(proj[i], c.proj[i], 1e-12) << c.what << " projection " << V(proj);
      EXPECT_NEAR(err[i], c.err[i], 1e-11) << c.what << " error " << V(err);
      EXPECT_NEAR(force[i], c.force[i], 1e-12) << c.what << " force " << V(force);
    }
    for (int r = 0; r < c.rows; ++r)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(frame[r][i], c.frame[r][i], 1e-12) << c.what << " row " << r;
  }
}

TEST(Constraint, CountsOfConstrainedRows) {
  const int want[] = {3, 1, 0, 1, 2, 2, 2, 2, 2, 2};
  const auto shapes = Shapes();
  for (size_t i = 0; i < shapes.size(); ++i) {
    std::unique_ptr<Constraint> k(shapes[i].make());
    EXPECT_EQ(k->count, want[i]) << shapes[i].name;
  }
}

// Rows unit and orthogonal; force orthogonal to the constrained rows (and
// to the ball's row when it acts); error = row . (projection - p) on the
// constrained rows; nothing not a number.
TEST(Constraint, InvariantsOverASeededSweep) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> pos(-0.12, 0.12), frc(-10, 10);
  for (const Shape &s : Shapes()) {
    std::unique_ptr<Constraint> k(s.make());
    for (int n = 0; n < 2000; ++n) {
      double p[3], f[3];
      for (int i = 0; i < 3; ++i) {
        p[i] = pos(rng);
        f[i] = frc(rng);
      }
      double proj[3], err[3], frame[3][3], force[3];
      k->GetProjection(p, proj);
      k->GetError(p, err, frame);
      k->ProjectForce(p, f, force);
      ASSERT_TRUE(Finite(proj) && Finite(err) && Finite(force) && Finite(frame[0]) && Finite(frame[1]) &&
                  Finite(frame[2]))
          << s.name << " at " << V(p);
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          ASSERT_NEAR(Dot(frame[a], frame[b]), a == b ? 1.0 : 0.0, 1e-12) << s.name << " rows " << a << b;
      double e[3] = {proj[0] - p[0], proj[1] - p[1], proj[2] - p[2]};
      for (int r = 0; r < k->count; ++r) {
        ASSERT_NEAR(Dot(force, frame[r]), 0.0, 1e-9) << s.name << " row " << r << " at " << V(p);
        ASSERT_NEAR(err[r], Dot(frame[r], e), 1e-12) << s.name << " row " << r << " at " << V(p);
      }
      if (k->count == 0 && err[0] != 0.0) {
        ASSERT_NEAR(Dot(force, frame[0]), 0.0, 1e-9) << s.name;
        ASSERT_NEAR(err[0], Dot(frame[0], e), 1e-12) << s.name;
      }
    }
  }
}

// A point on the object has no error on the constrained rows and projects
// onto itself.
TEST(Constraint, ZeroErrorOnTheObject) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> pos(-0.12, 0.12);
  for (const Shape &s : Shapes()) {
    std::unique_ptr<Constraint> k(s.make());
    for (int n = 0; n < 500; ++n) {
      double p[3] = {pos(rng), pos(rng), pos(rng)};
      double on[3], again[3], err[3], frame[3][3];
      k->GetProjection(p, on);
      // The curve and polyline follow from where they are: settle first.
      k->GetProjection(on, again);
      k->GetProjection(on, again);
      EXPECT_LT(Dist(on, again), 1e-9) << s.name << " at " << V(p);
      k->GetError(on, err, frame);
      for (int r = 0; r < k->count; ++r) EXPECT_NEAR(err[r], 0.0, 1e-9) << s.name << " row " << r << " at " << V(p);
      if (k->count == 0) {
        EXPECT_NEAR(err[0], 0.0, 1e-12) << s.name;
      }
    }
  }
}

// At the centre of a ball, sphere surface or circle there is no radial
// direction: the last one is kept (X before any, for the circle X in its
// plane, or Y when X is its normal).
TEST(Constraint, CentresKeepTheLastRadialDirection) {
  const double c[3] = {0.1, 0.2, 0.3};
  const double f[3] = {1, 2, 3};
  struct Case {
    const char *what;
    std::function<Constraint *()> make;
    double first[3];  // direction before any position
    int row;          // frame row of the radial direction
  } cases[] = {
      {"ball", [&] { return new ConstraintSphere(c, 0.05); }, {1, 0, 0}, 0},
      {"sphere surface", [&] { return new ConstraintSphereSurface(c, 0.05); }, {1, 0, 0}, 0},
      {"circle in a tilted plane", [&] {
         const double n[3] = {1, 0, 1};
         return new ConstraintCircle(-(c[0] + c[2]), n, c, 0.05);
       }, {std::sqrt(0.5), 0, -std::sqrt(0.5)}, 1},
      {"circle whose normal is X", [&] { return new ConstraintCircle(-c[0], kXh, c, 0.05); }, {0, 1, 0}, 1},
  };
  for (const Case &k : cases) {
    std::unique_ptr<Constraint> cons(k.make());
    double err[3], frame[3][3], force[3], proj[3];
    cons->GetError(c, err, frame);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(frame[k.row][i], k.first[i], 1e-12) << k.what;
    // Move off-centre along a direction in the plane of every case, then back.
    const double dir[3] = {0, 1, 0};
    const double off[3] = {c[0], c[1] + 0.01, c[2]};
    cons->GetError(off, err, frame);
    cons->GetError(c, err, frame);
    cons->ProjectForce(c, f, force);
    cons->GetProjection(c, proj);
    ASSERT_TRUE(Finite(err) && Finite(force) && Finite(proj)) << k.what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(frame[k.row][i], dir[i], 1e-12) << k.what;
    if (std::string(k.what) == "ball") {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(proj[i], c[i]) << "the ball's projection at its centre is its centre";
      EXPECT_EQ(err[0], 0.0);
    } else {
      EXPECT_NEAR(proj[1], c[1] + 0.05, 1e-12) << k.what;
      EXPECT_NEAR(Dot(force, dir), 0.0, 1e-12) << k.what;
    }
  }
}

// Degenerate geometry never gives a value that is not a number.
TEST(Constraint, DegenerateGeometryStaysFinite) {
  const double same[][3] = {{0.01, 0.02, 0.03}, {0.01, 0.02, 0.03}, {0.01, 0.02, 0.03}};
  std::vector<Shape> shapes = {
      {"line with a zero direction", [] { return new ConstraintLine(kZh, kO); }},
      {"segment of zero length", [] { return new ConstraintSegment(kZh, kZh); }},
      {"plane with a zero normal", [] { return new ConstraintPlane(0.5, kO); }},
      // A tiny normal puts the plane beyond the range of doubles.
      {"plane with a tiny normal", [] { const double n[3] = {1e-300, 0, 0}; return new ConstraintPlane(1e10, n); }},
      {"circle with a tiny normal", [] {
         const double n[3] = {0, 1e-300, 0};
         return new ConstraintCircle(-1e10, n, kZh, 0.1);
       }},
      {"circle with a zero normal", [] { return new ConstraintCircle(0.5, kO, kZh, 0.1); }},
      {"polyline of one repeated point", [&] { return new ConstraintPolyline(same, 3); }},
      {"polyline without points", [&] { return new ConstraintPolyline(same, 0); }},
      {"curve of one repeated point", [&] { return new ConstraintCurve(same, 3, 0.5); }},
  };
  const double points[][3] = {{0, 0, 0}, {0.01, 0.02, 0.03}, {0, 0, 1}, {1e-300, 0, 0}, {-1e6, 2e6, 3e5}};
  for (const Shape &s : shapes) {
    std::unique_ptr<Constraint> k(s.make());
    for (const auto &p : points) {
      const double f[3] = {1, -2, 3};
      double proj[3], err[3], frame[3][3], force[3];
      k->GetProjection(p, proj);
      k->GetError(p, err, frame);
      k->ProjectForce(p, f, force);
      EXPECT_TRUE(Finite(proj) && Finite(err) && Finite(force) && Finite(frame[0]) && Finite(frame[1]) &&
                  Finite(frame[2]))
          << s.name << " at " << V(p);
    }
  }
  ConstraintLine zero(kZh, kO);
  double force[3];
  const double f[3] = {1, 2, 3}, p[3] = {0.1, 0.1, 0.1};
  zero.ProjectForce(p, f, force);
  EXPECT_EQ(force[0], 0.0);
  EXPECT_EQ(force[1], 0.0);
  EXPECT_EQ(force[2], 0.0);
  ConstraintPlane free(0.5, kO);
  double err[3], frame[3][3];
  free.GetError(p, err, frame);
  EXPECT_EQ(err[0], 0.0) << "a plane without a normal pulls nowhere";
}

TEST(Constraint, HugeCoordinatesStayFinite) {
  const double far[3] = {1e150, -1e150, 1e150};
  const double f[3] = {1e150, 1, -1};
  for (const Shape &s : Shapes()) {
    std::unique_ptr<Constraint> k(s.make());
    double proj[3], err[3], frame[3][3], force[3];
    k->GetProjection(far, proj);
    k->GetError(far, err, frame);
    k->ProjectForce(far, f, force);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(std::isnan(proj[i])) << s.name;
      EXPECT_FALSE(std::isnan(err[i])) << s.name;
      EXPECT_FALSE(std::isnan(force[i])) << s.name;
      for (int r = 0; r < 3; ++r) EXPECT_FALSE(std::isnan(frame[r][i])) << s.name;
    }
  }
}

// ------------------------------------------------------------- polyline

TEST(ConstraintPolyline, RepeatedPointsAreDropped) {
  const double repeated[][3] = {{0, 0, 0}, {0, 0, 0}, {0.05, 0, 0}, {0.05, 0, 0}, {0.05, 0, 0}, {0.05, 0.04, 0.01}};
  ConstraintPolyline with(repeated, 6), without(kPoly, 3);
  EXPECT_EQ(with.GetPointCount(), 3);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-0.1, 0.1);
  for (int n = 0; n < 200; ++n) {
    const double p[3] = {pos(rng), pos(rng), pos(rng)};
    double a[3], b[3], ea[3], eb[3], fa[3][3], fb[3][3];
    with.GetProjection(p, a);
    without.GetProjection(p, b);
    with.GetError(p, ea, fa);
    without.GetError(p, eb, fb);
    ASSERT_TRUE(Finite(a) && Finite(ea) && Finite(fa[0]) && Finite(fa[1]));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a[i], b[i]);
      EXPECT_EQ(ea[i], eb[i]);
    }
  }
}

TEST(ConstraintPolyline, StartsOnTheNearestSegment) {
  struct Case {
    double p[3];
    int segment;
    double proj[3];
  } cases[] = {
      {{0.001, 0.001, 0}, 0, {0.001, 0, 0}},
      // Nearer the second point than the first, yet on the first segment.
      {{0.03, 0.001, 0}, 0, {0.03, 0, 0}},
      {{0.0501, 0.03, 0.0075}, 1, {0.05, 0.03, 0.0075}},
      {{-0.03, 0.021, 0.049}, 3, {-0.03, 0.02, 0.05}},
  };
  for (const Case &c : cases) {
    ConstraintPolyline k(kPoly, 5);
    double proj[3];
    k.GetProjection(c.p, proj);
    EXPECT_EQ(k.GetSegment(), c.segment) << V(c.p);
    EXPECT_LT(Dist(proj, c.proj), 2e-3) << V(c.p) << " -> " << V(proj);
  }
}

// Sweeping along the polyline (on it and on the outer side of its corners),
// the projection followed from cycle to cycle equals that of a new object.
TEST(ConstraintPolyline, IncrementalAgreesWithColdAlongASweep) {
  ConstraintPolyline follow(kPoly, 5);
  double previous[3] = {};
  for (int seg = 0; seg < 4; ++seg) {
    for (int k = 0; k <= 100; ++k) {
      const double s = k / 100.0;
      double p[3];
      for (int i = 0; i < 3; ++i) p[i] = kPoly[seg][i] + s * (kPoly[seg + 1][i] - kPoly[seg][i]);
      ConstraintPolyline cold(kPoly, 5);
      double a[3], b[3], skip[3];
      follow.GetProjection(p, a);
      cold.GetProjection(p, skip);
      cold.GetProjection(p, b);  // a cold start may take one move
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], p[i], 1e-12) << seg << " " << s;
      EXPECT_LT(Dist(a, b), 1e-12) << seg << " " << s;
      if (seg || k) {
        EXPECT_LT(Dist(a, previous), 0.001) << "the projection jumps at " << V(p);
      }
      for (int i = 0; i < 3; ++i) previous[i] = a[i];
    }
  }
}

// Outside a corner the projection holds the corner point instead of
// alternating between the two segments' lines.
TEST(ConstraintPolyline, OuterCornerHoldsTheCornerPoint) {
  const double corner[][3] = {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}};
  ConstraintPolyline k(corner, 3);
  const double p[3] = {0.11, -0.01, 0};
  for (int cycle = 0; cycle < 6; ++cycle) {
    double proj[3];
    k.GetProjection(p, proj);
    const double q[3] = {p[0], p[1], p[2] + 1e-9 * cycle};  // a new position every cycle
    k.GetProjection(q, proj);
    EXPECT_NEAR(proj[0], 0.1, 1e-12) << cycle;
    EXPECT_NEAR(proj[1], 0.0, 1e-12) << cycle;
  }
}

// --------------------------------------------------------------- spline

// g(s) = (p - pos(s)) . tangent(s) on one segment, by Compute.
double G(Interpolator3D &sp, int seg, double s, const double p[3]) {
  double pos[3], tan[3];
  sp.Compute(seg, s, pos, tan);
  const double d[3] = {p[0] - pos[0], p[1] - pos[1], p[2] - pos[2]};
  return Dot(d, tan);
}

// The plain march: from s0 limited to [step, 1 - step], steps of `step`
// towards decreasing distance until the sign of g changes or an end.
double March(Interpolator3D &sp, int seg, double s0, const double p[3]) {
  const double step = sp.GetStep(seg);
  double s = step < 0.5 ? std::min(std::max(s0, step), 1.0 - step) : 0.5;
  const double g0 = G(sp, seg, s, p);
  if (g0 == 0.0) return s;
  const int dir = g0 > 0 ? 1 : -1;
  for (;;) {
    s = std::min(1.0, std::max(0.0, s + dir * step));
    if (dir * G(sp, seg, s, p) <= 0.0 || s == 0.0 || s == 1.0) return s;
  }
}

// The march over the whole curve, moving across segment ends in the
// direction of travel.
void MarchCurve(Interpolator3D &sp, int &seg, double &s, const double p[3]) {
  s = March(sp, seg, s, p);
  int moved = 0;
  const int n = sp.GetSegmentCount();
  for (;;) {
    if (s == 0.0 && seg > 0 && moved <= 0) {
      --seg;
      moved = -1;
      s = March(sp, seg, 1.0, p);
    } else if (s == 1.0 && seg < n - 1 && moved >= 0) {
      ++seg;
      moved = 1;
      s = March(sp, seg, 0.0, p);
    } else {
      return;
    }
  }
}

TEST(Interpolator3D, PassesThroughItsPointsWithContinuousDirection) {
  const double tensions[] = {0.5, 0.2, 1.5, 0.7, 0.5};
  Interpolator3D sp(kCurve, tensions, 5);
  ASSERT_EQ(sp.GetSegmentCount(), 4);
  for (int i = 0; i < 4; ++i) {
    double a[3], b[3], ta[3], tb[3];
    sp.Compute(i, 0.0, a, ta);
    sp.Compute(i, 1.0, b, tb);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a[k], kCurve[i][k], 1e-15) << i;
      EXPECT_NEAR(b[k], kCurve[i + 1][k], 1e-15) << i;
    }
    if (i > 0) {
      double prev[3], tp[3];
      sp.Compute(i - 1, 1.0, prev, tp);
      const double cosine = Dot(tp, ta) / std::sqrt(Dot(tp, tp) * Dot(ta, ta));
      EXPECT_NEAR(cosine, 1.0, 1e-12) << "direction breaks at point " << i;
    }
  }
}

TEST(Interpolator3D, TwoPointsGiveTheChordTangentAtBothEndsWhateverTheTension) {
  const double two[][3] = {{0.01, 0.02, 0.03}, {0.05, -0.01, 0.04}};
  for (double tension : {0.0, 0.5, 3.0, -1.0}) {
    Interpolator3D sp(two, 2, tension);
    double a[3], b[3], ta[3], tb[3];
    sp.Compute(0, 0.0, a, ta);
    sp.Compute(0, 1.0, b, tb);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a[k], two[0][k], 1e-15);
      EXPECT_NEAR(b[k], two[1][k], 1e-15);
      EXPECT_NEAR(ta[k], two[1][k] - two[0][k], 1e-15) << tension;
      EXPECT_NEAR(tb[k], two[1][k] - two[0][k], 1e-15) << tension;
    }
  }
}

TEST(Interpolator3D, TensionsAndRepeatedPoints) {
  const double repeated[][3] = {{0, 0, 0}, {0.03, 0.01, 0}, {0.03, 0.01, 0}, {0.06, 0.0, 0.02}};
  const double tensions[] = {0.1, 0.2, 0.9, 0.4};
  Interpolator3D sp(repeated, tensions, 4);
  EXPECT_EQ(sp.GetPointCount(), 3);
  EXPECT_EQ(sp.GetTension(1), 0.2);
  EXPECT_EQ(sp.GetTension(2), 0.4);
  EXPECT_EQ(sp.GetTension(3), 0.0);
  double pos[3], tan[3];
  for (double s : {0.0, 0.3, 1.0}) {
    sp.Compute(0, s, pos, tan);
    EXPECT_TRUE(Finite(pos) && Finite(tan));
  }
  EXPECT_EQ(sp.SetTension(3, 1.0), -1);
  EXPECT_EQ(sp.SetTension(0, std::nan("")), -1);
  EXPECT_EQ(sp.SetTension(-1, 0.8), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sp.GetTension(i), 0.8);
  // Tangent of the middle point: tension x (next - previous), scaled on
  // segment 1 by e = 2B / (B + G).
  const double B = std::sqrt(0.03 * 0.03 + 0.01 * 0.01), Gl = std::sqrt(0.03 * 0.03 + 0.01 * 0.01 + 0.02 * 0.02);
  sp.Compute(1, 0.0, pos, tan);
  EXPECT_NEAR(tan[0], 2 * B / (B + Gl) * 0.8 * 0.06, 1e-15);
  EXPECT_NEAR(tan[2], 2 * B / (B + Gl) * 0.8 * 0.02, 1e-15);
}

// The root search stops where the plain march stops, within one step, and
// at the sign change itself to within 1e-7 m.
TEST(Interpolator3D, FastProjectMatchesTheMarch) {
  const double tensions[] = {0.5, 1.2, -0.3, 2.0, 0.5};
  Interpolator3D sp(kCurve, tensions, 5);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> pos(-0.05, 0.15), unit(-0.2, 1.2);
  for (int n = 0; n < 2000; ++n) {
    const int seg = n % 4;
    const double p[3] = {pos(rng), pos(rng) - 0.05, pos(rng) - 0.03};
    const double s0 = unit(rng);
    const double fast = sp.FastProject(seg, s0, p);
    const double march = March(sp, seg, s0, p);
    const double step = sp.GetStep(seg);
    ASSERT_LE(std::fabs(fast - march), step * (1 + 1e-9)) << n << " segment " << seg << " from " << s0;
    if (march == 0.0 || march == 1.0) continue;
    // The sign change lies in the march's last step: refine it.
    double lo = march - (march > fast ? step : -step), hi = march;
    const double glo = G(sp, seg, lo, p);
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      if ((G(sp, seg, mid, p) > 0) == (glo > 0))
        lo = mid;
      else
        hi = mid;
    }
    double a[3], b[3];
    sp.Compute(seg, fast, a, nullptr);
    sp.Compute(seg, hi, b, nullptr);
    EXPECT_LT(Dist(a, b), 1e-7) << n;
  }
}

// -------------------------------------------------------------- curve

TEST(ConstraintCurve, ProjectionOfTheTwoPointCurveIsOnTheChord) {
  const double two[][3] = {{0, 0, 0}, {0.1, 0, 0}};
  ConstraintCurve k(two, 2, 0.5);
  const double p[3] = {0.03, 0.02, -0.01}, f[3] = {1, 2, 3};
  double proj[3], err[3], frame[3][3], force[3];
  k.GetProjection(p, proj);
  k.GetError(p, err, frame);
  k.ProjectForce(p, f, force);
  EXPECT_NEAR(proj[0], 0.03, 1e-9);
  EXPECT_NEAR(proj[1], 0.0, 1e-12);
  EXPECT_NEAR(force[0], 1.0, 1e-12);
  EXPECT_NEAR(force[1], 0.0, 1e-12);
  // The reference starts as Y (the chord is along X): rows Y, X x Y = Z, X.
  EXPECT_NEAR(frame[0][1], 1.0, 1e-12);
  EXPECT_NEAR(frame[1][2], 1.0, 1e-12);
  EXPECT_NEAR(frame[2][0], 1.0, 1e-12);
  EXPECT_NEAR(err[0], -0.02, 1e-9);
  EXPECT_NEAR(err[1], 0.01, 1e-9);
  EXPECT_EQ(err[2], 0.0);
}

TEST(ConstraintCurve, EndDistances) {
  const double two[][3] = {{0, 0, 0}, {0.1, 0, 0}};
  struct Case {
    double p[3];
    double end;
    double proj[3];
  } cases[] = {{{-0.02, 0.01, 0}, 0.02, {0, 0, 0}}, {{0.13, 0, 0.01}, -0.03, {0.1, 0, 0}}, {{0.05, 0.01, 0}, 0, {0.05, 0, 0}}};
  for (const Case &c : cases) {
    ConstraintCurve k(two, 2, 0.5);
    double proj[3], err[3], frame[3][3];
    k.GetProjection(c.p, proj);
    k.GetError(c.p, err, frame);
    EXPECT_NEAR(err[2], c.end, 1e-9) << V(c.p);
    EXPECT_LT(Dist(proj, c.proj), 1e-9) << V(c.p);
  }
}

TEST(ConstraintCurve, TensionParameter) {
  ConstraintCurve k(kCurve, 5, 0.5);
  EXPECT_EQ(k.GetParam(130, 2), 0.5);
  EXPECT_EQ(k.SetParam(130, 1.5, 2), 0);
  EXPECT_EQ(k.GetParam(130, 2), 1.5);
  EXPECT_EQ(k.GetParam(130, 1), 0.5);
  EXPECT_EQ(k.SetParam(130, 0.25, -1), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(k.GetParam(130, i), 0.25);
  EXPECT_EQ(k.SetParam(130, 1.0, 5), -1);
  EXPECT_EQ(k.SetParam(131, 1.0, 0), -1);
  EXPECT_EQ(k.GetParam(131, 0), 0.0);
  // A new tension moves the curve: the projection follows at once.
  const double p[3] = {0.045, 0.012, 0.01};
  double a[3], b[3];
  k.GetProjection(p, a);
  k.SetParam(130, 2.0, -1);
  k.GetProjection(p, b);
  EXPECT_GT(Dist(a, b), 1e-6);
}

// Followed from cycle to cycle along a path near the curve, the projection
// agrees with that of a new object at each point, and with the plain march.
TEST(ConstraintCurve, IncrementalAgreesWithColdAndWithTheMarch) {
  ConstraintCurve follow(kCurve, 5, 0.5);
  Interpolator3D ref(kCurve, 5, 0.5);
  int seg = 0;
  double s = 0.0;
  for (int k = 0; k <= 1000; ++k) {
    const double at = 3.999 * k / 1000.0;
    double on[3], tan[3];
    ref.Compute(static_cast<int>(at), at - static_cast<int>(at), on, tan);
    const double p[3] = {on[0] + 0.002 * std::sin(k * 0.1), on[1] + 0.001, on[2] - 0.001 * std::cos(k * 0.05)};
    ConstraintCurve cold(kCurve, 5, 0.5);
    double a[3], b[3], m[3];
    follow.GetProjection(p, a);
    cold.GetProjection(p, b);
    MarchCurve(ref, seg, s, p);
    ref.Compute(seg, s, m, nullptr);
    EXPECT_LT(Dist(a, b), 1e-7) << k;
    EXPECT_LT(Dist(a, m), 2e-5) << k;  // one march step along the curve
  }
}

// After a jump (to the far end, or anywhere near the curve) the projection
// lands where the march from the same state over every segment between
// would stop.
TEST(ConstraintCurve, JumpLandsWhereTheMarchStops) {
  double pts[50][3];
  for (int i = 0; i < 50; ++i) {
    pts[i][0] = 0.004 * i;
    pts[i][1] = 0.02 * std::sin(i * 0.3);
    pts[i][2] = 0.01 * std::cos(i * 0.2);
  }
  ConstraintCurve k(pts, 50, 0.5);
  Interpolator3D ref(pts, 50, 0.5);
  const double start[3] = {0, 0.02, 0.01};
  double proj[3];
  k.GetProjection(start, proj);
  const double far[3] = {0.2, -0.01, 0.0};
  int seg = k.GetSegment();
  double s = k.GetParameter();
  k.GetProjection(far, proj);
  MarchCurve(ref, seg, s, far);
  double m[3];
  ref.Compute(seg, s, m, nullptr);
  EXPECT_GE(k.GetSegment(), 40);
  EXPECT_LT(Dist(proj, m), 2e-5);

  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(-0.01, 0.21), yz(-0.03, 0.03);
  for (int n = 0; n < 30; ++n) {
    const double p[3] = {x(rng), yz(rng), yz(rng)};
    seg = k.GetSegment();
    s = k.GetParameter();
    k.GetProjection(p, proj);
    MarchCurve(ref, seg, s, p);
    ref.Compute(seg, s, m, nullptr);
    EXPECT_LT(Dist(proj, m), 2e-5) << n << " at " << V(p);
  }
}

// At the centre of a curve that follows a circle every point is about as
// near as any other: the search still settles, on the curve.
TEST(ConstraintCurve, CentreOfACircularCurve) {
  double pts[41][3];
  for (int i = 0; i < 41; ++i) {
    const double a = 2 * M_PI * i / 40;
    pts[i][0] = 0.05 * std::cos(a);
    pts[i][1] = 0.05 * std::sin(a);
    pts[i][2] = 0.0;
  }
  ConstraintCurve k(pts, 41, 0.5);
  for (int n = 0; n < 50; ++n) {
    const double p[3] = {1e-9 * n, -1e-9 * n, 1e-3 * (n % 3)};
    double proj[3], err[3], frame[3][3];
    k.GetProjection(p, proj);
    k.GetError(p, err, frame);
    ASSERT_TRUE(Finite(proj) && Finite(err)) << n;
    EXPECT_NEAR(std::hypot(proj[0], proj[1]), 0.05, 1e-3) << n;
    EXPECT_EQ(proj[2], 0.0) << n;
  }
}

// ------------------------------------------------------------ regulator

TEST(ConstraintPID, DefaultsAndParameters) {
  ConstraintPID r;
  EXPECT_EQ(r.GetParam(120), 2500.0);
  EXPECT_EQ(r.GetParam(121), 10.0);
  EXPECT_EQ(r.GetParam(122), 30.0);
  EXPECT_EQ(r.GetParam(123), 5.0);
  EXPECT_EQ(r.GetParam(124), 0.015);
  EXPECT_DOUBLE_EQ(r.integratorLimit, 0.5);
  EXPECT_EQ(r.SetParam(123, 5), 0);
  EXPECT_DOUBLE_EQ(r.integratorLimit, 0.5);
  EXPECT_EQ(r.SetParam(121, 0), 0);
  EXPECT_EQ(r.integratorLimit, 0.0);
  EXPECT_EQ(r.SetParam(121, -4), 0);
  EXPECT_DOUBLE_EQ(r.integratorLimit, 1.25);
  EXPECT_EQ(r.SetParam(124, 0.005), 0);
  EXPECT_EQ(r.GetParam(124), 0.005);
  EXPECT_EQ(r.SetParam(124, -1), -1);
  EXPECT_EQ(r.SetParam(125, 1), -1);
  EXPECT_EQ(r.GetParam(125), 0.0);
}

TEST(ConstraintPID, PullTable) {
  // (count, errors, dt) -> force with an identity frame, and integrators.
  struct Case {
    const char *what;
    int count;
    double err[3];
    double force[3];
    double I[3];
  } cases[] = {
      // Kp e + Ki I with I = e / 2 * dt (previous error 0), dt = 0.001.
      {"one constrained row", 1, {0.01, 0, 0}, {25.00005, 0, 0}, {5e-6, 0, 0}},
      {"a row beyond count acts when its error is not 0", 1, {0, 0, -0.02}, {0, 0, -50.0001}, {0, 0, -1e-5}},
      {"ball: no row constrained, no error", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"three rows", 3, {0.001, -0.002, 0.0}, {2.500005, -5.00001, 0}, {5e-7, -1e-6, 0}},
  };
  for (const Case &c : cases) {
    ConstraintPID r;
    r.Reset(c.count, 1.0);
    for (double &i : r.I) i = 0.25;  // rows that do not act are cleared
    r.I[0] = r.I[1] = r.I[2] = 0.0;
    const double frame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double force[3] = {0, 0, 0};
    r.Compute(1.001, c.err, frame, force);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(force[i], c.force[i], 1e-9) << c.what << " " << i;
      EXPECT_NEAR(r.I[i], c.I[i], 1e-15) << c.what << " " << i;
    }
    EXPECT_EQ(r.lastTime, 1.001);
  }
}

TEST(ConstraintPID, IntegratorLimitedAndClearedOnIdleRows) {
  ConstraintPID r;
  r.Reset(1, 0.0);
  const double frame[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  const double err[3] = {1.0, 0.0, 0.0};
  double force[3] = {0, 0, 0};
  r.I[1] = 0.3;
  r.Compute(10.0, err, frame, force);  // (1 + 0)/2 x 10 = 5, limited to 0.5
  EXPECT_DOUBLE_EQ(r.I[0], 0.5);
  EXPECT_EQ(r.I[1], 0.0);
  EXPECT_NEAR(force[2], 2500 + 10 * 0.5, 1e-9);  // along row 0 = Z
  EXPECT_EQ(force[0], 0.0);
  // The derivative follows the error: an error growing at 1/s adds Kd.
  ConstraintPID d;
  d.SetParam(120, 0);
  d.SetParam(121, 0);
  d.Reset(1, 0.0);
  double out[3] = {};
  for (int k = 1; k <= 50; ++k) {
    const double e[3] = {0.001 * k, 0, 0};
    out[0] = out[1] = out[2] = 0.0;
    d.Compute(0.001 * k, e, frame, out);
  }
  EXPECT_NEAR(out[2], 30.0, 1e-6);
}

TEST(ConstraintPID, ResetRestartsTheState) {
  ConstraintPID r;
  r.SetParam(124, 0.03);
  r.I[0] = r.ePrev[1] = 0.2;
  r.Reset(2, 5.0);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.lastTime, 5.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.I[i], 0.0);
    EXPECT_EQ(r.ePrev[i], 0.0);
  }
  EXPECT_EQ(r.GetParam(124), 0.015);
}

}  // namespace
