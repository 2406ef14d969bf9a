// marlo-resgen DIR: writes the base model Marlo's tasks stand on into
// DIR/resources/models/base (made at build time; nothing binary is kept in
// the sources). The model is in millimetres: a plate of 140 x 200 x 5 with
// its top at z = 0 and a rim 4 mm wide and 3 mm high around it.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Obj {
  std::ofstream out;
  int next = 1;
  int nextNormal = 1;

  // An axis-aligned box: four vertices and one normal per face, two
  // triangles per face, counter-clockwise seen from outside.
  void box(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double x[2] = {x0, x1}, y[2] = {y0, y1}, z[2] = {z0, z1};
    // Each face: its normal and its corners (bits: x, y, z) counter-clockwise.
    const struct {
      int n[3];
      int c[4];
    } faces[6] = {{{0, 0, -1}, {0, 2, 3, 1}}, {{0, 0, 1}, {4, 5, 7, 6}}, {{0, -1, 0}, {0, 1, 5, 4}},
                  {{0, 1, 0}, {2, 6, 7, 3}},  {{-1, 0, 0}, {0, 4, 6, 2}}, {{1, 0, 0}, {1, 3, 7, 5}}};
    for (const auto &f : faces) {
      out << "vn " << f.n[0] << ' ' << f.n[1] << ' ' << f.n[2] << '\n';
      for (int k : f.c) out << "v " << x[k & 1] << ' ' << y[(k >> 1) & 1] << ' ' << z[(k >> 2) & 1] << '\n';
      const int v = next, n = nextNormal;
      out << "f " << v << "//" << n << ' ' << v + 1 << "//" << n << ' ' << v + 2 << "//" << n << '\n';
      out << "f " << v << "//" << n << ' ' << v + 2 << "//" << n << ' ' << v + 3 << "//" << n << '\n';
      next += 4;
      ++nextNormal;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: marlo-resgen DIR\n");
    return 2;
  }
  std::string dir = std::string(argv[1]) + "/resources";
  for (const char *d : {"", "/models", "/models/base"}) mkdir((dir + d).c_str(), 0755);
  dir += "/models/base/";

  std::ofstream mtl(dir + "base.mtl");
  mtl << "newmtl BASE\nKa 0.2 0.2 0.2\nKd 0.6 0.62 0.65\nKs 0.4 0.4 0.4\nNs 30\n";

  Obj obj;
  obj.out.open(dir + "base.obj");
  obj.out << "# base plate (millimetres)\nmtllib base.mtl\nusemtl BASE\n";
  obj.box(-70, -100, -5, 70, 100, 0);
  obj.box(-70, -100, 0, 70, -96, 3);
  obj.box(-70, 96, 0, 70, 100, 3);
  obj.box(-70, -96, 0, -66, 96, 3);
  obj.box(66, -96, 0, 70, 96, 3);
  obj.out.flush();
  if (!mtl || !obj.out) {
    std::fprintf(stderr, "marlo-resgen: cannot write %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
