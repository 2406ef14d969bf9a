// Images: PNG (libpng) and JPEG (libjpeg) decoding with size checks, pixel
// access, format conversion and copies.
#include "scene/Image.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Largest file and image the loaders accept.
constexpr size_t kMaxFileBytes = 256u << 20;
// Caps the area apart from the sides: 67,108,864 pixels, or 256 MiB at four bytes each.
constexpr size_t kMaxPixels = size_t(8192) * 8192;

bool sizeOk(long long w, long long h) {
  return w >= 1 && h >= 1 && w <= cImage::kMaxSide && h <= cImage::kMaxSide &&
         static_cast<size_t>(w) * static_cast<size_t>(h) <= kMaxPixels;
}

bool decodePng(const uint8_t *data, size_t size, cImage &out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  // The header's size is checked before pixel memory is taken, so a small file that claims a huge
  // picture is refused without allocating for it.
  if (!sizeOk(img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  // Keep grey as grey, everything else as RGB or RGBA.
  bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  bool color = (img.format & PNG_FORMAT_FLAG_COLOR) != 0;
  int bpp;
  if (!color && !alpha) {
    img.format = PNG_FORMAT_GRAY;
    bpp = 1;
  } else if (alpha) {
    // Grey with alpha lands here as well and grows to four bytes, since allocate() takes no
    // two-byte format.
    img.format = PNG_FORMAT_RGBA;
    bpp = 4;
  } else {
    img.format = PNG_FORMAT_RGB;
    bpp = 3;
  }
  // Decoding goes to a temporary, so a failure half-way leaves `out` as it was.
  cImage tmp;
  if (!tmp.allocate(static_cast<int>(img.width), static_cast<int>(img.height), bpp)) {
    png_image_free(&img);
    return false;
  }
  if (!png_image_finish_read(&img, nullptr, tmp.getData(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out = std::move(tmp);
  return true;
}

struct JpegError {
  // Must stay the first member: jpegFail gets a pointer to mgr and casts it to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<JpegError *>(cinfo->err);
  // libjpeg requires that error_exit never returns, and its default ends the process, so this
  // jumps back to the setjmp in decodeJpegRaw.
  std::longjmp(e->jump, 1);
}
void jpegQuiet(j_common_ptr) {}

// Decodes into `pixels` (already-constructed vector, so that the long jump
// leaves no C++ object half-built). Returns the size and component count.
bool decodeJpegRaw(const uint8_t *data, size_t size, std::vector<uint8_t> &pixels, int &w, int &h, int &bpp) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.output_message = jpegQuiet;
  // Zero on the first pass; an error in a later libjpeg call comes back here with 1 and ends as a
  // plain false.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Goes between reading the header, which sets the defaults, and starting, which acts on them.
  // libjpeg has no conversion from CMYK to RGB, so such files end in jpegFail and a false result.
  cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  if (!sizeOk(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  w = static_cast<int>(cinfo.output_width);
  h = static_cast<int>(cinfo.output_height);
  bpp = cinfo.output_components;
  if ((bpp != 1 && bpp != 3) || !sizeOk(w, h)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  pixels.resize(static_cast<size_t>(w) * h * bpp);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * w * bpp;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool cImage::allocate(int width, int height, int bpp) {
  if (!sizeOk(width, height) || (bpp != 1 && bpp != 3 && bpp != 4)) {
    // A refused size empties the image; the old pixels are not kept.
    erase();
    return false;
  }
  m_width = width;
  m_height = height;
  m_bpp = bpp;
  m_data.assign(static_cast<size_t>(width) * height * bpp, 0);
  // New pixels are black; with alpha, every fourth byte from index 3 is raised to 255 so that they
  // are opaque.
  if (bpp == 4)
    for (size_t i = 3; i < m_data.size(); i += 4) m_data[i] = 255;
  return true;
}

void cImage::erase() {
  m_width = m_height = m_bpp = 0;
  m_data.clear();
  m_data.shrink_to_fit();
}

bool cImage::loadFromMemory(const uint8_t *data, size_t size) {
  // The leading bytes decide the format, not a file name; eight are needed to compare the PNG
  // signature.
  if (!data || size < 8) return false;
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(data, pngSig, 8) == 0) return decodePng(data, size, *this);
  if (data[0] == 0xFF && data[1] == 0xD8) {
    std::vector<uint8_t> px;
    int w = 0, h = 0, bpp = 0;
    if (!decodeJpegRaw(data, size, px, w, h, bpp)) return false;
    m_width = w;
    m_height = h;
    m_bpp = bpp;
    m_data.swap(px);
    return true;
  }
  return false;
}

bool cImage::loadFromFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff len = in.tellg();
  if (len <= 0 || static_cast<size_t>(len) > kMaxFileBytes) return false;
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(len));
  if (!in.read(reinterpret_cast<char *>(bytes.data()), len)) return false;
  return loadFromMemory(bytes.data(), bytes.size());
}

bool cImage::saveToFile(const std::string &path) const {
  if (isEmpty()) return false;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(m_width);
  img.height = static_cast<png_uint_32>(m_height);
  img.format = m_bpp == 1 ? PNG_FORMAT_GRAY : (m_bpp == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA);
  return png_image_write_to_file(&img, path.c_str(), 0, m_data.data(), 0, nullptr) != 0;
}

bool cImage::getPixelColor(int x, int y, cColorB &c) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
  // Rows are packed: at width 10 and three bytes, pixel (2, 1) starts at (1 * 10 + 2) * 3 = 36.
  const uint8_t *p = &m_data[(static_cast<size_t>(y) * m_width + x) * m_bpp];
  switch (m_bpp) {
    case 1: c.set(p[0], p[0], p[0], 255); break;
    case 3: c.set(p[0], p[1], p[2], 255); break;
    default: c.set(p[0], p[1], p[2], p[3]); break;
  }
  return true;
}

bool cImage::setPixelColor(int x, int y, const cColorB &c) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
  uint8_t *p = &m_data[(static_cast<size_t>(y) * m_width + x) * m_bpp];
  switch (m_bpp) {
    // Plain mean, rounded down: (10, 20, 40) gives 70 / 3 = 23. Alpha is dropped here and in the
    // three-byte case.
    case 1: p[0] = static_cast<uint8_t>((c.r + c.g + c.b) / 3); break;
    case 3: p[0] = c.r; p[1] = c.g; p[2] = c.b; break;
    default: p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a; break;
  }
  return true;
}

void cImage::clear(const cColorB &c) {
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x) setPixelColor(x, y, c);
}

bool cImage::convert(int bpp) {
  if (bpp != 1 && bpp != 3 && bpp != 4) return false;
  if (bpp == m_bpp) return true;
  if (isEmpty()) return false;
  // Each pixel passes through cColorB: grey spreads to three equal channels, a source without
  // alpha becomes opaque, and colour turned to grey is averaged.
  cImage out(m_width, m_height, bpp);
  cColorB c;
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x) {
      getPixelColor(x, y, c);
      out.setPixelColor(x, y, c);
    }
  *this = std::move(out);
  return true;
}

void cImage::setTransparentColor(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
  if (isEmpty()) return;
  convert(4);
  // Pixels of other colours keep the alpha they had, which is 255 when convert() has just added
  // the channel.
  for (size_t i = 0; i + 3 < m_data.size(); i += 4)
    if (m_data[i] == r && m_data[i + 1] == g && m_data[i + 2] == b) m_data[i + 3] = alpha;
}

void cImage::setTransparency(uint8_t alpha) {
  if (isEmpty()) return;
  convert(4);
  for (size_t i = 3; i < m_data.size(); i += 4) m_data[i] = alpha;
}

cImagePtr cImage::copy() const { return std::make_shared<cImage>(*this); }

bool cImage::copyTo(cImage &dst) const {
  if (&dst == this) return true;
  dst = *this;
  return true;
}

bool cImage::copyTo(int x, int y, cImage &dst) const {
  if (&dst == this) {
    // Copied first, since an overlapping copy in place would read pixels it had already
    // overwritten.
    cImage tmp(*this);
    return tmp.copyTo(x, y, dst);
  }
  // Overlap of [x, x + w) x [y, y + h) with dst, in 64-bit to stay clear of
  // overflow for offsets far outside.
  long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
  // With this image 100 wide, x = -30 and dst 50 wide, x0 = 0 and x1 = min(50, 70) = 50, so source
  // columns 30 to 79 are copied. Without overlap the loops do not run and the result is still
  // true.
  long long x1 = std::min<long long>(dst.m_width, static_cast<long long>(x) + m_width);
  long long y1 = std::min<long long>(dst.m_height, static_cast<long long>(y) + m_height);
  cColorB c;
  for (long long dy = y0; dy < y1; ++dy)
    for (long long dx = x0; dx < x1; ++dx) {
      getPixelColor(static_cast<int>(dx - x), static_cast<int>(dy - y), c);
      dst.setPixelColor(static_cast<int>(dx), static_cast<int>(dy), c);
    }
  return true;
}
