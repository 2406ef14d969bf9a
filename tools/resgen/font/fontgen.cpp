// tkl-fontgen: draws a label font from a TrueType font into the scene
// kit's font format, at build time.
//
//   tkl-fontgen FONT PIXELS OUT.fnt          a font file
//   tkl-fontgen --cxx NAME FONT PIXELS OUT   a C++ source holding the font
//                                            file's bytes as NAME (an
//                                            array) and NAMESize
//
// Exits non-zero, saying why, when the font cannot be drawn or the output
// cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "FontRaster.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tkl-fontgen [--cxx NAME] FONT PIXELS OUTPUT\n");
  return 2;
}

std::string cxxSource(const std::string &name, const std::string &font, int pixels, const std::string &bytes) {
  std::ostringstream o;
  o << "// Drawn by tkl-fontgen from " << font << " at " << pixels << " pixels to the em: do not edit.\n"
    << "#include <cstddef>\n\n"
    << "extern const unsigned char " << name << "[];\n"
    << "extern const std::size_t " << name << "Size;\n"
    << "const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) o << "\n   ";
    o << ' ' << unsigned(static_cast<unsigned char>(bytes[i])) << ',';
  }
  o << "\n};\nconst std::size_t " << name << "Size = sizeof(" << name << ");\n";
  return o.str();
}

}  // namespace

int main(int argc, char **argv) {
  std::string name;
  int i = 1;
  if (argc > 1 && std::strcmp(argv[1], "--cxx") == 0) {
    if (argc < 3) return usage();
    name = argv[2];
    i = 3;
  }
  if (argc - i != 3) return usage();
  const std::string font = argv[i], output = argv[i + 2];
  char *end = nullptr;
  const long pixels = std::strtol(argv[i + 1], &end, 10);
  if (!end || *end || pixels < 4 || pixels > 512) return usage();
  resgen::RasterFont raster;
  std::string error;
  if (!resgen::RasterizeFont(font, int(pixels), raster, error)) {
    std::fprintf(stderr, "tkl-fontgen: %s\n", error.c_str());
    return 1;
  }
  const std::string bytes = raster.fileBytes();
  std::ofstream out(output, std::ios::binary);
  if (name.empty())
    out << bytes;
  else
    out << cxxSource(name, font, int(pixels), bytes);
  out.close();
  if (!out) {
    std::fprintf(stderr, "tkl-fontgen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
