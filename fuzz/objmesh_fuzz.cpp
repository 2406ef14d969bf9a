// Reads arbitrary bytes as an OBJ model (the part after a line "@@", when
// there is one, is its material library "m.mtl") and checks that a model
// that loads only indexes vertices it has, at finite positions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "scene/Mesh.h"

namespace {

const FuzzScratch &Scratch() {
  static FuzzScratch scratch("objmesh_fuzz", "input.obj");
  return scratch;
}

void writeLibrary(const std::string &bytes) {
  std::string path = Scratch().Dir + "/m.mtl";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t cut = in.find("\n@@\n");
  std::string obj = cut == std::string::npos ? in : in.substr(0, cut + 1);
  writeLibrary(cut == std::string::npos ? std::string() : in.substr(cut + 4));
  if (!Scratch().Write(reinterpret_cast<const uint8_t *>(obj.data()), obj.size())) return 0;
  cMeshGroup model;
  if (!model.loadFromFile(Scratch().Path)) {
    if (model.getNumMeshes() != 0) std::abort();
    return 0;
  }
  for (size_t m = 0; m < model.getNumMeshes(); ++m) {
    const cTriMesh &mesh = *model.getMesh(m);
    size_t nv = mesh.getNumVertices();
    for (uint32_t i : mesh.m_triangles->m_indices)
      if (i >= nv) std::abort();
    for (const cVec3 &p : mesh.m_vertices->m_localPos)
      if (!p.isFinite()) std::abort();
    for (const cVec3 &n : mesh.m_vertices->m_normal)
      if (!n.isFinite()) std::abort();
  }
  return 0;
}
