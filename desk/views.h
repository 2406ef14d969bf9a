// The desk's three 3-D views, drawn with the scene kit, each with the
// surface the scenes ask for.
#ifndef DESK_VIEWS_H
#define DESK_VIEWS_H

#include <string>

class QOpenGLWidget;
class QWidget;

QOpenGLWidget *renderBaseWidget(QWidget *parent);
QOpenGLWidget *renderWristWidget(QWidget *parent);
QOpenGLWidget *renderGripperWidget(QWidget *parent);
// The mesh file of the wrist view's tool (read when the view is first
// shown; a later change has no effect).
void changeWristTool(QOpenGLWidget *view, std::string path);

#endif
