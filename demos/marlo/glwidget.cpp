// Marlo's OpenGL view.
#include <GL/glew.h>  // before any other GL header

#include "glwidget.h"

#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QTimerEvent>

#include "CApplication.h"

GLWidget::GLWidget(QWidget *parent) : QOpenGLWidget(parent) {
  QSurfaceFormat format;
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  format.setSamples(4);
  setFormat(format);
  // An event at every pass of the event loop: the view repaints as fast as
  // the swap lets it.
  startTimer(0, Qt::CoarseTimer);
}

GLWidget::~GLWidget() = default;

void GLWidget::setApplication(cApplication *application, Marlo *window) {
  m_application = application;
  m_window = window;
  // A view that was already laid out keeps its size.
  takeSize(width(), height());
}

void GLWidget::timerEvent(QTimerEvent *) { update(); }

void GLWidget::mousePressEvent(QMouseEvent *event) { event->ignore(); }
void GLWidget::mouseReleaseEvent(QMouseEvent *event) { event->ignore(); }
void GLWidget::mouseMoveEvent(QMouseEvent *event) { event->ignore(); }

void GLWidget::initializeGL() { glewInit(); }

void GLWidget::takeSize(int w, int h) {
  const qreal ratio = devicePixelRatioF();
  m_width = static_cast<int>(w * ratio);
  m_height = static_cast<int>(h * ratio);
}

void GLWidget::resizeGL(int w, int h) {
  if (!m_application) return;
  takeSize(w, h);
  glViewport(0, 0, m_width, m_height);
}

void GLWidget::paintGL() {
  if (!m_application) return;
  m_application->updateGraphics(m_width, m_height);
  ++m_frames;
}
