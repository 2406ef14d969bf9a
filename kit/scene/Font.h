// Fonts for labels: a glyph table over an alpha atlas. The kit has a
// built-in font and reads fonts from files of its own format:
//
//   qxfont 1
//   <line height> <ascent> <atlas width> <atlas height> <glyph count>
//   <code> <x> <y> <w> <h> <x offset> <y offset> <advance>    (one per glyph)
//   atlas
//   <atlas width x atlas height bytes of coverage, row 0 at the top>
//
// All values are integers in pixels; a glyph's box is its rectangle in the
// atlas, drawn with its top-left corner at (pen x + x offset, baseline -
// y offset) in a y-down frame.
#ifndef KIT_SCENE_FONT_H
#define KIT_SCENE_FONT_H

#include <memory>
#include <string>
#include <vector>

#include "scene/Image.h"
#include "scene/Texture.h"

class cFont;
using cFontPtr = std::shared_ptr<cFont>;

class cFont {
 public:
  struct Glyph {
    int x = 0, y = 0, w = 0, h = 0, xoff = 0, yoff = 0, advance = 0;
    bool present = false;
  };
  static constexpr int kMaxCode = 0xFFFF;

  // The built-in font: proportional, 18 pixels to the em (capitals about
  // 11 pixels high, 22 pixels from line to line), drawn at build time from
  // a free font metric-compatible with Calibri and compiled into the kit.
  static cFontPtr createBuiltIn();
  // Reads a font file; null when it is missing or malformed.
  static cFontPtr loadFromFile(const std::string &path);
  // Parses font file bytes; null when malformed.
  static cFontPtr parse(const std::string &bytes);
  // Writes the font in the file format above.
  bool saveToFile(const std::string &path) const;

  // Builds a font from an atlas (one byte per pixel) and glyphs; false for
  // glyphs outside the atlas or codes out of range.
  bool set(int lineHeight, int ascent, const cImagePtr &atlas, const std::vector<std::pair<int, Glyph>> &glyphs);

  int getLineHeight() const { return m_lineHeight; }
  int getAscent() const { return m_ascent; }
  const Glyph *getGlyph(int code) const;
  // Width of a text in pixels (one line; unknown characters advance by
  // the width of '?', or nothing).
  int getTextWidth(const std::string &text) const;
  const cImagePtr &getAtlas() const { return m_atlas; }

  // Rendering thread: texture of the atlas, one per context.
  cGlSlot m_gl[C_GL_SLOTS];
  ~cFont();

 private:
  int m_lineHeight = 0, m_ascent = 0;
  cImagePtr m_atlas;
  std::vector<Glyph> m_glyphs;  // indexed by code
};

#endif
