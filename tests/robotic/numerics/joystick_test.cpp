// Joystick force laws and values as tables, with the parameters and the
// constraints the joysticks hand out.
#include "tkrJoystick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "tkrConstraint.h"

namespace {

const double kZero[3] = {0, 0, 0};

// Sets the law's parameters: outer stiffness (all axes), damping, inner
// stiffness, inner radius, per-axis law.
void Configure(JoystickBase &j, double k, double c, double ks, double r0, bool perAxis) {
  // Index -1 writes the stiffness of all three axes at once. A failed ASSERT leaves only this
  // helper, and the calling test carries on.
  ASSERT_EQ(j.SetParam(140, k, -1), 0);
  ASSERT_EQ(j.SetParam(141, c, 0), 0);
  ASSERT_EQ(j.SetParam(142, ks, 0), 0);
  ASSERT_EQ(j.SetParam(143, r0, 0), 0);
  ASSERT_EQ(j.SetParam(144, perAxis ? 1.0 : 0.0, 0), 0);
}

TEST(Joystick, Defaults) {
  const double c[3] = {0.01, 0.02, 0.03};
  Joystick3 j(c);
  EXPECT_EQ(j.axes, 3);
  double out[3];
  j.GetCenter(out);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i], c[i]);
    EXPECT_EQ(j.GetParam(140, i), 200.0);
    EXPECT_EQ(j.gain[i], 1.0);
    EXPECT_EQ(j.trim[i], 0.0);
  }
  EXPECT_EQ(j.GetParam(141, 0), 10.0);
  EXPECT_EQ(j.GetParam(142, 0), 0.0);
  EXPECT_EQ(j.GetParam(143, 0), 0.005);
  EXPECT_EQ(j.GetParam(144, 0), 0.0);
  // A null centre is accepted and puts the joystick at the origin.
  Joystick2 none(nullptr);
  none.GetCenter(out);
  for (double v : out) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(none.axes, 2);
}

// The expected forces add up two springs and the damping. The inner spring acts up to r0 and then
// stays at ks * r0, while the outer one starts at r0. At 0.03 with ks 100 that is 1 + 4, and a
// speed of 0.2 adds 2, so the force is -7. In the diagonal case the radius is 0.05 and the
// weighted stiffness 280, so 0.04 beyond the edge gives 11.2, split 0.6 to 0.8.
TEST(Joystick, BaseLawTable) {
  // Joystick3 at the origin, k 200, c 10, r0 0.01.
  struct Case {
    const char *what;
    bool perAxis;
    // Only the x gain varies, and y and z stay at 1. It scales the springs in the per-axis law: 2
    // * (1 + 4) gives 10.
    double ks, gx;
    double pos[3], vel[3];
    double force[3];
  } cases[] = {
      {"radial, at the centre: nothing, not even damping", false, 50, 1, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}},
      {"radial, inside with no inner spring: damping only", false, 0, 1, {0.005, 0, 0}, {0.1, 0, 0}, {-1, 0, 0}},
      {"radial, inside with an inner spring", false, 100, 1, {0, 0.006, 0}, {0, 0, 0}, {0, -0.6, 0}},
      {"radial, on the inner radius", false, 0, 1, {0, 0, -0.01}, {0, 0, 0}, {0, 0, 0}},
      {"radial, outside: grows from the edge", false, 0, 1, {0.03, 0, 0}, {0, 0, 0}, {-4, 0, 0}},
      {"radial, outside with an inner spring", false, 100, 1, {0, 0.03, 0}, {0, 0.2, 0}, {0, -1 - 4 - 2, 0}},
      {"radial, diagonal: stiffness weighted by |u|", false, 0, 1, {0.03, 0.04, 0}, {0, 0, 0},
       {-0.6 * (0.6 * 200 + 0.8 * 200) * 0.04, -0.8 * (0.6 * 200 + 0.8 * 200) * 0.04, 0}},
      {"radial ignores the gain", false, 0, 2, {0.03, 0, 0}, {0, 0, 0}, {-4, 0, 0}},
      {"per axis, inside", true, 100, 1, {0.005, -0.002, 0}, {0, 0, 0.1}, {-0.5, 0.2, -1}},
      {"per axis, outside", true, 100, 1, {0.03, -0.02, 0.0}, {0, 0, 0}, {-(1 + 4), 1 + 2, 0}},
      {"per axis, gain 2 on x inside", true, 100, 2, {0.005, 0, 0}, {0, 0, 0}, {-1, 0, 0}},
      {"per axis, gain 2 on x outside", true, 100, 2, {0.03, 0, 0}, {0, 0, 0}, {-10, 0, 0}},
      {"per axis, zero deflection outside zone (r0 0)", true, 100, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    Joystick3 j(kZero);
    Configure(j, 200, 10, c.ks, 0.01, c.perAxis);
    const double g[3] = {c.gx, 1, 1};
    j.SetGain(g);
    // The filler 7 exposes a component that ComputeForce fails to write, which matters most where
    // the expected force is 0.
    double out[3] = {7, 7, 7};
    j.ComputeForce(c.pos, c.vel, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.force[i], 1e-12) << c.what << " axis " << i;
  }
}

TEST(Joystick, PlaneJoystickUsesOnlyXAndY) {
  const double c[3] = {0, 0, 0.1};
  Joystick2 j(c);
  // The position is 0.4 off the centre in z and moving along z, yet neither may produce a force.
  // In x the default inner radius of 0.005 leaves 0.025 of the 0.03 for the outer spring, which
  // gives -5.
  const double pos[3] = {0.03, 0, 0.5}, vel[3] = {0, 0, 1};
  double out[3];
  j.ComputeForce(pos, vel, out);
  EXPECT_NEAR(out[0], -200 * 0.025, 1e-12);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
  // The per-axis law has to agree here, since the deflection lies along one axis and the inner
  // stiffness is 0 by default.
  j.SetParam(144, 1, 0);
  j.ComputeForce(pos, vel, out);
  EXPECT_NEAR(out[0], -200 * 0.025, 1e-12);
  EXPECT_EQ(out[2], 0.0);
  double value[3];
  EXPECT_EQ(j.GetJoystick(pos, value), 0);
  EXPECT_DOUBLE_EQ(value[0], 0.03);
  EXPECT_EQ(value[1], 0.0);
  EXPECT_EQ(value[2], 0.0);
}

TEST(Joystick, TrimMovesTheRestPointNotTheValue) {
  Joystick3 j(kZero);
  const double trim[3] = {0.02, 0, 0};
  // The trim puts the rest point at x = 0.02, exactly where the joystick is held, so the force
  // vanishes while the value still reads 0.02 from the centre.
  j.SetTrim(trim);
  const double pos[3] = {0.02, 0, 0}, still[3] = {0, 0, 0};
  double out[3], value[3];
  j.ComputeForce(pos, still, out);
  for (double f : out) EXPECT_EQ(f, 0.0);
  j.GetJoystick(pos, value);
  EXPECT_EQ(value[0], 0.02);
  // A null trim clears it. The same position is then 0.015 beyond the inner radius, and the force
  // pulls back towards the centre.
  j.SetTrim(nullptr);
  for (double t : j.trim) EXPECT_EQ(t, 0.0);
  j.ComputeForce(pos, still, out);
  EXPECT_LT(out[0], 0.0);
  const double g[3] = {3, 4, 5};
  j.SetGain(g);
  j.SetGain(nullptr);
  for (double v : j.gain) EXPECT_EQ(v, 1.0);
}

// Only the part of the offset and the velocity along the unit direction counts. In the diagonal
// case the offset (0, 0.03, 0.04) is 0.05 along (0, 0.6, 0.8), so the springs give 1 + 8 = 9,
// split into 5.4 and 7.2. In the first case the 0.3 offset and the speed of 5 in y have no effect.
TEST(Joystick, LineLawTable) {
  // Line through (0.01, 0, 0) along the given direction; k 200, c 10,
  // ks 100, r0 0.01.
  struct Case {
    const char *what;
    double dir[3];
    double gx;
    double pos[3], vel[3];
    double force[3];
    // This is the signed deflection from the centre along the line. The gain does not scale it:
    // with gain 2 it still reads 0.03.
    double value;
  } cases[] = {
      {"inside along x", {2, 0, 0}, 1, {0.015, 0.3, 0}, {0.1, 5, 0}, {-0.5 - 1, 0, 0}, 0.005},
      {"outside along x, gain 2", {1, 0, 0}, 2, {0.04, 0, 0}, {0, 0, 0}, {-2 * (1 + 4), 0, 0}, 0.03},
      {"outside behind the centre", {1, 0, 0}, 1, {-0.02, 0, 0}, {0, 0, 0}, {1 + 4, 0, 0}, -0.03},
      {"diagonal", {0, 3, 4}, 1, {0.01, 0.03, 0.04}, {0, 0, 0}, {0, -0.6 * (1 + 8), -0.8 * (1 + 8)}, 0.05},
      {"zero direction: no force, no value", {0, 0, 0}, 1, {0.2, 0.1, 0}, {1, 1, 1}, {0, 0, 0}, 0},
  };
  const double centre[3] = {0.01, 0, 0};
  for (const Case &c : cases) {
    Joystick1 j(c.dir, centre);
    EXPECT_EQ(j.axes, 1);
    Configure(j, 200, 10, 100, 0.01, true);  // the per-axis flag does not apply
    const double g[3] = {c.gx, 1, 1};
    j.SetGain(g);
    double out[3], value[3] = {9, 9, 9};
    j.ComputeForce(c.pos, c.vel, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.force[i], 1e-12) << c.what << " axis " << i;
    EXPECT_EQ(j.GetJoystick(c.pos, value), 0);
    EXPECT_NEAR(value[0], c.value, 1e-15) << c.what;
    EXPECT_EQ(value[1], 0.0);
    EXPECT_EQ(value[2], 0.0);
  }
}

// From b = (0, 0, 0) towards a = (0.02, 0, 0): direction +x, centre b; a
// position 0.03 m along x reads 0.03. Off the centre the value is the
// deflection from it, as for the other joysticks.
TEST(Joystick, LineValueIsTheDeflectionAlongTheDirection) {
  const double a[3] = {0.02, 0, 0}, b[3] = {0, 0, 0};
  const double dir[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  Joystick1 j(dir, b);
  // The given vector is 0.02 long, so a direction of exactly 1 shows that it was normalised.
  // Without that the values would shrink with the length of the vector.
  EXPECT_EQ(j.direction[0], 1.0);
  const double pos[3] = {0.03, 0, 0};
  double value[3];
  j.GetJoystick(pos, value);
  EXPECT_DOUBLE_EQ(value[0], 0.03);
  const double centre[3] = {0.1, 0.2, 0.3};
  Joystick1 off(dir, centre);
  // The offsets of 4.8 in y and -5.3 in z are perpendicular to the line and drop out, leaving 0.13
  // - 0.1.
  const double at[3] = {0.13, 5, -5};
  off.GetJoystick(at, value);
  EXPECT_NEAR(value[0], 0.03, 1e-15);
}

TEST(Joystick, ParameterTable) {
  struct Case {
    int id;
    double value;
    int index;
    int result;
    // The stiffness of the three axes as read back after the call. A refused call has to leave
    // them at the default 200.
    double stiffness[3];
  } cases[] = {
      {140, 500, 1, 0, {200, 500, 200}}, {140, 300, -1, 0, {300, 300, 300}}, {140, 300, 3, -1, {200, 200, 200}},
      {140, 300, -2, -1, {200, 200, 200}}, {145, 1, 0, -1, {200, 200, 200}}, {139, 1, 0, -1, {200, 200, 200}},
  };
  for (const Case &c : cases) {
    Joystick3 j(kZero);
    EXPECT_EQ(j.SetParam(c.id, c.value, c.index), c.result) << c.id << " " << c.index;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(j.GetParam(140, i), c.stiffness[i]) << c.id << " " << c.index;
  }
  Joystick3 j(kZero);
  j.SetParam(140, 500, 1);
  // Index -1 addresses all axes only when writing. Reading with it returns a single number, here
  // 200 although axis 1 holds 500. A bad index or an unknown id reads as 0, so a reader cannot
  // tell that from a stored 0.
  EXPECT_EQ(j.GetParam(140, -1), 200.0);
  EXPECT_EQ(j.GetParam(140, 5), 0.0);
  EXPECT_EQ(j.GetParam(145, 0), 0.0);
  j.SetParam(141, 3, 0);
  j.SetParam(142, 4, 0);
  j.SetParam(143, 0.02, 0);
  // The per-axis setting is a flag: a nonzero value, even a negative one, reads back as 1.
  j.SetParam(144, -2, 0);
  EXPECT_EQ(j.GetParam(141, 0), 3.0);
  EXPECT_EQ(j.GetParam(142, 0), 4.0);
  EXPECT_EQ(j.GetParam(143, 0), 0.02);
  EXPECT_EQ(j.GetParam(144, 0), 1.0);
}

TEST(Joystick, ConstraintsTheJoysticksWorkOn) {
  const double centre[3] = {0.01, 0.02, 0.03};
  const double dir[3] = {0, 2, 0};
  Joystick1 line(dir, centre);
  // The caller owns the constraint it gets, hence the unique_ptr.
  std::unique_ptr<Constraint> l(line.GetConstraint());
  ASSERT_NE(l, nullptr);
  // count is the number of directions held fixed: 2 for a line, 1 for a plane. Projection onto the
  // line keeps y = 0.07 and takes x and z from the centre, while the plane replaces only z.
  EXPECT_EQ(l->count, 2);
  const double p[3] = {0.05, 0.07, 0.0};
  double proj[3];
  l->GetProjection(p, proj);
  EXPECT_DOUBLE_EQ(proj[0], 0.01);
  EXPECT_DOUBLE_EQ(proj[1], 0.07);
  EXPECT_DOUBLE_EQ(proj[2], 0.03);

  Joystick2 plane(centre);
  std::unique_ptr<Constraint> h(plane.GetConstraint());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->count, 1);
  h->GetProjection(p, proj);
  EXPECT_DOUBLE_EQ(proj[0], 0.05);
  EXPECT_DOUBLE_EQ(proj[1], 0.07);
  EXPECT_DOUBLE_EQ(proj[2], 0.03);

  Joystick3 free(centre);
  // With three free axes there is nothing to constrain, so callers have to expect a null pointer.
  EXPECT_EQ(free.GetConstraint(), nullptr);

  // A line joystick without a direction still hands out a constraint that
  // answers numbers.
  Joystick1 none(kZero, centre);
  std::unique_ptr<Constraint> z(none.GetConstraint());
  double err[3], frame[3][3], force[3];
  const double f[3] = {1, 1, 1};
  // A zero direction cannot be normalised, and a plain division by its length would give NaN. The
  // error has to stay finite and the projected force has to be 0.
  z->GetError(p, err, frame);
  z->ProjectForce(p, f, force);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(err[i]));
    EXPECT_EQ(force[i], 0.0);
  }
}

// The force never points away from the rest point and is finite, over a
// seeded sweep of positions and both laws (no damping).
TEST(Joystick, ForceRestoresOverASweep) {
  // The fixed seed repeats the same positions on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> pos(-0.1, 0.1), gain(0.1, 3);
  const double centre[3] = {0.01, -0.02, 0.005};
  const double still[3] = {0, 0, 0};
  for (bool perAxis : {false, true}) {
    Joystick3 j(centre);
    Configure(j, 150, 0, 80, 0.01, perAxis);
    // The gains are drawn from positive values only. A negative one would turn the per-axis
    // springs round and push away from the centre.
    const double g[3] = {gain(rng), gain(rng), gain(rng)};
    j.SetGain(g);
    for (int n = 0; n < 2000; ++n) {
      const double p[3] = {pos(rng), pos(rng), pos(rng)};
      double out[3];
      j.ComputeForce(p, still, out);
      double dot = 0;
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        // The sum is the dot product of the force and the offset from the centre. It is 0 or less
        // when the force does not point outwards, even if the two are not parallel, as with
        // unequal gains.
        dot += out[i] * (p[i] - centre[i]);
      }
      ASSERT_LE(dot, 0.0) << perAxis;
    }
  }
}

}  // namespace
