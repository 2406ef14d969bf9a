// Drawing of meshes and shapes (filled in with the renderer).
#include "scene/Mesh.h"
#include "scene/Shapes.h"

void cMesh::render(cRenderOptions &) {}
void cShapeSphere::render(cRenderOptions &) {}
void cShapeBox::render(cRenderOptions &) {}
void cShapeCylinder::render(cRenderOptions &) {}
