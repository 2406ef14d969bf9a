// Images: 8-bit pixels in memory (grey, RGB or RGBA), loaded from PNG or
// JPEG files, with pixel access and copies. An image is shared through
// cImagePtr (a texture and the program may both hold it).
#ifndef KIT_SCENE_IMAGE_H
#define KIT_SCENE_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/Math.h"

class cImage;
using cImagePtr = std::shared_ptr<cImage>;

class cImage {
 public:
  // Largest side the kit accepts, from a file or from a caller.
  static constexpr int kMaxSide = 16384;

  cImage() = default;
  cImage(int width, int height, int bytesPerPixel) { allocate(width, height, bytesPerPixel); }
  static cImagePtr create() { return std::make_shared<cImage>(); }

  // A w x h image of 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, every
  // byte 0 (alpha 255 for RGBA). False, with the image left empty, for a
  // size out of [1, kMaxSide] or another pixel size.
  bool allocate(int width, int height, int bytesPerPixel);
  void erase();
  bool isEmpty() const { return m_width == 0 || m_height == 0; }

  // Reads a PNG or JPEG file (told apart by its first bytes). On failure the
  // image is left as it was and false is returned.
  bool loadFromFile(const std::string &path);
  // Writes the image as PNG.
  bool saveToFile(const std::string &path) const;
  // Decodes PNG or JPEG bytes held in memory.
  bool loadFromMemory(const uint8_t *data, size_t size);

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  int getBytesPerPixel() const { return m_bpp; }
  uint8_t *getData() { return m_data.data(); }
  const uint8_t *getData() const { return m_data.data(); }
  size_t getSizeInBytes() const { return m_data.size(); }

  // Pixel (x, y), row 0 first in memory. Out of the image: false and the
  // colour is not touched. Grey pixels read as r = g = b; pixels without
  // alpha read with alpha 255, and writing one ignores the alpha.
  bool getPixelColor(int x, int y, cColorB &color) const;
  bool setPixelColor(int x, int y, const cColorB &color);
  // Every pixel to one colour.
  void clear(const cColorB &color);

  // Changes the pixel size (1, 3 or 4); grey from RGB is the mean.
  bool convert(int bytesPerPixel);
  // Converts to RGBA and gives `alpha` to every pixel whose colour is
  // exactly (r, g, b).
  void setTransparentColor(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);
  // Converts to RGBA and sets every pixel's alpha.
  void setTransparency(uint8_t alpha);

  // A separate image with the same pixels.
  cImagePtr copy() const;
  // Whole-image copy into `dst` (resized to this image's size and format).
  bool copyTo(cImage &dst) const;
  bool copyTo(const cImagePtr &dst) const { return dst && copyTo(*dst); }
  // Copies this image into `dst` with its pixel (0, 0) at (x, y) of `dst`,
  // clipped at dst's edges; `dst` keeps its size and pixel format. True when
  // `dst` exists (even when nothing overlaps).
  bool copyTo(int x, int y, cImage &dst) const;
  bool copyTo(int x, int y, const cImagePtr &dst) const { return dst && copyTo(x, y, *dst); }

 private:
  int m_width = 0, m_height = 0, m_bpp = 0;
  std::vector<uint8_t> m_data;
};

#endif
