// The OBJ + MTL loader: a well-formed model with materials and a texture,
// and hostile files that must fail cleanly.
#include <gtest/gtest.h>

#include "scene/Mesh.h"
#include "support/TempFiles.h"

namespace {

// The usemtl GLASS line ends in a carriage return that has to be dropped, or the name would not
// match its newmtl entry and the transparency checks would fail. The last face counts back from
// the eight v lines read so far: -4 is 8 - 4 + 1 = 5.
const char *kCube =
    "# two materials\n"
    "mtllib parts.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\n"
    "usemtl HANDLE\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\n"
    "usemtl GLASS\r\n"
    "f 5/1 6/2 7/3\n"
    "f -4 -2 -1\n";

const char *kMtl =
    "newmtl HANDLE\nKd 0.2 0.4 0.6\nKa 0.1 0.1 0.1\nNs 50\nmap_Kd tex.png\n"
    "newmtl GLASS\nKd 1 1 1\nd 0.25\n";

// The texture is written before the load because the mesh must come back with its image in place.
// Corner 4/4/1 has vt (0, 1), and the stored y of 0 shows that v becomes 1 - v.
TEST(KitObjLoader, LoadsMeshesPerMaterialWithTheirColoursAndTexture) {
  TempDir dir;
  WriteBytes(dir.Path("m.obj"), kCube);
  WriteBytes(dir.Path("parts.mtl"), kMtl);
  cImage tex(2, 2, 3);
  ASSERT_TRUE(tex.saveToFile(dir.Path("tex.png")));
  cMeshGroup mm;
  ASSERT_TRUE(mm.loadFromFile(dir.Path("m.obj")));
  ASSERT_EQ(mm.getNumMeshes(), 2u);
  cTriMesh *handle = mm.getMesh(0);
  cTriMesh *glass = mm.getMesh(1);
  EXPECT_EQ(handle->getName(), "HANDLE");
  EXPECT_EQ(handle->getNumTriangles(), 2u);  // the quad, as a fan
  // The two triangles have six corners, but the fan repeats two of the quad's four index triples,
  // and repeated triples share a vertex.
  EXPECT_EQ(handle->getNumVertices(), 4u);
  EXPECT_FLOAT_EQ(handle->m_material->m_diffuse.g, 0.4f);
  EXPECT_DOUBLE_EQ(handle->m_material->getShininess(), 50);
  ASSERT_TRUE(handle->m_texture);
  EXPECT_EQ(handle->m_texture->m_image->getWidth(), 2);
  EXPECT_TRUE(handle->getUseTexture());
  EXPECT_NEAR(handle->m_vertices->getNormal(0).z, -1, 1e-12);
  EXPECT_EQ(glass->getNumTriangles(), 2u);
  EXPECT_TRUE(glass->getUseTransparency());
  EXPECT_FLOAT_EQ(glass->m_material->getTransparencyLevel(), 0.25f);
  // Relative indices: -4 -2 -1 are vertices 5, 7, 8.
  const cVec3 &p = glass->m_vertices->getLocalPos(glass->m_triangles->getVertexIndex2(1));
  EXPECT_EQ(p, cVec3(0, 1, 1));
  // The texture coordinate's v runs downward in the image.
  EXPECT_NEAR(handle->m_vertices->getTexCoord(handle->m_triangles->getVertexIndex1(0)).y, 0.0, 1e-12);
  // HANDLE lies in the plane z = 0, so a maximum z of 1 shows that the group's box takes in the
  // second mesh too.
  mm.computeBoundaryBox();
  EXPECT_EQ(mm.getBoundaryMax(), cVec3(1, 1, 1));
}

TEST(KitObjLoader, MissingOrEscapingMaterialFilesLeaveTheDefaultMaterial) {
  TempDir dir;
  struct Case { const char *name; std::string lib; } cases[] = {
      {"missing", "mtllib nowhere.mtl\n"},
      {"absolute", "mtllib " + dir.Path("parts.mtl") + "\n"},
      {"parent", "mtllib ../parts.mtl\n"},
  };
  // The absolute case points at this file, which does exist. Its HANDLE has a green of 0.4, so
  // reading 0.7 back shows that the default material stayed in use.
  WriteBytes(dir.Path("parts.mtl"), kMtl);
  for (const Case &c : cases) {
    WriteBytes(dir.Path("m.obj"), c.lib + "usemtl HANDLE\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    cMeshGroup mm;
    ASSERT_TRUE(mm.loadFromFile(dir.Path("m.obj"))) << c.name;
    ASSERT_EQ(mm.getNumMeshes(), 1u);
    ASSERT_TRUE(mm.getMesh(0)->m_material) << c.name;
    EXPECT_FLOAT_EQ(mm.getMesh(0)->m_material->m_diffuse.g, 0.7f) << c.name;
    EXPECT_NEAR(mm.getMesh(0)->m_vertices->getNormal(0).z, 1.0, 1e-12) << c.name;  // computed
  }
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KitObjLoader, HostileFilesFailAndKeepTheLoadedMeshes) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // With three vertices the valid indices are 1 to 3 and -1 to -3. In the "not a number" case the
  // face does not use the bad vertex, yet the load must still fail. The binary text needs an
  // explicit length because its first byte is zero and would otherwise end the string at once.
  struct Case { const char *name; std::string text; } cases[] = {
      {"empty", ""},
      {"no faces", tri},
      {"index past the end", tri + "f 1 2 4\n"},
      {"index zero", tri + "f 0 1 2\n"},
      {"negative past the start", tri + "f -1 -2 -4\n"},
      {"huge index", tri + "f 1 2 99999999999999999999999\n"},
      {"texture index out of range", tri + "vt 0 0\nf 1/2 2/1 3/1\n"},
      {"normal index out of range", tri + "vn 0 0 1\nf 1//1 2//1 3//2\n"},
      {"two corners", tri + "f 1 2\n"},
      {"truncated vertex", "v 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"truncated corner", tri + "f 1/ 2 3/\n"},
      {"too many slashes", tri + "f 1/1/1/1 2 3\n"},
      {"not a number", tri + "v 1 x 0\nf 1 2 3\n"},
      {"infinite", tri + "v 1e999 0 0\nf 1 2 4\n"},
      {"nan", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"index with trailing text", tri + "f 1 2 3x\n"},
      {"usemtl without name", tri + "usemtl\nf 1 2 3\n"},
      {"binary", std::string("\0\xff\x01v 1 2 3\n", 10)},
      {"face of thousands of corners", tri + "f" + repeat(" 1 2 3", 1000) + "\n"},
  };
  TempDir dir;
  WriteBytes(dir.Path("good.obj"), tri + "f 1 2 3\n");
  for (const Case &c : cases) {
    WriteBytes(dir.Path("bad.obj"), c.text);
    cMeshGroup mm;
    ASSERT_TRUE(mm.loadFromFile(dir.Path("good.obj")));
    cTriMesh *before = mm.getMesh(0);
    EXPECT_FALSE(mm.loadFromFile(dir.Path("bad.obj"))) << c.name;
    EXPECT_EQ(mm.getNumMeshes(), 1u) << c.name;
    // The same pointer, not just an equal count, shows that a failed load leaves the old meshes
    // alone instead of rebuilding them.
    EXPECT_EQ(mm.getMesh(0), before) << c.name;
  }
  cMeshGroup mm;
  EXPECT_FALSE(mm.loadFromFile(dir.Path("missing.obj")));
  EXPECT_FALSE(mm.loadFromFile(dir.Path("")));  // a directory
}

// A face of n corners gives n - 2 triangles, so the pentagon gives 3 and the second face 1. That
// face reuses corners 1, 2 and 3, so the vertex count stays at 5.
TEST(KitObjLoader, PolygonsAreFannedAndSharedCornersShareVertices) {
  TempDir dir;
  std::string text = "v 1 0 0\nv 0 1 0\nv -1 0 0\nv 0 -1 0\nv 0.5 -0.5 0\nf 1 2 3 4 5\nf 1 2 3\n";
  WriteBytes(dir.Path("p.obj"), text);
  cMeshGroup mm;
  ASSERT_TRUE(mm.loadFromFile(dir.Path("p.obj")));
  EXPECT_EQ(mm.getMesh(0)->getNumTriangles(), 4u);
  EXPECT_EQ(mm.getMesh(0)->getNumVertices(), 5u);
}

}  // namespace
