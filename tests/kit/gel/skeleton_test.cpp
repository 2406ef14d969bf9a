// The skeleton's numerics: a membrane held at its corners settles and stays,
// a pushed node comes back, fixed nodes hold, forces and torques are the
// derivatives of the energy, and no stiffness or time step makes it
// diverge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "gel/GelSkeleton.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The membrane of the demonstration: 10 x 10 nodes 0.1 m apart, corners
// fixed, every cell edge linked (shared edges twice).
struct Membrane {
  cGelSkeleton s;
  cGelNode *node[10][10];
  explicit Membrane(const cGelNodeDefaults &nd = Defaults(), const cGelLinkDefaults &ld = cGelLinkDefaults()) {
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) node[i][j] = s.newNode(cVec3(0.1 * i - 0.45, 0.1 * j - 0.43, 0), nd);
    for (auto *n : {node[0][0], node[0][9], node[9][0], node[9][9]}) n->setFixed(true);
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        s.newLink(node[i][j], node[i + 1][j], ld);
        s.newLink(node[i][j + 1], node[i + 1][j + 1], ld);
        s.newLink(node[i][j], node[i][j + 1], ld);
        s.newLink(node[i + 1][j], node[i + 1][j + 1], ld);
      }
  }
  static cGelNodeDefaults Defaults() {
    cGelNodeDefaults d;
    d.gravity = cVec3(0, 0, -1);
    return d;
  }
  double lowest() const {
    double z = 0;
    for (auto &row : node)
      for (auto *n : row) z = std::min(z, n->getPosition().z);
    return z;
  }
  bool finite() const {
    for (auto &row : node)
      for (auto *n : row)
        if (!n->getPosition().isFinite() || !n->getVelocity().isFinite()) return false;
    return true;
  }
};

TEST(GelSkeleton, MembraneHasTheDemonstrationsLinkCount) {
  Membrane m;
  EXPECT_EQ(m.s.getNumNodes(), 100u);
  EXPECT_EQ(m.s.getNumLinks(), 324u);
}

TEST(GelSkeleton, MembraneHeldAtItsCornersSettlesToASagThatDoesNotGrow) {
  Membrane m;
  double energy = m.s.energy();
  double sag[21] = {0};
  for (int k = 1; k <= 20000; ++k) {
    EXPECT_DOUBLE_EQ(m.s.step(0.001), 0.001);
    if (k % 100 == 0) {
      double e = m.s.energy();
      ASSERT_LE(e, energy + 1e-12) << "damped: the energy never rises (t = " << k * 0.001 << " s)";
      energy = e;
    }
    if (k % 1000 == 0) sag[k / 1000] = m.lowest();
  }
  ASSERT_TRUE(m.finite());
  EXPECT_LT(sag[20], -0.005) << "gravity must bend the membrane";
  EXPECT_GT(sag[20], -0.2) << "the links must hold it";
  // It settles: each second it sinks less than the second before, and the
  // ten seconds after the first ten add less than a tenth of a millimetre.
  for (int s = 2; s < 10; ++s)
    EXPECT_LT(sag[s] - sag[s + 1], sag[s - 1] - sag[s]) << "second " << s;
  EXPECT_NEAR(sag[20], sag[10], 1e-4);
  for (auto &row : m.node)
    for (auto *n : row) EXPECT_LT(n->getVelocity().length(), 1e-5);
}

TEST(GelSkeleton, FixedNodesNeverMove) {
  Membrane m;
  const cVec3 corner = m.node[9][0]->getPosition();
  // Forces on the fixed node itself, including hostile ones, and a push on
  // its neighbour.
  const cVec3 forces[] = {{0, 0, 100}, {1e12, -1e12, 0}, {kNaN, 0, 0}, {0, 0, -5}};
  for (const cVec3 &f : forces) {
    m.node[9][0]->setExternalForce(f);
    m.node[8][0]->setExternalForce(f);
    for (int k = 0; k < 200; ++k) m.s.step(0.001);
    EXPECT_EQ(m.node[9][0]->getPosition(), corner) << f.x << " " << f.y << " " << f.z;
    EXPECT_EQ(m.node[9][0]->getVelocity(), cVec3());
  }
}

TEST(GelSkeleton, NodePushedAndReleasedReturnsToRest) {
  // Against an untouched twin, since the membrane itself still creeps a
  // little toward its final sag.
  Membrane m, twin;
  for (int k = 0; k < 2000; ++k) {
    m.s.step(0.001);
    twin.s.step(0.001);
  }
  cGelNode *centre = m.node[5][5];
  centre->setExternalForce(cVec3(0, 0, -2));
  for (int k = 0; k < 300; ++k) {
    m.s.step(0.001);
    twin.s.step(0.001);
  }
  EXPECT_LT(centre->getPosition().z, twin.node[5][5]->getPosition().z - 0.005) << "the push moves the node";
  centre->setExternalForce(cVec3());
  for (int k = 0; k < 10000; ++k) {
    m.s.step(0.001);
    twin.s.step(0.001);
  }
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      EXPECT_NEAR(m.node[i][j]->getPosition().distance(twin.node[i][j]->getPosition()), 0, 1e-4) << i << "," << j;
}

// One step from rest, no damping, no gravity: v = h f / m and
// w = h t / I, so the step shows the forces and torques it used.
struct Probe {
  cGelSkeleton s;
  cGelNode *a, *b, *c;
  explicit Probe(const cGelLinkDefaults &ld) {
    cGelNodeDefaults nd;
    nd.useGravity = false;
    nd.positionDamping = nd.rotationDamping = 0;
    a = s.newNode(cVec3(0, 0, 0), nd);
    b = s.newNode(cVec3(0.1, 0.02, 0), nd);
    c = s.newNode(cVec3(0.18, 0.07, 0.03), nd);
    s.newLink(a, b, ld);
    s.newLink(b, c, ld);
    // Deform: stretch, bend and twist.
    b->setPosition(cVec3(0.11, 0.035, -0.01));
    b->setRotation(cRot3::axisAngle(cVec3(0.3, 1, 0.2), 0.2));
    c->setRotation(cRot3::axisAngle(cVec3(1, -0.4, 0.5), -0.15));
  }
};

TEST(GelSkeleton, ForcesAndTorquesAreTheEnergysDerivatives) {
  struct Case {
    const char *what;
    double kE, kF, kT;
  };
  const Case cases[] = {
      {"elongation", 100, 0, 0},
      {"flexion", 0, 0.5, 0},
      {"elongation and flexion", 80, 0.3, 0},
      {"torsion", 0, 0, 0.1},
      {"all three", 100, 0.5, 0.1},
  };
  const double h = 1e-6, eps = 1e-7;
  for (const Case &c : cases) {
    cGelLinkDefaults ld;
    ld.elongationStiffness = c.kE;
    ld.flexionStiffness = c.kF;
    ld.torsionStiffness = c.kT;
    for (int which = 0; which < 3; ++which) {
      // Numerical gradient of the energy at the deformed pose.
      cVec3 grad, rgrad;
      for (int axis = 0; axis < 3; ++axis) {
        cVec3 d;
        d(axis) = eps;
        double ep, em;
        {
          Probe p(ld);
          cGelNode *n = which == 0 ? p.a : which == 1 ? p.b : p.c;
          n->setPosition(n->getPosition() + d);
          ep = p.s.energy();
          n->setPosition(n->getPosition() - d * 2);
          em = p.s.energy();
        }
        grad(axis) = (ep - em) / (2 * eps);
        {
          Probe p(ld);
          cGelNode *n = which == 0 ? p.a : which == 1 ? p.b : p.c;
          cRot3 r0 = n->getRotation();
          n->setRotation(cRot3::axisAngle(d, eps) * r0);
          ep = p.s.energy();
          n->setRotation(cRot3::axisAngle(d, -eps) * r0);
          em = p.s.energy();
        }
        rgrad(axis) = (ep - em) / (2 * eps);
      }
      Probe p(ld);
      cGelNode *n = which == 0 ? p.a : which == 1 ? p.b : p.c;
      p.s.step(h);
      cVec3 force = n->getVelocity() * (n->getMass() / h);
      cVec3 torque = n->getAngularVelocity() * (n->getInertia() / h);
      double scale = 1 + grad.length() + rgrad.length();
      EXPECT_NEAR((force + grad).length() / scale, 0, 1e-4) << c.what << " node " << which;
      EXPECT_NEAR((torque + rgrad).length() / scale, 0, 1e-4) << c.what << " node " << which;
    }
  }
}

TEST(GelSkeleton, NoStiffnessOrMassMakesItDiverge) {
  std::mt19937 rng(26);
  std::uniform_real_distribution<double> logk(-1, 4), logm(-4, -1), unit(-1, 1);
  // Six seeded trials: enough to reach both ends of each range, and short
  // enough for the sanitizer build.
  for (int trial = 0; trial < 6; ++trial) {
    cGelNodeDefaults nd;
    nd.useGravity = false;
    // Half the trials undamped, half with damping up to heavy.
    nd.positionDamping = trial % 2 ? std::pow(10, logk(rng) - 3) : 0;
    nd.rotationDamping = trial % 2 ? std::pow(10, logk(rng) - 4) : 0;
    cGelLinkDefaults ld;
    ld.elongationStiffness = std::pow(10, logk(rng));
    ld.flexionStiffness = std::pow(10, logk(rng) - 2);
    ld.torsionStiffness = std::pow(10, logk(rng) - 2);
    nd.mass = std::pow(10, logm(rng));
    nd.radius = 0.01;
    Membrane m(nd, ld);
    // Kick every node, then run free (undamped) for 1 s.
    for (auto &row : m.node)
      for (auto *n : row)
        if (!n->getFixed()) {
          double x = unit(rng), y = unit(rng), z = unit(rng);
          n->setVelocity(cVec3(x, y, z) * 0.05);
        }
    const double e0 = m.s.energy();
    double worst = e0;
    for (int k = 0; k < 1000; ++k) {
      m.s.step(0.001);
      worst = std::max(worst, m.s.energy());
    }
    ASSERT_TRUE(m.finite()) << "trial " << trial;
    EXPECT_LE(worst, 1.5 * e0 + 1e-12) << "trial " << trial << " kE " << ld.elongationStiffness << " m "
                                       << nd.mass;
  }
}

TEST(GelSkeleton, StepsThatAreNotPositiveFiniteDoNothing) {
  Membrane m;
  const cVec3 p = m.node[4][4]->getPosition();
  for (double dt : {0.0, -0.001, kNaN, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(m.s.step(dt), 0.0) << dt;
    EXPECT_EQ(m.node[4][4]->getPosition(), p) << dt;
  }
}

TEST(GelSkeleton, AStepTooLongForTheStiffnessIsShortenedNotDiverging) {
  cGelNodeDefaults nd;
  nd.useGravity = false;
  cGelLinkDefaults ld;
  ld.elongationStiffness = 1e7;
  Membrane m(nd, ld);
  m.node[5][5]->setExternalForce(cVec3(0, 0, 1));
  double simulated = m.s.step(0.01);
  EXPECT_GT(simulated, 0);
  EXPECT_LT(simulated, 0.01);
  for (int k = 0; k < 500; ++k) m.s.step(0.01);
  EXPECT_TRUE(m.finite());
}

TEST(GelSkeleton, RefusedSettingsAndLinks) {
  cGelSkeleton s, other;
  cGelNode *a = s.newNode(cVec3(0, 0, 0));
  cGelNode *b = s.newNode(cVec3(0.1, 0, 0));
  cGelNode *same = s.newNode(cVec3(0.1, 0, 0));
  cGelNode *foreign = other.newNode(cVec3(1, 0, 0));
  EXPECT_EQ(s.newLink(a, a), nullptr);
  EXPECT_EQ(s.newLink(a, nullptr), nullptr);
  EXPECT_EQ(s.newLink(a, foreign), nullptr);
  EXPECT_EQ(s.newLink(b, same), nullptr) << "nodes at one place have no direction";
  ASSERT_NE(s.newLink(a, b), nullptr);
  EXPECT_DOUBLE_EQ(s.getLink(0)->getRestLength(), 0.1);
  for (double m : {0.0, -1.0, kNaN}) {
    EXPECT_FALSE(a->setMass(m)) << m;
    EXPECT_EQ(a->getMass(), 0.01);
  }
  a->setExternalForce(cVec3(kNaN, 1, 1));
  EXPECT_EQ(a->getExternalForce(), cVec3());
  s.getLink(0)->setElongationStiffness(-5);
  EXPECT_EQ(s.getLink(0)->getElongationStiffness(), 0);
}

}  // namespace
