// The desk's 3-D views (the scenes themselves are in renderbase,
// renderwrist and rendergripper).
#include "views.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QVariant>

#include "renderbase.h"
#include "rendergripper.h"
#include "renderwrist.h"

namespace {

// Sets the format before the view is first shown, because QOpenGLWidget creates its context at
// that point and ignores a later change.
QOpenGLWidget *MakeView(QOpenGLWidget *view, const char *name) {
  view->setObjectName(name);
  QSurfaceFormat format;
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  format.setSamples(4);
  view->setFormat(format);
  return view;
}

}  // namespace

QOpenGLWidget *renderBaseWidget(QWidget *parent) { return MakeView(new BaseWidget(parent), "baseWidget"); }
QOpenGLWidget *renderWristWidget(QWidget *parent) { return MakeView(new WristWidget(parent), "wristWidget"); }
QOpenGLWidget *renderGripperWidget(QWidget *parent) {
  return MakeView(new GripperWidget(parent), "gripperWidget");
}

void changeWristTool(QOpenGLWidget *view, std::string path) {
  // A property that was never set reads as false, so the path is accepted until toolChosen becomes
  // true. Going through properties also spares the caller a cast to WristWidget.
  if (view && !view->property("toolChosen").toBool()) {
    view->setProperty("toolPath", QString::fromStdString(path));
  }
}
