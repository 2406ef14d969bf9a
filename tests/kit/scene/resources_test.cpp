// The generated resources of the demonstration programs and the desk load
// through the kit's own loaders, with the sizes and properties the programs
// rely on.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <map>
#include <string>

#include "scene/Font.h"
#include "scene/Image.h"
#include "scene/Mesh.h"

namespace {

#ifdef KIT_DEMO_RESOURCES
const std::string kRoot = KIT_DEMO_RESOURCES;
#else
const std::string kRoot;
#endif

class KitDemoResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kRoot.empty()) GTEST_SKIP() << "the resource generator is not part of this build";
  }
};

TEST_F(KitDemoResources, ImagesLoadWithTheirSizesAndKinds) {
  struct Case {
    const char *file;
    int minSide, maxSide;
    int bpp;  // 0: any
  } cases[] = {
      {"images/background.png", 256, 4096, 0}, {"images/qx.png", 16, 512, 4},
      {"images/micro.png", 128, 256, 1},        {"images/sand.png", 64, 1024, 0},
      {"images/whitefoam.jpg", 64, 1024, 3},    {"images/aqua.png", 64, 1024, 0},
      {"images/blackstone.jpg", 64, 1024, 3},   {"images/palette.jpg", 128, 1024, 3},
      {"images/paper.jpg", 128, 1024, 3},       {"images/ground.jpg", 64, 1024, 3},
      {"images/shadow.png", 32, 1024, 0},       {"images/spheremap-2.jpg", 64, 1024, 3},
      {"images/spheremap-3.jpg", 64, 1024, 3},  {"images/spheremap-4.jpg", 64, 1024, 3},
      {"images/spheremap-5.jpg", 64, 1024, 3},
  };
  for (const Case &c : cases) {
    cImage img;
    ASSERT_TRUE(img.loadFromFile(kRoot + "/" + c.file)) << c.file;
    EXPECT_GE(std::min(img.getWidth(), img.getHeight()), c.minSide) << c.file;
    EXPECT_LE(std::max(img.getWidth(), img.getHeight()), c.maxSide) << c.file;
    if (c.bpp) {
      EXPECT_EQ(img.getBytesPerPixel(), c.bpp) << c.file;
    }
    // Not a flat colour: every image carries some pattern.
    cColorB a, b;
    img.getPixelColor(0, 0, a);
    bool varies = false;
    for (int y = 0; y < img.getHeight() && !varies; y += 7)
      for (int x = 0; x < img.getWidth() && !varies; x += 7) {
        img.getPixelColor(x, y, b);
        varies = b != a;
      }
    EXPECT_TRUE(varies) << c.file;
  }
}

TEST_F(KitDemoResources, TheHeightMapIsSquareGreyWithHillsAndHollows) {
  cImage img;
  ASSERT_TRUE(img.loadFromFile(kRoot + "/images/micro.png"));
  EXPECT_EQ(img.getWidth(), img.getHeight());
  int lo = 255, hi = 0;
  for (int y = 0; y < img.getHeight(); ++y)
    for (int x = 0; x < img.getWidth(); ++x) {
      cColorB c;
      img.getPixelColor(x, y, c);
      lo = std::min<int>(lo, c.r);
      hi = std::max<int>(hi, c.r);
    }
  EXPECT_GT(hi - lo, 120);
}

// The palette after its JPEG compression: white (which the painting
// scene makes transparent) is exactly white wherever it is, and every
// other pixel is clearly not white, so no near-white speckle stays opaque
// around the wells. The twelve colours sit in the wells' middles.
TEST_F(KitDemoResources, ThePaletteIsPureWhiteAroundItsWellsAndClearlyColouredInThem) {
  cImage img;
  ASSERT_TRUE(img.loadFromFile(kRoot + "/images/palette.jpg"));
  const int w = img.getWidth(), h = img.getHeight();
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 512);
  long white = 0, speckles = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cColorB c;
      img.getPixelColor(x, y, c);
      if (c.r == 255 && c.g == 255 && c.b == 255) {
        ++white;
      } else if (std::min({c.r, c.g, c.b}) > 235) {
        ++speckles;
      }
    }
  EXPECT_EQ(speckles, 0) << "near-white pixels that would stay opaque";
  EXPECT_GT(white, w * h / 4) << "the transparent background";
  // The corners and the middle of the edges are background.
  img.setTransparentColor(255, 255, 255, 0);
  for (const auto &at : {std::pair{2, 2}, {w - 3, h - 3}, {w / 2, 2}, {2, h / 2}, {w - 3, h / 2}}) {
    cColorB c;
    img.getPixelColor(at.first, at.second, c);
    EXPECT_EQ(c.a, 0) << at.first << "," << at.second;
  }
  // The wells' colours, 4 x 3, at their centres.
  const cColorB colours[12] = {{220, 20, 60},   {255, 140, 0}, {255, 215, 0},   {50, 205, 50},
                               {0, 128, 128},   {30, 144, 255}, {65, 105, 225}, {138, 43, 226},
                               {199, 21, 133},  {139, 69, 19},  {47, 79, 79},   {0, 0, 0}};
  for (int i = 0; i < 12; ++i) {
    cColorB c;
    img.getPixelColor(64 + (i % 4) * 128, 96 + (i / 4) * 160, c);
    EXPECT_EQ(c.a, 255) << i;
    EXPECT_NEAR(c.r, colours[i].r, 3) << i;
    EXPECT_NEAR(c.g, colours[i].g, 3) << i;
    EXPECT_NEAR(c.b, colours[i].b, 3) << i;
  }
}

TEST_F(KitDemoResources, TheTitleFontCoversPrintableAscii) {
  cFontPtr f = cFont::loadFromFile(kRoot + "/fonts/calibri-48.fnt");
  ASSERT_TRUE(f);
  EXPECT_GE(f->getLineHeight(), 40);
  EXPECT_LE(f->getLineHeight(), 80);
  for (int c = 32; c < 127; ++c) {
    const cFont::Glyph *g = f->getGlyph(c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_GT(g->advance, 0) << c;
  }
  // Wider text is wider; 'W' has ink.
  EXPECT_GT(f->getTextWidth("Dynamic Bodies"), f->getTextWidth("Bodies"));
  // The same family as the built-in font (18 pixels to the em) at 48:
  // text widths in proportion.
  const std::string text = "Press the button on the device handle to switch to the next demonstration.";
  const double ratio = double(f->getTextWidth(text)) / cFont::createBuiltIn()->getTextWidth(text);
  EXPECT_NEAR(ratio, 48.0 / 18.0, 0.1);
  const cFont::Glyph *g = f->getGlyph('W');
  int ink = 0;
  for (int y = g->y; y < g->y + g->h; ++y)
    for (int x = g->x; x < g->x + g->w; ++x) {
      cColorB c;
      f->getAtlas()->getPixelColor(x, y, c);
      ink += c.r > 128;
    }
  EXPECT_GT(ink, 50);
}

TEST_F(KitDemoResources, TheModelsLoadWithTheirSizes) {
  cMeshGroup box;
  ASSERT_TRUE(box.loadFromFile(kRoot + "/models/box/box.obj"));
  box.computeBoundaryBox();
  EXPECT_NEAR(box.getBoundaryMax().x - box.getBoundaryMin().x, 1.0, 0.05);
  EXPECT_NEAR(box.getBoundaryMax().y - box.getBoundaryMin().y, 1.0, 0.05);
  EXPECT_NEAR(box.getBoundaryMax().z - box.getBoundaryMin().z, 0.02, 0.01);
  EXPECT_NEAR(box.getBoundaryCenter().length(), 0, 1e-9);
  // 20 x 20 quads on each face, as triangles, with texture coordinates.
  EXPECT_GE(box.getNumTriangles(), 2u * 20 * 20 * 2);
  cTriMesh *m = box.getMesh(0);
  bool textured = false;
  for (const cVec3 &t : m->m_vertices->m_texCoord) textured |= t.x > 0.5;
  EXPECT_TRUE(textured);

  cMeshGroup base;
  ASSERT_TRUE(base.loadFromFile(kRoot + "/models/base/base.obj"));
  base.computeBoundaryBox();
  // Millimetres: a plate whose top is 140 x 200 inside a rim 4 wide above
  // it.
  EXPECT_NEAR(base.getBoundaryMax().x - base.getBoundaryMin().x, 148, 1e-9);
  EXPECT_NEAR(base.getBoundaryMax().y - base.getBoundaryMin().y, 208, 1e-9);
  EXPECT_GT(base.getBoundaryMax().z - base.getBoundaryMin().z, 5);
  ASSERT_EQ(base.getNumMeshes(), 1u);
  EXPECT_LT(base.getMesh(0)->m_material->m_diffuse.r, 0.9f);  // from its material file
}

}  // namespace

namespace {

#ifdef KIT_DESK_RESOURCES
const std::string kDesk = KIT_DESK_RESOURCES;
#else
const std::string kDesk;
#endif

class KitDeskResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kDesk.empty()) GTEST_SKIP() << "the resource generator is not part of this build";
  }
};

// The wrist view reads "./VeldraHandle.obj" through the kit: one mesh with
// the material of its own library, closed, with the file's unit normals.
TEST_F(KitDeskResources, TheHandleLoadsThroughTheKitWithItsMaterial) {
  for (const char *file : {"VeldraHandle.obj", "VarnokHandle.obj"}) {
    cMeshGroup handle;
    ASSERT_TRUE(handle.loadFromFile(kDesk + "/" + file)) << file;
    ASSERT_EQ(handle.getNumMeshes(), 1u) << file;
    cTriMesh *m = handle.getMesh(0);
    EXPECT_EQ(m->getName(), "HANDLE") << file;
    EXPECT_GT(m->getNumTriangles(), 500u) << file;
    // The library's colours, not the kit's default grey.
    EXPECT_NEAR(m->m_material->m_diffuse.b, 0.65f, 1e-4) << file;
    EXPECT_NEAR(m->m_material->m_ambient.r, 0.2f, 1e-4) << file;
    EXPECT_DOUBLE_EQ(m->m_material->getShininess(), 40) << file;
    EXPECT_FALSE(m->getUseTransparency()) << file;
    for (size_t i = 0; i < m->getNumVertices(); ++i)
      ASSERT_NEAR(m->m_vertices->getNormal(i).length(), 1.0, 1e-3) << file << " vertex " << i;
    // Every edge is shared by exactly two triangles, once in each
    // direction (corners with the same position are the same point).
    std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> edges;
    auto at = [&](uint32_t v) {
      const cVec3 &p = m->m_vertices->getLocalPos(v);
      return std::array<double, 3>{p.x, p.y, p.z};
    };
    for (size_t t = 0; t < m->getNumTriangles(); ++t)
      for (int k = 0; k < 3; ++k)
        ++edges[{at(m->m_triangles->getVertexIndex(t, k)), at(m->m_triangles->getVertexIndex(t, (k + 1) % 3))}];
    for (const auto &e : edges) {
      auto back = edges.find({e.first.second, e.first.first});
      ASSERT_TRUE(back != edges.end()) << file;
      EXPECT_EQ(back->second, e.second) << file;
    }
    // The wrist view scales it to a 0.1 m diagonal: it must have a size.
    handle.computeBoundaryBox();
    EXPECT_GT((handle.getBoundaryMax() - handle.getBoundaryMin()).length(), 1.0) << file;
  }
}

TEST_F(KitDeskResources, TheLogosLoadWithTransparency) {
  struct Case { const char *file; int w, h; } cases[] = {
      {"logo-sdk-white.png", 161, 54}, {"logo-qx-black.png", 0, 0}, {"logo-qx-white.png", 0, 0}};
  for (const Case &c : cases) {
    cImage img;
    ASSERT_TRUE(img.loadFromFile(kDesk + "/" + c.file)) << c.file;
    EXPECT_EQ(img.getBytesPerPixel(), 4) << c.file;
    if (c.w) {
      EXPECT_EQ(img.getWidth(), c.w);
      EXPECT_EQ(img.getHeight(), c.h);
    }
    int clear = 0, solid = 0;
    for (int y = 0; y < img.getHeight(); ++y)
      for (int x = 0; x < img.getWidth(); ++x) {
        cColorB p;
        img.getPixelColor(x, y, p);
        clear += p.a == 0;
        solid += p.a == 255;
      }
    EXPECT_GT(clear, 0) << c.file;
    EXPECT_GT(solid, 0) << c.file;
  }
}

}  // namespace
