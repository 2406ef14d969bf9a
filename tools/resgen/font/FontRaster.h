// Label fonts drawn from a TrueType font at build time into the scene
// kit's font format (see kit/scene/Font.h): the printable ASCII characters
// rendered by FreeType at a size in pixels, hinted, with 8-bit coverage,
// packed into one atlas. Used by the font generator (the kit's built-in
// font) and by the resource generator (the demos' title font).
#ifndef TKL_RESGEN_FONTRASTER_H
#define TKL_RESGEN_FONTRASTER_H

#include <string>
#include <vector>

namespace resgen {

struct RasterFont {
  struct Glyph {
    int code = 0;
    int x = 0, y = 0, w = 0, h = 0;  // box in the atlas
    int xoff = 0;                    // box's left edge from the pen
    int yoff = 0;                    // box's top edge above the baseline
    int advance = 0;                 // pen step, pixels
  };
  int lineHeight = 0, ascent = 0;
  int atlasWidth = 0, atlasHeight = 0;
  std::vector<unsigned char> atlas;  // coverage, row 0 at the top
  std::vector<Glyph> glyphs;

  // The font as a font file of the kit's format.
  std::string fileBytes() const;
  // Width of a line of text, pixels (the sum of the advances).
  int textWidth(const std::string &text) const;
};

// Draws the characters 32 to 126 of the font file `path` at `pixels`
// pixels to the em. False, with the reason in `error`, when the file is
// not a font FreeType reads or a character is missing from it.
bool RasterizeFont(const std::string &path, int pixels, RasterFont &out, std::string &error);

}  // namespace resgen

#endif
