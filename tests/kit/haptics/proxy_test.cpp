// The finger-proxy algorithm against planes, boxes, spheres and closed
// meshes, on a fixed time step with no device and no thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "Bumps.h"
#include "haptics/Collision.h"
#include "haptics/Proxy.h"
#include "scene/Builders.h"
#include "scene/Shapes.h"
#include "scene/World.h"

namespace {

constexpr double kK = 1000;  // stiffness of every test surface

// A world with one touchable object; the object's pose is computed.
struct Scene {
  std::unique_ptr<cWorld> world = std::make_unique<cWorld>();
  cSceneObject *object = nullptr;
  cProxyAlgorithm proxy;

  explicit Scene(cSceneObject *o, double radius = 0.01) : object(o) {
    world->addChild(o);
    if (!o->m_material) o->m_material = cMaterial::create();
    o->m_material->setStiffness(kK);
    world->computeGlobalPositions();
    proxy.setWorld(world.get());
    proxy.setRadius(radius);
  }
};

cTriMesh *plane(double size = 1.0) {
  auto *m = new cTriMesh();
  cCreatePlane(m, size, size);
  m->computeAllNormals();
  cCreateAABBCollisionDetector(m, 0.01);
  return m;
}

cTriMesh *closedSphere(double r, unsigned n = 16) {
  auto *m = new cTriMesh();
  cCreateSphere(m, r, n, n);  // with the sphere's own normals
  cCreateAABBCollisionDetector(m, 0.01);
  return m;
}

cTriMesh *boxMesh(double s) {
  auto *m = new cTriMesh();
  cCreateBox(m, s, s, s);
  m->computeAllNormals();
  cCreateAABBCollisionDetector(m, 0.01);
  return m;
}

// A square grid of n x n cells in the z = 0 plane (shared vertices, so the
// proxy crosses edges and vertices), facing +z.
cTriMesh *grid(int n, double size) {
  auto *m = new cTriMesh();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      uint32_t v = m->newVertex(size * (double(i) / n - 0.5), size * (double(j) / n - 0.5), 0);
      m->m_vertices->setTexCoord(v, double(i) / n, double(j) / n);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint32_t a = j * (n + 1) + i;
      m->newTriangle(a, a + 1, a + n + 2);
      m->newTriangle(a, a + n + 2, a + n + 1);
    }
  m->computeAllNormals();
  cCreateAABBCollisionDetector(m, 0.0);
  return m;
}

// Presses the device to `depth` below the surface at (x, y), from above.
void pressAt(cProxyAlgorithm &p, double x, double y, double depth, double surfaceZ = 0) {
  p.initialize(cVec3(x, y, surfaceZ + 0.05));
  for (int i = 1; i <= 10; ++i)
    p.computeForces(cVec3(x, y, surfaceZ + 0.05 - (0.05 + depth - p.getRadius()) * i / 10.0));
}

}  // namespace

// A device path that crosses each object at speeds up to 10 m/s (1 ms
// ticks) never leaves the proxy's sphere inside or beyond the object.
TEST(Proxy, FastSweepsNeverPassThrough) {
  struct Case {
    const char *name;
    std::function<cSceneObject *()> make;
    // True when a sphere of radius r at p overlaps the object more than tol.
    std::function<bool(const cVec3 &, double)> overlaps;
  };
  const double tol = 1e-6;
  std::vector<Case> cases = {
      {"plane mesh", [] { return plane(); },
       [&](const cVec3 &p, double r) { return std::fabs(p.x) < 0.5 && std::fabs(p.y) < 0.5 && std::fabs(p.z) < r - tol; }},
      {"box mesh", [] { return boxMesh(0.2); },
       [&](const cVec3 &p, double r) {
         return std::fabs(p.x) < 0.1 + r - tol && std::fabs(p.y) < 0.1 - tol && std::fabs(p.z) < 0.1 - tol;
       }},
      {"box shape", [] { return new cBoxShape(0.2, 0.2, 0.2); },
       [&](const cVec3 &p, double r) {
         return std::fabs(p.x) < 0.1 + r - tol && std::fabs(p.y) < 0.1 - tol && std::fabs(p.z) < 0.1 - tol;
       }},
      {"sphere shape", [] { return new cSphereShape(0.1); },
       [&](const cVec3 &p, double r) { return p.length() < 0.1 + r - tol; }},
      // The tessellated sphere lies inside its radius: test against the
      // inscribed radius.
      {"sphere mesh", [] { return closedSphere(0.1, 24); },
       [&](const cVec3 &p, double r) { return p.length() < 0.1 * std::cos(C_PI / 24) * std::cos(C_PI / 24) + r - tol; }},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Case &c : cases) {
    for (double speed : {0.01, 0.3, 2.0, 10.0}) {
      for (int trial = 0; trial < (speed < 0.1 ? 3 : 20); ++trial) {
        Scene s(c.make());
        // From outside on one side to outside on the other, through the
        // object's middle, with a random tilt.
        cVec3 from(0.4, 0.05 * u(rng), 0.05 * u(rng) + 0.02);
        cVec3 to(-0.4, 0.05 * u(rng), 0.05 * u(rng) - 0.02);
        if (std::string(c.name) == "plane mesh") {
          from.set(0.05 * u(rng), 0.05 * u(rng), 0.3);
          to.set(0.05 * u(rng), 0.05 * u(rng), -0.3);
        }
        s.proxy.initialize(from);
        double len = (to - from).length();
        int steps = std::max(2, int(len / (speed * 0.001)));
        for (int i = 1; i <= steps; ++i) {
          cVec3 dev = from + (to - from) * (double(i) / steps);
          s.proxy.computeForces(dev);
          const cVec3 &p = s.proxy.getProxyGlobalPosition();
          ASSERT_FALSE(c.overlaps(p, s.proxy.getRadius()))
              << c.name << " speed " << speed << " step " << i << " proxy " << p.x << " " << p.y << " " << p.z;
        }
        // Flat faces keep the proxy on the side it started on (on a
        // frictionless sphere it may slide round, but never through).
        const cVec3 &p = s.proxy.getProxyGlobalPosition();
        if (std::string(c.name) == "plane mesh") {
          EXPECT_GT(p.z, 0) << c.name << " speed " << speed;
        } else if (std::string(c.name).rfind("box", 0) == 0) {
          EXPECT_GT(p.x, 0) << c.name << " speed " << speed;
        }
      }
    }
  }
}

// Sliding slowly across shared edges and vertices of a flat grid at a
// constant depth: the force stays k x depth along +z, without spikes.
TEST(Proxy, ForceIsContinuousAcrossEdgesAndVertices) {
  Scene s(grid(8, 1.0), 0.01);
  const double depth = 0.004;
  const double z = s.proxy.getRadius() - depth;
  // Paths along a grid line, across the diagonals and through vertices.
  const cVec3 paths[][2] = {{{-0.3, 0.0, z}, {0.3, 0.0, z}},
                                {{-0.3, -0.3, z}, {0.3, 0.3, z}},
                                {{-0.3, 0.11, z}, {0.3, -0.2, z}}};
  for (const auto &path : paths) {
    pressAt(s.proxy, path[0].x, path[0].y, depth);
    double last = -1;
    for (int i = 0; i <= 3000; ++i) {
      cVec3 dev = path[0] + (path[1] - path[0]) * (i / 3000.0);
      cVec3 f = s.proxy.computeForces(dev);
      double mag = f.length();
      ASSERT_LE(mag, kK * depth * (1 + 1e-4)) << i;
      ASSERT_GE(mag, kK * depth * (1 - 1e-3)) << i;
      ASSERT_NEAR(f.z, mag, 1e-9) << i;
      if (last >= 0) {
        ASSERT_NEAR(mag, last, kK * depth * 1e-3) << i;
      }
      last = mag;
    }
  }
}

// The same on a closed, shaded sphere mesh: circling it at a constant
// distance inside the true sphere, the force never exceeds the stiffness
// times that depth and changes smoothly over its edges and vertices.
TEST(Proxy, ForceIsContinuousOnAShadedClosedMesh) {
  Scene s(closedSphere(0.1, 16), 0.01);
  const double depth = 0.006, rr = 0.1 + s.proxy.getRadius() - depth;
  s.proxy.initialize(cVec3(0.3, 0, 0.02));
  for (int i = 1; i <= 50; ++i) s.proxy.computeForces(cVec3(0.3 + (rr - 0.3) * i / 50, 0, 0.02));
  cVec3 last;
  for (int i = 0; i <= 4000; ++i) {
    double a = 2 * C_PI * i / 4000;
    cVec3 dev(rr * std::cos(a), rr * std::sin(a), 0.02);
    cVec3 f = s.proxy.computeForces(dev);
    ASSERT_LE(f.length(), kK * depth * (1 + 1e-6)) << i;
    ASSERT_GT(f.length(), 0) << i;
    if (i > 0) {
      ASSERT_LT((f - last).length(), 0.05 * kK * depth) << i << " f " << f.x << " " << f.y << " " << f.z << " last " << last.x << " " << last.y << " " << last.z << " events " << s.proxy.getNumCollisionEvents();
    }
    last = f;
  }
}

// With static friction mu_s and dynamic friction mu_d, a device pressed to
// depth d sticks while its sideways offset from the proxy stays inside
// mu_s x d, and slides (keeping mu_d x d of offset) outside.
TEST(Proxy, FrictionConeHoldsAndLetsGo) {
  struct Case {
    double offsetOverDepth;
    bool sticks;
  };
  const Case cases[] = {{0.0, true}, {0.2, true}, {0.49, true}, {0.51, false}, {1.0, false}, {3.0, false}};
  for (const Case &c : cases) {
    Scene s(grid(4, 1.0), 0.01);
    s.object->m_material->setStaticFriction(0.5);
    s.object->m_material->setDynamicFriction(0.3);
    const double depth = 0.01;
    pressAt(s.proxy, 0, 0, depth);
    cVec3 start = s.proxy.getProxyGlobalPosition();
    ASSERT_NEAR(start.x, 0, 1e-9);
    // Move sideways in small steps (so the cone is checked on the way).
    const double target = c.offsetOverDepth * depth;
    const double z = s.proxy.getRadius() - depth;
    for (int i = 1; i <= 50; ++i) s.proxy.computeForces(cVec3(target * i / 50.0, 0, z));
    cVec3 p = s.proxy.getProxyGlobalPosition();
    if (c.sticks) {
      EXPECT_NEAR(p.x, 0, 1e-9) << c.offsetOverDepth;
    } else {
      EXPECT_GT(p.x, 0) << c.offsetOverDepth;
      EXPECT_NEAR(target - p.x, 0.3 * depth, 1e-6) << c.offsetOverDepth;
    }
    // The force's sideways part is the spring's, so it points back at the
    // proxy: never beyond the cone of the friction that held.
    cVec3 f = s.proxy.getForce();
    EXPECT_LE(std::fabs(f.x), 0.5 * std::fabs(f.z) + 1e-9) << c.offsetOverDepth;
  }
}

// Force shading: on a triangle whose vertex normals lean, a device pressed
// straight in feels the interpolated normal's direction; with shading off
// it feels the face normal.
TEST(Proxy, ForceShadingFollowsTheInterpolatedNormal) {
  struct Case {
    cVec3 n0, n1, n2;
    cVec3 at;  // where the device presses (barycentric weights)
  };
  const Case cases[] = {
      {{0.3, 0, 1}, {0.3, 0, 1}, {0.3, 0, 1}, {1 / 3.0, 1 / 3.0, 1 / 3.0}},
      {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0.5, 0.25, 0.25}},
      {{-0.5, 0, 1}, {0, 0.5, 1}, {0, 0, 1}, {0.2, 0.2, 0.6}},
  };
  for (bool shading : {true, false}) {
    for (const Case &c : cases) {
      auto *m = new cTriMesh();
      cVec3 a(-0.5, -0.5, 0), b(0.5, -0.5, 0), cc(0, 0.5, 0);
      m->newVertex(a, c.n0.normalized(), {});
      m->newVertex(b, c.n1.normalized(), {});
      m->newVertex(cc, c.n2.normalized(), {});
      m->newTriangle(0, 1, 2);
      cCreateAABBCollisionDetector(m, 0);
      Scene s(m, 0.01);
      s.proxy.setUseForceShading(shading);
      cVec3 p = a * c.at.x + b * c.at.y + cc * c.at.z;
      pressAt(s.proxy, p.x, p.y, 0.005);
      cVec3 f = s.proxy.getForce().normalized();
      cVec3 want = shading ? (c.n0.normalized() * c.at.x + c.n1.normalized() * c.at.y + c.n2.normalized() * c.at.z).normalized()
                               : cVec3(0, 0, 1);
      EXPECT_NEAR(f.x, want.x, 1e-6) << shading;
      EXPECT_NEAR(f.y, want.y, 1e-6) << shading;
      EXPECT_NEAR(f.z, want.z, 1e-6) << shading;
    }
  }
}

// Front-side-only contact: a surface approached from behind lets the proxy
// through without a force; approached from the front it holds.
TEST(Proxy, FrontSideOnlyIgnoresTheBack) {
  struct Case {
    bool front, back;
    double fromZ;
    bool blocks;
  };
  const Case cases[] = {{true, false, -0.1, false}, {true, false, 0.1, true},
                        {true, true, -0.1, true},   {false, true, 0.1, false}};
  for (const Case &c : cases) {
    Scene s(grid(2, 1.0), 0.01);
    s.object->m_material->setHapticTriangleSides(c.front, c.back);
    s.proxy.initialize(cVec3(0.01, 0.02, c.fromZ));
    cVec3 f;
    for (int i = 1; i <= 100; ++i) f = s.proxy.computeForces(cVec3(0.01, 0.02, c.fromZ * (1 - 2.0 * i / 100)));
    if (c.blocks) {
      EXPECT_GT(f.length(), 0) << c.front << c.back << c.fromZ;
      EXPECT_GT(s.proxy.getProxyGlobalPosition().z * c.fromZ, 0);
    } else {
      EXPECT_EQ(f.length(), 0) << c.front << c.back << c.fromZ;
      EXPECT_NEAR(s.proxy.getProxyGlobalPosition().z, -c.fromZ, 1e-12);
    }
  }
}

// Materials are touched from the front alone unless asked otherwise. On a
// bumpy height field whose bumps are as high as the proxy, a proxy started
// under the surface (as a tool at rest under a terrain) rises through it
// without catching on the edges and corners its sphere is partly past;
// pressed back from above, it stands on the top.
TEST(Proxy, AProxyUnderAHeightFieldRisesThroughAndStandsOnTop) {
  EXPECT_TRUE(cMaterial().getHapticTriangleFrontSide());
  EXPECT_FALSE(cMaterial().getHapticTriangleBackSide());
  const double r = 0.03;
  for (const cVec3 &at : {cVec3(0, 0, 0), cVec3(0.11, -0.07, 0), cVec3(-0.2, 0.23, 0), cVec3(0.31, 0.02, 0)}) {
    cTriMesh *bumps = newBumps(64);
    cCreateAABBCollisionDetector(bumps, r);
    Scene s(bumps, r);
    const double h = bumpsHeight(at.x, at.y);
    s.proxy.initialize(cVec3(at.x, at.y, h - 0.02));
    double worstDown = 0;
    for (int i = 1; i <= 200; ++i) {
      const cVec3 f = s.proxy.computeForces(cVec3(at.x, at.y, h - 0.02 + 0.15 * i / 200));
      worstDown = std::min(worstDown, f.z);
    }
    EXPECT_EQ(worstDown, 0) << at.x << " " << at.y;
    EXPECT_NEAR(s.proxy.getProxyGlobalPosition().z, h + 0.13, 1e-12) << "with the device";
    for (int i = 1; i <= 200; ++i) s.proxy.computeForces(cVec3(at.x, at.y, h + 0.13 - 0.14 * i / 200));
    EXPECT_GT(s.proxy.getForce().z, 0.5 * kK * 0.01) << at.x << " " << at.y << ": held up";
    // On the top: the sphere touches the surface from its front, not sunk
    // into it.
    const cVec3 p = s.proxy.getProxyGlobalPosition();
    cVec3 q, n;
    int triangle = -1;
    ASSERT_TRUE(cFindHapticData(bumps)->tree->closest(p, 1, q, triangle, n));
    EXPECT_GT((p - q).dot(n), 0) << at.x << " " << at.y;
    EXPECT_NEAR((p - q).length(), r, 1e-5) << at.x << " " << at.y;
  }
}

// A haptic texture at level 0 feels exactly like the plain surface; a
// non-zero level tilts the force by the normal map.
TEST(Proxy, TextureLevelZeroEqualsPlainSurface) {
  auto texture = cTexture::create();
  auto img = std::make_shared<cImage>(32, 32, 3);
  std::mt19937 rng(3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t g = uint8_t(rng() % 256);
      img->setPixelColor(x, y, cColorB(g, g, g));
    }
  texture->setImage(img);
  auto map = cNormalMap::create();
  ASSERT_TRUE(map->createMap(texture));

  auto run = [&](double level, bool withMap) {
    Scene s(grid(4, 1.0), 0.01);
    s.object->m_material->setTextureLevel(level);
    if (withMap) s.object->setNormalMap(map);
    pressAt(s.proxy, -0.2, 0.1, 0.004);
    std::vector<cVec3> forces;
    for (int i = 0; i <= 400; ++i)
      forces.push_back(s.proxy.computeForces(cVec3(-0.2 + 0.4 * i / 400.0, 0.1, 0.01 - 0.004)));
    return forces;
  };
  auto plain = run(0, false);
  auto zero = run(0, true);
  auto rough = run(1.5, true);
  ASSERT_EQ(plain.size(), zero.size());
  double differs = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i], zero[i]) << i;
    differs = std::max(differs, (plain[i] - rough[i]).length());
  }
  EXPECT_GT(differs, 0.1);
}

// How far the proxy's sphere (radius r, centre p) keeps out of `object`
// (negative: inside): for a box of side `size` or a sphere shape.
double clearance(const cSceneObject *object, const cVec3 &p, double r, double size) {
  const cVec3 l = object->getGlobalRot().transpose() * (p - object->getGlobalPos());
  if (auto *ball = dynamic_cast<const cSphereShape *>(object)) return l.length() - ball->getRadius() - r;
  const double h = size / 2;
  const cVec3 out(std::max(std::fabs(l.x) - h, 0.0), std::max(std::fabs(l.y) - h, 0.0), std::max(std::fabs(l.z) - h, 0.0));
  const double inside = std::max({std::fabs(l.x) - h, std::fabs(l.y) - h, std::fabs(l.z) - h});
  return (inside > 0 ? out.length() : inside) - r;
}

// With dynamic objects on, an object that runs into a resting proxy pushes
// it: the proxy's sphere stays on the object's surface, never inside, and
// the force on the device (which stays put) grows with the push. Off, the
// object passes over the proxy and nothing is felt.
TEST(Proxy, AMovingObjectPushesAProxyItRunsInto) {
  const double r = 0.01;
  struct Case {
    const char *what;
    std::function<cSceneObject *()> make;
    // The object's pose at step i of 200 (it reaches the proxy at the
    // origin after about a third of them and goes on).
    std::function<void(cSceneObject *, int)> move;
    double size;
  } cases[] = {
      {"box mesh sliding along -x", [] { return boxMesh(0.2); },
       [](cSceneObject *o, int i) { o->setLocalPos(0.16 - 0.001 * i, 0.02, 0); }, 0.2},
      {"sphere shape sliding along -x, off its axis, until it passes nearest",
       [] { return new cSphereShape(0.1); },
       [](cSceneObject *o, int i) { o->setLocalPos(0.16 - 0.0008 * i, 0.03, 0.01); }, 0},
      {"box mesh turning about z into the proxy (a paddle)", [] { return boxMesh(0.2); },
       [](cSceneObject *o, int i) {
         // A 0.2 m cube 0.16 m from the origin, swung about the z axis
         // through (0.16, -0.3, 0) toward -x.
         const cRot3 turn = cRot3::axisAngle(cVec3(0, 0, 1), -0.4 + 0.0035 * i);
         o->setLocalRot(turn);
         o->setLocalPos(cVec3(0.16, -0.3, 0) + turn * cVec3(0, 0.3, 0));
       },
       0.2},
  };
  for (const Case &c : cases) {
    for (bool dynamic : {true, false}) {
      cSceneObject *object = c.make();
      c.move(object, 0);
      Scene s(object, r);
      s.proxy.setUseDynamicObjects(dynamic);
      s.proxy.initialize(cVec3());
      ASSERT_GT(clearance(object, cVec3(), r, c.size), 0) << c.what;
      double worst = 1, last = 0, dropped = 0;
      for (int i = 1; i <= 200; ++i) {
        c.move(object, i);
        s.world->computeGlobalPositions();
        const double f = s.proxy.computeForces(cVec3()).length();
        worst = std::min(worst, clearance(object, s.proxy.getProxyGlobalPosition(), r, c.size));
        dropped = std::max(dropped, last - f);
        last = f;
      }
      if (dynamic) {
        EXPECT_GT(worst, -1e-6 * r) << c.what << ": never inside";
        EXPECT_GT(last, kK * 0.04) << c.what << ": pushed on";
        EXPECT_LT(dropped, 1e-6) << c.what << ": the force only grows";
        EXPECT_TRUE(s.proxy.isInContact(object)) << c.what;
      } else {
        EXPECT_LT(worst, -r) << c.what << ": passed over the proxy";
        EXPECT_EQ(s.proxy.getProxyGlobalPosition(), cVec3()) << c.what;
      }
    }
  }
}

// An object creeping into the proxy by less a tick than the proxy follows
// at once (a ten-thousandth of its radius) still pushes it: the motion adds
// up, and the proxy is never more than that inside.
TEST(Proxy, ASlowlyCreepingObjectStillPushesTheProxy) {
  const double r = 0.01, step = 3e-7;
  cTriMesh *box = boxMesh(0.2);
  const double start = 0.1 + r + 2e-5;  // its face 20 um from the proxy's sphere
  box->setLocalPos(start, 0, 0);
  Scene s(box, r);
  s.proxy.setUseDynamicObjects(true);
  s.proxy.initialize(cVec3());
  double worst = 1;
  for (int i = 1; i <= 1000; ++i) {
    box->setLocalPos(start - step * i, 0, 0);
    s.world->computeGlobalPositions();
    s.proxy.computeForces(cVec3());
    worst = std::min(worst, clearance(box, s.proxy.getProxyGlobalPosition(), r, 0.2));
  }
  EXPECT_GT(worst, -1e-4 * r * (1 + 1e-6));
  const double pushed = 1000 * step - 2e-5;
  EXPECT_NEAR(s.proxy.getProxyGlobalPosition().x, -pushed, 1e-4 * r);
  EXPECT_NEAR(s.proxy.getForce().x, -kK * pushed, kK * 1e-4 * r);
}

// A proxy resting on an object moves with it: pressed into the top of a
// rough plate that rises and slides, it keeps its place on the plate, so
// the device (held still) feels the plate lift and drag it. An object put
// somewhere else after forgetObjectPoses does not drag the proxy along.
TEST(Proxy, AProxyRestingOnAMovingObjectMovesWithIt) {
  const double r = 0.01;
  cTriMesh *plate = boxMesh(0.2);
  plate->setLocalPos(0, 0, -0.1);  // top at z = 0
  Scene s(plate, r);
  plate->m_material->setStaticFriction(1.0);
  plate->m_material->setDynamicFriction(1.0);
  s.proxy.setUseDynamicObjects(true);
  pressAt(s.proxy, 0, 0, 0.005);
  const cVec3 rest = s.proxy.getProxyGlobalPosition();
  ASSERT_NEAR(rest.z, r, 1e-5);
  const cVec3 device(0, 0, r - 0.005);
  for (int i = 1; i <= 20; ++i) {
    plate->setLocalPos(0.0001 * i, 0, -0.1 + 0.0001 * i);
    s.world->computeGlobalPositions();
    s.proxy.computeForces(device);
  }
  const cVec3 moved = s.proxy.getProxyGlobalPosition();
  EXPECT_NEAR(moved.x, rest.x + 0.002, 1e-6) << "dragged along, within the friction cone";
  EXPECT_NEAR(moved.z, rest.z + 0.002, 1e-6) << "lifted with the plate";
  EXPECT_NEAR(s.proxy.getForce().x, kK * 0.002, 1e-3);
  EXPECT_NEAR(s.proxy.getForce().z, kK * 0.007, 1e-2);
  // Put back at once: not a motion to follow.
  s.proxy.forgetObjectPoses();
  plate->setLocalPos(0.05, 0, -0.1 + 0.002);
  s.world->computeGlobalPositions();
  s.proxy.computeForces(device);
  EXPECT_NEAR(s.proxy.getProxyGlobalPosition().x, moved.x, 1e-6);
}

// A contact records the object, its triangle array, the triangle and the
// contact point in the object's frame and in the world.
TEST(Proxy, CollisionEventsRecordTheContact) {
  auto *m = grid(2, 1.0);
  Scene s(m, 0.01);
  m->setLocalPos(1.0, 2.0, 3.0);
  s.world->computeGlobalPositions();
  pressAt(s.proxy, 1.1, 2.2, 0.002, 3.0);
  s.proxy.computeForces(cVec3(1.1, 2.2, 3.0 + 0.01 - 0.004));
  ASSERT_EQ(s.proxy.getNumCollisionEvents(), 1);
  const cCollisionEvent &e = s.proxy.getCollisionEvent(0);
  EXPECT_EQ(e.m_object, m);
  EXPECT_EQ(e.m_triangles, m->m_triangles.get());
  ASSERT_GE(e.m_index, 0);
  EXPECT_NEAR(e.m_globalPos.x, 1.1, 1e-9);
  EXPECT_NEAR(e.m_globalPos.y, 2.2, 1e-9);
  EXPECT_NEAR(e.m_globalPos.z, 3.0, 1e-6);
  EXPECT_NEAR(e.m_localPos.x, 0.1, 1e-9);
  EXPECT_NEAR(e.m_localPos.y, 0.2, 1e-9);
  EXPECT_NEAR(e.m_localPos.z, 0.0, 1e-6);
  // The triangle holds the contact point.
  cVec3 uv = m->m_triangles->getTexCoordAtPosition(e.m_index, e.m_localPos);
  EXPECT_NEAR(uv.x, 0.6, 1e-6);
  EXPECT_NEAR(uv.y, 0.7, 1e-6);
  EXPECT_TRUE(s.proxy.isInContact(m));
  // Lifting the device ends the contact.
  s.proxy.computeForces(cVec3(1.1, 2.2, 3.2));
  EXPECT_EQ(s.proxy.getNumCollisionEvents(), 0);
  EXPECT_FALSE(s.proxy.isInContact(m));
  EXPECT_EQ(s.proxy.getForce().length(), 0);
}

// Hostile device positions leave the proxy where it was and give no force.
TEST(Proxy, NonFiniteDevicePositionsAreIgnored) {
  Scene s(grid(2, 1.0), 0.01);
  pressAt(s.proxy, 0, 0, 0.003);
  cVec3 before = s.proxy.getProxyGlobalPosition();
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    cVec3 f = s.proxy.computeForces(cVec3(bad, 0, 0));
    EXPECT_TRUE(f.isFinite());
    EXPECT_EQ(s.proxy.getProxyGlobalPosition(), before);
  }
  // A huge jump is still stopped by the surface.
  s.proxy.computeForces(cVec3(0.1, 0.1, -1e6));
  EXPECT_GT(s.proxy.getProxyGlobalPosition().z, 0);
}

// Sliding on bumps (slopes, valleys, ridges, edges and vertices, as on a
// height-map terrain) with and without friction: the proxy's sphere never
// sinks into the surface, stays in contact while the device is under it,
// and goes exactly where a run recorded before the searches were made
// cheaper went (every 100th tick's proxy and force).
TEST(Proxy, SlidingOnBumpsKeepsToTheSurfaceAsRecorded) {
  struct Checkpoint {
    cVec3 proxy, force;
  };
  struct Case {
    double staticFriction, dynamicFriction;
    std::vector<Checkpoint> recorded;
  };
  const Case cases[] = {
      {0, 0, {
      {{0.245729330606, 0.0467004086459, 0.00247571120823}, {0.553113679215, -2.39393514108, 7.53831221185}},
      {{0.228176308952, 0.0924288137515, 0.0227799361577}, {-2.03551090661, -4.19394829645, 7.81212414307}},
      {{0.20285413586, 0.137617608237, 0.0359218922822}, {-3.0981783314, -2.92108886217, 7.90102100498}},
      {{0.168764675951, 0.176684732781, 0.0292484375666}, {-5.40108093683, -1.81941160118, 8.55073179615}},
      {{0.129233871166, 0.208668159513, 0.00660517403184}, {-5.65288039206, -1.19712258162, 8.45496819912}},
      {{0.0924895677883, 0.234566998231, -0.00798991446637}, {1.16837360633, 1.14409810218, 6.889757849}},
      {{0.0494709455016, 0.248248417984, 0.0139408607006}, {5.96921922801, 1.71942774213, 8.65669580152}},
      {{-0.00455596887965, 0.249228340559, 0.0432845619077}, {1.57201019511, -0.847245175917, 5.75728903739}},
      {{-0.056275185192, 0.243075027782, 0.0469338887228}, {0.543982347631, -0.764409296232, 5.68893977523}},
      {{-0.102124299944, 0.228650792876, 0.0619189063629}, {0.802604927282, 0.732607897424, 5.85236399426}},
      {{-0.149625865408, 0.19999370368, 0.0530773871965}, {-4.1700363242, -2.11083660832, 7.87422413736}},
      {{-0.185239291083, 0.170747521433, 0.0230908082979}, {-0.796215831825, 0.570822389958, 6.63146488935}},
      {{-0.213792047973, 0.130212923062, 0.0383739247153}, {-0.147500014989, 0.929305864187, 5.07127509519}},
      {{-0.236833569946, 0.084116422661, 0.0360527595875}, {-0.766190367083, 0.028491659245, 5.75106650747}},
      {{-0.243201520504, 0.0387898811692, 0.0502823787574}, {3.75235725936, 3.01238409485, 8.01604162542}},
      {{-0.248246574242, -0.0136990990955, 0.0653810067477}, {1.53738301582, 0.00854619483117, 5.6433506569}},
      {{-0.241976352305, -0.0645612587877, 0.0550779245799}, {-0.149517092783, -1.15950982554, 5.2747380374}},
      {{-0.226543947298, -0.113389294373, 0.036495419571}, {-1.13727687799, -3.01419895061, 7.48358785833}},
      {{-0.202647710044, -0.154762748987, 0.028999199916}, {-3.70019211543, -1.94603209363, 8.08030461019}},
      {{-0.168612954151, -0.189464189688, 0.0429461487121}, {-4.89620843928, -0.66665509606, 8.19238222902}},
      }},
      {0.4, 0.3, {
      {{0.246920029086, 0.0440738066507, 0.00138120651499}, {1.40178466808, -4.40450836363, 6.70871386643}},
      {{0.229141818102, 0.0901122439569, 0.0217076220151}, {-0.952867386033, -6.4963411013, 6.77696186723}},
      {{0.20440096753, 0.135418190911, 0.035780261084}, {-1.52604531032, -5.26109140078, 7.71592446243}},
      {{0.171255097661, 0.174769303625, 0.0304542218286}, {-3.15689939747, -3.80869617143, 9.57478075376}},
      {{0.131714495786, 0.20670194914, 0.00816747559302}, {-3.41502835193, -2.75920434414, 9.91000346049}},
      {{0.0945499428206, 0.23219038927, -0.00797522577616}, {2.74026177734, -0.707546066997, 6.91368589653}},
      {{0.0520056023427, 0.247890866667, 0.0120264294412}, {8.43578165466, 1.37803053473, 6.78561895426}},
      {{-0.00319486000227, 0.249927170553, 0.0427859292589}, {2.70262921469, -0.131672697941, 5.36472424942}},
      {{-0.0545808110893, 0.243422478654, 0.0469528350418}, {2.19831329007, -0.493688738258, 5.70074212524}},
      {{-0.100279630522, 0.229334196752, 0.0612522795794}, {2.39911128934, 1.47260934329, 5.25565731102}},
      {{-0.147845834079, 0.201753506118, 0.0542091669618}, {-2.10041979322, -0.119974737824, 9.20994643552}},
      {{-0.183999065307, 0.172335268793, 0.0229528870244}, {0.305877574474, 1.97800096405, 6.49651903544}},
      {{-0.213098932892, 0.131858316976, 0.0380121395828}, {0.59432850167, 2.30766957942, 4.7665900224}},
      {{-0.23624250874, 0.0857434832372, 0.0362342997213}, {-0.23832257158, 1.62793680884, 5.92390438625}},
      {{-0.242851318153, 0.0415159434428, 0.0490272692652}, {4.16828557299, 5.62708846261, 6.77410358962}},
      {{-0.248310960595, -0.0114997524218, 0.0651670386247}, {1.48437821868, 1.76676612411, 5.47385190484}},
      {{-0.241331435896, -0.0640332293619, 0.0551882870454}, {-0.0558708019189, -0.182122355543, 5.61468137156}},
      {{-0.227380106285, -0.111138145292, 0.0372405118858}, {-1.57895252096, -0.71711351952, 8.33741975924}},
      {{-0.203986702964, -0.152243900517, 0.028910227243}, {-4.82273896797, 0.572858954187, 8.0908009288}},
      {{-0.170604079684, -0.188267095051, 0.0418837407222}, {-7.1957767929, 0.578809700909, 6.95332080048}},
      }},
  };
  for (const Case &c : cases) {
    size_t next = 0;
    slideOnBumps(c.staticFriction, c.dynamicFriction, 2000, [&](int i, const cProxyAlgorithm &p) {
      const cVec3 &q = p.getProxyGlobalPosition();
      const cAABBTree &tree = *cFindHapticData(p.getWorld()->getChild(0))->tree;
      cVec3 point, normal;
      int tri = -1;
      ASSERT_TRUE(tree.closest(q, 1.0, point, tri, normal)) << i;
      ASSERT_GE((point - q).length(), p.getRadius() * (1 - 1e-6)) << "friction " << c.staticFriction << " tick " << i;
      ASSERT_GT(p.getNumCollisionEvents(), 0) << "friction " << c.staticFriction << " tick " << i;
      if (i % 100 != 99) return;
      ASSERT_LT(next, c.recorded.size());
      const Checkpoint &want = c.recorded[next++];
      EXPECT_NEAR((q - want.proxy).length(), 0, 1e-9) << "friction " << c.staticFriction << " tick " << i;
      EXPECT_NEAR((p.getForce() - want.force).length(), 0, 1e-6) << "friction " << c.staticFriction << " tick " << i;
    });
    EXPECT_EQ(next, c.recorded.size());
  }
}
