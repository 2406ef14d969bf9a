// Reads arbitrary bytes as a scene-kit font file and checks that a font
// that parses only describes glyphs inside its atlas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scene/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cFontPtr f = cFont::parse(std::string(reinterpret_cast<const char *>(data), size));
  if (!f) return 0;
  const cImagePtr &atlas = f->getAtlas();
  if (!atlas || atlas->getBytesPerPixel() != 1) std::abort();
  for (int c = 0; c <= 0xFFFF; c += (c < 256 ? 1 : 97)) {
    const cFont::Glyph *g = f->getGlyph(c);
    if (!g) continue;
    if (g->x < 0 || g->y < 0 || g->x + g->w > atlas->getWidth() || g->y + g->h > atlas->getHeight()) std::abort();
  }
  if (f->getTextWidth("The quick brown fox") < 0) std::abort();
  return 0;
}
