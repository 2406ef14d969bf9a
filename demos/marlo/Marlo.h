// Marlo's main window: the view of the current task, a hideable settings
// panel whose controls act on all four tasks at once, a tool bar and the
// keys. The window owns the view and the application object (devices,
// tasks and the haptics thread).
//
// Settings that the haptics thread uses (stiffness, offset, torque gain,
// task resets) reach it through the tasks' setters and the application,
// which hand them over between haptic steps; the display settings (stereo,
// shadows) belong to the rendering, which runs on this window's thread.
#ifndef MARLO_H
#define MARLO_H

#include <QMainWindow>

#include "ui_Marlo.h"

class QShortcut;
class GLWidget;
class cApplication;

class Marlo : public QMainWindow {
  Q_OBJECT

 public:
  explicit Marlo(QWidget *parent = nullptr);
  // Stops the haptics thread (and waits for it) before the view goes.
  ~Marlo() override;

  // Keys, layout, the application (which starts the haptics thread) and
  // the connections; call once, before the window is shown.
  void InitScene();

  GLWidget *view() const { return glWidget; }
  cApplication *application() const { return m_application; }

  Ui_MarloClass ui;

 public slots:
  void EnterFullScreen();
  void ExitFullScreen();
  void ToggleFullScreen();
  void SetFullScreen(bool on);
  void tkbStiffnessChange();
  void tkbOffsetChange();
  void tkbTorqueGainChange();
  void btnDemo1Click();
  void btnDemo2Click();
  void btnDemo3Click();
  void btnDemo4Click();
  void btnEnableForcesClick();
  void ckbShadowsClick();
  void ckbStereoClick();
  void ToggleStereo();
  void sldStereoSeparationChange(int value);
  void sldStereoFocalChange(int value);
  void ToggleMenu();
  void on_actionAbout_triggered();

 private:
  QShortcut *m_shortcuts[9] = {};
  GLWidget *glWidget = nullptr;
  cApplication *m_application = nullptr;
};

#endif
