// Deterministic noise for the generated images, without Qt, so that a
// benchmark can draw the same fields as the generator: the terrain height
// map of the demonstrations ("micro.png") is one of them.
#ifndef TKL_RESGEN_NOISE_H
#define TKL_RESGEN_NOISE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace resgen {

// A small deterministic generator, so that every build writes the same
// files.
struct Random {
  uint32_t s;
  explicit Random(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
};

// Smooth value noise on a periodic lattice of `cells` x `cells`, summed
// over `octaves`; values in [0, 1].
class ValueNoise {
 public:
  ValueNoise(int cells, uint32_t seed) : n_(cells), v_(size_t(cells) * cells) {
    Random r(seed);
    for (double &x : v_) x = r.unit();
  }
  double at(double x, double y, int octaves) const {
    double sum = 0, amp = 1, norm = 0, f = 1;
    for (int o = 0; o < octaves; ++o) {
      sum += amp * smooth(x * f, y * f);
      norm += amp;
      amp *= 0.5;
      f *= 2;
    }
    return sum / norm;
  }

 private:
  double lattice(int i, int j) const { return v_[size_t((j % n_ + n_) % n_) * n_ + size_t((i % n_ + n_) % n_)]; }
  double smooth(double x, double y) const {
    double fx = std::floor(x), fy = std::floor(y);
    int i = int(fx), j = int(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
  }
  int n_;
  std::vector<double> v_;
};

// Distance to the nearest of a set of random points on a torus (cells).
class CellNoise {
 public:
  CellNoise(int count, uint32_t seed) {
    Random r(seed);
    for (int i = 0; i < count; ++i) pts_.push_back({r.unit(), r.unit()});
  }
  double at(double x, double y) const {
    double best = 1e9;
    for (const auto &p : pts_) {
      double dx = std::fabs(x - p.first), dy = std::fabs(y - p.second);
      dx = std::min(dx, 1 - dx);
      dy = std::min(dy, 1 - dy);
      best = std::min(best, dx * dx + dy * dy);
    }
    return std::sqrt(best);
  }

 private:
  std::vector<std::pair<double, double>> pts_;
};

inline int clampByte(double v) { return v < 0 ? 0 : (v > 255 ? 255 : int(v + 0.5)); }

// The terrain height map: cells (bright rims, dark hollows) over soft
// noise, drawn at any size. Its grey level at pixel (x, y) of an n x n
// image.
class MicroTerrain {
 public:
  MicroTerrain() : cells_(40, 7), soft_(8, 11) {}
  uint8_t grey(int x, int y, int n) const {
    const double u = double(x) / n, v = double(y) / n;
    const double c = std::min(1.0, cells_.at(u, v) * 7.0);
    return uint8_t(clampByte(255 * (0.65 * c + 0.35 * soft_.at(u * 8, v * 8, 4))));
  }

 private:
  CellNoise cells_;
  ValueNoise soft_;
};

}  // namespace resgen

#endif
