// Label fonts drawn from a TrueType font with FreeType.
#include "FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <sstream>

namespace resgen {

namespace {

// Both ends are included, so a font that loads has 95 glyphs, one for each code.
constexpr int kFirst = 32, kLast = 126;
constexpr int kPad = 1;  // blank pixels around each glyph in the atlas

// One drawn character. The whole set is held in this form first, because the atlas width depends
// on all the sizes; the glyph's x and y stay 0 until packing.
struct Bitmap {
  RasterFont::Glyph glyph;
  std::vector<unsigned char> pixels;  // w x h coverage
};

// FreeType's library and face, released on every way out.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face goes before its library, since FT_Done_FreeType also destroys the faces still open in
  // it. The null tests cover a return before either was made.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Rounds a 26.6 fixed-point value (64 units to the pixel) to whole pixels: 100 gives 132 >> 6 = 2,
// and 95 gives 127 >> 6 = 1.
int round26(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

}  // namespace

// Text lines followed by the raw coverage bytes, so the result has to be written in binary mode.
// The atlas length is not stored apart: it is width times height from the second line.
std::string RasterFont::fileBytes() const {
  std::ostringstream out;
  out << "qxfont 1\n"
      << lineHeight << ' ' << ascent << ' ' << atlasWidth << ' ' << atlasHeight << ' ' << glyphs.size() << '\n';
  for (const Glyph &g : glyphs)
    out << g.code << ' ' << g.x << ' ' << g.y << ' ' << g.w << ' ' << g.h << ' ' << g.xoff << ' ' << g.yoff << ' '
        << g.advance << '\n';
  out << "atlas\n";
  out.write(reinterpret_cast<const char *>(atlas.data()), static_cast<std::streamsize>(atlas.size()));
  return out.str();
}

// Takes bytes as unsigned, so those above 127 do not turn negative. A character without a glyph
// adds nothing.
int RasterFont::textWidth(const std::string &text) const {
  int w = 0;
  for (unsigned char c : text)
    for (const Glyph &g : glyphs)
      if (g.code == c) w += g.advance;
  return w;
}

// `out` is replaced only after every character is drawn, so a failure leaves it as it was.
bool RasterizeFont(const std::string &path, int pixels, RasterFont &out, std::string &error) {
  if (pixels < 4 || pixels > 512) {
    error = "size out of range";
    return false;
  }
  Face f;
  if (FT_Init_FreeType(&f.library) != 0) {
    error = "FreeType does not start";
    return false;
  }
  if (FT_New_Face(f.library, path.c_str(), 0, &f.face) != 0) {
    error = "cannot read the font " + path;
    return false;
  }
  if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixels)) != 0) {
    error = "the font has no size of " + std::to_string(pixels) + " pixels";
    return false;
  }
  // Light hinting: crisp horizontal strokes, shapes and spacing as drawn.
  std::vector<Bitmap> bitmaps;
  for (int code = kFirst; code <= kLast; ++code) {
    const FT_UInt index = FT_Get_Char_Index(f.face, static_cast<FT_ULong>(code));
    // Index 0 is the font's missing-glyph shape, which would otherwise be drawn without an error.
    if (index == 0) {
      error = "the font has no glyph for the character " + std::to_string(code);
      return false;
    }
    if (FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_LIGHT) != 0) {
      error = "cannot draw the character " + std::to_string(code);
      return false;
    }
    const FT_GlyphSlot slot = f.face->glyph;
    const FT_Bitmap &bm = slot->bitmap;
    // A character without ink, such as the space, may have an empty bitmap; its pixel mode does
    // not matter.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.rows > 0) {
      error = "unexpected bitmap of the character " + std::to_string(code);
      return false;
    }
    Bitmap b;
    b.glyph.code = code;
    b.glyph.w = static_cast<int>(bm.width);
    b.glyph.h = static_cast<int>(bm.rows);
    b.glyph.xoff = slot->bitmap_left;
    b.glyph.yoff = slot->bitmap_top;
    b.glyph.advance = round26(slot->advance.x);
    b.pixels.resize(size_t(b.glyph.w) * size_t(b.glyph.h));
    // The slot is reused by the next load, so the pixels are copied now. Rows lie `pitch` bytes
    // apart, which can be more than the width.
    for (int y = 0; y < b.glyph.h; ++y)
      std::copy_n(bm.buffer + y * bm.pitch, b.glyph.w, b.pixels.begin() + size_t(y) * size_t(b.glyph.w));
    bitmaps.push_back(std::move(b));
  }
  // Rows of glyphs, tallest first, in an atlas wide enough for about a
  // square.
  long area = 0;
  int widest = 0;
  for (const Bitmap &b : bitmaps) {
    area += long(b.glyph.w + 2 * kPad) * long(b.glyph.h + 2 * kPad);
    widest = std::max(widest, b.glyph.w + 2 * kPad);
  }
  // Doubles from 64: an area of 20000 passes 64 and 128 (16384) and stops at 256. The second
  // condition lets the widest glyph fit a row.
  int width = 64;
  while (long(width) * width < area || width < widest) width *= 2;
  std::vector<Bitmap *> order;
  // These point into `bitmaps`, which must not grow from here on.
  for (Bitmap &b : bitmaps) order.push_back(&b);
  std::stable_sort(order.begin(), order.end(), [](const Bitmap *a, const Bitmap *b) { return a->glyph.h > b->glyph.h; });
  int x = 0, y = 0, rowHeight = 0;
  for (Bitmap *b : order) {
    const int w = b->glyph.w + 2 * kPad, h = b->glyph.h + 2 * kPad;
    // Starts a new row below the tallest box of the last one.
    if (x + w > width) {
      x = 0;
      y += rowHeight;
      rowHeight = 0;
    }
    b->glyph.x = x + kPad;
    b->glyph.y = y + kPad;
    x += w;
    rowHeight = std::max(rowHeight, h);
  }
  out = RasterFont();
  out.atlasWidth = width;
  out.atlasHeight = std::max(1, y + rowHeight);
  // The zero fill is what leaves the padding blank.
  out.atlas.assign(size_t(out.atlasWidth) * size_t(out.atlasHeight), 0);
  // Goes through `bitmaps`, not `order`, so the glyphs are listed by rising character code.
  for (const Bitmap &b : bitmaps) {
    for (int r = 0; r < b.glyph.h; ++r)
      std::copy_n(b.pixels.begin() + size_t(r) * size_t(b.glyph.w), b.glyph.w,
                  out.atlas.begin() + size_t(b.glyph.y + r) * size_t(width) + size_t(b.glyph.x));
    out.glyphs.push_back(b.glyph);
  }
  const FT_Size_Metrics &m = f.face->size->metrics;
  out.lineHeight = round26(m.height);
  out.ascent = round26(m.ascender);
  return true;
}

}  // namespace resgen
