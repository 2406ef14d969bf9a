// Collision geometry of the haptics part: a moving sphere (the proxy)
// against triangles, spheres and boxes, and the axis-aligned bounding-box
// tree over a mesh's triangles.
//
// Everything here runs on the haptics thread: queries allocate nothing and
// take no lock. Trees are built once, before the haptics thread touches
// the mesh.
#ifndef KIT_HAPTICS_COLLISION_H
#define KIT_HAPTICS_COLLISION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/Mesh.h"
#include "scene/Shapes.h"

class cEffectBase;

// Where a sweep first touches: the fraction `t` of the motion, the outward
// contact normal, and the triangle touched (-1 for shapes).
struct cSweepHit {
  double t = 2;
  cVec3 normal;
  int triangle = -1;
};

// Which sides of a triangle stop the sphere.
struct cSides {
  bool front = true;
  bool back = true;
};

// When a moving point first comes within reach of a centre (or of an
// axis): q(t) = a t^2 + 2 b t + c is its squared distance at time t less
// the squared reach, so a is its squared speed (across the axis), 2 b the
// rate at which q changes at t = 0, and c the start's q. True, with `t`,
// when it enters at some t in [0, tMax]: a start within reach (c <= 0) at
// t = 0 if it moves further in (b < 0); one outside at the smaller root,
// if it approaches (b < 0) at a speed that tells a direction (a >=
// C_SMALL^2). A path that only touches (a double root) enters. False for
// a negative tMax and whenever an argument is not a number.
bool cSweepEntry(double a, double b, double c, double tMax, double &t);

// A sphere of radius r moving from p by d (p + t d, t in [0, tMax]) against
// the triangle (a, b, c) with unit normal n (counter-clockwise front). True,
// with `hit` filled, when it touches at some t <= tMax; a sphere that starts
// overlapping the triangle and moves further in touches at t = 0, one that
// moves out does not touch. A side that `sides` leaves out stops nothing;
// the edges and corners of a one-sided triangle stop a sphere only on its
// touchable side, and not while it moves out of that side. A zero n (a
// triangle without area) is touched at its edges and corners from any side.
bool cSweepSphereTriangle(const cVec3 &p, const cVec3 &d, double r, const cVec3 &a,
                          const cVec3 &b, const cVec3 &c, const cVec3 &n, cSides sides,
                          double tMax, cSweepHit &hit);
// The same against a sphere of radius R at the origin.
bool cSweepSphereSphere(const cVec3 &p, const cVec3 &d, double r, double R, double tMax,
                        cSweepHit &hit);
// The same against a box of half sizes h centred on the origin.
bool cSweepSphereBox(const cVec3 &p, const cVec3 &d, double r, const cVec3 &h, double tMax,
                     cSweepHit &hit);
// Nearest point of the triangle (a, b, c) to p.
cVec3 cClosestPointTriangle(const cVec3 &p, const cVec3 &a, const cVec3 &b, const cVec3 &c);

// The analytic shape an object is, centred on its frame's origin: a sphere
// of `radius` or a box of half sizes `half`. Told by a table of the shapes'
// exact classes, a look-up cheap enough for every tick (a class derived
// from a shape is not listed, and is none); kNone for anything else and
// for null.
struct cShape {
  enum Kind { kNone, kSphere, kBox } kind = kNone;
  double radius = 0;
  cVec3 half;
};
cShape cGetShape(const cSceneObject *object);

// The triangles of one tree near a point, kept by a caller between its
// sweeps (a proxy, from tick to tick): a sweep that stays within reach of
// them tests only those instead of searching the tree. The tree fills and
// checks it; the caller only owns it (one per caller, never shared).
struct cSweepCache {
  static constexpr int kCapacity = 512;
  uint64_t tree = 0;  // serial number of the tree that filled it, 0 for none
  cVec3 centre;       // in the tree's frame
  double radius = 0;  // every triangle within this of the centre is listed
  int count = 0;
  int wait = 0;       // sweeps to go before gathering again after too many
  int32_t slot[kCapacity];
  double dist[kCapacity];  // each one's distance from the centre
};

// Axis-aligned bounding-box tree over a mesh's triangles (in the mesh's
// own frame, so it follows the mesh's pose). Leaves hold at most two
// triangles. The tree keeps its own copy of the triangles' corners, read
// when it is built: changing the geometry needs a new tree.
class cAABBTree {
 public:
  // Builds over every triangle of `triangles` (shared, so it outlives the
  // mesh's own use).
  explicit cAABBTree(const cTriangleArrayPtr &triangles);

  // The sphere of radius r moving from p by d against the triangles, the
  // tree's boxes inflated by `inflate` (at least r): nearest hit up to tMax.
  // Nodes are visited front to back and skipped once a nearer hit is known;
  // a node or triangle farther from p than r plus the path to that hit is
  // never tested. `first`, when it names a triangle, is tried before the
  // others (the one touched last: a hit there bounds the search from the
  // start). `cache`, when given, serves short sweeps near where it was
  // filled, and is filled again around p when it does not cover one.
  bool sweep(const cVec3 &p, const cVec3 &d, double r, double inflate, cSides sides, double tMax,
             cSweepHit &hit, int first = -1, cSweepCache *cache = nullptr) const;
  // Nearest point of the triangles to p within maxDist: its position, the
  // triangle and that triangle's normal. False when none is that near.
  bool closest(const cVec3 &p, double maxDist, cVec3 &point, int &triangle, cVec3 &normal) const;

  size_t getNumNodes() const { return m_nodes.size(); }
  int getDepth() const { return m_depth; }
  const cTriangleArrayPtr &getTriangles() const { return m_triangles; }

 private:
  struct Node {
    cVec3 min, max;
    int32_t left = -1;   // inner: left child (right is left + 1); leaf: -1
    int32_t first = 0;   // leaf: first entry of m_tris
    int32_t count = 0;   // leaf: number of triangles
  };
  // A triangle as the queries read it, stored in leaf order: corners,
  // unit normal and its index in the mesh; and apart, so that a leaf's
  // first look reads little memory, a sphere around it (a cheap rejection
  // before the exact test).
  struct Tri {
    cVec3 a, b, c, normal;
    int32_t index = 0;
  };
  struct Bound {
    cVec3 centre;
    double radius = 0;
  };
  // One sweep on its way: its path, the nearest hit so far and the time
  // that bounds the rest of the search.
  struct Sweep;
  void build(int self, int first, int count, std::vector<int32_t> &order, const std::vector<cVec3> &centroid,
             int depth);
  // Lists in `cache` every triangle within `radius` of `centre`; false
  // (and the cache emptied) when there are more than it holds.
  bool gather(const cVec3 &centre, double radius, cSweepCache &cache) const;
  // Where a sweep's triangle comes from, which tells how it is best judged
  // out of reach before the sweep: a leaf of the tree (by its bounding
  // sphere, then on a short path by its distance), a cache (known to be
  // near: by its distance on a short path), or the one touched last
  // (likely touched again: swept at once).
  enum class Source { kLeaf, kCache, kLast };
  // The one triangle test of a sweep: the triangle in leaf slot k, unless
  // it is out of reach before the nearest hit so far; a nearer hit is kept.
  void test(Sweep &s, int k, Source from) const;
  // The sweep over the triangles `cache` lists, when they cover it (the
  // cache gathered again around the start when it can be); false, with
  // nothing tested, when the tree is to be searched instead.
  bool sweepCached(Sweep &s, cSweepCache &cache) const;
  // The sweep down the tree, nearer boxes first; false when its stack
  // overflows (the search is then abandoned).
  bool sweepNodes(Sweep &s) const;

  cTriangleArrayPtr m_triangles;
  std::vector<Node> m_nodes;
  std::vector<Tri> m_tris;
  std::vector<Bound> m_bounds;  // in the same order
  std::vector<int32_t> m_slot;  // a triangle's place in m_tris
  uint64_t m_serial = 0;        // unique to this tree, for caches
  int m_depth = 0;
};

// What the haptics part keeps on a touchable object: its triangle tree (for
// meshes), the tree's collision radius, and the force effects the object
// carries. It sits in the object's collision-detector slot.
class cHapticData : public cCollisionDetector {
 public:
  static const char kKind;
  const void *kind() const override { return &kKind; }
  std::unique_ptr<cAABBTree> tree;
  double radius = 0;
  // Effects in the order they were added. An object without any effect is
  // a plain surface; one with effects is a surface only when a surface
  // effect is among them.
  std::vector<std::unique_ptr<cEffectBase>> effects;
  bool surface() const;
};

// The haptic data of `object`, made when missing (replacing any other kind
// of collision detector). Setup only (not on the haptics thread).
cHapticData *cGetHapticData(cSceneObject *object);
// The haptic data of `object`, or null.
cHapticData *cFindHapticData(const cSceneObject *object);

// Builds the triangle tree of `mesh` with collision radius `radius` (the
// boxes are inflated at query time by the larger of it and the proxy's
// radius). Setup only.
void cCreateAABBCollisionDetector(cTriMesh *mesh, double radius);

#endif
