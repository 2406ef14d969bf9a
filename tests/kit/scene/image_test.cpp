// Images: pixel access, conversions, transparency from one colour, whole
// and offset copies, PNG round trips and hostile files.
#include <gtest/gtest.h>

#include <fstream>

#include "scene/Image.h"
#include "scene/Texture.h"
#include "support/TempFiles.h"

namespace {

// The tests build small images whose correct pixels can be worked out by hand, run one operation
// and read the pixels back. Most walk a table of cases, with the failing case named in the
// message. File tests write into a temporary directory, and the last test feeds images through a
// texture into a normal map without needing a GL context.
cImagePtr filled(int w, int h, int bpp, cColorB c) {
  auto img = std::make_shared<cImage>(w, h, bpp);
  img->clear(c);
  return img;
}

TEST(KitImage, OnlyExactWhiteBecomesTransparent) {
  struct Case { cColorB in; uint8_t alpha; } cases[] = {
      {{255, 255, 255}, 0}, {{254, 255, 255}, 255}, {{255, 254, 255}, 255},
      {{255, 255, 254}, 255}, {{0, 0, 0}, 255},     {{128, 128, 128}, 255},
  };
  // Three bytes per pixel makes the call add an alpha channel; with four the channel is already
  // there. Both must end with four.
  for (int bpp : {3, 4}) {
    cImage img(int(sizeof cases / sizeof cases[0]), 1, bpp);
    // The image is one row with one pixel per case, so x is also the case index.
    for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i) img.setPixelColor(i, 0, cases[i].in);
    img.setTransparentColor(255, 255, 255, 0);
    EXPECT_EQ(img.getBytesPerPixel(), 4);
    for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i) {
      cColorB c;
      ASSERT_TRUE(img.getPixelColor(i, 0, c));
      EXPECT_EQ(c.a, cases[i].alpha) << "bpp " << bpp << " pixel " << i;
      EXPECT_EQ(c.r, cases[i].in.r);
    }
  }
}

TEST(KitImage, OffsetCopyIsClippedAtTheEdges) {
  // A 3x2 source of distinct pixels into a 4x4 destination of black.
  struct Case { int x, y; int painted; } cases[] = {
      {0, 0, 6}, {1, 2, 6}, {2, 3, 2}, {-2, -1, 1}, {3, 3, 1}, {4, 0, 0}, {-3, 0, 0},
      {0, -2, 0}, {2147483600, 5, 0}, {-2147483600, 0, 0},
  };
  cImage src(3, 2, 4);
  // Red carries the source column, green the source row, and blue 200 marks a pixel as painted.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.setPixelColor(x, y, cColorB(uint8_t(10 + x), uint8_t(20 + y), 200, 255));
  for (const Case &c : cases) {
    cImage dst(4, 4, 3);
    // An offset that puts the whole source outside still counts as success; it just paints
    // nothing.
    EXPECT_TRUE(src.copyTo(c.x, c.y, dst));
    int painted = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        cColorB p;
        dst.getPixelColor(x, y, p);
        if (p.b == 200) {
          ++painted;
          // Undoes the offset to find the source pixel. For (-2, -1), destination (0, 0) must hold
          // red 10 + 2 = 12 and green 20 + 1 = 21.
          EXPECT_EQ(p.r, 10 + (x - c.x)) << c.x << "," << c.y;
          EXPECT_EQ(p.g, 20 + (y - c.y)) << c.x << "," << c.y;
        }
      }
    EXPECT_EQ(painted, c.painted) << c.x << "," << c.y;
    // An offset copy keeps the destination's size and format, although the source has four bytes
    // per pixel.
    EXPECT_EQ(dst.getWidth(), 4);
    EXPECT_EQ(dst.getBytesPerPixel(), 3);
  }
  EXPECT_FALSE(src.copyTo(0, 0, cImagePtr()));
}

TEST(KitImage, WholeCopyRestoresAndCopiesAreIndependent) {
  auto blank = filled(8, 4, 3, cColorB(240, 230, 220));
  auto canvas = blank->copy();
  canvas->setPixelColor(1, 1, cColorB(1, 2, 3));
  cColorB c;
  blank->getPixelColor(1, 1, c);
  EXPECT_EQ(c, cColorB(240, 230, 220));
  auto other = std::make_shared<cImage>(2, 2, 4);
  // Without an offset the destination takes over the source's size and format: 2x2 with four bytes
  // becomes 8 wide with three.
  EXPECT_TRUE(blank->copyTo(other));
  EXPECT_EQ(other->getWidth(), 8);
  EXPECT_EQ(other->getBytesPerPixel(), 3);
  EXPECT_TRUE(blank->copyTo(0, 0, canvas));
  canvas->getPixelColor(1, 1, c);
  EXPECT_EQ(c, cColorB(240, 230, 220));
}

TEST(KitImage, PixelAccessOutsideTheImageIsRefused) {
  // Valid x is 0 to 1 and valid y is 0 to 2, so the cases sit on both sides of each limit.
  cImage img(2, 3, 1);
  cColorB c(9, 9, 9, 9);
  struct Case { int x, y; bool ok; } cases[] = {{0, 0, true}, {1, 2, true}, {2, 0, false}, {0, 3, false}, {-1, 0, false}, {0, -1, false}};
  for (const Case &k : cases) {
    EXPECT_EQ(img.setPixelColor(k.x, k.y, cColorB(30, 60, 90)), k.ok);
    EXPECT_EQ(img.getPixelColor(k.x, k.y, c), k.ok);
  }
  // (30 + 60 + 90) / 3 = 60 comes back in all three channels, and alpha reads 255 because one byte
  // has no room for it.
  img.getPixelColor(1, 2, c);
  EXPECT_EQ(c, cColorB(60, 60, 60, 255));  // grey keeps the mean
  cImage empty;
  EXPECT_FALSE(empty.getPixelColor(0, 0, c));
  // A zero side, two bytes per pixel and a side one above the limit are each refused, and the
  // image stays empty.
  EXPECT_FALSE(empty.allocate(0, 5, 3));
  EXPECT_FALSE(empty.allocate(5, 5, 2));
  EXPECT_FALSE(empty.allocate(cImage::kMaxSide + 1, 1, 3));
  EXPECT_TRUE(empty.isEmpty());
}

TEST(KitImage, PngRoundTripKeepsPixelsAndFormat) {
  TempDir dir;
  for (int bpp : {1, 3, 4}) {
    cImage img(5, 3, bpp);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) img.setPixelColor(x, y, cColorB(uint8_t(x * 50), uint8_t(y * 80), 7, uint8_t(255 - x)));
    std::string path = dir.Path("img" + std::to_string(bpp) + ".png");
    ASSERT_TRUE(img.saveToFile(path));
    cImage back;
    ASSERT_TRUE(back.loadFromFile(path));
    EXPECT_EQ(back.getBytesPerPixel(), bpp);
    ASSERT_EQ(back.getSizeInBytes(), img.getSizeInBytes());
    EXPECT_EQ(0, memcmp(back.getData(), img.getData(), img.getSizeInBytes())) << bpp;
  }
}

TEST(KitImage, HostileFilesFailAndLeaveTheImageAsItWas) {
  TempDir dir;
  cImage good(4, 4, 3);
  std::string png = dir.Path("good.png");
  ASSERT_TRUE(good.saveToFile(png));
  // Cutting up a valid file gives damaged ones that still start correctly, so the loader gets past
  // the signature before it fails.
  std::string bytes = ReadBytes(png);
  struct Case { const char *name; std::string content; } cases[] = {
      {"empty", ""},
      {"text", "hello, this is not an image"},
      {"png header only", bytes.substr(0, 8)},
      {"png truncated", bytes.substr(0, bytes.size() / 2)},
      {"jpeg marker only", std::string("\xFF\xD8\xFF\xE0", 4)},
      {"jpeg garbage", std::string("\xFF\xD8") + std::string(200, '\x55')},
  };
  for (const Case &c : cases) {
    // The name has no extension, so it gives no hint of the format.
    std::string path = dir.Path("bad");
    WriteBytes(path, c.content);
    // Starts with a known pixel, so a failed load that cleared or replaced the image would be
    // seen.
    cImage img(2, 2, 4);
    img.setPixelColor(0, 0, cColorB(1, 2, 3, 4));
    EXPECT_FALSE(img.loadFromFile(path)) << c.name;
    cColorB p;
    ASSERT_TRUE(img.getPixelColor(0, 0, p)) << c.name;
    EXPECT_EQ(p, cColorB(1, 2, 3, 4)) << c.name;
  }
  cImage img;
  EXPECT_FALSE(img.loadFromFile(dir.Path("missing.png")));
}

TEST(KitTexture, NormalMapOfAFlatImageFacesOutAndFollowsASlope) {
  auto tex = cTexture::create();
  EXPECT_FALSE(tex->bind());  // no context, empty image: nothing happens
  auto map = cNormalMap::create();
  EXPECT_FALSE(map->createMap(tex));
  EXPECT_DOUBLE_EQ(map->getNormal(0.5, 0.5).z, 1.0);
  // A ramp brighter toward +x: normals lean toward -x, never down.
  auto ramp = std::make_shared<cImage>(16, 16, 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ramp->setPixelColor(x, y, cColorB(uint8_t(x * 8), uint8_t(x * 8), uint8_t(x * 8)));
  // Brightness climbs by 8 per column, from 0 to 120, and is constant along y; hence a clear lean
  // in x and almost none in y.
  tex->setImage(ramp);
  ASSERT_TRUE(map->createMap(tex));
  cVec3 n = map->getNormal(0.5, 0.5);
  EXPECT_LT(n.x, -0.01);
  EXPECT_NEAR(n.y, 0, 0.01);
  EXPECT_GT(n.z, 0.9);
  // Coordinates wrap; non-finite ones give the flat normal.
  cVec3 w = map->getNormal(1.5, -0.5);
  // 1.5 and -0.5 both wrap to 0.5, the point sampled for n.
  EXPECT_NEAR(w.x, n.x, 1e-9);
  EXPECT_DOUBLE_EQ(map->getNormal(NAN, 0).z, 1.0);
  // The flat image gives the flat normal everywhere.
  tex->setImage(std::make_shared<cImage>(4, 4, 1));
  // Building again from the new image must replace the ramp's normals.
  ASSERT_TRUE(map->createMap(tex));
  EXPECT_NEAR(map->getNormal(0.1, 0.9).z, 1.0, 0.01);
}

}  // namespace
