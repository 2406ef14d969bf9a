// Sphere sweeps against triangles, spheres and boxes, and the AABB tree.
// Runs on the haptics thread: nothing here allocates after a tree is built.
#include "haptics/Collision.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <typeinfo>

#include "haptics/Effects.h"

namespace {

// A start this far (relative to the radius) inside a surface still counts
// as touching it rather than as having passed it.
constexpr double kTouch = 1e-9;

// Keeps the nearer of two hits.
inline void keep(cSweepHit &best, double t, const cVec3 &n, int tri) {
  if (t < best.t) {
    best.t = t;
    best.normal = n;
    best.triangle = tri;
  }
}

// Sphere moving from p by d against a point-sphere of radius R at c: the
// time it first reaches it and the contact normal.
bool sweepPoint(const cVec3 &p, const cVec3 &d, double R, const cVec3 &c, double tMax,
                double &t, cVec3 &n) {
  const cVec3 m = p - c;
  const double q0 = m.dot(m) - R * R;
  if (!cSweepEntry(d.dot(d), m.dot(d), q0, tMax, t)) return false;
  if (q0 <= 0) {
    // Started within reach.
    const double l = m.length();
    if (l < C_SMALL) return false;
    n = m / l;
    return true;
  }
  n = (m + d * t) / R;
  n.normalize();
  return true;
}

// Sphere of radius r against the capsule of radius r around the segment
// u-v, leaving the rounded ends to sweepPoint: its round side only, so the
// point of contact lies on the segment.
bool sweepEdge(const cVec3 &p, const cVec3 &d, double r, const cVec3 &u, const cVec3 &v,
               double tMax, double &t, cVec3 &n) {
  const cVec3 e = v - u;
  const double el = e.length();
  if (el < C_SMALL) return false;
  const cVec3 ed = e / el;
  // The motion across the segment's line.
  const cVec3 m = p - u;
  const cVec3 mp = m - ed * m.dot(ed);
  const cVec3 dp = d - ed * d.dot(ed);
  const double q0 = mp.dot(mp) - r * r;
  if (!cSweepEntry(dp.dot(dp), mp.dot(dp), q0, tMax, t)) return false;
  const bool within = q0 <= 0;
  const double s = (within ? m : m + d * t).dot(ed);
  if (s < 0 || s > el) return false;
  if (within) {
    const double l = mp.length();
    if (l < C_SMALL) return false;
    n = mp / l;
    return true;
  }
  n = (mp + dp * t);
  n.normalize();
  return true;
}

// Whether the projection of q on the triangle's plane lies inside it.
bool insideTriangle(const cVec3 &q, const cVec3 &a, const cVec3 &b, const cVec3 &c,
                    const cVec3 &) {
  // Against the winding's own normal, whichever way the given normal faces.
  const cVec3 n = (b - a).cross(c - a);
  const double tol = -1e-12;
  return (b - a).cross(q - a).dot(n) >= tol * (b - a).lengthsq() &&
         (c - b).cross(q - b).dot(n) >= tol * (c - b).lengthsq() &&
         (a - c).cross(q - c).dot(n) >= tol * (a - c).lengthsq();
}

// Whether a contact normal lies on a side that `sides` lets touch.
bool sideAllowed(const cVec3 &contact, const cVec3 &n, cSides sides) {
  double s = contact.dot(n);
  if (!sides.back && s < -1e-9) return false;
  if (!sides.front && s > 1e-9) return false;
  return true;
}

// Whether the edges and corners of a triangle facing n can stop motion d
// at all. A one-sided triangle stops only motion into its touchable side:
// a sphere moving out of that side (one rising through a surface from
// behind, partly past it) does not catch on its edges. Approached from
// outside, a closed mesh's edge or corner belongs to a face the motion
// goes into, which catches it.
bool rimsStop(const cVec3 &d, const cVec3 &n, cSides sides) {
  if (sides.front && sides.back) return true;
  const double dn = d.dot(n), slack = 1e-9 * std::sqrt(d.dot(d));
  return !((sides.front && dn > slack) || (sides.back && dn < -slack) || (!sides.front && !sides.back));
}

// The triangle's faces, offset by r along n to each side that `sides` lets
// touch: the first point where the sphere's centre reaches one of them
// over the triangle.
void sweepFaces(const cVec3 &p, const cVec3 &d, double r, const cVec3 &a, const cVec3 &b, const cVec3 &c,
                const cVec3 &n, cSides sides, double tMax, cSweepHit &best) {
  for (int s = 0; s < 2; ++s) {
    if ((s == 0 && !sides.front) || (s == 1 && !sides.back)) continue;
    cVec3 ns = s == 0 ? n : -n;
    double dist0 = (p - a).dot(ns);
    double dn = d.dot(ns);
    if (dn >= 0 || dist0 < 0) continue;  // moving away, or behind this side
    double t;
    if (dist0 <= r * (1 + kTouch)) {
      t = 0;
    } else {
      t = (dist0 - r) / -dn;
      if (t > tMax) continue;
    }
    // The centre's projection must fall inside the triangle.
    if (insideTriangle(p + d * t, a, b, c, n)) keep(best, t, ns, 0);
  }
}

// The triangle's three edges and three corners; with a facing n (planar),
// only contacts on a side that `sides` lets touch.
void sweepRims(const cVec3 &p, const cVec3 &d, double r, const cVec3 &a, const cVec3 &b, const cVec3 &c,
               const cVec3 &n, bool planar, cSides sides, double tMax, cSweepHit &best) {
  const cVec3 *v[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    double t;
    cVec3 cn;
    if (sweepEdge(p, d, r, *v[k], *v[(k + 1) % 3], std::min(tMax, best.t), t, cn) &&
        (!planar || sideAllowed(cn, n, sides)))
      keep(best, t, cn, 0);
    if (sweepPoint(p, d, r, *v[k], std::min(tMax, best.t), t, cn) && (!planar || sideAllowed(cn, n, sides)))
      keep(best, t, cn, 0);
  }
}

// Entry and exit of p + t d into the box [lo, hi]; false when it misses
// within [0, tMax].
inline bool slab(const cVec3 &p, const cVec3 &inv, const cVec3 &lo, const cVec3 &hi,
                 double tMax, double &tEnter) {
  double t0 = 0, t1 = tMax;
  for (int i = 0; i < 3; ++i) {
    double pi = p(i), li = lo(i), hi_ = hi(i), iv = inv(i);
    if (std::isinf(iv)) {
      if (pi < li || pi > hi_) return false;
      continue;
    }
    double a = (li - pi) * iv, b = (hi_ - pi) * iv;
    if (a > b) std::swap(a, b);
    if (a > t0) t0 = a;
    if (b < t1) t1 = b;
    if (t0 > t1) return false;
  }
  tEnter = t0;
  return true;
}

inline double boxDistSq(const cVec3 &p, const cVec3 &lo, const cVec3 &hi) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    double v = p(i);
    if (v < lo(i)) s += (lo(i) - v) * (lo(i) - v);
    else if (v > hi(i)) s += (v - hi(i)) * (v - hi(i));
  }
  return s;
}

}  // namespace

bool cSweepEntry(double a, double b, double c, double tMax, double &t) {
  if (!(tMax >= 0) || !(b < 0)) return false;
  if (c <= 0) {
    t = 0;
    return true;
  }
  if (!(a >= C_SMALL * C_SMALL)) return false;
  const double disc = b * b - a * c;
  if (!(disc >= 0)) return false;
  const double root = (-b - std::sqrt(disc)) / a;
  if (!(root <= tMax)) return false;
  t = root < 0 ? 0 : root;
  return true;
}

bool cSweepSphereTriangle(const cVec3 &p, const cVec3 &d, double r, const cVec3 &a,
                          const cVec3 &b, const cVec3 &c, const cVec3 &n, cSides sides,
                          double tMax, cSweepHit &hit) {
  cSweepHit best;
  best.t = tMax + 1;
  const bool planar = n.lengthsq() > 0.5;
  if (planar) {
    // Every feature lies in the plane: a path that stays farther than r
    // from it on one side touches nothing.
    double s0 = (p - a).dot(n), s1 = s0 + d.dot(n) * tMax;
    double band = r * (1 + kTouch);
    if ((s0 > band && s1 > band) || (s0 < -band && s1 < -band)) return false;
    sweepFaces(p, d, r, a, b, c, n, sides, tMax, best);
  }
  if (!planar || rimsStop(d, n, sides)) sweepRims(p, d, r, a, b, c, n, planar, sides, tMax, best);
  if (best.t > tMax) return false;
  hit = best;
  return true;
}

bool cSweepSphereSphere(const cVec3 &p, const cVec3 &d, double r, double R, double tMax,
                        cSweepHit &hit) {
  double t;
  cVec3 n;
  if (!sweepPoint(p, d, R + r, cVec3(), tMax, t, n)) return false;
  hit.t = t;
  hit.normal = n;
  hit.triangle = -1;
  return true;
}

bool cSweepSphereBox(const cVec3 &p, const cVec3 &d, double r, const cVec3 &h, double tMax,
                     cSweepHit &hit) {
  // The box's twelve outward triangles, on the stack.
  cVec3 q[8];
  for (int k = 0; k < 8; ++k) q[k].set((k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z);
  static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  static const cVec3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  cSweepHit best;
  best.t = tMax + 1;
  cSides front{true, false};
  for (int f = 0; f < 6; ++f) {
    const int *i = faces[f];
    cSweepHit h1;
    if (cSweepSphereTriangle(p, d, r, q[i[0]], q[i[1]], q[i[2]], normals[f], front, std::min(tMax, best.t), h1))
      keep(best, h1.t, h1.normal, -1);
    if (cSweepSphereTriangle(p, d, r, q[i[0]], q[i[2]], q[i[3]], normals[f], front, std::min(tMax, best.t), h1))
      keep(best, h1.t, h1.normal, -1);
  }
  if (best.t > tMax) return false;
  hit = best;
  return true;
}

cVec3 cClosestPointTriangle(const cVec3 &p, const cVec3 &a, const cVec3 &b, const cVec3 &c) {
  cVec3 ab = b - a, ac = c - a, ap = p - a;
  double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  cVec3 bp = p - b;
  double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    double den = d1 - d3;
    return den > 0 ? a + ab * (d1 / den) : a;
  }
  cVec3 cp = p - c;
  double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    double den = d2 - d6;
    return den > 0 ? a + ac * (d2 / den) : a;
  }
  double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    double den = (d4 - d3) + (d5 - d6);
    return den > 0 ? b + (c - b) * ((d4 - d3) / den) : b;
  }
  double den = va + vb + vc;
  if (!(std::fabs(den) > 0)) return a;
  double v = vb / den, w = vc / den;
  return a + ab * v + ac * w;
}

// ---------------------------------------------------------------- shapes

namespace {
// The shapes by their exact classes: a type_info comparison instead of a
// walk of the class hierarchy.
cShape sphereShape(const cSceneObject *o) {
  cShape s;
  s.kind = cShape::kSphere;
  s.radius = static_cast<const cSphereShape *>(o)->getRadius();
  return s;
}
cShape boxShape(const cSceneObject *o) {
  auto *b = static_cast<const cBoxShape *>(o);
  cShape s;
  s.kind = cShape::kBox;
  s.half.set(b->getSizeX() / 2, b->getSizeY() / 2, b->getSizeZ() / 2);
  return s;
}
const struct {
  const std::type_info &type;
  cShape (*make)(const cSceneObject *);
} kShapes[] = {{typeid(cSphereShape), sphereShape}, {typeid(cBoxShape), boxShape}};
}  // namespace

cShape cGetShape(const cSceneObject *object) {
  if (!object) return cShape();
  const std::type_info &type = typeid(*object);
  for (const auto &s : kShapes)
    if (type == s.type) return s.make(object);
  return cShape();
}

// ---------------------------------------------------------------- tree

namespace {
std::atomic<uint64_t> treeSerial{0};
}

cAABBTree::cAABBTree(const cTriangleArrayPtr &triangles) : m_triangles(triangles), m_serial(++treeSerial) {
  size_t n = triangles ? triangles->getNumElements() : 0;
  if (n == 0) return;
  std::vector<int32_t> order(n);
  std::vector<cVec3> centroid(n);
  const cVertexArray &v = *triangles->getVertices();
  for (size_t t = 0; t < n; ++t) {
    order[t] = static_cast<int32_t>(t);
    centroid[t] = (v.m_localPos[triangles->getVertexIndex0(t)] + v.m_localPos[triangles->getVertexIndex1(t)] +
                   v.m_localPos[triangles->getVertexIndex2(t)]) /
                  3.0;
  }
  m_nodes.reserve(2 * n);
  m_nodes.emplace_back();
  build(0, 0, static_cast<int>(n), order, centroid, 1);
  // The triangles in leaf order, so a leaf reads one run of memory.
  m_tris.resize(n);
  m_bounds.resize(n);
  m_slot.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const int32_t t = order[k];
    m_slot[size_t(t)] = static_cast<int32_t>(k);
    Tri &tr = m_tris[k];
    tr.a = v.m_localPos[triangles->getVertexIndex0(t)];
    tr.b = v.m_localPos[triangles->getVertexIndex1(t)];
    tr.c = v.m_localPos[triangles->getVertexIndex2(t)];
    tr.normal = triangles->computeNormal(t);
    cVec3 lo(std::min({tr.a.x, tr.b.x, tr.c.x}), std::min({tr.a.y, tr.b.y, tr.c.y}), std::min({tr.a.z, tr.b.z, tr.c.z}));
    cVec3 hi(std::max({tr.a.x, tr.b.x, tr.c.x}), std::max({tr.a.y, tr.b.y, tr.c.y}), std::max({tr.a.z, tr.b.z, tr.c.z}));
    Bound &bd = m_bounds[k];
    bd.centre = (lo + hi) * 0.5;
    bd.radius = std::max({(tr.a - bd.centre).length(), (tr.b - bd.centre).length(), (tr.c - bd.centre).length()});
    tr.index = t;
  }
}

void cAABBTree::build(int self, int first, int count, std::vector<int32_t> &order,
                      const std::vector<cVec3> &centroid, int depth) {
  m_depth = std::max(m_depth, depth);
  const cVertexArray &v = *m_triangles->getVertices();
  cVec3 lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
  cVec3 clo = lo, chi = hi;
  for (int k = first; k < first + count; ++k) {
    int t = order[k];
    for (int c = 0; c < 3; ++c) {
      const cVec3 &q = v.m_localPos[m_triangles->getVertexIndex(t, c)];
      for (int i = 0; i < 3; ++i) {
        lo(i) = std::min(lo(i), q(i));
        hi(i) = std::max(hi(i), q(i));
      }
    }
    for (int i = 0; i < 3; ++i) {
      clo(i) = std::min(clo(i), centroid[t](i));
      chi(i) = std::max(chi(i), centroid[t](i));
    }
  }
  m_nodes[self].min = lo;
  m_nodes[self].max = hi;
  if (count <= 2) {
    m_nodes[self].first = first;
    m_nodes[self].count = count;
    return;
  }
  cVec3 ext = chi - clo;
  int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
  int mid = first + count / 2;
  std::nth_element(order.begin() + first, order.begin() + mid, order.begin() + first + count,
                   [&](int32_t a, int32_t b) { return centroid[a](axis) < centroid[b](axis); });
  int left = static_cast<int>(m_nodes.size());
  m_nodes[self].left = left;
  m_nodes.emplace_back();
  m_nodes.emplace_back();
  build(left, first, mid - first, order, centroid, depth + 1);
  build(left + 1, mid, first + count - mid, order, centroid, depth + 1);
}

namespace {
constexpr int kStack = 128;
// A cache is filled around a sweep's start with this much room (relative
// to the radius) beyond what the sweep itself needs, so that the next
// sweeps of the same contact find it still covers them; sweeps that need
// more than kCacheReach radii are left to the tree.
constexpr double kCacheRoom = 0.1;
constexpr double kCacheReach = 2;
// Sweeps between two attempts to fill a cache that overflowed.
constexpr int kCacheWait = 32;
}

bool cAABBTree::gather(const cVec3 &centre, double radius, cSweepCache &cache) const {
  cache.tree = 0;
  cache.count = 0;
  const double reachSq = radius * radius;
  int stack[kStack];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node &nd = m_nodes[stack[--top]];
    if (boxDistSq(centre, nd.min, nd.max) > reachSq) continue;
    if (nd.left < 0) {
      for (int k = nd.first; k < nd.first + nd.count; ++k) {
        const Tri &tr = m_tris[k];
        const double ds = (cClosestPointTriangle(centre, tr.a, tr.b, tr.c) - centre).lengthsq();
        if (ds > reachSq) continue;
        if (cache.count == cSweepCache::kCapacity) {
          cache.count = 0;
          return false;
        }
        cache.slot[cache.count] = k;
        cache.dist[cache.count] = std::sqrt(ds);
        ++cache.count;
      }
      continue;
    }
    if (top + 2 > kStack) {
      cache.count = 0;
      return false;
    }
    stack[top++] = nd.left + 1;
    stack[top++] = nd.left;
  }
  cache.tree = m_serial;
  cache.centre = centre;
  cache.radius = radius;
  return true;
}

struct cAABBTree::Sweep {
  cVec3 p, d;
  double r;
  double inflate;  // the boxes are grown by this (at least r)
  cSides sides;
  double dd, dl;   // |d|^2 and |d|
  int skip;        // the slot tried first, or -1
  double limit;    // the nearest hit's t, tMax before one is found
  cSweepHit best;
  // Nothing of a triangle farther than this from the start can be reached
  // before the nearest hit so far.
  double reach() const { return r * (1 + 1e-6) + dl * limit; }
};

// Inlined into each of its loops: a call per triangle would cost a sliding
// proxy's tick several per cent.
[[gnu::always_inline]] inline void cAABBTree::test(Sweep &s, int k, Source from) const {
  const Tri &tr = m_tris[size_t(k)];
  if (from == Source::kLeaf) {
    // The path's nearest approach (up to the limit) to the triangle's
    // bounding sphere.
    const Bound &bd = m_bounds[size_t(k)];
    const cVec3 w = bd.centre - s.p;
    const double at = s.dd > 0 ? cClamp(w.dot(s.d) / s.dd, 0.0, s.limit) : 0.0;
    const double sphere = s.r * (1 + 1e-6) + bd.radius;
    if ((w - s.d * at).lengthsq() > sphere * sphere * (1 + 1e-9)) return;
  }
  if (from != Source::kLast) {
    // On a short path, most triangles near the start are just out of
    // reach: the exact distance spares their sweep. A long path is better
    // judged by the bounding sphere alone.
    const double reach = s.reach();
    if (reach < 2 * s.r && (cClosestPointTriangle(s.p, tr.a, tr.b, tr.c) - s.p).lengthsq() > reach * reach) return;
  }
  cSweepHit h;
  if (cSweepSphereTriangle(s.p, s.d, s.r, tr.a, tr.b, tr.c, tr.normal, s.sides, s.limit, h) && h.t < s.best.t) {
    s.best = h;
    s.best.triangle = tr.index;
    s.limit = h.t;
  }
}

bool cAABBTree::sweepCached(Sweep &s, cSweepCache &cache) const {
  double away = (s.p - cache.centre).length();
  bool covered = cache.tree == m_serial && away + s.reach() <= cache.radius;
  if (!covered && cache.wait > 0) {
    --cache.wait;
  } else if (!covered && s.reach() <= kCacheReach * s.r) {
    covered = gather(s.p, s.reach() + kCacheRoom * s.r, cache);
    if (!covered) cache.wait = kCacheWait;
    away = 0;
  }
  if (!covered) return false;
  // Every triangle the sweep can touch is listed: a triangle farther from
  // the start than the reach is farther from the centre than the reach
  // plus the start's offset.
  for (int i = 0; i < cache.count; ++i) {
    const int k = cache.slot[i];
    if (k == s.skip || cache.dist[i] - away > s.reach()) continue;
    test(s, k, Source::kCache);
  }
  return true;
}

// Inlined into sweep: most sweeps near a small mesh miss its root box at
// once, and a call would be a good part of their cost.
[[gnu::always_inline]] inline bool cAABBTree::sweepNodes(Sweep &s) const {
  const cVec3 g(s.inflate, s.inflate, s.inflate);
  const cVec3 inv(1.0 / s.d.x, 1.0 / s.d.y, 1.0 / s.d.z);
  // Each entry keeps where the path enters the node's inflated box: a node
  // entered beyond the nearest hit found since it was pushed is skipped.
  struct Entry {
    int32_t node;
    double t;
  };
  Entry stack[kStack];
  int top = 0;
  double t0;
  if (slab(s.p, inv, m_nodes[0].min - g, m_nodes[0].max + g, s.limit, t0)) stack[top++] = {0, t0};
  while (top > 0) {
    const Entry e = stack[--top];
    if (e.t > s.limit) continue;
    const Node &nd = m_nodes[size_t(e.node)];
    if (nd.left < 0) {
      for (int k = nd.first; k < nd.first + nd.count; ++k)
        if (k != s.skip) test(s, k, Source::kLeaf);
      continue;
    }
    // A child is reached only when the path passes within `inflate` of its
    // box: through the box grown by `inflate` along each axis, and no
    // farther from the start than `inflate` plus the path's length.
    const double reachBox = s.inflate * (1 + 1e-6) + s.dl * s.limit;
    const double reachBoxSq = reachBox * reachBox;
    Entry kids[2];
    int n = 0;
    for (int32_t c = nd.left; c <= nd.left + 1; ++c) {
      const Node &kid = m_nodes[size_t(c)];
      double t = 0;
      if (boxDistSq(s.p, kid.min, kid.max) <= reachBoxSq && slab(s.p, inv, kid.min - g, kid.max + g, s.limit, t))
        kids[n++] = {c, t};
    }
    if (top + n > kStack) return false;
    // The nearer child on top of the stack, so it is visited first.
    if (n == 2 && kids[0].t <= kids[1].t) std::swap(kids[0], kids[1]);
    if (n > 0) stack[top++] = kids[0];
    if (n > 1) stack[top++] = kids[1];
  }
  return true;
}

bool cAABBTree::sweep(const cVec3 &p, const cVec3 &d, double r, double inflate, cSides sides,
                      double tMax, cSweepHit &hit, int first, cSweepCache *cache) const {
  if (m_nodes.empty()) return false;
  const double dd = d.dot(d);
  Sweep s{p, d, r, std::max(inflate, r), sides, dd, std::sqrt(dd), -1, tMax, cSweepHit()};
  s.best.t = tMax + 1;
  // The triangle to try first: a hit there bounds the search at once.
  if (first >= 0 && size_t(first) < m_slot.size()) {
    s.skip = m_slot[size_t(first)];
    test(s, s.skip, Source::kLast);
  }
  if (!(cache && sweepCached(s, *cache)) && !sweepNodes(s)) return false;
  if (s.best.t > tMax) return false;
  hit = s.best;
  return true;
}

bool cAABBTree::closest(const cVec3 &p, double maxDist, cVec3 &point, int &triangle,
                        cVec3 &normal) const {
  if (m_nodes.empty() || !(maxDist >= 0)) return false;
  double best = maxDist * maxDist;
  bool found = false;
  int stack[kStack];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node &nd = m_nodes[stack[--top]];
    if (boxDistSq(p, nd.min, nd.max) > best) continue;
    if (nd.left < 0) {
      for (int k = nd.first; k < nd.first + nd.count; ++k) {
        const Tri &tr = m_tris[k];
        cVec3 q = cClosestPointTriangle(p, tr.a, tr.b, tr.c);
        double ds = (q - p).lengthsq();
        if (ds <= best) {
          best = ds;
          point = q;
          triangle = tr.index;
          normal = tr.normal;
          found = true;
        }
      }
      continue;
    }
    if (top + 2 > kStack) break;
    double da = boxDistSq(p, m_nodes[nd.left].min, m_nodes[nd.left].max);
    double db = boxDistSq(p, m_nodes[nd.left + 1].min, m_nodes[nd.left + 1].max);
    if (da <= db) {
      stack[top++] = nd.left + 1;
      stack[top++] = nd.left;
    } else {
      stack[top++] = nd.left;
      stack[top++] = nd.left + 1;
    }
  }
  return found;
}

// ---------------------------------------------------------------- data

bool cHapticData::surface() const {
  if (effects.empty()) return true;
  for (const auto &e : effects)
    if (e->isSurface()) return true;
  return false;
}

const char cHapticData::kKind = 0;

cHapticData *cFindHapticData(const cSceneObject *object) {
  cCollisionDetector *d = object ? object->getCollisionDetector() : nullptr;
  return d && d->kind() == &cHapticData::kKind ? static_cast<cHapticData *>(d) : nullptr;
}

cHapticData *cGetHapticData(cSceneObject *object) {
  if (!object) return nullptr;
  if (cHapticData *h = cFindHapticData(object)) return h;
  auto data = std::make_unique<cHapticData>();
  cHapticData *raw = data.get();
  object->setCollisionDetector(std::move(data));
  return raw;
}

void cCreateAABBCollisionDetector(cTriMesh *mesh, double radius) {
  if (!mesh) return;
  cHapticData *h = cGetHapticData(mesh);
  h->tree = std::make_unique<cAABBTree>(mesh->m_triangles);
  h->radius = radius > 0 && std::isfinite(radius) ? radius : 0;
}
