// GLEW before any header that brings in gl.h.
#include <GL/glew.h>

#include "deskview.h"

DeskView::DeskView(QWidget *parent, const CameraSetup &camera, const LightSetup &light)
    : QOpenGLWidget(parent), cameraSetup(camera), lightSetup(light) {}

DeskView::~DeskView() {
  // Graphics resources can only be released with their context current, and the base class's
  // destructor runs after this body.
  makeCurrent();
  delete world;
  doneCurrent();
}

void DeskView::initializeGL() {
  glewInit();
  // Qt calls initializeGL again when the widget gets a new context, so this test keeps build from
  // running twice.
  if (world) return;
  world = new cWorld();
  world->setBackgroundColor(0, 0, 0);
  camera = new cCamera(world);
  world->addChild(camera);
  camera->set(cameraSetup.eye, cameraSetup.target, cameraSetup.up);
  camera->setClippingPlanes(0.01, cameraSetup.farPlane);
  light = lightSetup.onCamera ? new cSpotLight(camera) : new cSpotLight(world);
  light->setEnabled(true);
  light->setLocalPos(lightSetup.pos);
  light->setDir(lightSetup.dir);
  // Comes last because build uses world and light; being virtual, it could not reach the derived
  // view from the constructor.
  build();
}

void DeskView::paintGL() {
  if (!world) return;
  follow();
  camera->renderView(viewportW, viewportH);
}

void DeskView::resizeGL(int w, int h) {
  // Qt passes logical pixels: 800 at a ratio of 1.5 becomes 1200.
  const qreal ratio = devicePixelRatioF();
  viewportW = static_cast<int>(w * ratio);
  viewportH = static_cast<int>(h * ratio);
  glViewport(0, 0, viewportW, viewportH);
}
