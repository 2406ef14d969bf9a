// 2-D widgets of a camera's back and front layers: a background (corner
// gradient or image), bitmaps and text labels. Positions are in pixels from
// the bottom-left corner of the view.
#ifndef KIT_SCENE_LAYERS_H
#define KIT_SCENE_LAYERS_H

#include <string>

#include "scene/Font.h"
#include "scene/Object.h"

// Fills the whole view: a gradient between four corner colours, or an
// image (stretched, or kept in proportion and centred when its aspect
// ratio is fixed).
class cBackground : public cSceneObject {
 public:
  cBackground();
  void setCornerColors(const cColorF &topLeft, const cColorF &topRight, const cColorF &bottomLeft,
                       const cColorF &bottomRight);
  void setVerticalLinearGradient(const cColorF &top, const cColorF &bottom) { setCornerColors(top, top, bottom, bottom); }
  void setUniformColor(const cColorF &c) { setCornerColors(c, c, c, c); }
  // Loads an image into the background (replacing the gradient); false
  // when it cannot be loaded.
  bool loadFromFile(const std::string &path);
  void setFixedAspectRatio(bool on) { m_fixedAspect = on; }
  bool getFixedAspectRatio() const { return m_fixedAspect; }
  void render(cRenderOptions &options) override;

 private:
  cColorF m_corner[4];  // top-left, top-right, bottom-left, bottom-right
  bool m_fixedAspect = true;
};

// An image drawn at its pixel size (times its zoom) with its bottom-left
// corner at the object's position.
class cBitmap : public cSceneObject {
 public:
  cBitmap();
  bool loadFromFile(const std::string &path);
  void setImage(const cImagePtr &image);
  void setZoom(double x, double y) { m_zoomX = x; m_zoomY = y; }
  int getWidth() const;
  int getHeight() const;
  void render(cRenderOptions &options) override;

 private:
  double m_zoomX = 1, m_zoomY = 1;
};

class cLabel : public cSceneObject {
 public:
  explicit cLabel(const cFontPtr &font = nullptr);
  void setText(const std::string &text) { m_text = text; }
  const std::string &getText() const { return m_text; }
  void setFont(const cFontPtr &font) { m_font = font ? font : cFont::createBuiltIn(); }
  const cFontPtr &getFont() const { return m_font; }
  void setFontScale(double s) { if (s > 0 && std::isfinite(s)) m_scale = s; }
  double getFontScale() const { return m_scale; }
  cColorF m_fontColor{1, 1, 1, 1};
  void setColor(const cColorF &c) { m_fontColor = c; }
  // Size of the text in pixels (font scale included).
  int getWidth() const;
  int getHeight() const;
  void render(cRenderOptions &options) override;

 private:
  std::string m_text;
  cFontPtr m_font;
  double m_scale = 1;
};

#endif
