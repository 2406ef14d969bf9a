// Model files: Wavefront OBJ geometry with its MTL material library.
//
// Model files come from outside (the desk reads one from the working
// directory), so every index and number is checked: an index out of range
// (after resolving relative ones), a malformed or truncated statement, a
// number that is not finite or a file over the size limits fails the load
// and leaves the multi-mesh as it was. Material and texture files are only
// looked up beside the model or below its directory; a missing or unusable
// material library leaves the meshes with the default material.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/Mesh.h"

namespace {

constexpr size_t kMaxFileBytes = 256u << 20;
constexpr size_t kMaxElements = 16u << 20;  // vertices, coordinates, corners
constexpr size_t kMaxFaceCorners = 1024;

bool readFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff len = in.tellg();
  if (len < 0 || static_cast<size_t>(len) > kMaxFileBytes) return false;
  in.seekg(0);
  out.resize(static_cast<size_t>(len));
  return len == 0 || static_cast<bool>(in.read(&out[0], len));
}

std::string directoryOf(const std::string &path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? std::string() : path.substr(0, s + 1);
}

// A file named by a model: relative, without "..", resolved against the
// model's directory. Empty when refused.
std::string besideModel(const std::string &dir, std::string name) {
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (char &c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return {};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return {};
    start = end + 1;
  }
  if (name.find('\0') != std::string::npos) return {};
  return dir + name;
}

// Splits a text into statements: each line's words.
class Lines {
 public:
  explicit Lines(const std::string &text) : m_text(text) {}
  // Next non-empty, non-comment line as words; false at the end.
  bool next(std::vector<std::string> &words) {
    while (m_pos < m_text.size()) {
      size_t end = m_text.find('\n', m_pos);
      if (end == std::string::npos) end = m_text.size();
      words.clear();
      size_t i = m_pos;
      m_pos = end + 1;
      while (i < end) {
        while (i < end && isSpace(m_text[i])) ++i;
        if (i >= end || m_text[i] == '#') break;
        size_t j = i;
        while (j < end && !isSpace(m_text[j])) ++j;
        words.emplace_back(m_text, i, j - i);
        i = j;
      }
      if (!words.empty()) return true;
    }
    return false;
  }
 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
  const std::string &m_text;
  size_t m_pos = 0;
};

bool parseDouble(const std::string &s, double &out) {
  if (s.empty()) return false;
  errno = 0;
  char *end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parseVector(const std::vector<std::string> &w, size_t first, size_t need, size_t allow, cVec3 &out) {
  size_t n = w.size() - first;
  if (n < need || n > allow) return false;
  double v[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i)
    if (!parseDouble(w[first + i], v[i])) return false;
  out.set(v[0], v[1], v[2]);
  return true;
}

// One OBJ index: 1-based, or negative counting back from the end; 0 (or
// empty where allowed) means absent. Returns the 0-based index or -1 for
// absent, -2 when invalid.
long long resolveIndex(const std::string &s, size_t count, bool allowEmpty) {
  if (s.empty()) return allowEmpty ? -1 : -2;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || errno == ERANGE || v == 0) return -2;
  long long idx = v > 0 ? v - 1 : static_cast<long long>(count) + v;
  if (idx < 0 || idx >= static_cast<long long>(count)) return -2;
  return idx;
}

struct Material {
  cMaterialPtr material;
  std::string texture;  // resolved path, empty for none
};

// Reads an MTL library into `out` (name to material). A missing or
// malformed library adds nothing (the meshes keep the default material).
void loadMaterials(const std::string &path, const std::string &dir, std::map<std::string, Material> &out) {
  std::string text;
  if (!readFile(path, text)) return;
  std::map<std::string, Material> found;
  Lines lines(text);
  std::vector<std::string> w;
  Material *cur = nullptr;
  while (lines.next(w)) {
    const std::string &k = w[0];
    if (k == "newmtl") {
      if (w.size() < 2) return;
      Material &m = found[w[1]];
      m.material = cMaterial::create();
      cur = &m;
      continue;
    }
    if (!cur) continue;
    cVec3 c;
    if (k == "Kd" || k == "Ka" || k == "Ks" || k == "Ke") {
      if (!parseVector(w, 1, 1, 3, c)) return;
      if (w.size() == 2) c.y = c.z = c.x;  // one value: grey
      cColorF col(float(cClamp(c.x, 0.0, 1.0)), float(cClamp(c.y, 0.0, 1.0)), float(cClamp(c.z, 0.0, 1.0)));
      cMaterial &m = *cur->material;
      col.a = m.m_diffuse.a;
      if (k == "Kd") m.m_diffuse = col;
      if (k == "Ka") m.m_ambient = col;
      if (k == "Ks") m.m_specular = col;
      if (k == "Ke") m.m_emission = col;
    } else if (k == "Ns") {
      double v;
      if (w.size() != 2 || !parseDouble(w[1], v)) return;
      cur->material->setShininess(v);
    } else if (k == "d" || k == "Tr") {
      double v;
      if (w.size() != 2 || !parseDouble(w[1], v)) return;
      cur->material->setTransparencyLevel(float(k == "d" ? v : 1 - v));
    } else if (k == "map_Kd") {
      if (w.size() < 2) return;
      // The file name is the last word (options may come before it).
      cur->texture = besideModel(dir, w.back());
    }
  }
  for (auto &kv : found) out[kv.first] = kv.second;
}

struct Corner {
  long long v, t, n;
};

struct Group {
  std::string material;
  std::vector<Corner> corners;  // three per triangle
};

}  // namespace

bool cMeshGroup::loadFromFile(const std::string &path) {
  std::string text;
  if (!readFile(path, text)) return false;
  const std::string dir = directoryOf(path);

  std::vector<cVec3> pos, tex, nrm;
  std::vector<Group> groups(1);
  std::map<std::string, Material> materials;
  std::vector<std::string> w;
  std::vector<Corner> face;
  Lines lines(text);
  size_t corners = 0;
  while (lines.next(w)) {
    const std::string &k = w[0];
    cVec3 v;
    if (k == "v") {
      // x y z, optionally w or an RGB vertex colour (both ignored).
      if (w.size() != 4 && w.size() != 5 && w.size() != 7) return false;
      double d;
      for (size_t i = 4; i < w.size(); ++i)
        if (!parseDouble(w[i], d)) return false;
      w.resize(4);
      if (!parseVector(w, 1, 3, 3, v)) return false;
      if (pos.size() >= kMaxElements) return false;
      pos.push_back(v);
    } else if (k == "vt") {
      if (!parseVector(w, 1, 1, 3, v) || tex.size() >= kMaxElements) return false;
      tex.push_back(v);
    } else if (k == "vn") {
      if (!parseVector(w, 1, 3, 3, v) || nrm.size() >= kMaxElements) return false;
      nrm.push_back(v);
    } else if (k == "f") {
      size_t n = w.size() - 1;
      if (n < 3 || n > kMaxFaceCorners) return false;
      face.clear();
      for (size_t i = 1; i <= n; ++i) {
        // v, v/t, v//n or v/t/n.
        const std::string &s = w[i];
        size_t a = s.find('/');
        size_t b = a == std::string::npos ? std::string::npos : s.find('/', a + 1);
        if (b != std::string::npos && s.find('/', b + 1) != std::string::npos) return false;
        Corner c;
        c.v = resolveIndex(s.substr(0, a), pos.size(), false);
        c.t = a == std::string::npos ? -1 : resolveIndex(s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), tex.size(), b != std::string::npos);
        c.n = b == std::string::npos ? -1 : resolveIndex(s.substr(b + 1), nrm.size(), false);
        if (c.v < 0 || c.t == -2 || c.n == -2) return false;
        face.push_back(c);
      }
      corners += 3 * (n - 2);
      if (corners > kMaxElements) return false;
      Group &g = groups.back();
      for (size_t i = 1; i + 1 < n; ++i) {
        g.corners.push_back(face[0]);
        g.corners.push_back(face[i]);
        g.corners.push_back(face[i + 1]);
      }
    } else if (k == "usemtl") {
      if (w.size() < 2) return false;
      if (groups.back().corners.empty())
        groups.back().material = w[1];
      else
        groups.push_back(Group{w[1], {}});
    } else if (k == "mtllib") {
      if (w.size() < 2) return false;
      for (size_t i = 1; i < w.size(); ++i) {
        std::string p = besideModel(dir, w[i]);
        if (!p.empty()) loadMaterials(p, directoryOf(p), materials);
      }
    } else if (k == "o" || k == "g" || k == "s" || k == "l" || k == "p" || k == "vp") {
      // Object and group names, smoothing groups, lines and points carry
      // nothing the meshes draw.
    } else {
      // Unknown statements are skipped, as other readers do.
    }
  }

  // Build one mesh per group that has triangles; corners that share the
  // same (v, t, n) share one vertex.
  std::vector<std::unique_ptr<cTriMesh>> built;
  std::map<std::string, cTexturePtr> textures;
  for (const Group &g : groups) {
    if (g.corners.empty()) continue;
    std::unique_ptr<cTriMesh> mesh(new cTriMesh());
    mesh->setName(g.material);
    struct Key {
      long long v, t, n;
      bool operator==(const Key &o) const { return v == o.v && t == o.t && n == o.n; }
    };
    struct Hash {
      size_t operator()(const Key &k) const {
        return std::hash<long long>()(k.v) ^ (std::hash<long long>()(k.t) * 31) ^ (std::hash<long long>()(k.n) * 131);
      }
    };
    std::unordered_map<Key, uint32_t, Hash> index;
    bool anyNormal = false;
    std::vector<uint32_t> tri(3);
    for (size_t i = 0; i < g.corners.size(); ++i) {
      const Corner &c = g.corners[i];
      Key key{c.v, c.t, c.n};
      auto it = index.find(key);
      uint32_t vi;
      if (it == index.end()) {
        vi = mesh->newVertex(pos[c.v]);
        if (c.t >= 0) mesh->m_vertices->setTexCoord(vi, cVec3(tex[c.t].x, 1.0 - tex[c.t].y, 0));
        if (c.n >= 0) {
          mesh->m_vertices->setNormal(vi, nrm[c.n].normalized());
          anyNormal = true;
        }
        index.emplace(key, vi);
      } else {
        vi = it->second;
      }
      tri[i % 3] = vi;
      if (i % 3 == 2) mesh->newTriangle(tri[0], tri[1], tri[2]);
    }
    if (!anyNormal) mesh->computeAllNormals();
    auto m = materials.find(g.material);
    if (m != materials.end()) {
      mesh->m_material = m->second.material->copy();
      mesh->setUseTransparency(mesh->m_material->isTransparent(), false);
      if (!m->second.texture.empty()) {
        auto &t = textures[m->second.texture];
        if (!t) {
          auto fresh = cTexture::create();
          if (fresh->loadFromFile(m->second.texture)) t = fresh;
        }
        if (t) {
          mesh->m_texture = t;
          mesh->setUseTexture(true, false);
        }
      }
    } else {
      mesh->m_material = cMaterial::create();
    }
    built.push_back(std::move(mesh));
  }
  if (built.empty()) return false;

  // Success: the old meshes go, the new ones come.
  for (size_t i = getNumChildren(); i-- > 0;)
    if (auto *old = dynamic_cast<cTriMesh *>(getChild(i))) deleteChild(old);
  for (auto &m : built) addChild(m.release());
  return true;
}
