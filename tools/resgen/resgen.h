// The build-time resource generator: every image, icon and mesh the
// programs carry is drawn here from our own shapes, so that no binary is
// kept in the sources. One source file per family of resources; a family
// is a function that writes its files into the directory it is given and
// is listed once in main.cpp.
#ifndef TKL_RESGEN_H
#define TKL_RESGEN_H

#include <QImage>
#include <QPainterPath>

#include <string>
#include <vector>

namespace resgen {

// ---- files ---------------------------------------------------------------
// Each writer returns false (and says why on standard error) when the file
// cannot be written; the generator then fails the build.
bool WritePng(const QImage &image, const std::string &path);
// An icon container holding one 32-bit image per size, each the image
// scaled to that size.
bool WriteIco(const QImage &image, const std::vector<int> &sizes, const std::string &path);

// A triangle mesh with per-vertex normals, written as a Wavefront OBJ file
// (and its material file when `material` is not empty).
struct Mesh {
  struct V3 {
    double x, y, z;
  };
  std::vector<V3> vertices;
  std::vector<V3> normals;  // one per vertex
  std::vector<int> triangles;  // three zero-based vertex indices each
};
struct Material {
  std::string name;
  double ambient[3], diffuse[3], specular[3];
  double shininess;
};
// `mtlName` is the material file's name as the OBJ refers to it (beside it).
bool WriteObj(const Mesh &mesh, const std::string &path, const Material *material = nullptr,
              const std::string &mtlName = "");

// ---- shapes --------------------------------------------------------------
// A lathe: the profile (radius, height) pairs, from the bottom to the top,
// turned about the z axis in `segments` steps. A profile point of radius 0
// closes the surface there.
Mesh Revolve(const std::vector<std::pair<double, double>> &profile, int segments);

// Our own stroke letters: each glyph is a set of polylines on a 4 x 6 grid
// (x to the right, y downwards). Text() returns the outline of `text` with
// strokes of width `weight` (grid units) scaled so that a glyph is `height`
// pixels tall, starting at (x, y), the top left corner.
QPainterPath Text(const std::string &text, double x, double y, double height, double weight);
// Width in pixels of `text` drawn at `height`.
double TextWidth(const std::string &text, double height);

// The mark shared by the logos and the icon: three arms meeting at a small
// platform, as the base of the devices looks from above, centred at (cx,
// cy) within radius r.
QPainterPath Mark(double cx, double cy, double r);

// A transparent ARGB image of the given size.
QImage Canvas(int width, int height);

// ---- families ------------------------------------------------------------
// Writes the desk's and the initialisation tool's resources.
bool DeskResources(const std::string &dir);
// Writes the demonstration programs' resources, in the tree the programs
// read below their "resources/" directory.
bool DemoResources(const std::string &dir);

}  // namespace resgen

#endif
