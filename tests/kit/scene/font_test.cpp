// Fonts: the built-in font, the kit's font files (round trip and hostile
// files) and label sizes; the camera's placement.
#include <gtest/gtest.h>

#include <algorithm>

#include "scene/Camera.h"
#include "scene/Layers.h"
#include "support/TempFiles.h"

namespace {

// Font tests work at two scales: tinyFont makes a two-glyph font with metrics small enough to add
// up by hand, for the file round trip and the label sizes, while the built-in font is checked
// against ranges and by looking at pixels of its atlas. The parser is then given texts that each
// break the format in one way, plus one that keeps to it. The camera test reads the axes back from
// the rotation matrix and checks that a refused call leaves the earlier placement alone.
cFontPtr tinyFont() {
  auto atlas = std::make_shared<cImage>(4, 2, 1);
  atlas->setPixelColor(1, 0, cColorB(200, 200, 200));
  cFont::Glyph a;
  a.x = 0; a.y = 0; a.w = 2; a.h = 2; a.xoff = 0; a.yoff = 2; a.advance = 3;
  cFont::Glyph b = a;
  b.x = 2; b.advance = 5;
  auto f = std::make_shared<cFont>();
  EXPECT_TRUE(f->set(4, 3, atlas, {{'a', a}, {'?', b}}));
  return f;
}

TEST(KitFont, BuiltInFontIsAProportionalEighteenPixelFont) {
  cFontPtr f = cFont::createBuiltIn();
  ASSERT_TRUE(f);
  EXPECT_EQ(f, cFont::createBuiltIn());  // made once
  // 18 pixels to the em: about 22 from line to line, capitals about 11
  // pixels high standing on the baseline.
  EXPECT_GE(f->getLineHeight(), 20);
  EXPECT_LE(f->getLineHeight(), 24);
  // Codes 32 to 126 are printable ASCII. yoff is the height of a glyph's top above the baseline,
  // so h - yoff is how far it reaches below; that part has to fit in what the line height leaves
  // under the ascent.
  for (int c = 32; c < 127; ++c) {
    const cFont::Glyph *g = f->getGlyph(c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g, f->getGlyph(c)) << "its own glyph, not the '?' of a missing one";
    EXPECT_GT(g->advance, 0) << c;
    EXPECT_LE(g->yoff, f->getAscent() + 1) << c;
    EXPECT_LE(g->h - g->yoff, f->getLineHeight() - f->getAscent()) << c << ": descends within the line";
  }
  const cFont::Glyph *H = f->getGlyph('H');
  EXPECT_NEAR(H->h, 11, 1);
  // Top height equal to glyph height means that the bottom edge lies on the baseline.
  EXPECT_EQ(H->yoff, H->h);
  // Proportional: narrow and wide letters differ.
  EXPECT_GT(f->getGlyph('m')->advance, 2 * f->getGlyph('i')->advance);
  EXPECT_LT(f->getGlyph(' ')->advance, f->getGlyph('o')->advance);
  // Talvana's instruction line fits a small screen: about 550 pixels.
  const int line = f->getTextWidth("Press the button on the device handle to switch to the next demonstration.");
  EXPECT_GT(line, 500);
  EXPECT_LT(line, 600);
  // Drawn with full coverage in the strokes and none between them.
  int inkH = 0;
  for (int y = 0; y < H->h; ++y)
    for (int x = 0; x < H->w; ++x) {
      cColorB c;
      f->getAtlas()->getPixelColor(H->x + x, H->y + y, c);
      inkH = std::max<int>(inkH, c.r);
    }
  EXPECT_GE(inkH, 250);
  cColorB gap;
  // Column w / 2 in the second row lies above the crossbar of the H, where only background is
  // expected.
  f->getAtlas()->getPixelColor(H->x + H->w / 2, H->y + 1, gap);
  EXPECT_LT(gap.r, 40) << "between the stems at the top";
}

TEST(KitFont, FileRoundTripAndLabelSizes) {
  TempDir dir;
  cFontPtr f = tinyFont();
  ASSERT_TRUE(f->saveToFile(dir.Path("t.fnt")));
  cFontPtr back = cFont::loadFromFile(dir.Path("t.fnt"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getLineHeight(), 4);
  // Two advances of 3, as tinyFont gives the letter a.
  EXPECT_EQ(back->getTextWidth("aa"), 6);
  // Unknown characters advance like '?'.
  EXPECT_EQ(back->getTextWidth("a\xe9z"), 3 + 5 + 5);
  cColorB c;
  back->getAtlas()->getPixelColor(1, 0, c);
  EXPECT_EQ(c.r, 200);
  cLabel label(back);
  label.setText("aa");
  label.setFontScale(2);
  // Text width 6 times scale 2; the height is the line height 4 times 2.
  EXPECT_EQ(label.getWidth(), 12);
  EXPECT_EQ(label.getHeight(), 8);
  label.setFontScale(-1);  // refused
  EXPECT_EQ(label.getWidth(), 12);
  cLabel builtIn;
  builtIn.setText("x");
  EXPECT_GT(builtIn.getWidth(), 0);
}

TEST(KitFont, HostileFontFilesAreRefused) {
  // Eight bytes fill an atlas of 4 by 2 pixels with one byte each, so the texts below fail for the
  // reason they name and not for their atlas size, except where that is the case.
  const std::string atlas8(8, '\x7f');
  // The second line holds line height, ascent, atlas width, atlas height and glyph count. A glyph
  // line holds code, x, y, w, h, xoff, yoff and advance: in "glyph outside", x 3 plus w 2 gives 5,
  // past the atlas width of 4.
  struct Case { const char *name; std::string text; } cases[] = {
      {"empty", ""},
      {"wrong magic", "qxfnt 1\n4 3 4 2 0\natlas\n" + atlas8},
      {"wrong version", "qxfont 2\n4 3 4 2 0\natlas\n" + atlas8},
      {"no atlas mark", "qxfont 1\n4 3 4 2 0\n"},
      {"atlas too short", "qxfont 1\n4 3 4 2 0\natlas\n" + atlas8.substr(1)},
      {"atlas too long", "qxfont 1\n4 3 4 2 0\natlas\n" + atlas8 + "x"},
      {"huge atlas", "qxfont 1\n4 3 99999 99999 0\natlas\n" + atlas8},
      {"negative size", "qxfont 1\n4 3 -4 2 0\natlas\n" + atlas8},
      {"glyph outside", "qxfont 1\n4 3 4 2 1\n97 3 0 2 2 0 2 3\natlas\n" + atlas8},
      {"glyph overflowing", "qxfont 1\n4 3 4 2 1\n97 0 0 2147483647 2 0 2 3\natlas\n" + atlas8},
      {"negative code", "qxfont 1\n4 3 4 2 1\n-5 0 0 1 1 0 1 1\natlas\n" + atlas8},
      {"code too big", "qxfont 1\n4 3 4 2 1\n70000 0 0 1 1 0 1 1\natlas\n" + atlas8},
      {"fewer glyphs than said", "qxfont 1\n4 3 4 2 2\n97 0 0 1 1 0 1 1\natlas\n" + atlas8},
      {"more glyphs than said", "qxfont 1\n4 3 4 2 0\n97 0 0 1 1 0 1 1\natlas\n" + atlas8},
      {"huge count", "qxfont 1\n4 3 4 2 999999999\natlas\n" + atlas8},
      {"truncated glyph", "qxfont 1\n4 3 4 2 1\n97 0 0\natlas\n" + atlas8},
      {"zero line height", "qxfont 1\n0 3 4 2 0\natlas\n" + atlas8},
  };
  for (const Case &c : cases) EXPECT_FALSE(cFont::parse(c.text)) << c.name;
  // A parser that refused everything would pass the loop above; this well-formed text rules that
  // out.
  EXPECT_TRUE(cFont::parse("qxfont 1\n4 3 4 2 1\n97 0 0 2 2 0 2 3\natlas\n" + atlas8));
  TempDir dir;
  EXPECT_FALSE(cFont::loadFromFile(dir.Path("missing.fnt")));
}

TEST(KitCamera, SetAcceptsANonUnitUpVectorAndRefusesDegenerateOnes) {
  cCamera cam;
  // Up (0, 0, 0.8) as a scene passes it: same frame as (0, 0, 1).
  ASSERT_TRUE(cam.set(cVec3(1.5, 0, 0.8), cVec3(), cVec3(0, 0, 0.8)));
  cRot3 r = cam.getLocalRot();
  // The camera looks along its negative x axis; column 1 points right and column 2 up.
  cVec3 look = -r.getCol0();
  cVec3 want = (cVec3() - cVec3(1.5, 0, 0.8)).normalized();
  EXPECT_NEAR(look.distance(want), 0, 1e-12);
  EXPECT_NEAR(r.getCol2().dot(look), 0, 1e-12);  // up made perpendicular
  // The view vector (-1.5, 0, -0.8) has length 1.7, so the perpendicular up is (-0.8, 0, 1.5) /
  // 1.7, whose z is about 0.88.
  EXPECT_GT(r.getCol2().z, 0.8);
  // A matrix times its transpose is the identity only when its axes are perpendicular and of unit
  // length.
  cRot3 i = r * r.transpose();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(i(a, b), a == b ? 1.0 : 0.0, 1e-12);
  EXPECT_NEAR(r.getCol1().distance(cVec3(0, 1, 0)), 0, 1e-12);  // y to the right
  struct Case { cVec3 eye, target, up; const char *what; } bad[] = {
      {{1, 1, 1}, {1, 1, 1}, {0, 0, 1}, "eye on the target"},
      {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}, "up along the view"},
      {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, "no up"},
      {{NAN, 0, 0}, {0, 0, 0}, {0, 0, 1}, "eye not a number"},
  };
  for (const Case &c : bad) {
    EXPECT_FALSE(cam.set(c.eye, c.target, c.up)) << c.what;
    // The position from the accepted call must survive each refusal.
    EXPECT_EQ(cam.getLocalPos(), cVec3(1.5, 0, 0.8)) << c.what;
  }
  cam.setOrthographicView(3.0);
  EXPECT_FALSE(cam.isViewModePerspective());
  cam.setFieldViewAngleDeg(45);
  EXPECT_TRUE(cam.isViewModePerspective());
  // The near plane may not lie beyond the far one, so the earlier near distance stays.
  cam.setClippingPlanes(1, 0.5);  // refused
  EXPECT_DOUBLE_EQ(cam.getNearClippingPlane(), 0.01);
  cam.setStereoMode(7);  // unknown: ignored
  EXPECT_EQ(cam.getStereoMode(), C_STEREO_DISABLED);
}

}  // namespace
