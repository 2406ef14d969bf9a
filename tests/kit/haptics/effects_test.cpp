// The force effects as tables of (position, velocity, material) -> force,
// on a sphere of radius 0.3 at the origin (as the demos use them) and a
// haptic point of radius 0.03.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "haptics/Effects.h"
#include "scene/Builders.h"
#include "scene/Shapes.h"
#include "scene/World.h"

namespace {

struct Material {
  double magnetForce = 0, magnetDistance = 0, viscosity = 0, slipForce = 0, slipStiffness = 0, hz = 0, amp = 0;
};

struct Rig {
  cWorld world;
  cSphereShape *sphere = new cSphereShape(0.3);
  explicit Rig(const Material &m) {
    world.addChild(sphere);
    sphere->m_material->setMagnetMaxForce(m.magnetForce);
    sphere->m_material->setMagnetMaxDistance(m.magnetDistance);
    sphere->m_material->setViscosity(m.viscosity);
    sphere->m_material->setStickSlipForceMax(m.slipForce);
    sphere->m_material->setStickSlipStiffness(m.slipStiffness);
    sphere->m_material->setVibrationFrequency(m.hz);
    sphere->m_material->setVibrationAmplitude(m.amp);
    world.computeGlobalPositions();
  }
};

cEffectInput at(const cVec3 &p, const cVec3 &v = cVec3(), double dt = 0.001) {
  cEffectInput in;
  in.pos = p;
  in.vel = v;
  in.radius = 0.03;
  in.dt = dt;
  return in;
}

void expectVec(const cVec3 &got, const cVec3 &want, const char *what, double tol = 1e-9) {
  EXPECT_TRUE(got.isFinite()) << what;
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

}  // namespace

// Magnet of 4 N felt to 0.12 m from the surface: full pull from contact
// (and while overlapping) to 0.06 m, falling linearly to 0 at 0.12 m.
TEST(Effects, MagnetTable) {
  struct Case {
    const char *what;
    cVec3 pos;
    Material m;
    cVec3 force;
  };
  const Material mag{4, 0.12};
  const Case cases[] = {
      {"touching (zero gap)", {0.33, 0, 0}, mag, {-4, 0, 0}},
      {"overlapping", {0.31, 0, 0}, mag, {-4, 0, 0}},
      {"at half range", {0, 0.39, 0}, mag, {0, -4, 0}},
      {"three quarters", {0, 0, 0.42}, mag, {0, 0, -2}},
      {"at range", {0.45, 0, 0}, mag, {0, 0, 0}},
      {"beyond", {1.0, 0, 0}, mag, {0, 0, 0}},
      {"at the centre (no direction)", {0, 0, 0}, mag, {0, 0, 0}},
      {"no range", {0.35, 0, 0}, Material{4, 0}, {0, 0, 0}},
      {"no force", {0.35, 0, 0}, Material{0, 0.12}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    Rig r(c.m);
    cMagnetEffect e(r.sphere);
    cVec3 f;
    e.computeForce(at(c.pos), f);
    expectVec(f, c.force, c.what);
  }
}

// Viscosity: -b v while the point overlaps the sphere, nothing outside.
TEST(Effects, ViscosityTable) {
  struct Case {
    const char *what;
    cVec3 pos, vel;
    double b;
    cVec3 force;
  };
  const Case cases[] = {
      {"inside, moving", {0.1, 0, 0}, {0.2, -0.1, 0}, 5, {-1, 0.5, 0}},
      {"inside, still", {0.1, 0, 0}, {0, 0, 0}, 5, {0, 0, 0}},
      {"overlapping the surface", {0.32, 0, 0}, {0, 0, 1}, 2, {0, 0, -2}},
      {"just outside", {0.331, 0, 0}, {0, 0, 1}, 2, {0, 0, 0}},
      {"at the centre", {0, 0, 0}, {1, 1, 1}, 1, {-1, -1, -1}},
      {"no viscosity", {0.1, 0, 0}, {1, 0, 0}, 0, {0, 0, 0}},
      {"non-finite velocity", {0.1, 0, 0}, {NAN, 0, 0}, 1, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    Material m;
    m.viscosity = c.b;
    Rig r(m);
    cViscosityEffect e(r.sphere);
    cVec3 f;
    e.computeForce(at(c.pos, c.vel), f);
    expectVec(f, c.force, c.what);
  }
}

// Stick-slip: a spring of 100 N/m to the entry point that lets go at 2 N.
TEST(Effects, StickSlipSequence) {
  Material m;
  m.slipForce = 2;
  m.slipStiffness = 100;
  Rig r(m);
  cStickSlipEffect e(r.sphere);
  struct Step {
    cVec3 pos;
    cVec3 force;
  };
  const Step steps[] = {
      {{0.5, 0, 0}, {0, 0, 0}},        // outside
      {{0.2, 0, 0}, {0, 0, 0}},        // enters: anchored here
      {{0.2, 0.01, 0}, {0, -1, 0}},    // stretched 1 cm
      {{0.2, 0.019, 0}, {0, -1.9, 0}}, // nearly at the limit
      {{0.2, 0.025, 0}, {0, 0, 0}},    // past 2 N: slips, re-anchored
      {{0.2, 0.035, 0}, {0, -1, 0}},   // stretched from the new anchor
      {{0.5, 0, 0}, {0, 0, 0}},        // leaves
      {{0.1, 0, 0}, {0, 0, 0}},        // enters again elsewhere
      {{0.1, 0, 0.005}, {0, 0, -0.5}},
  };
  int i = 0;
  for (const Step &s : steps) {
    cVec3 f;
    e.computeForce(at(s.pos), f);
    expectVec(f, s.force, std::to_string(i++).c_str());
  }
  // Two points keep separate anchors.
  cEffectInput a = at({0.1, 0, 0}), b = at({-0.1, 0, 0});
  b.slot = 1;
  cVec3 f;
  e.computeForce(b, f);
  b.pos.y = 0.01;
  e.computeForce(b, f);
  expectVec(f, {0, -1, 0}, "second point");
  a.pos.z = 0.01;
  e.computeForce(a, f);
  expectVec(f, {0, 0, -1}, "first point");
}

// Vibration: amplitude x sin(2 pi f t) along the outward normal while
// overlapping; its phase starts again on every entry.
TEST(Effects, VibrationTable) {
  Material m;
  m.hz = 50;
  m.amp = 2;
  Rig r(m);
  cVibrationEffect e(r.sphere);
  cVec3 f;
  // Outside: nothing.
  e.computeForce(at({0.5, 0, 0}), f);
  expectVec(f, {}, "outside");
  // Inside on +x, 1 ms ticks: the phase advances 2 pi 50 0.001 per tick.
  for (int k = 1; k <= 25; ++k) {
    e.computeForce(at({0.31, 0, 0}), f);
    expectVec(f, {2 * std::sin(2 * C_PI * 50 * 0.001 * k), 0, 0}, "inside", 1e-9);
  }
  // A zero time step keeps the phase.
  cVec3 again;
  e.computeForce(at({0.31, 0, 0}, {}, 0), again);
  expectVec(again, f, "zero dt");
  // At the centre the direction falls back to +z, never NaN.
  e.computeForce(at({0, 0, 0}), f);
  EXPECT_TRUE(f.isFinite());
  EXPECT_EQ(f.x, 0);
  // Zero frequency: no force.
  Material still;
  still.amp = 2;
  Rig r2(still);
  cVibrationEffect e2(r2.sphere);
  e2.computeForce(at({0.31, 0, 0}), f);
  expectVec(f, {}, "zero frequency");
}

// The effects also work on meshes (through their tree) and on boxes, and
// follow the object's pose.
TEST(Effects, MagnetOnMeshesAndBoxesFollowsThePose) {
  struct Case {
    const char *what;
    std::function<cSceneObject *()> make;
  };
  const Case cases[] = {
      {"box shape", [] { return new cBoxShape(0.4, 0.4, 0.4); }},
      {"box mesh",
       [] {
         auto *m = new cTriMesh();
         cCreateBox(m, 0.4, 0.4, 0.4);
         cCreateAABBCollisionDetector(m, 0.01);
         return static_cast<cSceneObject *>(m);
       }},
  };
  for (const Case &c : cases) {
    cWorld w;
    cSceneObject *o = c.make();
    w.addChild(o);
    o->setLocalPos(1, 0, 0);
    o->rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 90);
    if (!o->m_material) o->m_material = cMaterial::create();
    o->m_material->setMagnetMaxForce(3);
    o->m_material->setMagnetMaxDistance(0.2);
    w.computeGlobalPositions();
    cMagnetEffect e(o);
    cVec3 f;
    // 0.15 above the top face (gap 0.12 after the point's radius): 3 x
    // (0.2 - 0.12) / 0.1 = 2.4 N down.
    e.computeForce(at({1, 0, 0.35}), f);
    expectVec(f, {0, 0, -2.4}, c.what, 1e-6);
    // Beside the +y face of the turned object.
    e.computeForce(at({1, 0.25, 0}), f);
    expectVec(f, {0, -3, 0}, c.what, 1e-6);
  }
}

// Only a surface effect (or no effect at all) makes an object a surface.
TEST(Effects, SurfaceEffectMakesTheObjectASurface) {
  cSphereShape s(0.1);
  EXPECT_TRUE(cGetHapticData(&s)->surface());
  cAddEffect<cViscosityEffect>(&s);
  EXPECT_FALSE(cFindHapticData(&s)->surface());
  cAddEffect<cSurfaceEffect>(&s);
  EXPECT_TRUE(cFindHapticData(&s)->surface());
}
