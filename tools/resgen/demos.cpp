// The demonstration programs' resources, in the tree the programs read
// below their "resources/" directory: images (backgrounds, logo, terrain
// height map, surface textures, palette, canvas, sphere maps), the title
// font in the scene kit's font format, and the membrane and base models.
// Everything is drawn here from noise, gradients and simple shapes, and
// the font from the system's Carlito.
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QRadialGradient>

#include <jpeglib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FontRaster.h"
#include "noise.h"
#include "resgen.h"

namespace resgen {

namespace {

QColor mix(const QColor &a, const QColor &b, double t) {
  return QColor(clampByte(a.red() + (b.red() - a.red()) * t), clampByte(a.green() + (b.green() - a.green()) * t),
                clampByte(a.blue() + (b.blue() - a.blue()) * t));
}

// ---- files ----------------------------------------------------------------

bool writeJpeg(const QImage &image, const std::string &path, int quality) {
  QImageWriter w(QString::fromStdString(path), "jpg");
  w.setQuality(quality);
  if (!w.write(image.convertToFormat(QImage::Format_RGB888))) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A JPEG without colour subsampling: each 8 x 8 block of each colour plane
// holds its own pixels only, so a block of one colour alone comes back as
// exactly that colour (with subsampling, the decoder blends colour from the
// neighbouring blocks into a block's edge).
bool writeJpegFullColour(const QImage &image, const std::string &path, int quality) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const bool ok = std::fflush(file) == 0 && !std::ferror(file);
  std::fclose(file);
  if (!ok) std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
  return ok;
}

bool writeText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// ---- images -----------------------------------------------------------------

QImage background() {
  QImage img(800, 600, QImage::Format_RGB888);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, 600);
  g.setColorAt(0, QColor(250, 250, 252));
  g.setColorAt(1, QColor(205, 212, 222));
  p.fillRect(img.rect(), g);
  return img;
}

QImage logo() {
  QImage img = Canvas(120, 54);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x5b, 0x97, 0xb1));
  p.drawPath(Mark(27, 27, 23));
  p.setBrush(QColor(0x22, 0x33, 0x44));
  p.drawPath(Text("QX", 58, 12, 30, 1.2));
  return img;
}

// Terrain height map: cells (bright rims, dark hollows) over soft noise.
QImage micro() {
  const int n = 192;
  QImage img(n, n, QImage::Format_Grayscale8);
  const MicroTerrain terrain;
  for (int y = 0; y < n; ++y) {
    uchar *row = img.scanLine(y);
    for (int x = 0; x < n; ++x) row[x] = terrain.grey(x, y, n);
  }
  return img;
}

QImage surface(uint32_t seed, const QColor &dark, const QColor &light, int cells, double contrast) {
  const int n = 256;
  QImage img(n, n, QImage::Format_RGB888);
  ValueNoise noise(cells, seed);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double t = noise.at(double(x) / n * cells, double(y) / n * cells, 5);
      t = 0.5 + (t - 0.5) * contrast;
      img.setPixelColor(x, y, mix(dark, light, std::min(1.0, std::max(0.0, t))));
    }
  return img;
}

// Twelve colour wells on pure white, which the scene makes transparent.
// A JPEG block holding both white and colour rings: its white comes out
// near-white and would stay opaque. So each well is a grey tile covering
// whole 8 x 8 blocks, with its colour in a disc: every block of white is
// white alone and comes back exactly white (written without colour
// subsampling, see writeJpegFullColour).
QImage palette() {
  const int n = 512, block = 8, tile = 12 * block;
  QImage img(n, n, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  const QColor colours[] = {{220, 20, 60},  {255, 140, 0}, {255, 215, 0},  {50, 205, 50},
                            {0, 128, 128},  {30, 144, 255}, {65, 105, 225}, {138, 43, 226},
                            {199, 21, 133}, {139, 69, 19},  {47, 79, 79},   {0, 0, 0}};
  for (int i = 0; i < 12; ++i) {
    const int x0 = 2 * block + (i % 4) * 16 * block, y0 = 6 * block + (i / 4) * 20 * block;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(x0, y0, tile, tile, QColor(212, 216, 222));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(colours[i]);
    p.drawEllipse(QPointF(x0 + tile / 2.0, y0 + tile / 2.0), 44, 44);
  }
  return img;
}

// Paper: light fibres along random directions.
QImage paper() {
  const int n = 512;
  QImage img(n, n, QImage::Format_RGB888);
  img.fill(QColor(246, 242, 232));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Random r(23);
  for (int i = 0; i < 900; ++i) {
    double x = r.unit() * n, y = r.unit() * n, a = r.unit() * 6.2832, l = 6 + r.unit() * 18;
    int shade = 214 + int(r.unit() * 26);
    p.setPen(QPen(QColor(shade, shade - 4, shade - 14, 90), 0.8));
    p.drawLine(QPointF(x, y), QPointF(x + l * std::cos(a), y + l * std::sin(a)));
  }
  return img;
}

QImage ground() {
  const int n = 512, cells = 8;
  QImage img(n, n, QImage::Format_RGB888);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      bool dark = ((x * cells / n) + (y * cells / n)) % 2;
      img.setPixelColor(x, y, dark ? QColor(150, 155, 160) : QColor(210, 214, 218));
    }
  return img;
}

// A soft round highlight, used as a sphere-mapped decal.
QImage shadow() {
  const int n = 256;
  QImage img(n, n, QImage::Format_RGB888);
  QPainter p(&img);
  QRadialGradient g(n / 2.0, n / 2.0, n / 2.0);
  g.setColorAt(0, QColor(255, 255, 255));
  g.setColorAt(0.6, QColor(170, 170, 180));
  g.setColorAt(1, QColor(60, 60, 70));
  p.fillRect(img.rect(), g);
  return img;
}

// Rings and rays around the centre, as a sphere map.
QImage sphereMap(const QColor &a, const QColor &b, int rings, int rays) {
  const int n = 256;
  QImage img(n, n, QImage::Format_RGB888);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double dx = (x + 0.5) / n - 0.5, dy = (y + 0.5) / n - 0.5;
      double r = std::sqrt(dx * dx + dy * dy) * 2, ang = std::atan2(dy, dx);
      double t = 0.5 + 0.25 * std::cos(r * rings * 3.14159) + 0.25 * std::cos(ang * rays);
      img.setPixelColor(x, y, mix(a, b, std::min(1.0, std::max(0.0, t * (1.1 - 0.4 * r)))));
    }
  return img;
}

// ---- font -------------------------------------------------------------------

// The title font in the kit's font format: printable ASCII drawn at 48
// pixels to the em from the font the kit's built-in label font comes from.
bool titleFont(const std::string &path) {
  RasterFont font;
  std::string error;
  if (!RasterizeFont(TKL_TITLE_FONT, 48, font, error)) {
    std::fprintf(stderr, "tkl-resgen: title font: %s\n", error.c_str());
    return false;
  }
  return writeText(path, font.fileBytes());
}

// ---- models -------------------------------------------------------------------

// A box of `nx` x `ny` quads on its top and bottom and one quad row on each
// side, centred on the origin, with texture coordinates.
std::string slab(double sx, double sy, double sz, int nx, int ny) {
  std::ostringstream o;
  o << "# membrane slab\n";
  int vi = 1, ti = 1;
  auto grid = [&](double z, bool up) {
    int base = vi, tbase = ti;
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        o << "v " << (i / double(nx) - 0.5) * sx << ' ' << (j / double(ny) - 0.5) * sy << ' ' << z << '\n';
        o << "vt " << i / double(nx) << ' ' << j / double(ny) << '\n';
        ++vi;
        ++ti;
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int a = base + j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
        int ta = tbase + (a - base), tb = ta + 1, tc = ta + nx + 1, td = tc + 1;
        if (up)
          o << "f " << a << '/' << ta << ' ' << b << '/' << tb << ' ' << d << '/' << td << ' ' << c << '/' << tc << '\n';
        else
          o << "f " << a << '/' << ta << ' ' << c << '/' << tc << ' ' << d << '/' << td << ' ' << b << '/' << tb << '\n';
      }
    return base;
  };
  int top = grid(sz / 2, true), bottom = grid(-sz / 2, false);
  // Sides: join the borders of the two grids.
  auto idx = [&](int base, int i, int j) { return base + j * (nx + 1) + i; };
  o << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  int t0 = ti;
  auto side = [&](int a0, int a1, int b0, int b1) {
    o << "f " << a0 << '/' << t0 << ' ' << a1 << '/' << t0 + 1 << ' ' << b1 << '/' << t0 + 2 << ' ' << b0 << '/'
      << t0 + 3 << '\n';
  };
  for (int i = 0; i < nx; ++i) {
    side(idx(bottom, i, 0), idx(bottom, i + 1, 0), idx(top, i, 0), idx(top, i + 1, 0));
    side(idx(bottom, i + 1, ny), idx(bottom, i, ny), idx(top, i + 1, ny), idx(top, i, ny));
  }
  for (int j = 0; j < ny; ++j) {
    side(idx(bottom, 0, j + 1), idx(bottom, 0, j), idx(top, 0, j + 1), idx(top, 0, j));
    side(idx(bottom, nx, j), idx(bottom, nx, j + 1), idx(top, nx, j), idx(top, nx, j + 1));
  }
  return o.str();
}

// The base plate of the rigid-body tasks, in millimetres. The tasks keep
// their bodies inside walls at x = +-70 and y = +-100 around their centre
// and place this model 50 mm behind that centre (at x = -50), so the plate
// is drawn 50 mm forward of its origin: a slab whose top (z = 0) fills the
// walls' box, x from -20 to 120 and y from -100 to 100, and a rim 4 mm
// wide and 3 mm high standing outside it, its inner faces on the walls.
// The slab is 26 mm deep: the posts that reach below the floor (task 3's
// down to 62.5 mm) stay behind its front face as the tasks' camera sees
// them.
std::string basePlate() {
  constexpr double kX0 = -20, kX1 = 120, kY = 100, kRim = 4, kRimHeight = 3, kThickness = 26;
  std::ostringstream o;
  o << "# base plate (millimetres)\nmtllib base.mtl\nusemtl BASE\n";
  int next = 1;
  auto box = [&](double x0, double y0, double z0, double x1, double y1, double z1) {
    int b = next;
    for (int k = 0; k < 8; ++k)
      o << "v " << ((k & 1) ? x1 : x0) << ' ' << ((k & 2) ? y1 : y0) << ' ' << ((k & 4) ? z1 : z0) << '\n';
    next += 8;
    const int f[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto &q : f) o << "f " << b + q[0] << ' ' << b + q[1] << ' ' << b + q[2] << ' ' << b + q[3] << '\n';
  };
  const double x0 = kX0 - kRim, x1 = kX1 + kRim, y0 = -kY - kRim, y1 = kY + kRim;
  box(x0, y0, -kThickness, x1, y1, 0);
  box(x0, y0, 0, x1, -kY, kRimHeight);
  box(x0, kY, 0, x1, y1, kRimHeight);
  box(x0, -kY, 0, kX0, kY, kRimHeight);
  box(kX1, -kY, 0, x1, kY, kRimHeight);
  return o.str();
}

}  // namespace

bool DemoResources(const std::string &dir) {
  for (const char *sub : {"images", "fonts", "models/box", "models/base"})
    if (!QDir().mkpath(QString::fromStdString(dir + "/" + sub))) {
      std::fprintf(stderr, "tkl-resgen: cannot make %s/%s\n", dir.c_str(), sub);
      return false;
    }
  const std::string img = dir + "/images/";
  return WritePng(background(), img + "background.png") && WritePng(logo(), img + "qx.png") &&
         WritePng(micro(), img + "micro.png") &&
         WritePng(surface(3, QColor(176, 146, 98), QColor(236, 214, 170), 16, 1.6), img + "sand.png") &&
         writeJpeg(surface(5, QColor(200, 210, 220), QColor(255, 255, 255), 24, 1.2), img + "whitefoam.jpg", 92) &&
         WritePng(surface(9, QColor(20, 90, 140), QColor(120, 200, 230), 8, 1.4), img + "aqua.png") &&
         writeJpeg(surface(13, QColor(15, 15, 18), QColor(90, 90, 96), 12, 2.0), img + "blackstone.jpg", 92) &&
         writeJpegFullColour(palette(), img + "palette.jpg", 100) && writeJpeg(paper(), img + "paper.jpg", 92) &&
         writeJpeg(ground(), img + "ground.jpg", 92) && WritePng(shadow(), img + "shadow.png") &&
         writeJpeg(sphereMap(QColor(30, 60, 150), QColor(180, 220, 255), 5, 8), img + "spheremap-2.jpg", 92) &&
         writeJpeg(sphereMap(QColor(120, 20, 20), QColor(255, 200, 120), 3, 6), img + "spheremap-3.jpg", 92) &&
         writeJpeg(sphereMap(QColor(20, 100, 40), QColor(200, 255, 200), 7, 12), img + "spheremap-4.jpg", 92) &&
         writeJpeg(sphereMap(QColor(80, 30, 110), QColor(240, 200, 255), 4, 5), img + "spheremap-5.jpg", 92) &&
         titleFont(dir + "/fonts/calibri-48.fnt") &&
         writeText(dir + "/models/box/box.obj", slab(1.0, 1.0, 0.02, 20, 20)) &&
         writeText(dir + "/models/base/base.obj", basePlate()) &&
         writeText(dir + "/models/base/base.mtl",
                   "newmtl BASE\nKa 0.2 0.2 0.2\nKd 0.6 0.62 0.65\nKs 0.4 0.4 0.4\nNs 30\n");
}

}  // namespace resgen
