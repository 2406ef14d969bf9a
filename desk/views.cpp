// The desk's 3-D views.
#include "views.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QVariant>

namespace {

QOpenGLWidget *MakeView(QWidget *parent, const char *name) {
  auto *view = new QOpenGLWidget(parent);
  view->setObjectName(name);
  QSurfaceFormat format;
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  format.setSamples(4);
  view->setFormat(format);
  return view;
}

}  // namespace

QOpenGLWidget *renderBaseWidget(QWidget *parent) { return MakeView(parent, "baseWidget"); }
QOpenGLWidget *renderWristWidget(QWidget *parent) { return MakeView(parent, "wristWidget"); }
QOpenGLWidget *renderGripperWidget(QWidget *parent) { return MakeView(parent, "gripperWidget"); }

void changeWristTool(QOpenGLWidget *view, std::string path) {
  if (view && !view->property("toolChosen").toBool()) {
    view->setProperty("toolPath", QString::fromStdString(path));
  }
}
