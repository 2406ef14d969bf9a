// The suite's window-free logic: the scene ring's latch, the contact force,
// the terrain, the brush, the palette, the time steps, the membrane's
// device force and the push of a rigid body.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TalvanaLogic.h"
#include "ode/OdeWorld.h"
#include "scene/Mesh.h"
#include "support/OdeReports.h"

using namespace talvana;

namespace {

// NaN compares false with everything, so a guard such as x <= 0 lets it pass. The tables below
// feed it in to pin down which result each function falls back to.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ------------------------------------------------------------ scene ring
// One tick of a scripted sequence: which switches are pressed ("-" none,
// "0".."3" the switch index, "x" every read fails), whether a soft request
// arrives before the tick, and what the tick must do.
struct RingStep {
  // A digit presses the switch of that index. "-" gives four good reads with nothing pressed,
  // while "x" marks all four reads as failed.
  const char *switches;
  bool soft;
  TickAction expect;
  // Expected current() once the tick has run. A new ring starts at scene 0.
  int sceneAfter;
};

// Plays one script against a single ring. The ring and both flags live across all steps, so each
// expected action depends on the steps before it, and rows can't be reordered or removed on their
// own.
void runRing(const std::vector<RingStep> &steps, const char *name) {
  SceneRing ring;
  std::atomic<bool> soft{false}, running{true};
  int n = 0;
  for (const RingStep &s : steps) {
    SwitchRead reads[4];
    const std::string sw = s.switches;
    for (int i = 0; i < 4; ++i) {
      // A step of "x" contains no digit, so its reads are both failed and unpressed.
      reads[i].ok = sw != "x";
      reads[i].pressed = sw.find(static_cast<char>('0' + i)) != std::string::npos;
    }
    // The flag is set here but not cleared between steps. A request therefore stays pending until
    // tick() consumes it, which the deferred-request scripts depend on.
    if (s.soft) soft = true;
    EXPECT_EQ(ring.tick(reads, soft, running), s.expect) << name << " step " << n;
    EXPECT_EQ(ring.current(), s.sceneAfter) << name << " step " << n;
    ++n;
  }
}

TEST(SceneRing, LatchTable) {
  using A = TickAction;
  // The first tick with the button down switches and sets the latch. The tick that sees the
  // release still yields kUpdate, and a press after it switches again, from scene 1 to 2.
  runRing({{"-", false, A::kUpdate, 0}, {"0", false, A::kSwitch, 1}, {"0", false, A::kUpdate, 1},
           {"0", false, A::kUpdate, 1}, {"-", false, A::kUpdate, 1}, {"0", false, A::kSwitch, 2}},
          "held button switches once");
  // The latch does not remember which switch set it: going from 2 to 3 with no free tick between
  // counts as one long press.
  runRing({{"2", false, A::kSwitch, 1}, {"3", false, A::kUpdate, 1}, {"-", false, A::kUpdate, 1},
           {"1", false, A::kSwitch, 2}},
          "switching to another switch while held does not step");
  // The request arrives in step 1 while the button is down. Step 3 sees the release and only frees
  // the latch, and step 4 then serves the waiting request without any new press.
  runRing({{"0", false, A::kSwitch, 1}, {"0", true, A::kUpdate, 1}, {"0", false, A::kUpdate, 1},
           {"-", false, A::kUpdate, 1}, {"-", false, A::kSwitch, 2}, {"-", false, A::kUpdate, 2}},
          "space while held is deferred until released");
  runRing({{"-", true, A::kSwitch, 1}, {"-", false, A::kUpdate, 1}, {"-", true, A::kSwitch, 2}},
          "space steps once per request");
  // A soft request sets the latch just as a button does. The second request lands on the tick that
  // frees it, so it is kept and served on the third tick.
  runRing({{"-", true, A::kSwitch, 1}, {"-", true, A::kUpdate, 1}, {"-", false, A::kSwitch, 2}},
          "a request during the latch tick waits one tick");
  // Stopping leaves the scene index where it was, here at 1.
  runRing({{"0", false, A::kSwitch, 1}, {"x", false, A::kStop, 1}}, "all reads failing stops");
  // Failed reads take precedence over a pending soft request, so no switch happens first.
  runRing({{"x", true, A::kStop, 0}}, "no device stops on the first tick");
}

TEST(SceneRing, RingWrapsAfterSixAndStopClearsRunning) {
  SceneRing ring;
  std::atomic<bool> soft{false}, running{true};
  // Two good reads and two failed ones: the ring must keep running as long as some switch can be
  // read.
  SwitchRead none[4] = {{true, false}, {true, false}, {false, false}, {false, false}};
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) {
    soft = true;
    ASSERT_EQ(ring.tick(none, soft, running), TickAction::kSwitch);
    // tick() has to clear the request when it acts on it, or one key press would go on switching
    // scenes.
    EXPECT_FALSE(soft.load());
    seen.push_back(ring.current());
    // This second tick is needed in each round. Without it the latch would still be set and the
    // next request would be put off instead of switching.
    ASSERT_EQ(ring.tick(none, soft, running), TickAction::kUpdate);  // latch released
  }
  // Seven steps through six scenes: 5 is followed by 0, and the seventh step lands on 1, having
  // left scene 0.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));
  EXPECT_EQ(ring.previous(), 0);

  running = false;
  EXPECT_EQ(ring.tick(none, soft, running), TickAction::kLeave);
  // Left at its defaults. The kStop expected below relies on a default SwitchRead having ok false.
  SwitchRead failed[4];
  // Must be true again, since a tick with running false returns kLeave. It also lets the last
  // check show that tick() itself cleared the flag.
  running = true;
  EXPECT_EQ(ring.tick(failed, soft, running), TickAction::kStop);
  EXPECT_FALSE(running.load());
}

TEST(SceneRing, AFailedReadCountsAsReleased) {
  SceneRing ring;
  std::atomic<bool> soft{false}, running{true};
  // Three reads claim a press but failed, and the one good read is released. The ring must neither
  // switch on the stale presses nor stop.
  SwitchRead reads[4] = {{false, true}, {true, false}, {false, true}, {false, true}};
  EXPECT_EQ(ring.tick(reads, soft, running), TickAction::kUpdate);
  EXPECT_EQ(ring.current(), 0);
}

// ------------------------------------------------------------ contact force
TEST(SphereContactForce, Table) {
  // The expected force acts on sphere 1, along p1 - p2, with size k times the overlap. For centres
  // 0.15 apart and radii of 0.1, that is 100 * (0.2 - 0.15) = 5. Coincident centres give no
  // direction, so the result there is zero.
  struct Case {
    cVec3 p1;
    double r1;
    cVec3 p2;
    double r2, k;
    cVec3 expect;
  } cases[] = {
      {{0, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {0, 0, 0}},          // coincident
      {{5e-8, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {0, 0, 0}},       // below 1e-7
      {{0.3, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {0, 0, 0}},        // apart
      {{0.2, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {0, 0, 0}},        // just touching
      {{0.15, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {5, 0, 0}},       // overlap 0.05
      {{0, -0.1, 0}, 0.1, {0, 0, 0}, 0.05, 40, {0, -2, 0}},      // other axis, other radii
      {{0, 0, 0.1}, 0.1, {0, 0, 0.2}, 0.1, 80, {0, 0, -8}},      // pushes away from 2
      {{kNaN, 0, 0}, 0.1, {0, 0, 0}, 0.1, 100, {0, 0, 0}},       // not a number
  };
  for (const Case &c : cases) {
    cVec3 f = sphereContactForce(c.p1, c.r1, c.p2, c.r2, c.k);
    EXPECT_NEAR(f.x, c.expect.x, 1e-9);
    EXPECT_NEAR(f.y, c.expect.y, 1e-9);
    EXPECT_NEAR(f.z, c.expect.z, 1e-9);
  }
}

TEST(SphereContactForce, IsAntisymmetric) {
  // The sweep starts with the spheres apart, passes through overlap and ends apart again, so both
  // the zero and the non-zero branch are compared.
  for (double x = -0.25; x <= 0.25; x += 0.0173) {
    cVec3 a(x, 0.3 * x, -0.1), b(0.01, 0.02, -0.05);
    cVec3 f = sphereContactForce(a, 0.1, b, 0.05, 40);
    cVec3 g = sphereContactForce(b, 0.05, a, 0.1, 40);
    EXPECT_NEAR((f + g).length(), 0.0, 1e-12);
    // The overlap can't exceed the sum of the radii, 0.1 + 0.05, which bounds the force at 0.15 *
    // 40 = 6.
    EXPECT_LE(f.length(), 0.15 * 40 + 1e-12);
  }
}

// The root is everything up to and including the last separator, whether slash or backslash.
// Without a separator it is empty, so a resource name appended to it stays relative.
TEST(ResourceRoot, Table) {
  struct Case {
    const char *path, *root;
  } cases[] = {{"/a/b/Talvana", "/a/b/"}, {"Talvana", ""}, {"./Talvana", "./"},
               {"C:\\demo\\Talvana.exe", "C:\\demo\\"}, {"", ""}, {"/", "/"},
               {"a\\b/c", "a\\b/"}};
  for (const Case &c : cases) EXPECT_EQ(resourceRootFromProgramPath(c.path), c.root) << c.path;
}

// ------------------------------------------------------------ height map
cImage greyImage(int w, int h, uint8_t level) {
  cImage img(w, h, 1);
  img.clear(cColorB(level, level, level));
  return img;
}

// A w x h image gives w * h vertices and two triangles per cell, 2 * (w - 1) * (h - 1): 4 x 3
// gives 12 and 12. A single row or column has no cells, yet the build still succeeds.
TEST(HeightMap, SizesTable) {
  struct Case {
    int w, h;
    size_t vertices, triangles;
  } cases[] = {{1, 1, 1, 0}, {1, 5, 5, 0}, {5, 1, 5, 0}, {2, 2, 4, 2}, {3, 2, 6, 4}, {4, 3, 12, 12}};
  for (const Case &c : cases) {
    cImage img = greyImage(c.w, c.h, 128);
    cTriMesh mesh;
    ASSERT_TRUE(buildHeightMap(img, mesh));
    EXPECT_EQ(mesh.getNumVertices(), c.vertices) << c.w << "x" << c.h;
    EXPECT_EQ(mesh.getNumTriangles(), c.triangles) << c.w << "x" << c.h;
    // Every triangle refers to existing vertices.
    for (size_t t = 0; t < mesh.getNumTriangles(); ++t)
      for (int k = 0; k < 3; ++k)
        EXPECT_LT(mesh.m_triangles->getVertexIndex(t, k), mesh.getNumVertices());
  }
}

TEST(HeightMap, EmptyImageFails) {
  cImage img;
  cTriMesh mesh;
  EXPECT_FALSE(buildHeightMap(img, mesh));
  EXPECT_EQ(mesh.getNumVertices(), 0u);
}

TEST(HeightMap, GreyLevelsAndLayout) {
  // The grey level lands just under the plain mean of the channels: 255 gives 254, 3 gives 2, and
  // 90 / 3 gives 29 rather than 30. Replacing it with an exact average would shift the terrain
  // heights.
  EXPECT_EQ(heightMapGrey(cColorB(255, 255, 255)), 254);
  EXPECT_EQ(heightMapGrey(cColorB(0, 0, 0)), 0);
  EXPECT_EQ(heightMapGrey(cColorB(3, 3, 3)), 2);
  EXPECT_EQ(heightMapGrey(cColorB(90, 0, 0)), 29);

  // 3 x 2: white left column, black elsewhere.
  cImage img(3, 2, 3);
  img.clear(cColorB(0, 0, 0));
  img.setPixelColor(0, 0, cColorB(255, 255, 255));
  img.setPixelColor(0, 1, cColorB(255, 255, 255));
  cTriMesh mesh;
  ASSERT_TRUE(buildHeightMap(img, mesh));
  const auto &v = *mesh.m_vertices;
  // Grid spacing for this image, which is 3 pixels wide. The mesh is centred, so x starts at -3 *
  // s / 2 = -0.5 and y at -2 * s / 2 = -1/3.
  const double s = 1.0 / 3;
  // Vertex i * w + j is column j of row i.
  EXPECT_NEAR(v.getLocalPos(0).x, -0.5, 1e-12);
  EXPECT_NEAR(v.getLocalPos(0).y, -1.0 / 3, 1e-12);
  // White has grey level 254, and heights scale to 0.1 at 255, so the peak is about 0.0996.
  EXPECT_NEAR(v.getLocalPos(0).z, 254 / 255.0 * 0.1, 1e-12);
  // Vertex 4 is 1 * 3 + 1, the middle column of the second row. That pixel is black, hence the
  // height of exactly zero below.
  EXPECT_NEAR(v.getLocalPos(4).x, s - 0.5, 1e-12);
  EXPECT_NEAR(v.getLocalPos(4).y, s - 1.0 / 3, 1e-12);
  EXPECT_EQ(v.getLocalPos(4).z, 0.0);
  EXPECT_NEAR(v.getTexCoord(5).x, 2.0 / 3, 1e-12);  // j / w in floating point
  EXPECT_NEAR(v.getTexCoord(5).y, 0.5, 1e-12);
  // The first cell's triangles: (0, 1, 3) and (3, 1, 4).
  const auto &t = *mesh.m_triangles;
  // Both triangles run anticlockwise seen from +z, so their normals point up out of the terrain.
  // Swapping two indices would turn a face over.
  EXPECT_EQ(t.getVertexIndex(0, 0), 0u);
  EXPECT_EQ(t.getVertexIndex(0, 1), 1u);
  EXPECT_EQ(t.getVertexIndex(0, 2), 3u);
  EXPECT_EQ(t.getVertexIndex(1, 0), 3u);
  EXPECT_EQ(t.getVertexIndex(1, 2), 4u);
}

// ------------------------------------------------------------ brush
const cColorB kPaper(200, 200, 200, 255);
const cColorB kBlue(65, 105, 225, 255);

cImage paper(int w, int h) {
  cImage img(w, h, 3);
  img.clear(kPaper);
  return img;
}

// Counts pixels that differ from the paper colour, so it is meaningful only for canvases filled by
// paper().
int changedPixels(const cImage &img) {
  int n = 0;
  for (int y = 0; y < img.getHeight(); ++y)
    for (int x = 0; x < img.getWidth(); ++x) {
      cColorB c;
      img.getPixelColor(x, y, c);
      n += c != kPaper;
    }
  return n;
}

TEST(PaintBrush, Table) {
  struct Case {
    const char *name;
    int w, h, px, py;
    double force, dt;
    bool wrote;
    // Exact count where it is easy to state; the disc itself is counted in the next test.
    int changed;  // -1: not checked
  } cases[] = {
      {"no force paints nothing", 64, 64, 32, 32, 0.0, 0.001, false, 0},
      {"not a number paints nothing", 64, 64, 32, 32, kNaN, 0.001, false, 0},
      {"off the image", 64, 64, 200, 200, 5.0, 0.01, false, 0},
      {"full radius, whole disc", 64, 64, 32, 32, 10.0, 1.0, true, -1},
      {"corner clipped", 64, 64, 0, 0, 10.0, 1.0, true, -1},
      {"tiny canvas", 1, 1, 0, 0, 10.0, 1.0, true, 1},
  };
  for (const Case &c : cases) {
    cImage img = paper(c.w, c.h);
    EXPECT_EQ(paintBrush(img, c.px, c.py, c.force, c.dt, kBlue), c.wrote) << c.name;
    if (c.changed >= 0) {
      EXPECT_EQ(changedPixels(img), c.changed) << c.name;
    }
  }
}

TEST(PaintBrush, AsymmetricSquareAtFullRadius) {
  // F = 4.8 gives R = 12: offset -12 is painted (at d = 12 the fall-off is
  // zero, so only pixels strictly inside show; use offsets along an axis).
  cImage img = paper(64, 64);
  // The strength at the centre is 25 * 1.0 * 4.8 = 120, far above full blend, so even pixels close
  // to the rim change visibly and can be counted.
  ASSERT_TRUE(paintBrush(img, 32, 32, 4.8, 1.0, kBlue));
  cColorB c;
  img.getPixelColor(32 - 11, 32, c);
  EXPECT_NE(c, kPaper) << "offset -11 along x";
  img.getPixelColor(32 + 11, 32, c);
  EXPECT_NE(c, kPaper) << "offset +11 along x";
  img.getPixelColor(32 + 12, 32, c);
  EXPECT_EQ(c, kPaper) << "offset +12 is outside the square";
  img.getPixelColor(32, 32, c);
  EXPECT_EQ(c, kBlue) << "centre fully blended";
  // The painted set is the disc d < 12 clipped to [-12, 11]^2: count it.
  int expected = 0;
  // The loop bounds repeat the brush's half-open square. The small margin keeps pixels at exactly
  // d = 12, such as (-12, 0), out of the count, since their fall-off is zero.
  for (int dx = -12; dx < 12; ++dx)
    for (int dy = -12; dy < 12; ++dy)
      if (std::sqrt(double(dx * dx + dy * dy)) < 12.0 - 1e-9) ++expected;
  EXPECT_EQ(changedPixels(img), expected);
}

TEST(PaintBrush, OffsetMinusTwelveIsVisitedButNotPlusTwelve) {
  // A strength above 1 at the rim: the pixel at -12 is written (alpha set
  // to 255 on an RGBA canvas) while +12 never is.
  cImage img(64, 64, 4);
  // Alpha 7 serves as a marker: a written pixel ends with 255, so a visit shows whatever the
  // colour blend did.
  img.clear(cColorB(200, 200, 200, 7));
  ASSERT_TRUE(paintBrush(img, 32, 32, 5.0, 1.0, kBlue));
  cColorB minus, plus;
  img.getPixelColor(20, 32, minus);
  img.getPixelColor(44, 32, plus);
  EXPECT_EQ(minus.a, 255);
  EXPECT_EQ(plus.a, 7);
}

TEST(PaintBrush, CornerWritesOnlyInsideAndBlendIsBounded) {
  cImage img = paper(16, 16);
  // A quarter-strength stroke: k = 25 * 0.002 * 5 = 0.25 at the centre.
  ASSERT_TRUE(paintBrush(img, 15, 15, 5.0, 0.002, kBlue));
  cColorB c;
  img.getPixelColor(15, 15, c);
  // Channels are blended and then truncated: 200 * 0.75 + 65 * 0.25 = 166.25 gives 166, and blue
  // gives 206.25, so 206.
  EXPECT_EQ(c.r, static_cast<uint8_t>(int(200 * 0.75 + 65 * 0.25)));
  EXPECT_EQ(c.b, static_cast<uint8_t>(int(200 * 0.75 + 225 * 0.25)));
  img.getPixelColor(3, 3, c);  // 12 pixels away diagonally: outside R
  EXPECT_EQ(c, kPaper);
}

// A coordinate is scaled by the image size, truncated and clamped to the last pixel. 0.999 * 100
// gives 99, while 1.0 would give 100 and is pulled back to 99. NaN and an image without pixels are
// refused.
TEST(TexCoordToPixel, Table) {
  struct Case {
    int w, h;
    cVec3 tc;
    bool ok;
    int px, py;
  } cases[] = {
      {100, 50, {0.5, 0.5, 0}, true, 50, 25}, {100, 50, {0.999, 0.0, 0}, true, 99, 0},
      {100, 50, {1.0, 1.0, 0}, true, 99, 49}, {100, 50, {-0.2, 3.0, 0}, true, 0, 49},
      {100, 50, {kNaN, 0.5, 0}, false, 0, 0}, {0, 0, {0.5, 0.5, 0}, false, 0, 0},
  };
  for (const Case &c : cases) {
    cImage img;
    if (c.w) img.allocate(c.w, c.h, 3);
    // A value no valid result can have, so the failure branch can tell an untouched output from a
    // real pixel 0.
    int px = -7, py = -7;
    EXPECT_EQ(texCoordToPixel(img, c.tc, px, py), c.ok);
    if (c.ok) {
      EXPECT_EQ(px, c.px);
      EXPECT_EQ(py, c.py);
    } else {
      EXPECT_EQ(px, -7);
    }
  }
}

TEST(Palette, OnlyPureWhiteBecomesTransparent) {
  cImage img(4, 1, 3);
  // The second and third colours miss white by one level in a single channel, so a test with a
  // tolerance, or one that looks at fewer channels, would fail here.
  const cColorB in[4] = {{255, 255, 255}, {254, 255, 255}, {255, 255, 254}, {65, 105, 225}};
  for (int x = 0; x < 4; ++x) img.setPixelColor(x, 0, in[x]);
  makePaletteTransparent(img);
  // The image goes in with three bytes per pixel and must come out with four, since the
  // transparency needs an alpha channel.
  ASSERT_EQ(img.getBytesPerPixel(), 4);
  const uint8_t alpha[4] = {0, 255, 255, 255};
  for (int x = 0; x < 4; ++x) {
    cColorB c;
    img.getPixelColor(x, 0, c);
    EXPECT_EQ(c.a, alpha[x]) << x;
    EXPECT_EQ(c.r, in[x].r);
  }
}

// ------------------------------------------------------------ time steps
TEST(TimeSteps, ClampTable) {
  // NaN must come out as the lower limit and infinity as the upper one, so no bad clock value
  // reaches an integrator.
  struct Case {
    double dt, lo, hi, expect;
  } cases[] = {
      {0.0002, kMembraneStepMin, kMembraneStepMax, 0.0005},
      {0.005, kMembraneStepMin, kMembraneStepMax, 0.001},
      {0.0007, kMembraneStepMin, kMembraneStepMax, 0.0007},
      {0.0, kBodiesStepMin, kBodiesStepMax, 0.00001},  // first update after a reset
      {2.0, kBodiesStepMin, kBodiesStepMax, 0.001},
      {-1.0, kBodiesStepMin, kBodiesStepMax, 0.00001},
      {kNaN, kMembraneStepMin, kMembraneStepMax, 0.0005},
      {std::numeric_limits<double>::infinity(), kBodiesStepMin, kBodiesStepMax, 0.001},
  };
  // Exact comparison is fine here because the clamp hands back one of its inputs rather than a
  // computed value.
  for (const Case &c : cases) EXPECT_EQ(clampStep(c.dt, c.lo, c.hi), c.expect) << c.dt;
}

TEST(TimeSteps, PaintStrengthIsBoundedByTheBlend) {
  // A long pause (the first update after a return) paints at most fully.
  cImage img = paper(32, 32);
  // The raw strength would be 25 * 3600 * 10 = 900000. Unless the blend is capped at 1, the
  // channels would overshoot the brush colour.
  ASSERT_TRUE(paintBrush(img, 16, 16, 10.0, 3600.0, kBlue));
  cColorB c;
  img.getPixelColor(16, 16, c);
  EXPECT_EQ(c, kBlue);
}

// ------------------------------------------------------------ membrane
TEST(MembraneForce, GateAndFloorTable) {
  // One call of the force function. sum is the unscaled contact force, and gateAfter is the flag
  // it must leave behind, where true means force is still being withheld.
  struct Tick {
    cVec3 sum, cursor;
    cVec3 expect;
    bool gateAfter;
  };
  const double scale = 0.5;
  struct Seq {
    const char *name;
    std::vector<Tick> ticks;
  } seqs[] = {
      {"gate withholds contact until a free tick",
       {{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, true},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
        {{1, 0, 0}, {0, 0, 0}, {0.5, 0, 0}, false}}},
      {"floor below -0.3 keeps the gate shut",
       {{{0, 0, 0}, {0, 0, -0.35}, {0, 0, 0}, true},
        {{0, 0, 0}, {0, 0, -0.32}, {0, 0, 0}, true},
        {{0, 0, 0}, {0, 0, -0.3}, {0, 0, 0}, false},
        {{0, 2, 0}, {0, 0, -0.31}, {0, 1, 1.0}, false}}},  // floor force is not scaled
  };
  for (const Seq &s : seqs) {
    // Each sequence starts with the gate shut. The flag is passed to every call and carries over,
    // so the gate opens on the first tick with neither contact nor floor force and stays open when
    // force returns.
    bool gate = true;
    int n = 0;
    for (const Tick &t : s.ticks) {
      // In the last tick contact gives 2 * 0.5 = 1 in y, and the floor adds 100 * 0.01 = 1 in z.
      // Scaling the floor too would give 0.5.
      cVec3 f = membraneDeviceForce(t.sum, scale, t.cursor, gate);
      EXPECT_NEAR(f.x, t.expect.x, 1e-9) << s.name << " " << n;
      EXPECT_NEAR(f.y, t.expect.y, 1e-9) << s.name << " " << n;
      EXPECT_NEAR(f.z, t.expect.z, 1e-9) << s.name << " " << n;
      EXPECT_EQ(gate, t.gateAfter) << s.name << " " << n;
      ++n;
    }
  }
}

TEST(MembraneForce, FloorSpring) {
  for (double z = -0.6; z <= 0.1; z += 0.01) {
    cVec3 f = membraneFloorForce(cVec3(0.2, -0.1, z));
    EXPECT_EQ(f.x, 0.0);
    EXPECT_EQ(f.y, 0.0);
    // A spring of stiffness 100 that acts below z = -0.3: at -0.35 it pushes up with 5. It must
    // not pull down above that height, which the next check covers.
    EXPECT_NEAR(f.z, z < -0.3 ? 100 * (-0.3 - z) : 0.0, 1e-12);
    EXPECT_GE(f.z, 0.0);
  }
}

// ------------------------------------------------------------ bodies push
TEST(BodyPush, Table) {
  cODEWorld world;
  // Without gravity, the velocity measured at the end comes from the pushes alone.
  world.setGravity(cVec3(0, 0, 0));
  auto *box = new cODEGenericBody(&world);
  auto *image = new cTriMesh();
  // A touch can report the drawn mesh instead of the body, so the push has to find the body
  // through its image model.
  box->setImageModel(image);
  ASSERT_TRUE(box->createDynamicBox(0.2, 0.2, 0.2));
  box->setMass(0.02);
  box->setLocalPos(0, 0, 0.5);
  auto *wall = new cODEGenericBody(&world);
  // The plane at z = 0 stays clear of the box, whose lower face is at 0.4, so no contact disturbs
  // the final velocity.
  ASSERT_TRUE(wall->createStaticPlane(cVec3(0, 0, 0), cVec3(0, 0, 1)));
  cTriMesh ground;  // not owned by any body
  // A movable body, but in a different world: being dynamic is not enough, it must belong to the
  // world passed in.
  cODEWorld other;
  auto *foreign = new cODEGenericBody(&other);
  ASSERT_TRUE(foreign->createDynamicBox(0.1, 0.1, 0.1));

  // The contact point is the centre of the box's -y face and the force runs along y through the
  // centre of mass. The push therefore causes no spin, and the velocity check stays simple.
  const cVec3 felt(0, 10, 0), at(0, -0.1, 0.5);
  struct Case {
    const char *name;
    const cSceneObject *touched;
    bool pushed;
  } cases[] = {{"image model of a box", image, true}, {"the body itself", box, true},
               {"ground", &ground, false},            {"null", nullptr, false},
               {"static wall", wall, false},          {"body of another world", foreign, false}};
  // The first two rows both act on the same box, and no step runs between them, so their forces
  // add up. Adding another row that pushes the box changes the velocity expected below.
  for (const Case &c : cases) EXPECT_EQ(pushTouchedBody(world, c.touched, at, felt), c.pushed) << c.name;

  // Two pushes of -0.3 x felt on 0.02 kg over 10 ms: v = 2 * 3 / 0.02 * 0.01.
  world.updateDynamics(0.01);
  cVec3 v = box->getLinearVelocity();
  // Each push is -0.3 * 10 = -3, together -6. Over 0.02 kg that is an acceleration of -300, and
  // 0.01 s of it gives -3.
  EXPECT_NEAR(v.y, -2 * 3.0 / 0.02 * 0.01, 1e-6);
  EXPECT_NEAR(v.x, 0.0, 1e-9);
}

}  // namespace
