// Fonts: the built-in font and the kit's font files.
#include "scene/Font.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "scene/GlUtil.h"

// The built-in font's file, drawn at build time (18 pixels to the em, from
// a font metric-compatible with Calibri) and compiled into the kit.
extern const unsigned char kitBuiltInFont[];
extern const std::size_t kitBuiltInFontSize;

namespace {

// 64 MiB, header included. An atlas of 8192 x 8192 would take all 67,108,864 bytes by itself, so
// the largest atlas a file can carry is a little smaller.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr int kMaxAtlasSide = 8192;
constexpr int kMaxGlyphs = 65536;

}  // namespace

// Only queues the names, so the last owner may drop the font on any thread, with or without a GL
// context.
cFont::~cFont() { kitgl::releaseSlots(m_gl, C_GL_SLOTS, kitgl::Kind::Texture); }

cFontPtr cFont::createBuiltIn() {
  // One shared instance, parsed once from the font file compiled in.
  static const cFontPtr shared = [] {
    cFontPtr f = parse(std::string(reinterpret_cast<const char *>(kitBuiltInFont), kitBuiltInFontSize));
    // If the bytes fail to parse, callers get a font without glyphs or atlas instead of null, and
    // every text then measures 0 wide.
    return f ? f : std::make_shared<cFont>();
  }();
  return shared;
}

// Checks everything into a local table first and changes the font only at the end, so a refused
// call leaves the old font as it was. A code given twice keeps its last glyph.
bool cFont::set(int lineHeight, int ascent, const cImagePtr &atlas, const std::vector<std::pair<int, Glyph>> &glyphs) {
  if (!atlas || atlas->isEmpty() || atlas->getBytesPerPixel() != 1) return false;
  if (lineHeight < 1 || lineHeight > kMaxAtlasSide || ascent < 0 || ascent > kMaxAtlasSide) return false;
  std::vector<Glyph> table;
  for (const auto &cg : glyphs) {
    const Glyph &g = cg.second;
    if (cg.first < 0 || cg.first > kMaxCode) return false;
    // Comparing w with width - x avoids the sum x + w, which could overflow an int for huge
    // values; an x beyond the atlas leaves a negative remainder that no w can meet.
    if (g.x < 0 || g.y < 0 || g.w < 0 || g.h < 0 || g.w > atlas->getWidth() - g.x || g.h > atlas->getHeight() - g.y)
      return false;
    if (std::abs(g.xoff) > kMaxAtlasSide || std::abs(g.yoff) > kMaxAtlasSide || g.advance < 0 || g.advance > kMaxAtlasSide)
      return false;
    // The table grows to the highest code seen: a lone 'A' (65) gives 66 entries, 65 of them not
    // present.
    if (static_cast<size_t>(cg.first) >= table.size()) table.resize(cg.first + 1);
    table[cg.first] = g;
    table[cg.first].present = true;
  }
  m_lineHeight = lineHeight;
  m_ascent = ascent;
  m_atlas = atlas;
  m_glyphs.swap(table);
  return true;
}

const cFont::Glyph *cFont::getGlyph(int code) const {
  if (code >= 0 && static_cast<size_t>(code) < m_glyphs.size() && m_glyphs[code].present) return &m_glyphs[code];
  // One retry at most: the call for '?' itself falls through to null.
  if (code != '?') return getGlyph('?');
  return nullptr;
}

int cFont::getTextWidth(const std::string &text) const {
  long long w = 0;
  // Bytes are taken as codes 0 to 255, so a UTF-8 character of two bytes counts as two glyphs.
  for (unsigned char c : text)
    if (const Glyph *g = getGlyph(c)) w += g->advance;
  return static_cast<int>(std::min<long long>(w, 1 << 30));
}

cFontPtr cFont::parse(const std::string &bytes) {
  if (bytes.size() > kMaxFileBytes) return nullptr;
  // Header and glyph lines are text; the atlas follows the line "atlas".
  size_t mark = bytes.find("\natlas\n");
  if (mark == std::string::npos) return nullptr;
  std::istringstream in(bytes.substr(0, mark + 1));
  std::string magic;
  int version = 0;
  if (!(in >> magic >> version) || magic != "qxfont" || version != 1) return nullptr;
  long long lineHeight, ascent, aw, ah, count;
  if (!(in >> lineHeight >> ascent >> aw >> ah >> count)) return nullptr;
  if (aw < 1 || ah < 1 || aw > kMaxAtlasSide || ah > kMaxAtlasSide || count < 0 || count > kMaxGlyphs) return nullptr;
  if (lineHeight < 1 || lineHeight > kMaxAtlasSide || ascent < 0 || ascent > kMaxAtlasSide) return nullptr;
  std::vector<std::pair<int, Glyph>> glyphs;
  for (long long i = 0; i < count; ++i) {
    long long v[8];
    for (long long &x : v)
      if (!(in >> x) || x < -kMaxAtlasSide || x > kMaxCode) return nullptr;
    Glyph g;
    g.x = int(v[1]);
    g.y = int(v[2]);
    g.w = int(v[3]);
    g.h = int(v[4]);
    g.xoff = int(v[5]);
    g.yoff = int(v[6]);
    g.advance = int(v[7]);
    glyphs.emplace_back(int(v[0]), g);
  }
  std::string rest;
  if (in >> rest) return nullptr;  // more glyph lines than announced
  // Steps over the 7 bytes of the marker, both newlines included; find() matched them all, so the
  // subtraction below cannot wrap under zero.
  size_t start = mark + 7;
  size_t need = static_cast<size_t>(aw) * static_cast<size_t>(ah);
  if (bytes.size() - start != need) return nullptr;
  auto atlas = std::make_shared<cImage>(int(aw), int(ah), 1);
  std::memcpy(atlas->getData(), bytes.data() + start, need);
  auto f = std::make_shared<cFont>();
  // Negative codes and box sizes can get past the range test above; set() turns them away.
  if (!f->set(int(lineHeight), int(ascent), atlas, glyphs)) return nullptr;
  return f;
}

cFontPtr cFont::loadFromFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff len = in.tellg();
  if (len <= 0 || static_cast<size_t>(len) > kMaxFileBytes) return nullptr;
  in.seekg(0);
  std::string bytes(static_cast<size_t>(len), '\0');
  if (!in.read(&bytes[0], len)) return nullptr;
  return parse(bytes);
}

bool cFont::saveToFile(const std::string &path) const {
  if (!m_atlas || m_atlas->isEmpty()) return false;
  std::ostringstream out;
  int count = 0;
  // parse() refuses a file whose glyph lines differ from the announced count, so this counts just
  // the glyphs written below.
  for (const Glyph &g : m_glyphs) count += g.present ? 1 : 0;
  out << "qxfont 1\n"
      << m_lineHeight << ' ' << m_ascent << ' ' << m_atlas->getWidth() << ' ' << m_atlas->getHeight() << ' ' << count
      << '\n';
  for (size_t c = 0; c < m_glyphs.size(); ++c) {
    const Glyph &g = m_glyphs[c];
    if (!g.present) continue;
    out << c << ' ' << g.x << ' ' << g.y << ' ' << g.w << ' ' << g.h << ' ' << g.xoff << ' ' << g.yoff << ' '
        << g.advance << '\n';
  }
  out << "atlas\n";
  out.write(reinterpret_cast<const char *>(m_atlas->getData()), static_cast<std::streamsize>(m_atlas->getSizeInBytes()));
  std::ofstream file(path, std::ios::binary);
  std::string s = out.str();
  // A file that could not be opened leaves the stream failed, so this write returns false then
  // too.
  return static_cast<bool>(file.write(s.data(), static_cast<std::streamsize>(s.size())));
}
