// Mesh builders: each appends a shape's vertices (with normals and texture
// coordinates) and triangles to a mesh, placed at `pos` turned by `rot` in
// the mesh's frame, with every new vertex in `color`. The mesh's existing
// geometry is kept. Counts below their minimum are raised to it.
#ifndef KIT_SCENE_BUILDERS_H
#define KIT_SCENE_BUILDERS_H

#include "scene/Mesh.h"

// A rectangle in the xy plane, centred on the origin, facing +z. The
// texture shows upright seen from +z (u along x, v = 0 at the +y edge).
void cCreatePlane(cMesh *mesh, double lengthX, double lengthY, const cVector3d &pos = cVector3d(),
                  const cMatrix3d &rot = cMatrix3d(), const cColorf &color = cColorf());

// A box centred on the origin; each face has its own four vertices.
void cCreateBox(cMesh *mesh, double sizeX, double sizeY, double sizeZ, const cVector3d &pos = cVector3d(),
                const cMatrix3d &rot = cMatrix3d(), const cColorf &color = cColorf());

// A cylinder along z, centred on the origin (from -height/2 to +height/2),
// with `numSides` sides (at least 3) and optional caps.
void cCreateCylinder(cMesh *mesh, double height, double radius, unsigned numSides = 32, bool includeTop = true,
                     bool includeBottom = true, const cVector3d &pos = cVector3d(),
                     const cMatrix3d &rot = cMatrix3d(), const cColorf &color = cColorf());

// A sphere centred on the origin with `numSlices` meridians (at least 3)
// and `numStacks` parallels bands (at least 2).
void cCreateSphere(cMesh *mesh, double radius, unsigned numSlices = 32, unsigned numStacks = 32,
                   const cVector3d &pos = cVector3d(), const cMatrix3d &rot = cMatrix3d(),
                   const cColorf &color = cColorf());

// A ring (torus) around the z axis: a tube of radius `innerRadius` whose
// centre line is a circle of radius `outerRadius`; `numSidesRing` sides
// around the tube (at least 3) and `numSidesTorus` segments around the
// axis (at least 3).
void cCreateRing(cMesh *mesh, double innerRadius, double outerRadius, unsigned numSidesRing = 12,
                 unsigned numSidesTorus = 16, const cVector3d &pos = cVector3d(),
                 const cMatrix3d &rot = cMatrix3d(), const cColorf &color = cColorf());

#endif
