// talvana-resgen DIR: writes the images, the title font and the membrane
// model that Talvana loads into DIR/resources (made at build time; nothing
// binary is kept in the sources). Every image is procedural and written as
// PNG whatever its name says: the kit's loader tells the formats apart by
// their first bytes.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "scene/Font.h"
#include "scene/Image.h"

namespace {

// Paints images from formulas, then saves a built-in font and a flat textured sheet. main creates
// the directories first, then gives writeImage one function per image that maps a pixel position
// to a colour; many of these use noise for texture and tinted to scale a base colour. A failed
// write is reported and remembered in ok, and the remaining outputs are still attempted.
uint8_t clampByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A smooth pseudo-random field in [0, 1].
double noise(double x, double y, int seed) {
  // Adds four layers, each finer and half as strong as the one before. The amplitudes 0.5, 0.25,
  // 0.125 and 0.0625 add up to 0.9375, hence the final division; a different layer count needs a
  // different divisor to keep the range.
  double v = 0, amp = 0.5;
  for (int o = 0; o < 4; ++o) {
    v += amp * (0.5 + 0.5 * std::sin(x * (1.7 + seed) + std::cos(y * (2.3 + o) + seed)) *
                          std::cos(y * (1.3 + 0.5 * seed) - x * 0.7));
    x *= 2.03;
    y *= 1.97;
    amp *= 0.5;
  }
  return v / 0.9375;
}

template <typename F>
bool writeImage(const std::string &path, int w, int h, int bpp, F pixel) {
  cImage img(w, h, bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, pixel(x, y));
  if (img.saveToFile(path)) return true;
  std::fprintf(stderr, "talvana-resgen: cannot write %s\n", path.c_str());
  return false;
}

cColorB tinted(double n, double r, double g, double b) {
  return cColorB(clampByte(r * n), clampByte(g * n), clampByte(b * n));
}

bool writeModel(const std::string &dir) {
  // A flat sheet of 20 x 20 cells, 1 m square, centred on the origin.
  std::ofstream obj(dir + "/box.obj"), mtl(dir + "/box.mtl");
  if (!obj || !mtl) return false;
  mtl << "newmtl sheet\nKa 0.2 0.2 0.2\nKd 0.5 0.5 0.5\nKs 1 1 1\nNs 100\n";
  obj << "mtllib box.mtl\nusemtl sheet\n";
  const int n = 20;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) obj << "v " << (i / double(n) - 0.5) << ' ' << (j / double(n) - 0.5) << " 0\n";
  // Written in the same order as the vertices, so one index serves both in the faces below.
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) obj << "vt " << i / double(n) << ' ' << j / double(n) << "\n";
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // OBJ indices start at 1 and j runs fastest, 21 points to a row. For i = 0, j = 0, a is 1
      // and b is 22, giving the triangles 1 22 23 and 1 23 2, both counter-clockwise seen from +z.
      const int a = i * (n + 1) + j + 1, b = a + n + 1;
      obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << b + 1 << '/' << b + 1 << "\n";
      obj << "f " << a << '/' << a << ' ' << b + 1 << '/' << b + 1 << ' ' << a + 1 << '/' << a + 1 << "\n";
    }
  return static_cast<bool>(obj) && static_cast<bool>(mtl);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvana-resgen DIR\n");
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/resources";
  // mkdir makes one level at a time, so parents come before children and DIR itself must already
  // exist. Its result is ignored: a directory left by an earlier run is no error, and one that
  // could not be made shows up when writing into it fails.
  for (const char *d : {"", "/images", "/fonts", "/models", "/models/box"}) mkdir((root + d).c_str(), 0755);
  const std::string im = root + "/images/";
  bool ok = true;
  ok &= writeImage(im + "background.png", 512, 512, 3, [](int, int y) {
    const double t = y / 511.0;
    return cColorB(clampByte(255 - 60 * t), clampByte(255 - 50 * t), clampByte(255 - 30 * t));
  });
  ok &= writeImage(im + "qx.png", 96, 48, 4, [](int x, int y) {
    const bool ring = std::hypot(x - 24, y - 24) < 20 && std::hypot(x - 24, y - 24) > 12;
    const bool bar = x > 52 && x < 90 && y > 16 && y < 32;
    return ring || bar ? cColorB(30, 60, 160, 255) : cColorB(0, 0, 0, 0);
  });
  ok &= writeImage(im + "micro.png", 192, 192, 1, [](int x, int y) {
    const double n = noise(x / 24.0, y / 24.0, 1);
    const double cell = 0.5 + 0.5 * std::sin(x / 9.0) * std::sin(y / 11.0);
    const uint8_t g = clampByte(255 * (0.7 * n + 0.3 * cell));
    return cColorB(g, g, g);
  });
  ok &= writeImage(im + "sand.png", 256, 256, 3, [](int x, int y) {
    return tinted(0.75 + 0.25 * noise(x / 3.0, y / 3.0, 2), 230, 200, 140);
  });
  ok &= writeImage(im + "whitefoam.jpg", 256, 256, 3, [](int x, int y) {
    return tinted(0.85 + 0.15 * noise(x / 8.0, y / 8.0, 3), 255, 255, 250);
  });
  ok &= writeImage(im + "aqua.png", 256, 256, 3, [](int x, int y) {
    return tinted(0.6 + 0.4 * (0.5 + 0.5 * std::sin(x / 6.0 + 3 * noise(x / 20.0, y / 20.0, 4))), 60, 170, 230);
  });
  ok &= writeImage(im + "blackstone.jpg", 256, 256, 3, [](int x, int y) {
    return tinted(0.3 + 0.7 * noise(x / 12.0, y / 12.0, 5), 70, 70, 75);
  });
  ok &= writeImage(im + "palette.jpg", 512, 512, 3, [](int x, int y) {
    // Colour wells on a pure white board.
    const cColorB wells[6] = {{220, 30, 30},  {240, 200, 30}, {40, 170, 60},
                              {40, 90, 220},  {150, 50, 180}, {20, 20, 20}};
    // Three columns by two rows: k = 4 is column 1, row 1, so its well is centred on (256, 340).
    for (int k = 0; k < 6; ++k) {
      const double cx = 128 + (k % 3) * 128, cy = 170 + (k / 3) * 170;
      if (std::hypot(x - cx, y - cy) < 50) return wells[k];
    }
    return cColorB(255, 255, 255);
  });
  ok &= writeImage(im + "paper.jpg", 512, 512, 3, [](int x, int y) {
    return tinted(0.94 + 0.06 * noise(x / 5.0, y / 5.0, 6), 250, 246, 235);
  });
  ok &= writeImage(im + "ground.jpg", 256, 256, 3, [](int x, int y) {
    // Integer division picks the 32-pixel tile: (40, 0) gives 1 + 0, which is odd, so the darker
    // shade.
    const bool tile = ((x / 32) + (y / 32)) % 2 == 0;
    return tinted((tile ? 0.9 : 0.7) + 0.1 * noise(x / 10.0, y / 10.0, 7), 200, 180, 150);
  });
  ok &= writeImage(im + "shadow.png", 128, 128, 3, [](int x, int y) {
    // The corners lie beyond radius 64, at r = 1.41, so r is held at 1 there.
    const double r = std::hypot(x - 64, y - 64) / 64.0;
    return tinted(0.35 + 0.65 * (r > 1 ? 1 : r), 200, 210, 230);
  });
  const double hues[4][3] = {{240, 120, 60}, {80, 120, 240}, {230, 220, 90}, {120, 220, 140}};
  for (int k = 0; k < 4; ++k) {
    ok &= writeImage(im + "spheremap-" + std::to_string(k + 2) + ".jpg", 256, 256, 3, [&](int x, int y) {
      const double r = std::hypot(x - 128, y - 128) / 128.0;
      const double shade = 0.45 + 0.55 * (1 - (r > 1 ? 1 : r)) + 0.1 * noise(x / 9.0, y / 9.0, k);
      return tinted(shade, hues[k][0], hues[k][1], hues[k][2]);
    });
  }
  cFontPtr font = cFont::createBuiltIn();
  if (!font || !font->saveToFile(root + "/fonts/calibri-48.fnt")) {
    std::fprintf(stderr, "talvana-resgen: cannot write the font\n");
    ok = false;
  }
  if (!writeModel(root + "/models/box")) {
    std::fprintf(stderr, "talvana-resgen: cannot write the model\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
