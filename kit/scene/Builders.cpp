// Mesh builders.
#include "scene/Builders.h"

namespace {

// Appends one vertex of a built shape.
struct Emitter {
  cTriMesh *mesh;
  cVec3 pos;
  cRot3 rot;
  cColorF color;
  // The position is turned by rot and then shifted by pos, while the normal is only turned, so it
  // keeps its length. The returned index counts from the start of the mesh's vertex array. The
  // cylinder, sphere and ring builders work out later indices from the first one, so their
  // vertices must be emitted without gaps and in the order the triangle loops expect.
  uint32_t operator()(const cVec3 &p, const cVec3 &n, double u, double v) const {
    cVertexArray &va = *mesh->m_vertices;
    uint32_t i = va.newVertex(pos + rot * p);
    va.setNormal(i, rot * n);
    va.setTexCoord(i, u, v, 0);
    va.setColor(i, color);
    return i;
  }
};

}  // namespace

void cCreatePlane(cTriMesh *mesh, double lx, double ly, const cVec3 &pos, const cRot3 &rot, const cColorF &color) {
  if (!mesh) return;
  Emitter e{mesh, pos, rot, color};
  double hx = lx / 2, hy = ly / 2;
  cVec3 n(0, 0, 1);
  uint32_t a = e({-hx, -hy, 0}, n, 0, 1);
  uint32_t b = e({hx, -hy, 0}, n, 1, 1);
  uint32_t c = e({hx, hy, 0}, n, 1, 0);
  uint32_t d = e({-hx, hy, 0}, n, 0, 0);
  // Both triangles share the a-c diagonal and run counter-clockwise seen from +z, matching the
  // normal.
  mesh->newTriangle(a, b, c);
  mesh->newTriangle(a, c, d);
}

void cCreateBox(cTriMesh *mesh, double sx, double sy, double sz, const cVec3 &pos, const cRot3 &rot,
                const cColorF &color) {
  if (!mesh) return;
  Emitter e{mesh, pos, rot, color};
  cVec3 h(sx / 2, sy / 2, sz / 2);
  // Each face: its normal and two in-plane axes (u, v) with u x v = n.
  const cVec3 faces[6][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const auto &f : faces) {
    const cVec3 &n = f[0], &u = f[1], &v = f[2];
    auto corner = [&](double su, double sv) {
      // p is a corner of the cube from -1 to 1, and the half sizes stretch it to the box. For
      // sizes 2, 4, 6 on the +x face, su = 1 and sv = -1 give (1, 1, -1), hence (1, 2, -3). Since
      // u x v = n, the order a, b, c, d is counter-clockwise from outside on each face.
      cVec3 p = n + u * su + v * sv;
      return e(p.mulElement(h), n, (su + 1) / 2, (1 - sv) / 2);
    };
    uint32_t a = corner(-1, -1), b = corner(1, -1), c = corner(1, 1), d = corner(-1, 1);
    mesh->newTriangle(a, b, c);
    mesh->newTriangle(a, c, d);
  }
}

void cCreateCylinder(cTriMesh *mesh, double height, double radius, unsigned numSides, bool includeTop,
                     bool includeBottom, const cVec3 &pos, const cRot3 &rot, const cColorF &color) {
  if (!mesh) return;
  numSides = std::max(numSides, 3u);
  Emitter e{mesh, pos, rot, color};
  // From the base at z = 0 up to the top at z = height.
  const double z0 = 0, z1 = height;
  // Side: a column of two vertices per meridian, the seam doubled for the
  // texture.
  uint32_t first = 0;
  // The loop includes numSides, so 4 sides give 5 columns with u = 0, 0.25, 0.5, 0.75, 1. Without
  // the last column, the closing side would run its texture back from 0.75 to 0.
  for (unsigned i = 0; i <= numSides; ++i) {
    double a = 2 * C_PI * i / numSides;
    cVec3 n(std::cos(a), std::sin(a), 0);
    double u = double(i) / numSides;
    uint32_t bottom = e(cVec3(n.x * radius, n.y * radius, z0), n, u, 1);
    e(cVec3(n.x * radius, n.y * radius, z1), n, u, 0);
    if (i == 0) first = bottom;
  }
  for (unsigned i = 0; i < numSides; ++i) {
    // Bottom and top vertices alternate, so a column is two indices wide. With first = 0 and i =
    // 1, the side uses 2, 3, 4, 5 and gives triangles (2, 4, 5) and (2, 5, 3).
    uint32_t b0 = first + 2 * i, t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
    mesh->newTriangle(b0, b1, t1);
    mesh->newTriangle(b0, t1, t0);
  }
  // The caps emit their own rim vertices because their normals point along z, while those of the
  // side point outwards.
  for (int cap = 0; cap < 2; ++cap) {
    bool top = cap == 0;
    if ((top && !includeTop) || (!top && !includeBottom)) continue;
    cVec3 n(0, 0, top ? 1 : -1);
    const double z = top ? z1 : z0;
    uint32_t centre = e(cVec3(0, 0, z), n, 0.5, 0.5);
    uint32_t ring = 0;
    for (unsigned i = 0; i <= numSides; ++i) {
      double a = 2 * C_PI * i / numSides;
      uint32_t k = e(cVec3(radius * std::cos(a), radius * std::sin(a), z), n,
                     0.5 + 0.5 * std::cos(a), 0.5 - 0.5 * std::sin(a));
      if (i == 0) ring = k;
    }
    for (unsigned i = 0; i < numSides; ++i) {
      // The bottom swaps its rim vertices so that its triangles face -z.
      if (top)
        mesh->newTriangle(centre, ring + i, ring + i + 1);
      else
        mesh->newTriangle(centre, ring + i + 1, ring + i);
    }
  }
}

void cCreateSphere(cTriMesh *mesh, double radius, unsigned numSlices, unsigned numStacks, const cVec3 &pos,
                   const cRot3 &rot, const cColorF &color) {
  if (!mesh) return;
  numSlices = std::max(numSlices, 3u);
  numStacks = std::max(numStacks, 2u);
  Emitter e{mesh, pos, rot, color};
  uint32_t first = 0;
  for (unsigned j = 0; j <= numStacks; ++j) {
    double theta = C_PI * j / numStacks;  // 0 at the north pole
    for (unsigned i = 0; i <= numSlices; ++i) {
      double phi = 2 * C_PI * i / numSlices;
      // The unit direction from the centre serves as the normal and, times the radius, as the
      // position.
      cVec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      uint32_t k = e(n * radius, n, double(i) / numSlices, double(j) / numStacks);
      if (i == 0 && j == 0) first = k;
    }
  }
  uint32_t row = numSlices + 1;
  for (unsigned j = 0; j < numStacks; ++j)
    for (unsigned i = 0; i < numSlices; ++i) {
      // Rows run from pole to pole, a and b on the upper one, c and d below. With 4 slices, first
      // = 0, j = 1 and i = 2, they are 7, 8, 12, 13.
      uint32_t a = first + j * row + i, b = a + 1, c = a + row, d = c + 1;
      // The pole rows would give degenerate triangles: skip them.
      if (j != 0) mesh->newTriangle(a, c, b);
      if (j != numStacks - 1) mesh->newTriangle(b, c, d);
    }
}

void cCreateRing(cTriMesh *mesh, double innerRadius, double outerRadius, unsigned numSidesRing,
                 unsigned numSidesTorus, const cVec3 &pos, const cRot3 &rot, const cColorF &color) {
  if (!mesh) return;
  numSidesRing = std::max(numSidesRing, 3u);
  numSidesTorus = std::max(numSidesTorus, 3u);
  Emitter e{mesh, pos, rot, color};
  uint32_t first = 0;
  for (unsigned i = 0; i <= numSidesTorus; ++i) {
    double a = 2 * C_PI * i / numSidesTorus;
    cVec3 radial(std::cos(a), std::sin(a), 0);
    for (unsigned j = 0; j <= numSidesRing; ++j) {
      double b = 2 * C_PI * j / numSidesRing;
      // The normal turns in the plane of radial and z. With innerRadius 1 and outerRadius 3, b = 0
      // lies 4 from the axis and b = pi lies 2.
      cVec3 n = radial * std::cos(b) + cVec3(0, 0, std::sin(b));
      uint32_t k = e(radial * outerRadius + n * innerRadius, n, double(i) / numSidesTorus, double(j) / numSidesRing);
      if (i == 0 && j == 0) first = k;
    }
  }
  uint32_t row = numSidesRing + 1;
  for (unsigned i = 0; i < numSidesTorus; ++i)
    for (unsigned j = 0; j < numSidesRing; ++j) {
      // Here b is one step around the tube and c one step around the axis, so a, c, d winds
      // counter-clockwise from outside.
      uint32_t a = first + i * row + j, b = a + 1, c = a + row, d = c + 1;
      mesh->newTriangle(a, c, d);
      mesh->newTriangle(a, d, b);
    }
}
