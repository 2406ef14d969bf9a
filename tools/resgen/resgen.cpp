// Writers and shapes shared by the resource families.
#include "resgen.h"

#include <QFile>
#include <QPainterPathStroker>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace resgen {

namespace {

// Appends the low byte first whatever the machine's byte order: 0x1234 becomes 34 12.
void Put16(QByteArray &out, unsigned v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray &out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}

// A short write counts as a failure, like a file that does not open.
bool Save(const QByteArray &bytes, const std::string &path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// One icon image as a device-independent bitmap: the header, the colour
// rows bottom-up in BGRA order and an all-clear transparency mask (the
// alpha channel carries the shape).
QByteArray Dib(const QImage &source, int size) {
  // The source has to be square: the aspect ratio is kept, while the loops below read size x size
  // pixels. The conversion also undoes the premultiplied alpha of a Canvas image.
  QImage img = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32);
  // One bit per pixel, with rows padded to 4 bytes: size 16 takes 4 bytes a row, size 48 takes 8.
  const int maskStride = ((size + 31) / 32) * 4;
  QByteArray out;
  Put32(out, 40);
  Put32(out, size);
  Put32(out, size * 2);  // colour rows and mask rows
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  // Bytes after the header, colour and mask together: 1024 + 64 = 1088 for size 16.
  Put32(out, size * size * 4 + maskStride * size);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
    for (int x = 0; x < size; ++x) {
      out.append(static_cast<char>(qBlue(row[x])));
      out.append(static_cast<char>(qGreen(row[x])));
      out.append(static_cast<char>(qRed(row[x])));
      out.append(static_cast<char>(qAlpha(row[x])));
    }
  }
  // A clear mask bit means the pixel is drawn, which leaves the shape to alpha.
  out.append(QByteArray(maskStride * size, '\0'));
  return out;
}

// Stroke letters on a 4 x 6 grid, y downwards.
using Polyline = std::vector<QPointF>;
// Each letter is a list of separate pen strokes. Text and TextWidth treat a character that is not
// in this table as a gap, lower-case letters included.
const std::map<char, std::vector<Polyline>> &Glyphs() {
  // The outline shared by O and Q, closed by repeating its first point.
  static const Polyline ring = {{0.5, 0}, {3.5, 0}, {4, 0.5}, {4, 5.5},
                                {3.5, 6}, {0.5, 6}, {0, 5.5}, {0, 0.5}, {0.5, 0}};
  static const std::map<char, std::vector<Polyline>> glyphs = {
      {'A', {{{0, 6}, {2, 0}, {4, 6}}, {{0.7, 4}, {3.3, 4}}}},
      {'D', {{{0, 0}, {0, 6}, {2.5, 6}, {4, 4.5}, {4, 1.5}, {2.5, 0}, {0, 0}}}},
      {'E', {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}}},
      {'I', {{{2, 0}, {2, 6}}, {{1, 0}, {3, 0}}, {{1, 6}, {3, 6}}}},
      {'K', {{{0, 0}, {0, 6}}, {{4, 0}, {0, 3.5}}, {{1.3, 2.7}, {4, 6}}}},
      {'L', {{{0, 0}, {0, 6}, {4, 6}}}},
      {'N', {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},
      {'O', {ring}},
      {'Q', {ring, {{2.5, 4.5}, {4.2, 6.3}}}},
      {'R', {{{0, 6}, {0, 0}, {3.5, 0}, {4, 0.5}, {4, 2.5}, {3.5, 3}, {0, 3}}, {{2, 3}, {4, 6}}}},
      {'S', {{{4, 0.5}, {3.5, 0}, {0.5, 0}, {0, 0.5}, {0, 2.5}, {0.5, 3}, {3.5, 3}, {4, 3.5},
              {4, 5.5}, {3.5, 6}, {0.5, 6}, {0, 5.5}}}},
      {'T', {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}}},
      {'V', {{{0, 0}, {2, 6}, {4, 0}}}},
      {'X', {{{0, 0}, {4, 6}}, {{4, 0}, {0, 6}}}},
  };
  return glyphs;
}

// A letter cell is 4 units wide, which leaves a gap of 1.5.
constexpr double kAdvance = 5.5;  // grid units from one glyph to the next
constexpr double kSpace = 3.0;

// Turns centre lines into a fillable outline; simplified() merges strokes that cross, as in the X,
// into one shape.
QPainterPath Stroke(const QPainterPath &lines, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(lines).simplified();
}

}  // namespace

bool WritePng(const QImage &image, const std::string &path) {
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The directory comes before the images but holds their lengths and offsets, so the images are
// built first.
bool WriteIco(const QImage &image, const std::vector<int> &sizes, const std::string &path) {
  std::vector<QByteArray> images;
  for (int s : sizes) images.push_back(Dib(image, s));
  QByteArray out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon
  Put16(out, static_cast<unsigned>(sizes.size()));
  // Offsets count from the start of the file, past a 6-byte header and 16 bytes per entry. With
  // five sizes the first image lies at 86; if it is 16 pixels wide it takes 40 + 1088 = 1128
  // bytes, and the second lies at 1214.
  unsigned offset = 6 + 16 * static_cast<unsigned>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int s = sizes[i];
    // The field is one byte, and 0 in it stands for 256.
    out.append(static_cast<char>(s >= 256 ? 0 : s));
    out.append(static_cast<char>(s >= 256 ? 0 : s));
    out.append('\0');  // no palette
    out.append('\0');
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<unsigned>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<unsigned>(images[i].size());
  }
  // Must keep the order of the directory entries, whose offsets assume it.
  for (const QByteArray &img : images) out.append(img);
  return Save(out, path);
}

// Needs one normal per vertex in the same order, as Revolve makes them, because a face uses one
// index for both. Without a material, neither the references to it nor the second file are
// written.
bool WriteObj(const Mesh &mesh, const std::string &path, const Material *material,
              const std::string &mtlName) {
  std::ofstream obj(path);
  obj.setf(std::ios::fixed);
  obj.precision(5);
  obj << "# made by tkl-resgen\n";
  if (material) obj << "mtllib " << mtlName << "\n";
  obj << "o handle\n";
  for (const auto &v : mesh.vertices) obj << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
  for (const auto &n : mesh.normals) obj << "vn " << n.x << ' ' << n.y << ' ' << n.z << '\n';
  if (material) obj << "usemtl " << material->name << "\n";
  // Indices left over after the last full triple are ignored.
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    obj << 'f';
    for (int k = 0; k < 3; ++k) {
      // OBJ counts from 1, the mesh from 0.
      const int i = mesh.triangles[t + k] + 1;
      obj << ' ' << i << "//" << i;
    }
    obj << '\n';
  }
  // Pushes out buffered text, so that a failed write shows in the stream's state before the test.
  obj.flush();
  if (!obj) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  if (!material) return true;
  // The material file goes beside the model, where the mtllib line's bare name refers. A path
  // without a slash gives npos + 1 = 0, hence an empty directory.
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::ofstream mtl(dir + mtlName);
  mtl << "# made by tkl-resgen\n"
      << "newmtl " << material->name << "\n"
      << "Ka " << material->ambient[0] << ' ' << material->ambient[1] << ' ' << material->ambient[2]
      << "\nKd " << material->diffuse[0] << ' ' << material->diffuse[1] << ' '
      << material->diffuse[2] << "\nKs " << material->specular[0] << ' ' << material->specular[1]
      << ' ' << material->specular[2] << "\nNs " << material->shininess << "\nd 1\nillum 2\n";
  mtl.flush();
  if (!mtl) {
    std::fprintf(stderr, "tkl-resgen: cannot write %s%s\n", dir.c_str(), mtlName.c_str());
    return false;
  }
  return true;
}

// Turns (radius, height) points about the z axis. The profile should run upwards: normals and the
// counter-clockwise triangles then face outwards. Fewer than 2 points or 3 segments give an empty
// mesh.
Mesh Revolve(const std::vector<std::pair<double, double>> &profile, int segments) {
  Mesh m;
  const int n = static_cast<int>(profile.size());
  if (n < 2 || segments < 3) return m;
  // A point on the axis is one vertex (a pole); every other point is a
  // ring of `segments` vertices.
  std::vector<int> first(n);
  for (int i = 0; i < n; ++i) {
    first[i] = static_cast<int>(m.vertices.size());
    // Normal in the (radius, height) plane from the neighbouring points.
    const auto &prev = profile[i > 0 ? i - 1 : i];
    const auto &next = profile[i + 1 < n ? i + 1 : i];
    // The direction along the profile, turned a quarter, is the normal. At (10, 2) between (9, 0)
    // and (11, 20) it is (2, 20), giving about (0.995, -0.0995): outwards and slightly down, as
    // the shape widens upwards. Coinciding neighbours fall back to straight outwards.
    const double dr = next.first - prev.first, dz = next.second - prev.second;
    const double len = std::hypot(dr, dz);
    const double nr = len > 0 ? dz / len : 1.0, nz = len > 0 ? -dr / len : 0.0;
    if (profile[i].first <= 0) {
      m.vertices.push_back({0, 0, profile[i].second});
      // A pole's normal can only lie along the axis, so just the sign is kept: down where the
      // profile leaves the axis, up where it returns.
      m.normals.push_back({0, 0, nz >= 0 ? 1.0 : -1.0});
      continue;
    }
    for (int j = 0; j < segments; ++j) {
      const double a = 2.0 * M_PI * j / segments;
      const double c = std::cos(a), s = std::sin(a);
      m.vertices.push_back({profile[i].first * c, profile[i].first * s, profile[i].second});
      m.normals.push_back({nr * c, nr * s, nz});
    }
  }
  // The modulo joins the last segment to the first without a second seam vertex. A pole gives the
  // same index for every segment.
  auto at = [&](int i, int j) { return profile[i].first <= 0 ? first[i] : first[i] + j % segments; };
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = 0; j < segments; ++j) {
      const int a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
      // Each quad is split along a-c. At a pole two corners coincide (a and b below, c and d
      // above), so the triangle that would have no area is left out.
      if (profile[i].first > 0) m.triangles.insert(m.triangles.end(), {a, b, c});
      if (profile[i + 1].first > 0) m.triangles.insert(m.triangles.end(), {a, c, d});
    }
  }
  return m;
}

// The last letter counts as 4 units, without its gap: "QX" at height 36 is (11 - 1.5) * 6 = 57.
// The stroke's thickness is not included.
double TextWidth(const std::string &text, double height) {
  double w = 0;
  for (char ch : text) w += Glyphs().count(ch) ? kAdvance : kSpace;
  if (!text.empty() && Glyphs().count(text.back())) w -= kAdvance - 4.0;
  return w * height / 6.0;
}

// (x, y) is the top left corner of the first cell, and `weight` is in grid units: height 30 with
// weight 1.2 gives strokes 6 wide. They reach half of that beyond the cell, so callers need to
// leave a margin.
QPainterPath Text(const std::string &text, double x, double y, double height, double weight) {
  const double k = height / 6.0;
  QPainterPath lines;
  double pen = 0;
  for (char ch : text) {
    auto g = Glyphs().find(ch);
    if (g == Glyphs().end()) {
      pen += kSpace;
      continue;
    }
    for (const Polyline &p : g->second) {
      // A fresh start for each stroke keeps it apart from the one before.
      lines.moveTo(x + (pen + p[0].x()) * k, y + p[0].y() * k);
      for (size_t i = 1; i < p.size(); ++i) lines.lineTo(x + (pen + p[i].x()) * k, y + p[i].y() * k);
    }
    pen += kAdvance;
  }
  return Stroke(lines, weight * k);
}

// Three arms 120 degrees apart, the first starting straight up because y points down. They start
// inside the hub (0.22 r against 0.3 r) and, with half their stroke, reach 0.84 r, just short of
// the ring's inner edge at 0.86 r.
QPainterPath Mark(double cx, double cy, double r) {
  QPainterPath lines;
  const double platform = 0.22 * r, anchor = 0.78 * r;
  for (int i = 0; i < 3; ++i) {
    const double a = -M_PI / 2 + i * 2.0 * M_PI / 3;
    const double b = a + M_PI / 3;  // the elbow leans to one side
    QPointF p(cx + platform * std::cos(a), cy + platform * std::sin(a));
    QPointF e(cx + 0.62 * r * std::cos(b), cy + 0.62 * r * std::sin(b));
    // The same angle as the elbow's, a + 60 degrees, so the outer part of the arm runs straight
    // out from the centre.
    QPointF q(cx + anchor * std::cos(a + 2.0 * M_PI / 3 * 0.5), cy + anchor * std::sin(a + 2.0 * M_PI / 3 * 0.5));
    lines.moveTo(p);
    lines.lineTo(e);
    lines.lineTo(q);
  }
  QPainterPath shape = Stroke(lines, 0.12 * r);
  QPainterPath hub;
  hub.addEllipse(QPointF(cx, cy), 0.3 * r, 0.3 * r);
  QPainterPath ring;
  ring.addEllipse(QPointF(cx, cy), r, r);
  // Under the path's default odd-even rule the inner circle cuts a hole, leaving a band 0.14 r
  // wide.
  ring.addEllipse(QPointF(cx, cy), 0.86 * r, 0.86 * r);
  return shape.united(hub).united(ring);
}

QImage Canvas(int width, int height) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this the unpainted parts would be
  // arbitrary.
  img.fill(Qt::transparent);
  return img;
}

}  // namespace resgen
