// 2-D textures: an image plus how it is laid on a surface. The GL texture
// is made and refreshed lazily by the rendering thread; any thread may
// change the image and then call markForUpdate.
#ifndef KIT_SCENE_TEXTURE_H
#define KIT_SCENE_TEXTURE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "scene/Image.h"

// A GL name of a kit object in one context (rendering thread only): an
// object drawn in several contexts keeps one per context.
struct cGlSlot {
  const void *context = nullptr;
  unsigned int name = 0;
  uint64_t generation = 0;  // of the data last uploaded
  int width = 0, height = 0, bytesPerPixel = 0;  // of the storage made
};
constexpr int C_GL_SLOTS = 4;

class cTexture;
using cTexturePtr = std::shared_ptr<cTexture>;
class cNormalMap;
using cNormalMapPtr = std::shared_ptr<cNormalMap>;

// Texture environment modes (the OpenGL values).
constexpr int C_TEXTURE_MODULATE = 0x2100;
constexpr int C_TEXTURE_DECAL = 0x2101;
constexpr int C_TEXTURE_REPLACE = 0x1E01;

class cTexture {
 public:
  cTexture();
  virtual ~cTexture();
  cTexture(const cTexture &) = delete;
  cTexture &operator=(const cTexture &) = delete;
  static cTexturePtr create() { return std::make_shared<cTexture>(); }

  // The image; never null (an empty image until one is loaded or set).
  // Its pixels may be written by any one thread (then markForUpdate);
  // replacing the image itself (setImage, loadFromFile) is for the thread
  // that renders, or before rendering starts.
  cImagePtr m_image;
  bool loadFromFile(const std::string &path);
  void setImage(const cImagePtr &image);

  // Asks the rendering thread to upload the image again before it next
  // draws with this texture.
  void markForUpdate() { m_generation.fetch_add(1, std::memory_order_acq_rel); }

  void setUseMipmaps(bool on) { m_mipmaps = on; markForUpdate(); }
  bool getUseMipmaps() const { return m_mipmaps; }
  // Texture coordinates generated from the eye-space reflection (sphere
  // mapping) instead of the vertices' own.
  void setSphericalMappingEnabled(bool on) { m_sphereMap = on; }
  bool getSphericalMappingEnabled() const { return m_sphereMap; }
  // C_TEXTURE_MODULATE (default), C_TEXTURE_DECAL or C_TEXTURE_REPLACE;
  // other values are ignored.
  void setEnvironmentMode(int mode);
  int getEnvironmentMode() const { return m_envMode; }
  // Repeat (default) or clamp at the edges.
  void setWrapRepeat(bool on) { m_repeat = on; markForUpdate(); }

  // Rendering thread only, with a GL context current: binds the texture to
  // unit 0, uploading it first when it is new in this context or was marked
  // since its last upload there. False when the image is empty.
  bool bind();
  // The texture's name in the current context (0 when it has none).
  unsigned int getGlName() const;

 private:
  std::atomic<uint64_t> m_generation{1};
  bool m_mipmaps = true;
  bool m_sphereMap = false;
  bool m_repeat = true;
  int m_envMode = C_TEXTURE_MODULATE;
  cGlSlot m_gl[C_GL_SLOTS];
};

// A normal map made from a texture's brightness: the surface is taken as a
// height field (bright is high) and each texel holds its unit normal,
// encoded as RGB = (n + 1) / 2. The haptics part reads the normals directly.
class cNormalMap : public cTexture {
 public:
  static cNormalMapPtr create() { return std::make_shared<cNormalMap>(); }
  // Builds the map from `texture`'s image; false when it is empty.
  bool createMap(const cTexturePtr &texture);
  // Unit normal at texture coordinate (u, v) (wrapped), in the texture's
  // frame: x along u, y along v, z out of the surface. (0, 0, 1) when the
  // map is empty.
  cVec3 getNormal(double u, double v) const;
};

#endif
