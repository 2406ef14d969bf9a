// The camera's projection as pure functions: where points of the camera's
// frame land on the screen for mono and both stereo eyes, how a view is
// split between the eyes, the spot light's shadow-map view, and inputs
// outside what the camera's setters allow.
#include "scene/Projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Ndc {
  double x, y, z;
};

// Normalised device coordinates of a point after m.
Ndc project(const cMatrix4 &m, const cVec3 &p) {
  double c[4];
  for (int r = 0; r < 4; ++r) c[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// A point of the camera's frame (looking along -x, y right, z up) on the
// screen of the eye at `offset`.
Ndc onScreen(const cProjection &p, double aspect, double offset, const cVec3 &point) {
  return project(cProjectionMatrix(p, aspect, offset) * cEyeFromCamera(offset), point);
}

cProjection perspective(double fovDeg, double nearPlane, double farPlane, double focal = 1) {
  cProjection p;
  p.perspective = true;
  p.fovDeg = fovDeg;
  p.nearPlane = nearPlane;
  p.farPlane = farPlane;
  p.focalLength = focal;
  return p;
}

cProjection orthographic(double width, double nearPlane, double farPlane) {
  cProjection p = perspective(45, nearPlane, farPlane);
  p.perspective = false;
  p.orthoWidth = width;
  return p;
}

struct ScreenCase {
  const char *name;
  cProjection projection;
  double aspect;
  double offset;
  cVec3 point;  // camera frame
  Ndc want;
};

// Field of view 90 degrees: on the near plane the view spans +-near
// vertically and +-near x aspect across. Stereo rows: near 0.5, focal 2,
// eyes 0.2 apart; an on-axis point at distance d lands at
// x = (offset near / r)(1 / focal - 1 / d), r = near x aspect.
const std::vector<ScreenCase> &ScreenCases() {
  static const std::vector<ScreenCase> cases = {
      {"mono: on the axis at the near plane", perspective(90, 1, 10), 2, 0, {-1, 0, 0}, {0, 0, -1}},
      {"mono: on the axis at the far plane", perspective(90, 1, 10), 2, 0, {-10, 0, 0}, {0, 0, 1}},
      {"mono: top right corner of the view at distance 2", perspective(90, 1, 10), 2, 0, {-2, 4, 2},
       {1, 1, 1.0 / 9}},
      {"mono: the camera's y is the screen's right, z its top", perspective(90, 1, 10), 1, 0, {-2, 1, -0.5},
       {0.5, -0.25, 1.0 / 9}},
      {"left eye: the focal point is at the centre", perspective(90, 0.5, 10, 2), 2, -0.1, {-2, 0, 0},
       {0, 0, 11.0 / 19}},
      {"right eye: the focal point is at the centre", perspective(90, 0.5, 10, 2), 2, 0.1, {-2, 0, 0},
       {0, 0, 11.0 / 19}},
      {"left eye: beyond the focal point, left of centre", perspective(90, 0.5, 10, 2), 2, -0.1, {-4, 0, 0},
       {-0.0125, 0, 16.0 / 19}},
      {"right eye: beyond the focal point, right of centre", perspective(90, 0.5, 10, 2), 2, 0.1, {-4, 0, 0},
       {0.0125, 0, 16.0 / 19}},
      {"left eye: nearer than the focal point, right of centre", perspective(90, 0.5, 10, 2), 2, -0.1, {-1, 0, 0},
       {0.025, 0, 1.0 / 19}},
      {"left eye: a point straight ahead of the eye, at the focal distance", perspective(90, 0.5, 10, 2), 2,
       -0.1, {-2, -0.1, 0}, {-0.025, 0, 11.0 / 19}},
      {"orthographic: corner of a 2 m wide view at aspect 2", orthographic(2, 1, 10), 2, 0, {-5, 1, 0.5},
       {1, 1, -1.0 / 9}},
      {"orthographic: the depth does not move a point", orthographic(2, 1, 10), 2, 0, {-9, 0.5, -0.25},
       {0.5, -0.5, 7.0 / 9}},
      {"orthographic eye: the view moves with the eye", orthographic(2, 1, 10), 2, 0.1, {-5, 0.1, 0},
       {0, 0, -1.0 / 9}},
  };
  return cases;
}

TEST(KitProjection, PointsOfTheCameraFrameLandWhereTheEyeSeesThem) {
  for (const ScreenCase &c : ScreenCases()) {
    Ndc got = onScreen(c.projection, c.aspect, c.offset, c.point);
    EXPECT_NEAR(got.x, c.want.x, 1e-12) << c.name;
    EXPECT_NEAR(got.y, c.want.y, 1e-12) << c.name;
    EXPECT_NEAR(got.z, c.want.z, 1e-12) << c.name;
  }
}

// The two eyes of a stereo pair see every point at the focal distance in
// the same place, and any other point apart by the parallax.
TEST(KitProjection, StereoEyesAgreeAtTheFocalDistanceOnly) {
  const cProjection p = perspective(45, 0.01, 10, 0.7);
  for (double y : {-0.3, 0.0, 0.2})
    for (double z : {-0.1, 0.0, 0.25}) {
      const cVec3 focal(-0.7, y, z), far(-3, y, z);
      Ndc l = onScreen(p, 4.0 / 3, -0.0025, focal), r = onScreen(p, 4.0 / 3, 0.0025, focal);
      EXPECT_NEAR(l.x, r.x, 1e-12) << y << " " << z;
      EXPECT_NEAR(l.y, r.y, 1e-12) << y << " " << z;
      Ndc lf = onScreen(p, 4.0 / 3, -0.0025, far), rf = onScreen(p, 4.0 / 3, 0.0025, far);
      EXPECT_LT(lf.x, rf.x - 1e-4) << "behind the screen: the left eye's image is left";
      EXPECT_NEAR(lf.y, rf.y, 1e-12);
    }
}

struct DegenerateCase {
  const char *name;
  cProjection bad;
  double badAspect;
  cProjection same;  // what the bad input is taken as
  double sameAspect;
};

// Inputs the camera's setters never let through: the matrix stays finite
// and is the one of the nearest allowed input.
TEST(KitProjection, DegenerateAspectAndFieldOfViewGiveAFiniteMatrix) {
  const cProjection p = perspective(60, 0.1, 10);
  auto fov = [&](double deg) {
    cProjection q = p;
    q.fovDeg = deg;
    return q;
  };
  auto width = [](double w) { return orthographic(w, 0.1, 10); };
  const DegenerateCase cases[] = {
      {"aspect 0", p, 0, p, 1},
      {"negative aspect", p, -1.5, p, 1},
      {"aspect NaN", p, kNaN, p, 1},
      {"aspect infinite", p, kInf, p, 1},
      {"orthographic aspect 0", width(2), 0, width(2), 1},
      {"field of view 0", fov(0), 1.5, fov(1), 1.5},
      {"negative field of view", fov(-30), 1.5, fov(1), 1.5},
      {"field of view 180", fov(180), 1.5, fov(179), 1.5},
      {"field of view 1e9", fov(1e9), 1.5, fov(179), 1.5},
      {"field of view NaN", fov(kNaN), 1.5, fov(45), 1.5},
      {"field of view infinite", fov(kInf), 1.5, fov(45), 1.5},
      {"orthographic width 0", width(0), 1.5, width(1), 1.5},
      {"negative orthographic width", width(-2), 1.5, width(1), 1.5},
      {"orthographic width NaN", width(kNaN), 1.5, width(1), 1.5},
  };
  for (const DegenerateCase &c : cases)
    for (double offset : {0.0, -0.01, 0.01}) {
      cMatrix4 got = cProjectionMatrix(c.bad, c.badAspect, offset);
      cMatrix4 want = cProjectionMatrix(c.same, c.sameAspect, offset);
      for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(std::isfinite(got.m[i])) << c.name << " [" << i << "] offset " << offset;
        EXPECT_EQ(got.m[i], want.m[i]) << c.name << " [" << i << "] offset " << offset;
      }
    }
}

struct LayoutCase {
  const char *name;
  int mode;
  int width;
  bool quadBuffered;
  std::vector<cEyeView> want;
};

TEST(KitProjection, EyeLayoutPerStereoMode) {
  using B = cEyeView;
  const double h = 0.03;  // half of the 0.06 m separation
  const LayoutCase cases[] = {
      {"mono", C_STEREO_DISABLED, 640, true, {{0, 640, 0, B::kCurrentBuffer}}},
      {"an unknown mode is mono", 7, 640, true, {{0, 640, 0, B::kCurrentBuffer}}},
      {"passive: left eye in the left half", C_STEREO_PASSIVE_LEFT_RIGHT, 640, false,
       {{0, 320, -h, B::kCurrentBuffer}, {320, 320, h, B::kCurrentBuffer}}},
      {"passive, odd width: the right eye takes the odd column", C_STEREO_PASSIVE_LEFT_RIGHT, 161, true,
       {{0, 80, -h, B::kCurrentBuffer}, {80, 81, h, B::kCurrentBuffer}}},
      {"passive, two columns", C_STEREO_PASSIVE_LEFT_RIGHT, 2, false,
       {{0, 1, -h, B::kCurrentBuffer}, {1, 1, h, B::kCurrentBuffer}}},
      {"passive, one column: too narrow to split, drawn mono", C_STEREO_PASSIVE_LEFT_RIGHT, 1, false,
       {{0, 1, 0, B::kCurrentBuffer}}},
      {"active with quad buffers: both eyes over the whole view", C_STEREO_ACTIVE, 640, true,
       {{0, 640, -h, B::kBackLeft}, {0, 640, h, B::kBackRight}}},
      {"active without quad buffers is mono", C_STEREO_ACTIVE, 640, false, {{0, 640, 0, B::kCurrentBuffer}}},
  };
  for (const LayoutCase &c : cases) {
    cEyeLayout got = cLayoutEyes(c.mode, c.width, 2 * h, c.quadBuffered);
    ASSERT_EQ(size_t(got.count), c.want.size()) << c.name;
    for (size_t e = 0; e < c.want.size(); ++e) {
      EXPECT_EQ(got.eyes[e].x, c.want[e].x) << c.name << " eye " << e;
      EXPECT_EQ(got.eyes[e].width, c.want[e].width) << c.name << " eye " << e;
      EXPECT_EQ(got.eyes[e].offset, c.want[e].offset) << c.name << " eye " << e;
      EXPECT_EQ(got.eyes[e].buffer, c.want[e].buffer) << c.name << " eye " << e;
    }
  }
}

// Shadow-map texture coordinates of a point of the world.
Ndc inShadowMap(const cShadowView &v, const cVec3 &p) { return project(v.world, p); }

TEST(KitProjection, SpotShadowViewLooksAlongTheLight) {
  struct Light {
    const char *name;
    cVec3 pos, dir;
  } lights[] = {
      {"along -z (the up helper switches to x)", {0.2, 0.1, 2}, {0, 0, -1}},
      {"slanted", {1, 2, 3}, {-1, -2, -3}},
      {"horizontal", {-1, 0, 0.5}, {3, 0, 0}},
  };
  for (const Light &l : lights) {
    const cVec3 fwd = l.dir.normalized();
    cShadowView v = cSpotShadowView(l.pos, l.dir, 30, 0.5, 5, 512, 512);
    Ndc nearCentre = inShadowMap(v, l.pos + 0.5 * fwd), farCentre = inShadowMap(v, l.pos + 5 * fwd);
    EXPECT_NEAR(nearCentre.x, 0.5, 1e-12) << l.name;
    EXPECT_NEAR(nearCentre.y, 0.5, 1e-12) << l.name;
    EXPECT_NEAR(nearCentre.z, 0, 1e-12) << l.name << ": depth 0 at the near plane";
    EXPECT_NEAR(farCentre.z, 1, 1e-12) << l.name << ": depth 1 at the far plane";
    // A point on the cone at the cut-off angle is on the map's edge.
    const cVec3 side = fwd.cross(std::fabs(fwd.z) < 0.9 ? cVec3(0, 0, 1) : cVec3(1, 0, 0)).normalized();
    const double d = 2;
    Ndc edge = inShadowMap(v, l.pos + d * fwd + d * std::tan(cDegToRad(30)) * side);
    EXPECT_NEAR(edge.x, 1, 1e-12) << l.name;
    EXPECT_NEAR(edge.y, 0.5, 1e-12) << l.name;
  }
}

TEST(KitProjection, SpotShadowViewKeepsTheConeWithinLimits) {
  const cVec3 pos(0, 0, 1), dir(0, 0, -1);
  // A wide map spans more across than up, in proportion.
  cShadowView wide = cSpotShadowView(pos, dir, 30, 0.1, 4, 1024, 512);
  cShadowView square = cSpotShadowView(pos, dir, 30, 0.1, 4, 512, 512);
  EXPECT_NEAR(wide.proj.at(0, 0) * 2, square.proj.at(0, 0), 1e-12);
  EXPECT_NEAR(wide.proj.at(1, 1), square.proj.at(1, 1), 1e-12);
  // The half angle is kept within 1 to 85 degrees.
  struct {
    double given, taken;
  } angles[] = {{0, 1}, {-10, 1}, {90, 85}, {85, 85}, {1, 1}};
  for (const auto &a : angles) {
    cShadowView got = cSpotShadowView(pos, dir, a.given, 0.1, 4, 256, 256);
    cShadowView want = cSpotShadowView(pos, dir, a.taken, 0.1, 4, 256, 256);
    EXPECT_EQ(got.proj.at(1, 1), want.proj.at(1, 1)) << a.given;
    EXPECT_NEAR(got.proj.at(1, 1), 1 / std::tan(cDegToRad(a.taken)), 1e-9) << a.given;
  }
}

}  // namespace
