// Decodes arbitrary bytes as a PNG or JPEG image (the kit's image loader)
// and checks that a decoded image's size and pixel buffer agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "scene/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cImage img;
  if (!img.loadFromMemory(data, size)) {
    if (!img.isEmpty()) std::abort();
    return 0;
  }
  size_t want = size_t(img.getWidth()) * size_t(img.getHeight()) * size_t(img.getBytesPerPixel());
  if (img.isEmpty() || img.getSizeInBytes() != want) std::abort();
  cColorB c;
  if (!img.getPixelColor(img.getWidth() - 1, img.getHeight() - 1, c)) std::abort();
  img.setTransparentColor(255, 255, 255, 0);
  if (img.getBytesPerPixel() != 4) std::abort();
  return 0;
}
