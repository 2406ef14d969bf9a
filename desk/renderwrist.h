// The Wrist tab's 3-D view: the handle mesh (or a box when it cannot be
// loaded), half transparent, turned by the wrist's rotation.
#ifndef DESK_RENDERWRIST_H
#define DESK_RENDERWRIST_H

#include <QOpenGLWidget>
#include <string>

#include "scene/Scene.h"

// The wrist tool: the model at `path` scaled to a 0.1 m diagonal when it
// loads, else a 0.05 m box. Half transparent, showing its frame.
cSceneObject *makeWristTool(const std::string &path);

class WristWidget : public QOpenGLWidget {
 public:
  explicit WristWidget(QWidget *parent);
  ~WristWidget() override;
  std::string toolPath;
  cSceneObject *getTool() const { return tool; }

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;

 private:
  cWorld *world = nullptr;
  cCamera *camera = nullptr;
  cSpotLight *light = nullptr;
  cSceneObject *tool = nullptr;
  cMaterialPtr material;
  int viewportW = 0, viewportH = 0;
};

#endif
