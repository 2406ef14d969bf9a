// Geometry of meshes and shapes, drawn in the object's own frame from
// client-side arrays (the renderer has set the material and texture).
#include <GL/glew.h>

#include <vector>

#include "scene/Mesh.h"
#include "scene/Render.h"
#include "scene/Shapes.h"

// Feeds triangles to OpenGL for a mesh, a sphere, a box and a cylinder or cone, under whatever
// matrices and program the caller has set. The mesh and the sphere draw from vertex arrays and
// send positions alone in the shadow pass, while the box and the cylinder send normals and texture
// coordinates in any pass. The sphere scales one shared tessellation. Mesh colours need a uniform
// of the current program switched on before the draw and off after it; without a program or that
// uniform the switch does nothing.
void cRenderOptions::setUseVertexColors(bool on) const {
  if (program && locVertexColor >= 0) glUniform1i(locVertexColor, on ? 1 : 0);
}

void cTriMesh::render(cRenderOptions &options) {
  const cVertexArray &v = *m_vertices;
  const std::vector<uint32_t> &idx = m_triangles->m_indices;
  if (idx.empty() || v.m_localPos.empty()) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  // GL keeps only the address, so the vectors must not be resized before the draw calls below are
  // done.
  glVertexPointer(3, GL_DOUBLE, 0, v.m_localPos.data());
  bool geometryOnly = options.pass == cRenderOptions::kShadow;
  if (!geometryOnly) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_DOUBLE, 0, v.m_normal.data());
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_DOUBLE, 0, v.m_texCoord.data());
    if (m_useVertexColors) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_FLOAT, 0, v.m_color.data());
      options.setUseVertexColors(true);
    }
  }
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT, idx.data());
  if (m_showEdges && !geometryOnly) {
    // The same triangles again as outlines; polygon mode is global GL state, so it goes back to
    // fill for whatever draws next.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT, idx.data());
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }
  if (!geometryOnly && m_useVertexColors) {
    // Both go back off so that the next draw does not inherit this mesh's colours.
    options.setUseVertexColors(false);
    glDisableClientState(GL_COLOR_ARRAY);
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

namespace {

// Unit shapes tessellated once per process (rendering thread only).
struct Tessellation {
  std::vector<double> pos, nrm, tex;
  std::vector<uint32_t> idx;
  void draw(bool geometryOnly) const {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_DOUBLE, 0, pos.data());
    if (!geometryOnly) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_DOUBLE, 0, nrm.data());
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_DOUBLE, 0, tex.data());
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT, idx.data());
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
};

const Tessellation &unitSphere() {
  static const Tessellation t = [] {
    Tessellation s;
    const int slices = 36, stacks = 24;
    for (int j = 0; j <= stacks; ++j) {
      double th = C_PI * j / stacks;
      // Both loops run one past the last slice and stack: the seam at 0 and 360 degrees needs two
      // vertices in the same place, one with u = 0 and one with u = 1. That makes 25 rows of 37,
      // or 925 vertices.
      for (int i = 0; i <= slices; ++i) {
        double ph = 2 * C_PI * i / slices;
        double n[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
        s.pos.insert(s.pos.end(), n, n + 3);
        s.nrm.insert(s.nrm.end(), n, n + 3);
        s.tex.push_back(double(i) / slices);
        s.tex.push_back(double(j) / stacks);
      }
    }
    for (int j = 0; j < stacks; ++j)
      for (int i = 0; i < slices; ++i) {
        // Rows are 37 vertices apart: for j = 1, i = 2 the corners are a = 39, b = 40, c = 76, d =
        // 77. Both triangles run counter-clockwise seen from outside; in the rows touching the
        // poles one of the two shrinks to practically no area.
        uint32_t a = j * (slices + 1) + i, b = a + 1, c = a + slices + 1, d = c + 1;
        s.idx.insert(s.idx.end(), {a, c, b, b, c, d});
      }
    return s;
  }();
  return t;
}

}  // namespace

void cSphereShape::render(cRenderOptions &options) {
  if (m_radius <= 0) return;
  glPushMatrix();
  glScaled(m_radius, m_radius, m_radius);
  unitSphere().draw(options.pass == cRenderOptions::kShadow);
  glPopMatrix();
}

void cBoxShape::render(cRenderOptions &) {
  double x = m_size.x / 2, y = m_size.y / 2, z = m_size.z / 2;
  const double n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const double q[6][4][3] = {
      {{x, -y, -z}, {x, y, -z}, {x, y, z}, {x, -y, z}},     {{-x, -y, -z}, {-x, -y, z}, {-x, y, z}, {-x, y, -z}},
      {{-x, y, -z}, {-x, y, z}, {x, y, z}, {x, y, -z}},     {{-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}},
      {{-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}},     {{-x, -y, -z}, {-x, y, -z}, {x, y, -z}, {x, -y, -z}},
  };
  const double t[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  glBegin(GL_QUADS);
  for (int f = 0; f < 6; ++f) {
    glNormal3dv(n[f]);
    for (int k = 0; k < 4; ++k) {
      glTexCoord2dv(t[k]);
      glVertex3dv(q[f][k]);
    }
  }
  glEnd();
}

void cCylinderShape::render(cRenderOptions &) {
  const int sides = 36;
  // Side normals lean with the slope of a cone. Each step puts the top
  // vertex before the base one, so that the strip's quads run
  // counter-clockwise seen from outside, like every other face.
  double slope = m_height > 0 ? (m_base - m_top) / m_height : 0;
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i <= sides; ++i) {
    double a = 2 * C_PI * i / sides, c = std::cos(a), s = std::sin(a);
    // (c, s, slope) is square to the side: with base 2, top 1 and height 4 the slope is 0.25, and
    // the side's direction (-1, 4) in radius and height gives -1 + 4 * 0.25 = 0.
    cVec3 nrm = cVec3(c, s, slope).normalized();
    glNormal3d(nrm.x, nrm.y, nrm.z);
    glTexCoord2d(double(i) / sides, 0);
    glVertex3d(m_top * c, m_top * s, m_height);
    glTexCoord2d(double(i) / sides, 1);
    glVertex3d(m_base * c, m_base * s, 0);
  }
  glEnd();
  for (int cap = 0; cap < 2; ++cap) {
    double r = cap ? m_top : m_base, z = cap ? m_height : 0;
    if (r <= 0) continue;
    glBegin(GL_TRIANGLE_FAN);
    glNormal3d(0, 0, cap ? 1 : -1);
    glTexCoord2d(0.5, 0.5);
    glVertex3d(0, 0, z);
    for (int i = 0; i <= sides; ++i) {
      // The base is seen from below, so its angles run backwards to keep the fan counter-clockwise
      // from outside.
      double a = 2 * C_PI * (cap ? i : sides - i) / sides;
      glTexCoord2d(0.5 + 0.5 * std::cos(a), 0.5 - 0.5 * std::sin(a));
      glVertex3d(r * std::cos(a), r * std::sin(a), z);
    }
    glEnd();
  }
}
