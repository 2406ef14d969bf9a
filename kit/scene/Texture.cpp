// 2-D textures (upload on the rendering thread) and normal maps.
#include "scene/Texture.h"

#include "scene/GlUtil.h"

cTexture::cTexture() : m_image(cImage::create()) {}

cTexture::~cTexture() { kitgl::releaseSlots(m_gl, C_GL_SLOTS, kitgl::Kind::Texture); }

unsigned int cTexture::getGlName() const {
  const void *ctx = kitgl::currentContext();
  // A pure lookup: unlike bind, it neither claims a slot nor creates a name.
  for (const cGlSlot &s : m_gl)
    if (s.name && s.context == ctx) return s.name;
  return 0;
}

bool cTexture::loadFromFile(const std::string &path) {
  // Loading into a fresh image keeps the current one intact when the file cannot be read.
  auto img = cImage::create();
  if (!img->loadFromFile(path)) return false;
  setImage(img);
  return true;
}

void cTexture::setImage(const cImagePtr &image) {
  m_image = image ? image : cImage::create();
  markForUpdate();
}

void cTexture::setEnvironmentMode(int mode) {
  if (mode == C_TEXTURE_MODULATE || mode == C_TEXTURE_DECAL || mode == C_TEXTURE_REPLACE) m_envMode = mode;
}

bool cTexture::bind() {
  // The local shared pointer keeps this image alive until the upload is done.
  const cImagePtr img = m_image;
  if (!img || img->isEmpty()) return false;
  const void *ctx = kitgl::currentContext();
  if (!ctx) return false;
  cGlSlot &slot = kitgl::slotFor(m_gl, C_GL_SLOTS, ctx);
  if (!slot.name) glGenTextures(1, &slot.name);
  // Read before the pixels: a mark that arrives during the upload leaves the slot behind the
  // counter, so the next bind uploads again. The acquire makes pixels written before the mark
  // visible here.
  uint64_t generation = m_generation.load(std::memory_order_acquire);
  // A new slot holds 0 while the counter starts at 1, so the first bind uploads.
  bool upload = slot.generation != generation;
  slot.generation = generation;
  glBindTexture(GL_TEXTURE_2D, slot.name);
  if (upload) {
    GLenum fmt = img->getBytesPerPixel() == 1 ? GL_LUMINANCE : (img->getBytesPerPixel() == 3 ? GL_RGB : GL_RGBA);
    // Rows are packed without padding: five RGB texels take 15 bytes, where the default alignment
    // of 4 would step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Wrapping and filtering are applied only along with an upload, which is why their setters
    // call markForUpdate.
    GLint wrap = m_repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m_mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // Must be set before the pixels are sent, because the GL rebuilds the smaller levels when
    // level 0 changes.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, m_mipmaps ? GL_TRUE : GL_FALSE);
    if (slot.width == img->getWidth() && slot.height == img->getHeight() &&
        slot.bytesPerPixel == img->getBytesPerPixel()) {
      // Same storage: replace the pixels only (a painted canvas each frame).
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img->getWidth(), img->getHeight(), fmt, GL_UNSIGNED_BYTE,
                      img->getData());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, img->getBytesPerPixel() == 1 ? GL_LUMINANCE : fmt, img->getWidth(),
                   img->getHeight(), 0, fmt, GL_UNSIGNED_BYTE, img->getData());
      slot.width = img->getWidth();
      slot.height = img->getHeight();
      slot.bytesPerPixel = img->getBytesPerPixel();
    }
  }
  return true;
}

bool cNormalMap::createMap(const cTexturePtr &texture) {
  if (!texture || !texture->m_image || texture->m_image->isEmpty()) return false;
  const cImage &src = *texture->m_image;
  int w = src.getWidth(), h = src.getHeight();
  auto out = std::make_shared<cImage>(w, h, 3);
  // Brightness from 0 to 1 at a wrapped texel, so the normals match across the seams of a repeated
  // texture. C++ remainders keep the sign, hence the added w: x = -1 with w = 4 gives 3.
  auto height = [&](int x, int y) {
    x = (x % w + w) % w;
    y = (y % h + h) % h;
    cColorB c;
    src.getPixelColor(x, y, c);
    return (c.r + c.g + c.b) / (3.0 * 255.0);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Central differences of the height field, one texel apart.
      double dx = height(x + 1, y) - height(x - 1, y);
      double dy = height(x, y + 1) - height(x, y - 1);
      // The normal leans away from rising brightness. Flat areas give (0, 0, 1); dx = 1, dy = 0
      // gives about (-0.71, 0, 0.71), whose red is stored as 0.15 of full scale.
      cVec3 n(-dx, -dy, 1.0);
      n.normalize();
      out->setPixelColor(x, y, cColorB(cColorToByte(float(0.5 * (n.x + 1))), cColorToByte(float(0.5 * (n.y + 1))),
                                       cColorToByte(float(0.5 * (n.z + 1)))));
    }
  setImage(out);
  return true;
}

cVec3 cNormalMap::getNormal(double u, double v) const {
  const cImagePtr img = m_image;
  // Converting NaN or infinity to int is undefined, so such coordinates get the flat normal.
  if (!img || img->isEmpty() || !std::isfinite(u) || !std::isfinite(v)) return cVec3(0, 0, 1);
  int w = img->getWidth(), h = img->getHeight();
  // Keeps the fraction, also below zero: u = -0.25 gives 0.75, texel 3 of 4. A tiny negative u can
  // round to exactly 1.0, which the clamp brings back to the last texel.
  double fu = u - std::floor(u), fv = v - std::floor(v);
  int x = cClamp(static_cast<int>(fu * w), 0, w - 1);
  int y = cClamp(static_cast<int>(fv * h), 0, h - 1);
  cColorB c;
  img->getPixelColor(x, y, c);
  // Maps 0 to -1 and 255 to 1; bytes round the components, so the length is restored afterwards.
  cVec3 n(c.r / 127.5 - 1.0, c.g / 127.5 - 1.0, c.b / 127.5 - 1.0);
  n.normalize();
  return n;
}
