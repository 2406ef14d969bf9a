// The Base tab's 3-D view: the workspace sphere and the cursor, crimson
// while the first button alone is pressed.
#ifndef DESK_RENDERBASE_H
#define DESK_RENDERBASE_H

#include <QOpenGLWidget>

#include "scene/Scene.h"

// Whether the cursor shows the pressed colour for this button mask.
bool baseCursorPressed(int buttonMask);

class BaseWidget : public QOpenGLWidget {
 public:
  explicit BaseWidget(QWidget *parent);
  ~BaseWidget() override;

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;

 private:
  cWorld *world = nullptr;
  cCamera *camera = nullptr;
  cSpotLight *light = nullptr;
  cSphereShape *workspace = nullptr;
  cSphereShape *cursor = nullptr;
  cMaterialPtr cursorMaterial;
  cMaterialPtr pressedMaterial;
  int viewportW = 0, viewportH = 0;
};

#endif
