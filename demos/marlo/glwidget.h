// Marlo's OpenGL view: repaints continuously and draws the application's
// current task into its framebuffer. It takes no mouse input.
#ifndef MARLO_GLWIDGET_H
#define MARLO_GLWIDGET_H

#include <QOpenGLWidget>

class Marlo;
class cApplication;

class GLWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit GLWidget(QWidget *parent = nullptr);
  ~GLWidget() override;

  // The application whose current task the view draws, and the window it
  // sits in. Before this the view draws nothing.
  void setApplication(cApplication *application, Marlo *window);
  // Drops the application: the view draws nothing from here on (the
  // window calls it before the application goes).
  void clearApplication() { m_application = nullptr; }

  // Size of the drawing in device pixels.
  int drawingWidth() const { return m_width; }
  int drawingHeight() const { return m_height; }
  // Frames drawn with an application set.
  long framesDrawn() const { return m_frames; }

 protected:
  void timerEvent(QTimerEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  void takeSize(int w, int h);

  cApplication *m_application = nullptr;
  Marlo *m_window = nullptr;
  int m_width = 0;
  int m_height = 0;
  long m_frames = 0;
};

#endif
