// Mesh builders: each appends a shape's vertices (with normals and texture
// coordinates) and triangles to a mesh, placed at `pos` turned by `rot` in
// the mesh's frame, with every new vertex in `color`. The mesh's existing
// geometry is kept. Counts below their minimum are raised to it.
#ifndef KIT_SCENE_BUILDERS_H
#define KIT_SCENE_BUILDERS_H

#include "scene/Mesh.h"

// A rectangle in the xy plane, centred on the origin, facing +z. The
// texture shows upright seen from +z (u along x, v = 0 at the +y edge).
void cCreatePlane(cTriMesh *mesh, double lengthX, double lengthY, const cVec3 &pos = cVec3(),
                  const cRot3 &rot = cRot3(), const cColorF &color = cColorF());

// A box centred on the origin; each face has its own four vertices.
void cCreateBox(cTriMesh *mesh, double sizeX, double sizeY, double sizeZ, const cVec3 &pos = cVec3(),
                const cRot3 &rot = cRot3(), const cColorF &color = cColorF());

// A cylinder along z standing on its base: from z = 0 up to z = height,
// like the cylinder shape, with `numSides` sides (at least 3) and optional
// caps.
void cCreateCylinder(cTriMesh *mesh, double height, double radius, unsigned numSides = 32, bool includeTop = true,
                     bool includeBottom = true, const cVec3 &pos = cVec3(),
                     const cRot3 &rot = cRot3(), const cColorF &color = cColorF());

// A sphere centred on the origin with `numSlices` meridians (at least 3)
// and `numStacks` parallels bands (at least 2).
void cCreateSphere(cTriMesh *mesh, double radius, unsigned numSlices = 32, unsigned numStacks = 32,
                   const cVec3 &pos = cVec3(), const cRot3 &rot = cRot3(),
                   const cColorF &color = cColorF());

// A ring (torus) around the z axis: a tube of radius `innerRadius` whose
// centre line is a circle of radius `outerRadius`; `numSidesRing` sides
// around the tube (at least 3) and `numSidesTorus` segments around the
// axis (at least 3).
void cCreateRing(cTriMesh *mesh, double innerRadius, double outerRadius, unsigned numSidesRing = 12,
                 unsigned numSidesTorus = 16, const cVec3 &pos = cVec3(),
                 const cRot3 &rot = cRot3(), const cColorF &color = cColorF());

#endif
