// What the desk's three 3-D views share: a world on a black background, its
// camera and one spot light, built once at the view's first initializeGL
// before the view adds its own objects; the viewport in device pixels; and
// a frame that the view brings up to date before the camera renders it.
#ifndef DESK_DESKVIEW_H
#define DESK_DESKVIEW_H

#include <QOpenGLWidget>

#include "scene/Scene.h"

class DeskView : public QOpenGLWidget {
 public:
  ~DeskView() override;

 protected:
  // The camera: eye, target and up; it sees from 0.01 to `farPlane`.
  struct CameraSetup {
    cVec3 eye, target, up;
    double farPlane;
  };
  // The spot light: a child of the camera (it moves with it) or of the
  // world, at `pos` shining along `dir`.
  struct LightSetup {
    bool onCamera;
    cVec3 pos, dir;
  };
  DeskView(QWidget *parent, const CameraSetup &camera, const LightSetup &light);

  // Adds the view's objects (once, in the first initializeGL).
  virtual void build() = 0;
  // Brings the objects up to date before each frame.
  virtual void follow() = 0;

  cWorld *world = nullptr;
  cCamera *camera = nullptr;
  cSpotLight *light = nullptr;

 private:
  void initializeGL() final;
  void paintGL() final;
  void resizeGL(int w, int h) final;

  CameraSetup cameraSetup;
  LightSetup lightSetup;
  int viewportW = 0, viewportH = 0;
};

#endif
