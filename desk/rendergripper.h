// The Gripper tab's 3-D view: two fingers closing on a spindle (a disc
// between two cones) that follows the handle's height.
#ifndef DESK_RENDERGRIPPER_H
#define DESK_RENDERGRIPPER_H

#include <QOpenGLWidget>

#include "scene/Scene.h"

class GripperWidget : public QOpenGLWidget {
 public:
  explicit GripperWidget(QWidget *parent);
  ~GripperWidget() override;

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;

 private:
  cWorld *world = nullptr;
  cCamera *camera = nullptr;
  cSpotLight *light = nullptr;
  cSphereShape *pivot[2] = {};
  cSphereShape *tip[2] = {};
  cCylinderShape *finger[2] = {};
  cSceneObject *spindle = nullptr;
  cMaterialPtr fingerMaterial;
  cMaterialPtr spindleMaterial;
  int viewportW = 0, viewportH = 0;
};

#endif
