// 2-D widgets: background, bitmaps and labels (drawn in the layer pass
// with the fixed pipeline, in pixels).
#include "scene/Layers.h"

#include "scene/GlUtil.h"
#include "scene/Render.h"

namespace {

// (x0, y0) is the bottom-left corner and y grows upwards, so v runs against y. The corners go
// counter-clockwise from there. The caller binds the texture and sets the colour first.
void texturedQuad(double x0, double y0, double x1, double y1) {
  // Image row 0 is the top: v = 0 at the top edge.
  glBegin(GL_QUADS);
  glTexCoord2d(0, 1);
  glVertex2d(x0, y0);
  glTexCoord2d(1, 1);
  glVertex2d(x1, y0);
  glTexCoord2d(1, 0);
  glVertex2d(x1, y1);
  glTexCoord2d(0, 0);
  glVertex2d(x0, y1);
  glEnd();
}

// Binds the font's atlas as an alpha texture, uploading it on first use in
// this context.
bool bindFont(cFont &font) {
  const void *ctx = kitgl::currentContext();
  const cImagePtr &atlas = font.getAtlas();
  // Without a current context there is nowhere to upload to, so the label is skipped for this
  // pass.
  if (!ctx || !atlas || atlas->isEmpty()) return false;
  cGlSlot &slot = kitgl::slotFor(font.m_gl, C_GL_SLOTS, ctx);
  if (!slot.name) {
    glGenTextures(1, &slot.name);
    glBindTexture(GL_TEXTURE_2D, slot.name);
    // Atlas rows are one byte per pixel with no padding. GL's default alignment of 4 would skew
    // the image whenever the width is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
    // the texture would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlas->getWidth(), atlas->getHeight(), 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 atlas->getData());
  }
  glBindTexture(GL_TEXTURE_2D, slot.name);
  return true;
}

}  // namespace

cBackground::cBackground() {
  for (cColorF &c : m_corner) c = cColorF(1, 1, 1, 1);
}

void cBackground::setCornerColors(const cColorF &tl, const cColorF &tr, const cColorF &bl, const cColorF &br) {
  m_corner[0] = tl;
  m_corner[1] = tr;
  m_corner[2] = bl;
  m_corner[3] = br;
  // Turns texturing off so that render() takes the gradient branch. A loaded image stays in
  // m_texture but is no longer drawn.
  setUseTexture(false, false);
}

bool cBackground::loadFromFile(const std::string &path) {
  // The file goes into a new texture, so a failed load leaves the current background untouched.
  auto t = cTexture::create();
  if (!t->loadFromFile(path)) return false;
  t->setUseMipmaps(false);
  t->setWrapRepeat(false);
  m_texture = t;
  setUseTexture(true, false);
  return true;
}

void cBackground::render(cRenderOptions &o) {
  double w = o.width, h = o.height;
  // When the texture cannot be bound, control falls through to the corner gradient, so the view is
  // still filled.
  if (getUseTexture() && m_texture && m_texture->bind()) {
    double x0 = 0, y0 = 0, x1 = w, y1 = h;
    const cImagePtr img = m_texture->m_image;
    if (m_fixedAspect && img->getHeight() > 0 && h > 0) {
      // Compares width/height ratios. A square image in an 800 x 600 view has ia = 1 and va =
      // 1.33, so iw = 600 and the quad spans x = 100 to 700. An image of ratio 2 in that view
      // gives ih = 400 and y = 100 to 500. The bars are not painted here.
      double ia = double(img->getWidth()) / img->getHeight(), va = w / h;
      if (va > ia) {  // view wider than the image: bars left and right
        double iw = h * ia;
        x0 = (w - iw) / 2;
        x1 = x0 + iw;
      } else {
        double ih = w / ia;
        y0 = (h - ih) / 2;
        y1 = y0 + ih;
      }
    }
    glEnable(GL_TEXTURE_2D);
    // The current colour tints the texture under GL's default modulate mode, so white keeps the
    // image's own colours.
    glColor4f(1, 1, 1, 1);
    texturedQuad(x0, y0, x1, y1);
    glDisable(GL_TEXTURE_2D);
    return;
  }
  glBegin(GL_QUADS);
  // The vertices run counter-clockwise from the bottom left, so m_corner is read in the order 2,
  // 3, 1, 0.
  glColor4f(m_corner[2].r, m_corner[2].g, m_corner[2].b, m_corner[2].a);
  glVertex2d(0, 0);
  glColor4f(m_corner[3].r, m_corner[3].g, m_corner[3].b, m_corner[3].a);
  glVertex2d(w, 0);
  glColor4f(m_corner[1].r, m_corner[1].g, m_corner[1].b, m_corner[1].a);
  glVertex2d(w, h);
  glColor4f(m_corner[0].r, m_corner[0].g, m_corner[0].b, m_corner[0].a);
  glVertex2d(0, h);
  glEnd();
}

// The texture is made up front because setImage() and the size getters use it without a null
// check.
cBitmap::cBitmap() { m_texture = cTexture::create(); }

bool cBitmap::loadFromFile(const std::string &path) {
  auto img = cImage::create();
  if (!img->loadFromFile(path)) return false;
  setImage(img);
  return true;
}

void cBitmap::setImage(const cImagePtr &image) {
  m_texture->setImage(image);
  m_texture->setUseMipmaps(false);
  m_texture->setWrapRepeat(false);
  setUseTexture(true, false);
}

// The zoomed size is cut down to whole pixels: 101 pixels at zoom 0.5 give 50. render() draws at
// this same size.
int cBitmap::getWidth() const { return static_cast<int>(m_texture->m_image->getWidth() * m_zoomX); }
int cBitmap::getHeight() const { return static_cast<int>(m_texture->m_image->getHeight() * m_zoomY); }

void cBitmap::render(cRenderOptions &) {
  if (!m_texture || !m_texture->bind()) return;
  if (getUseTransparency())
    glEnable(GL_BLEND);
  else
    glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  texturedQuad(0, 0, getWidth(), getHeight());
  glDisable(GL_TEXTURE_2D);
  // Turns blending back on whichever branch ran above, so a bitmap drawn without transparency does
  // not switch it off for the widgets after it.
  glEnable(GL_BLEND);
}

cLabel::cLabel(const cFontPtr &font) { setFont(font); }

// Rounds to the nearest pixel, unlike cBitmap: a text width of 101 at scale 0.5 gives 51.
int cLabel::getWidth() const { return static_cast<int>(m_font->getTextWidth(m_text) * m_scale + 0.5); }
int cLabel::getHeight() const { return static_cast<int>(m_font->getLineHeight() * m_scale + 0.5); }

void cLabel::render(cRenderOptions &) {
  // m_font needs no null check, since setFont() replaces a null font with the built-in one.
  if (m_text.empty() || !bindFont(*m_font)) return;
  const cImagePtr &atlas = m_font->getAtlas();
  double aw = atlas->getWidth(), ah = atlas->getHeight();
  double s = m_scale;
  // Height of the baseline above the label's bottom edge. A line height of 20 with an ascent of 15
  // at scale 2 puts it at 10 pixels, leaving room for descenders.
  double baseline = (m_font->getLineHeight() - m_font->getAscent()) * s;
  double pen = 0;
  glEnable(GL_TEXTURE_2D);
  glColor4f(m_fontColor.r, m_fontColor.g, m_fontColor.b, m_fontColor.a);
  glBegin(GL_QUADS);
  // Read as unsigned so that bytes above 127 do not reach getGlyph() as negative codes.
  for (unsigned char c : m_text) {
    const cFont::Glyph *g = m_font->getGlyph(c);
    if (!g) continue;
    // yoff is measured up from the baseline to the glyph's top edge, so the bottom edge is found
    // by subtracting the height.
    double x0 = pen + g->xoff * s, y1 = baseline + g->yoff * s;
    double x1 = x0 + g->w * s, y0 = y1 - g->h * s;
    // The glyph's atlas rectangle as texture coordinates; v0 is its top row. In an atlas 256 wide,
    // x = 64 and w = 16 give u from 0.25 to 0.3125.
    double u0 = g->x / aw, u1 = (g->x + g->w) / aw, v0 = g->y / ah, v1 = (g->y + g->h) / ah;
    glTexCoord2d(u0, v1);
    glVertex2d(x0, y0);
    glTexCoord2d(u1, v1);
    glVertex2d(x1, y0);
    glTexCoord2d(u1, v0);
    glVertex2d(x1, y1);
    glTexCoord2d(u0, v0);
    glVertex2d(x0, y1);
    pen += g->advance * s;
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}
