// Marlo's main window.
#include "Marlo.h"

#include <QDialog>
#include <QShortcut>
#include <QSizePolicy>
#include <QToolBar>

#include "CApplication.h"
#include "glwidget.h"
#include "ui_About.h"

// Stays outside the namespace below because Q_INIT_RESOURCE cannot be used inside one.
static void InitMarloResources() { Q_INIT_RESOURCE(marlo); }

namespace {

// The four tasks of the application, in task order.
template <typename F>
void forEachTask(cApplication *application, F f) {
  // The settings slots rely on this check: before InitScene there is no application and they do
  // nothing.
  if (!application) return;
  for (int n = 1; n <= 4; ++n) {
    if (cGenericDemo *task = application->getDemo(n)) f(task);
  }
}

}  // namespace

// Makes only the widgets; the devices, the tasks and the haptics thread wait for InitScene.
Marlo::Marlo(QWidget *parent) : QMainWindow(parent) {
  InitMarloResources();
  ui.setupUi(this);
  glWidget = new GLWidget();
}

Marlo::~Marlo() {
  // The haptics thread leaves its loop and is joined before the view (and
  // its GL context) goes; the application goes last.
  if (m_application) m_application->stopHaptics();
  // The view drops its pointer to the application while both still exist.
  if (glWidget) glWidget->clearApplication();
  delete glWidget;
  glWidget = nullptr;
  delete m_application;
  m_application = nullptr;
}

// Runs once: a second call returns at the check, so no shortcut or signal is connected twice.
void Marlo::InitScene() {
  if (m_application) return;

  // 1. keys
  struct Key {
    int key;
    void (Marlo::*slot)();
  };
  const Key keys[9] = {
      {Qt::Key_Escape, &Marlo::ExitFullScreen}, {Qt::Key_F, &Marlo::ToggleFullScreen},
      {Qt::Key_Q, nullptr},                     {Qt::Key_S, &Marlo::ToggleStereo},
      {Qt::Key_1, &Marlo::btnDemo1Click},       {Qt::Key_2, &Marlo::btnDemo2Click},
      {Qt::Key_3, &Marlo::btnDemo3Click},       {Qt::Key_4, &Marlo::btnDemo4Click},
      {Qt::Key_M, &Marlo::ToggleMenu},
  };
  for (int i = 0; i < 9; ++i) {
    m_shortcuts[i] = new QShortcut(QKeySequence(keys[i].key), this);
    // Q has no slot in the table because QWidget::close returns bool and does not fit the member
    // pointer type; the null entry selects it here.
    if (keys[i].slot) {
      connect(m_shortcuts[i], &QShortcut::activated, this, keys[i].slot);
    } else {
      connect(m_shortcuts[i], &QShortcut::activated, this, &QWidget::close);
    }
  }

  // 2. the view beside the settings panel
  glWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  ui.horizontalLayout->addWidget(glWidget);
  // With stretch 0 against 1, extra width goes to the view and not to the panel.
  ui.horizontalLayout->setStretchFactor(ui.Settings, 0);
  ui.horizontalLayout->setStretchFactor(glWidget, 1);

  // 3. devices, tasks and the haptics thread
  m_application = new cApplication();
  glWidget->setApplication(m_application, this);

  // 4. the panel follows its tool-bar action (hidden at start)
  ui.Settings->setVisible(ui.actionShow_Settings->isChecked());

  // 5. controls
  connect(ui.actionFull_Screen, &QAction::triggered, this, &Marlo::SetFullScreen);
  // Connecting sends no value, so the tasks keep the settings they were built with until a slider
  // moves.
  connect(ui.tkbStiffness, &QSlider::valueChanged, this, &Marlo::tkbStiffnessChange);
  connect(ui.tkbOffset, &QSlider::valueChanged, this, &Marlo::tkbOffsetChange);
  connect(ui.tkbTorqueGain, &QSlider::valueChanged, this, &Marlo::tkbTorqueGainChange);
  connect(ui.btnDemo1, &QPushButton::clicked, this, &Marlo::btnDemo1Click);
  connect(ui.btnDemo2, &QPushButton::clicked, this, &Marlo::btnDemo2Click);
  connect(ui.btnDemo3, &QPushButton::clicked, this, &Marlo::btnDemo3Click);
  connect(ui.btnDemo4, &QPushButton::clicked, this, &Marlo::btnDemo4Click);
  connect(ui.btnEnableForces, &QPushButton::clicked, this, &Marlo::btnEnableForcesClick);
  connect(ui.ckbShadows, &QCheckBox::clicked, this, &Marlo::ckbShadowsClick);
  connect(ui.ckbStereo, &QCheckBox::clicked, this, &Marlo::ckbStereoClick);
  connect(ui.sldStereoSeparation, &QScrollBar::valueChanged, this, &Marlo::sldStereoSeparationChange);
  connect(ui.sldStereoFocal, &QScrollBar::valueChanged, this, &Marlo::sldStereoFocalChange);

  // 6. "Exit" at the far end of the tool bar
  auto *spacer = new QWidget(ui.toolBar);
  // The empty widget takes up the bar's free length and so pushes the action added after it to the
  // end.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  ui.toolBar->addWidget(spacer);
  ui.toolBar->addAction(ui.actionExit);
  connect(ui.actionExit, &QAction::triggered, this, &QWidget::close);
}

void Marlo::EnterFullScreen() {
  showFullScreen();
  // setChecked does not emit triggered, so this does not call SetFullScreen again.
  ui.actionFull_Screen->setChecked(true);
}

void Marlo::ExitFullScreen() {
  showNormal();
  ui.actionFull_Screen->setChecked(false);
}

void Marlo::ToggleFullScreen() {
  if (isFullScreen()) {
    ExitFullScreen();
  } else {
    EnterFullScreen();
  }
}

// Receives the action's new checked state and acts only when the window differs from it.
void Marlo::SetFullScreen(bool on) {
  if (on && !isFullScreen()) {
    EnterFullScreen();
  } else if (!on && isFullScreen()) {
    ExitFullScreen();
  }
}

// Every task gets the value, so it still holds after a change of task. A slider value of 500 gives
// 1500 N/m. While a task is deferred, setStiffness only records the value, and the stepping thread
// applies it.
void Marlo::tkbStiffnessChange() {
  // The slider is shown mirrored: moving it right stiffens.
  const double stiffness = 2000 - ui.tkbStiffness->value();
  forEachTask(m_application, [&](cGenericDemo *t) { t->setStiffness(stiffness); });
}

// One slider unit is a millimetre. A value of 20 puts tool 0 at y = 0.02 and tool 1 at y = -0.02,
// 0.04 m apart.
void Marlo::tkbOffsetChange() {
  const double offset = 0.001 * ui.tkbOffset->value();
  forEachTask(m_application, [&](cGenericDemo *t) { t->setOffset(offset); });
}

// One slider unit is a tenth: 20 gives 2.0, the gain a task starts with.
void Marlo::tkbTorqueGainChange() {
  const double gain = 0.1 * ui.tkbTorqueGain->value();
  forEachTask(m_application, [&](cGenericDemo *t) { t->setTorqueGain(gain); });
}

// Serves both the button and the number key, as do the three slots after it.
void Marlo::btnDemo1Click() {
  if (m_application) m_application->initDemo1();
}
void Marlo::btnDemo2Click() {
  if (m_application) m_application->initDemo2();
}
void Marlo::btnDemo3Click() {
  if (m_application) m_application->initDemo3();
}
void Marlo::btnDemo4Click() {
  if (m_application) m_application->initDemo4();
}

void Marlo::btnEnableForcesClick() {
  if (!m_application) return;
  for (const cGenericHapticDevicePtr &device : {m_application->m_hapticDevice0, m_application->m_hapticDevice1}) {
    // The cast gives null for an empty handle as well as for another type of device, so both are
    // skipped.
    if (auto *pyrix = dynamic_cast<cPyrixDevice *>(device.get())) pyrix->enableForces(true);
  }
}

void Marlo::ckbShadowsClick() {
  const bool on = ui.ckbShadows->isChecked();
  // Display settings belong to the rendering thread, so they are written directly, without the
  // hand-over that stiffness needs.
  forEachTask(m_application, [&](cGenericDemo *t) { t->m_world->setUseShadowCasting(on); });
}

void Marlo::ckbStereoClick() {
  const bool on = ui.ckbStereo->isChecked();
  const int mode = on ? C_STEREO_PASSIVE_LEFT_RIGHT : C_STEREO_DISABLED;
  forEachTask(m_application, [&](cGenericDemo *t) { t->m_camera->setStereoMode(mode); });
  // The arrow cursor is hidden over the view while stereo is on.
  glWidget->setCursor(on ? Qt::BlankCursor : Qt::ArrowCursor);
}

// setChecked does not emit clicked, so the slot is called by hand after the box has its new state,
// which the slot reads.
void Marlo::ToggleStereo() {
  ui.ckbStereo->setChecked(!ui.ckbStereo->isChecked());
  ckbStereoClick();
}

// A value of 25 gives 0.005, the separation the camera is built with.
void Marlo::sldStereoSeparationChange(int value) {
  const double separation = 0.0002 * value;
  forEachTask(m_application, [&](cGenericDemo *t) { t->m_camera->setStereoEyeSeparation(separation); });
}

// A value of 70 gives 0.7, the camera's initial focal length.
void Marlo::sldStereoFocalChange(int value) {
  const double focal = 0.01 * value;
  forEachTask(m_application, [&](cGenericDemo *t) { t->m_camera->setStereoFocalLength(focal); });
}

// The shortcut belongs to the window, not to the bar, so the key can bring a hidden bar back.
void Marlo::ToggleMenu() { ui.toolBar->setVisible(ui.toolBar->isHidden()); }

// No connect is written for this slot: setupUi links it by its name, so renaming it would break
// the link.
void Marlo::on_actionAbout_triggered() {
  QDialog dialog(this);
  Ui::About about;
  about.setupUi(&dialog);
  dialog.adjustSize();
  // The size is fixed only after adjustSize has fitted the dialog to its contents.
  dialog.setFixedSize(dialog.size());
  dialog.exec();
}
