// The renderer's 4 x 4 matrix: poses and their inverses, column-major
// storage as GL reads it.
#include "scene/Matrix.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(KitMatrix, ColumnMajorAsGlReadsIt) {
  cMatrix4 t = cMatrix4::translation(1, 2, 3);
  EXPECT_EQ(t.m[12], 1);
  EXPECT_EQ(t.m[13], 2);
  EXPECT_EQ(t.m[14], 3);
  EXPECT_EQ(t.m[15], 1);
  // Products compose right to left: translate, then turn a quarter about z.
  cMatrix4 turn = cMatrix4::fromPose(cVec3(), cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 2));
  cMatrix4 m = turn * t;
  EXPECT_NEAR(m.at(0, 3), -2, 1e-12);
  EXPECT_NEAR(m.at(1, 3), 1, 1e-12);
  EXPECT_NEAR(m.at(2, 3), 3, 1e-12);
}

// Seeded poses: a pose times its inverse is the identity, whichever way it
// is computed.
TEST(KitMatrix, RigidInverseUndoesThePose) {
  std::mt19937 rng(35);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int k = 0; k < 200; ++k) {
    cVec3 p(u(rng), u(rng), u(rng)), axis(u(rng), u(rng), u(rng));
    if (axis.length() < 1e-3) continue;
    cRot3 r = cRot3::axisAngle(axis.normalized(), u(rng));
    cMatrix4 pose = cMatrix4::fromPose(p, r);
    cMatrix4 inverse = cMatrix4::rigidInverse(p, r);
    cMatrix4 fromMatrix = pose.rigidInverse();
    cMatrix4 a = inverse * pose, b = pose * fromMatrix;
    for (int i = 0; i < 16; ++i) {
      const double identity = (i % 5 == 0) ? 1 : 0;
      EXPECT_NEAR(a.m[i], identity, 1e-12) << k << " [" << i << "]";
      EXPECT_NEAR(b.m[i], identity, 1e-12) << k << " [" << i << "]";
      EXPECT_NEAR(inverse.m[i], fromMatrix.m[i], 1e-12) << k << " [" << i << "]";
    }
  }
}

}  // namespace
