// Model files (OBJ with MTL materials).
#include "scene/Mesh.h"

bool cMultiMesh::loadFromFile(const std::string &) { return false; }
