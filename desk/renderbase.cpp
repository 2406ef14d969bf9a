// GLEW before any header that brings in gl.h.
#include <GL/glew.h>

#include "renderbase.h"

#include <mutex>

#include "Scenes.h"

bool baseCursorPressed(int buttonMask) { return buttonMask == 1; }

BaseWidget::BaseWidget(QWidget *parent) : QOpenGLWidget(parent) {}

BaseWidget::~BaseWidget() {
  makeCurrent();
  delete world;
  doneCurrent();
}

void BaseWidget::initializeGL() {
  glewInit();
  if (world) return;
  world = new cWorld();
  world->setBackgroundColor(0, 0, 0);
  camera = new cCamera(world);
  world->addChild(camera);
  camera->set(cVec3(0.2, 0, 0), cVec3(0, 0, 0), cVec3(0, 0, 1));
  camera->setClippingPlanes(0.01, 2);
  light = new cSpotLight(world);
  light->setEnabled(true);
  light->setLocalPos(0.3, 0.1, 0.1);
  light->setDir(-0.3, -0.1, -0.1);
  light->setCutOffAngleDeg(30);
  light->setShadowMapEnabled(true);
  light->setShadowMapProperties(0.01, 2);
  light->setShadowMapSize(2048, 2048);

  workspace = new cSphereShape(renderbase::SphereRadius);
  workspace->m_material->setColorf(0.3f, 0.5f, 0.7f, 1);
  workspace->m_material->m_specular = cColorF(0.3f, 0.3f, 0.3f);
  world->addChild(workspace);

  cursorMaterial = cMaterial::create();
  cursorMaterial->setGrayLevel(0.827f);
  pressedMaterial = cMaterial::create();
  pressedMaterial->setColorf(0.863f, 0.078f, 0.235f);
  cursor = new cSphereShape(renderbase::ProxyRadius, cursorMaterial);
  world->addChild(cursor);
}

void BaseWidget::paintGL() {
  if (!world) return;
  double p[3];
  int button;
  {
    std::lock_guard<std::mutex> lock(renderbase::Lock);
    p[0] = renderbase::Pos[0];
    p[1] = renderbase::Pos[1];
    p[2] = renderbase::Pos[2];
    button = renderbase::Button;
  }
  cursor->setLocalPos(p[0], p[1], p[2]);
  cursor->m_material = baseCursorPressed(button) ? pressedMaterial : cursorMaterial;
  world->updateShadowMaps();
  camera->renderView(viewportW, viewportH);
}

void BaseWidget::resizeGL(int w, int h) {
  const qreal ratio = devicePixelRatioF();
  viewportW = static_cast<int>(w * ratio);
  viewportH = static_cast<int>(h * ratio);
  glViewport(0, 0, viewportW, viewportH);
}
