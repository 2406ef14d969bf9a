// The desk's main window.
#include "Veldra.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QOpenGLWidget>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

#include "DeskText.h"
#include "Histogram.h"
#include "qxosa.h"
#include "tkl.h"
#include "tools/resources/ResourceRoot.h"
#include "ui_About.h"
#include "ui_Veldra.h"
#include "views.h"

namespace {

// Runs the window as a loop between widgets and session. A 50 ms timer polls the session and
// writes the result into labels, sliders and check marks, while the on_ slots pass the user's
// changes the other way and publishSliders copies the slider values to the force loop. The session
// calls back through the listener methods when its list, selection or tests change. Because
// setting a widget from code can fire the same slots as a click, updates that must not command the
// device block signals or compare with the session's state first.
const char *const kSupportPage = "https://tkl-sdk.example.org/support/veldra";

// The order is that of the loop's force inputs: three forces, three torques, then the gripper
// force. i must be 0 to 6; it is not checked.
QSlider *ForceSlider(Ui::VeldraClass &ui, int i) {
  QSlider *s[7] = {ui.sliderForceX, ui.sliderForceY, ui.sliderForceZ, ui.sliderTorqueA,
                   ui.sliderTorqueB, ui.sliderTorqueG, ui.sliderForceG};
  return s[i];
}

// Finds a numbered widget by its object name, so prefix "sliderMotor" and i = 3 give
// "sliderMotor3". A name missing from the form yields null, and the callers use the result without
// a check, so the form must keep the names 0 to 7.
template <typename T>
T *Row(QWidget *parent, const char *prefix, int i) {
  return parent->findChild<T *>(QString("%1%2").arg(prefix).arg(i));
}

QString Qs(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void InitDeskResources() { Q_INIT_RESOURCE(desk); }

// The order matters. The tab pages are recorded before configureDisplay can remove them, and the
// widgets, timers and views exist before updateDevices, since devices found there come back
// through listener methods that use them. Polling starts last.
Veldra::Veldra(QWidget *parent) : QMainWindow(parent), ui(new Ui::VeldraClass), session(this) {
  InitDeskResources();
  ui->setupUi(this);
  ui->deviceList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (int i = 0; i < 5; ++i) {
    tabPages[i] = ui->tabWidget->widget(i);
    tabTitles[i] = ui->tabWidget->tabText(i);
  }
  setUpPanel();
  buildIndicators();
  setUpTimers();
  setUpViews();
  setUpInputs();

  configureDisplay();
  setVisible(true);
  statusBar()->showMessage(tr("Initializing..."));
  updateDevices();
  statusTimer.start();
}

// Close runs in the body, while the widgets and the listener overrides still exist, so a callback
// made during closing finds a whole window.
Veldra::~Veldra() {
  statusTimer.stop();
  session.Close();
}

void Veldra::setUpPanel() {
  char os[255] = {0};
  qxoGetOSDesc(os, sizeof os);
  ui->labelDescOS->setText(QString::fromUtf8(os));
  ui->labelDescSDKVersion->setText(TKL::GetVersionStr(false));
  // Set before the constructor's first call to updateDevices, so that scan already runs with the
  // setting.
  TKL::EnableSimulator(true);

  ui->verticalLayout_4->setStretch(0, 0);
  ui->verticalLayout_4->setStretchFactor(ui->tabWidget, 1);
  ui->verticalLayout_3->addStretch(1);
  ui->tableLayout->setStretchFactor(ui->groupPosition, 1);
  ui->tableLayout->setStretchFactor(ui->groupRotation, 1);
  ui->tableLayout->setStretchFactor(ui->groupGripper, 1);
  ui->tableLayout->setStretchFactor(ui->groupOptions, 0);

  // Digits of equal width keep the labels from shifting as their values change at each poll.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (QLabel *l : {ui->labelX, ui->labelY, ui->labelZ, ui->labelA, ui->labelB, ui->labelG,
                    ui->labelGdeg, ui->labelForceX, ui->labelForceY, ui->labelForceZ,
                    ui->labelTorqueA, ui->labelTorqueB, ui->labelTorqueG, ui->labelForceG}) {
    l->setFont(fixed);
  }
  for (int i = 0; i < 8; ++i) {
    Row<QLabel>(this, "labelMotor", i)->setFont(fixed);
    Row<QLabel>(this, "labelEnc", i)->setFont(fixed);
  }
  ui->groupButtons->setFlat(true);
}

void Veldra::buildIndicators() {
  const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  for (int i = 0; i < 16; ++i) {
    indicatorFrames[i] = new QFrame(ui->groupButtons);
    auto *box = new QVBoxLayout(indicatorFrames[i]);
    indicatorLabels[i] = new QLabel(QString("<sub>%1</sub>").arg(i), indicatorFrames[i]);
    indicatorLabels[i]->setFont(small);
    indicatorLabels[i]->setAlignment(Qt::AlignCenter);
    indicatorButtons[i] = new QRadioButton(QString(), indicatorFrames[i]);
    // Radio buttons normally exclude one another; these are lamps, and several device buttons can
    // be down at once.
    indicatorButtons[i]->setAutoExclusive(false);
    indicatorButtons[i]->setChecked(false);
    box->addWidget(indicatorLabels[i]);
    box->addWidget(indicatorButtons[i]);
    ui->horizontalLayout_2->addWidget(indicatorFrames[i]);
  }
  ui->horizontalLayout_2->addStretch();
}

void Veldra::setUpTimers() {
  scene = new QGraphicsScene(this);
  // The scene is cleared and refilled at every drawing, so keeping a search index of its items
  // would not pay.
  scene->setItemIndexMethod(QGraphicsScene::NoIndex);
  testTimer.setInterval(250);
  connect(&testTimer, &QTimer::timeout, this, &Veldra::drawPerformanceTest);
  ui->graphicsView->setScene(scene);
  // The test's length is the spin box's at each reset.
  session.SetTestLength(ui->testDuration->value());
  connect(ui->testDuration, QOverload<int>::of(&QSpinBox::valueChanged), this,
          [this](int seconds) { session.SetTestLength(seconds); });
  // The scene is attached to its view above because a test reset reported through TestReset draws
  // into it.
  session.ResetTest();
  ui->progressTest->hide();

  // The timers are only configured here. statusTimer starts in the constructor and on the sensors
  // tab, rateTimer once a device is ready, and renderTimer when a 3-D tab opens.
  statusTimer.setInterval(50);
  connect(&statusTimer, &QTimer::timeout, this, &Veldra::updateDeviceStatus);
  rateTimer.setInterval(250);
  connect(&rateTimer, &QTimer::timeout, this, &Veldra::refreshRate);
  renderTimer.setInterval(kRenderInterval);
  connect(&renderTimer, &QTimer::timeout, this, &Veldra::render);
  session.SetDisplayFlag(ForceLoop::kSensorsTab, true);
}

void Veldra::setUpViews() {
  baseWidget = renderBaseWidget(this);
  wristWidget = renderWristWidget(this);
  gripperWidget = renderGripperWidget(this);
  ui->horizontalLayout_4->addWidget(baseWidget);
  ui->horizontalLayout_7->addWidget(wristWidget);
  ui->horizontalLayout_10->addWidget(gripperWidget);

  escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  returnShortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
  enterShortcut = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  // Qt tells the main Return key from the keypad's Enter, so both are bound. Each of the three
  // keys ends the slider forces.
  for (QShortcut *s : {escapeShortcut, returnShortcut, enterShortcut}) {
    connect(s, &QShortcut::activated, this, &Veldra::resetForces);
  }
}

void Veldra::setUpInputs() {
  // The loop reads the inputs from atomics the GUI thread keeps current.
  for (int i = 0; i < 7; ++i) {
    // The new value is not passed on: publishSliders reads all the inputs again, so one function
    // serves every slider.
    connect(ForceSlider(*ui, i), &QSlider::valueChanged, this, [this] { publishSliders(); });
  }
  for (int i = 0; i < 8; ++i) {
    connect(Row<QSlider>(this, "sliderMotor", i), &QSlider::valueChanged, this,
            [this] { publishSliders(); });
  }
  // No slider has signalled a change yet, so the loop is given the starting values explicitly.
  publishSliders();
  session.Loop().SetRealtime(true);
}

// ---------------------------------------------------------------- what the session tells

void Veldra::Listed(const std::string &entry) { ui->deviceList->addItem(Qs(entry)); }

void Veldra::Unlisted(int index) {
  // The list's own selection change must not switch devices: the session
  // has chosen the selection.
  const QSignalBlocker block(ui->deviceList);
  ui->deviceList->removeItem(index);
}

// With signals blocked, on_deviceList_currentIndexChanged does not run and the session is not
// asked to select again.
void Veldra::ListChoice(int index) {
  const QSignalBlocker block(ui->deviceList);
  ui->deviceList->setCurrentIndex(index);
}

// A negative index leaves the list alone, but the display is rebuilt either way, which hides the
// device panel when nothing is selected.
void Veldra::Selected(int index) {
  if (index >= 0 && ui->deviceList->currentIndex() != index) {
    const QSignalBlocker block(ui->deviceList);
    ui->deviceList->setCurrentIndex(index);
  }
  configureDisplay();
}

// Stops only the repaints. stopRender would also call StopScene, back into the session that is
// reporting the stop.
void Veldra::SceneStopped() { renderTimer.stop(); }

void Veldra::TestReset() {
  ui->buttonTestRun->setText(tr("Run Test"));
  drawPerformanceTest();
}

// The queued call runs later in the window's own thread, as Qt requires for widgets, so the
// session may report the end from another thread. If the window is destroyed first, Qt drops the
// call.
void Veldra::TestEnded() {
  QMetaObject::invokeMethod(this, [this] { ui->buttonTestRun->setText(tr("Run Test")); },
                            Qt::QueuedConnection);
}

// Queued for the same reason as TestEnded. The lock state is therefore read when the call runs,
// not when the initialisation ended.
void Veldra::InitialisationEnded() {
  QMetaObject::invokeMethod(this, [this] {
    if (session.CurrentLocked()) ui->optionLock->setChecked(true);
  }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- inputs

void Veldra::publishSliders() {
  // Copies every input, so a caller need not know which one changed. Each is stored on its own: a
  // reader can briefly see new slider values together with an old group flag.
  ForceLoop::Inputs &inputs = session.Loop().inputs;
  for (int i = 0; i < 7; ++i) inputs.force[i] = ForceSlider(*ui, i)->value();
  for (int i = 0; i < 8; ++i) inputs.motor[i] = Row<QSlider>(this, "sliderMotor", i)->value();
  inputs.forceGroup = ui->groupForce->isChecked();
  inputs.motorGroup = ui->groupMotor->isChecked();
}

// ---------------------------------------------------------------- devices

void Veldra::updateDevices() {
  if (session.Rescan() == 0) statusBar()->showMessage(tr("no device detected"));
}

// Comparing with the session's current index keeps a change that the session already knows about
// from selecting the device a second time.
void Veldra::on_deviceList_currentIndexChanged(int index) {
  if (index != session.Current()) session.Select(index);
}

// ---------------------------------------------------------------- display

void Veldra::configureDisplay() {
  if (session.Current() < 0) {
    ui->labelDescFirmware->hide();
    ui->labelFirmware->hide();
    ui->buttonCalib->hide();
    ui->deviceList->setEnabled(false);
    ui->tabWidget->hide();
  } else {
    ui->labelDescFirmware->setText(QString::fromUtf8(session.Firmware().c_str()));
    ui->labelDescFirmware->show();
    ui->labelFirmware->show();
    // Going to tab 0 first means the removals below never take away the current page. Index 1 is
    // removed repeatedly because the later tabs move down. The pages are not deleted; tabPages
    // still points to them, and applySetup inserts the ones the device needs.
    ui->tabWidget->setCurrentIndex(0);
    while (ui->tabWidget->count() > 1) ui->tabWidget->removeTab(1);
    applySetup(session.Setup());
  }
  // Lets the content shrink to three quarters of its present height: 800 pixels now gives a
  // minimum of 600.
  ui->centralWidget->setMinimumHeight(static_cast<int>(ui->centralWidget->height() * 0.75));
  // Ties the window to its layout's size hint, so it follows as rows and tabs come and go, and the
  // user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Fits the window to the selected device. The has... flags and the maxima must be stored before
// setForceSliders, which reads them.
void Veldra::applySetup(const DeskSetup &s) {
  const DisplayPlan &plan = s.plan;
  ui->optionForce->setVisible(plan.showForceOption);
  ui->optionGripperForce->setVisible(plan.showGripperForceOption);
  ui->optionButtonEmulation->setVisible(plan.showButtonEmulationOption);
  ui->optionLock->setVisible(plan.showLockOption);
  if (s.locked) ui->optionLock->setChecked(true);
  buttonCount = s.buttonCount;
  hasBase = s.hasBase;
  hasActiveWrist = s.hasActiveWrist;
  hasActiveGripper = s.hasActiveGripper;
  // Tab 0 was never removed, so insertion starts at 1. If plan.tabs[1] is page 3, tabPages[3] goes
  // to position 1 with its saved title.
  for (size_t k = 1; k < plan.tabs.size(); ++k) {
    const int page = static_cast<int>(plan.tabs[k]);
    ui->tabWidget->insertTab(static_cast<int>(k), tabPages[page], tabTitles[page]);
  }
  for (int i = 0; i < 16; ++i) indicatorFrames[i]->setEnabled(plan.indicatorEnabled[i]);
  // The handle below the working directory, or else where the program
  // itself finds it (beside it in the build tree, in the install's data
  // directory).
  changeWristTool(wristWidget, tools::ResourceRoot("./", {"VeldraHandle.obj"}) + "VeldraHandle.obj");
  maxForce = plan.maxForce;
  maxTorque = plan.maxTorque;

  ui->groupForce->setChecked(false);
  // Called directly because unchecking a group that is already unchecked sends no toggled signal,
  // and the new device's limits would not reach the sliders.
  setForceSliders(false);
  showRows(plan);

  if (s.needsInitialisation) {
    ui->buttonCalib->show();
    ui->tabWidget->setEnabled(false);
  }
  // Off and then on, so the last step is always a real change and its handler sends the setting to
  // the session, even if the box was already ticked. The gripper force below is done the same way.
  ui->optionButtonEmulation->setChecked(false);
  ui->optionButtonEmulation->setChecked(true);
  ui->optionGripperForce->setChecked(false);
  ui->optionGripperForce->setChecked(true);
  if (s.locksEngaged) ui->optionLock->setChecked(true);
  ui->deviceList->setEnabled(true);
  ui->tabWidget->show();
}

void Veldra::showRows(const DisplayPlan &plan) {
  for (int i = 0; i < 8; ++i) {
    auto *slider = Row<QSlider>(this, "sliderMotor", i);
    // A narrower range clamps the current value, and the changed value then reaches the loop
    // through valueChanged.
    slider->setRange(plan.motorRange[i].min, plan.motorRange[i].max);
    slider->setVisible(plan.motorRow[i]);
    Row<QLabel>(this, "tagMotor", i)->setVisible(plan.motorRow[i]);
    Row<QLabel>(this, "labelMotor", i)->setVisible(plan.motorRow[i]);
    auto *enc = Row<QSlider>(this, "sliderEnc", i);
    enc->setRange(plan.encoderRange[i].min, plan.encoderRange[i].max);
    enc->setVisible(plan.encoderRow[i]);
    Row<QLabel>(this, "tagEnc", i)->setVisible(plan.encoderRow[i]);
    Row<QLabel>(this, "labelEnc", i)->setVisible(plan.encoderRow[i]);
  }
  for (int i = 0; i < 16; ++i) indicatorFrames[i]->setVisible(plan.indicatorVisible[i]);
}

// Shows the rows the device has and gives them a symmetric range. Force sliders count in
// thousandths of a newton, so a limit of 5000 means -5 N to +5 N; torque sliders count in mNm.
// Hidden rows keep their old range.
void Veldra::setForceSliders(bool limited) {
  const ForceSliderLimits l = ForceSliders(limited, maxForce, maxTorque);
  auto row = [](QLabel *tag, QSlider *s, QLabel *value, bool shown, int limit) {
    tag->setVisible(shown);
    s->setVisible(shown);
    value->setVisible(shown);
    if (shown) s->setRange(-limit, limit);
  };
  row(ui->tagForceX, ui->sliderForceX, ui->labelForceX, hasBase, l.force);
  row(ui->tagForceY, ui->sliderForceY, ui->labelForceY, hasBase, l.force);
  row(ui->tagForceZ, ui->sliderForceZ, ui->labelForceZ, hasBase, l.force);
  row(ui->tagTorqueA, ui->sliderTorqueA, ui->labelTorqueA, hasActiveWrist, l.torque);
  row(ui->tagTorqueB, ui->sliderTorqueB, ui->labelTorqueB, hasActiveWrist, l.torque);
  row(ui->tagTorqueG, ui->sliderTorqueG, ui->labelTorqueG, hasActiveWrist, l.torque);
  row(ui->tagForceG, ui->sliderForceG, ui->labelForceG, hasActiveGripper, l.gripper);
}

// One Poll feeds all three show methods, so they display the same moment. A lost device leads to a
// new scan instead, and without a device the display stays as it is.
void Veldra::updateDeviceStatus() {
  const DeskStatus s = session.Poll();
  if (s.poll == DeskStatus::Poll::NoDevice) return;
  if (s.poll == DeskStatus::Poll::Lost) {
    updateDevices();
    return;
  }
  showStage(s);
  showValues(s);
  showForces(s);
}

// Runs at every poll, so each branch must be harmless when repeated. Setting a check mark to the
// value it has sends no signal.
void Veldra::showStage(const DeskStatus &s) {
  switch (s.stage) {
    case DeskStage::NeedsInitialisation:
      rateTimer.stop();
      if (s.moveToInitialise) {
        statusBar()->showMessage(tr("Please initialize Torvik device (move end-effector back and forth)..."));
        ui->buttonCalib->hide();
      } else {
        statusBar()->showMessage(tr("Please initialize device"));
        ui->buttonCalib->show();
      }
      ui->buttonCalib->setEnabled(true);
      ui->tabWidget->setEnabled(false);
      break;
    case DeskStage::Initialising:
      rateTimer.stop();
      statusBar()->showMessage(tr("Please wait while device initializes..."));
      ui->buttonCalib->setEnabled(false);
      // The device cannot be switched until a later poll reports another stage; Ready enables the
      // list again.
      ui->deviceList->setEnabled(false);
      ui->optionButtonEmulation->setChecked(false);
      break;
    case DeskStage::Ready:
      ui->buttonCalib->hide();
      ui->deviceList->setEnabled(true);
      ui->tabWidget->setEnabled(true);
      // Starting a running timer restarts its interval. With a poll every 50 ms, the 250 ms rate
      // timer would then never fire.
      if (!rateTimer.isActive()) rateTimer.start();
      break;
  }
}

void Veldra::showValues(const DeskStatus &s) {
  QLabel *xyz[3] = {ui->labelX, ui->labelY, ui->labelZ};
  QLabel *abg[3] = {ui->labelA, ui->labelB, ui->labelG};
  for (int i = 0; i < 3; ++i) {
    xyz[i]->setText(Qs(s.position[i]));
    abg[i]->setText(Qs(s.rotation[i]));
  }
  ui->labelGdeg->setText(Qs(s.gripper));
  // Bit i drives lamp i: a reading of 5, binary 101, lights lamps 0 and 2.
  for (int i = 0; i < 16; ++i) indicatorButtons[i]->setChecked((s.reading.buttons >> i) & 1);
  for (int i = 0; i < 8; ++i) {
    if ((s.motorRows >> i) & 1) {
      Row<QLabel>(this, "labelMotor", i)->setText(Qs(s.motor[i]));
      // While the motor group is off, the slider follows the device, and the loop's motor inputs
      // follow the slider. While it is on, the slider is the user's command and must not be
      // overwritten.
      if (!ui->groupMotor->isChecked()) Row<QSlider>(this, "sliderMotor", i)->setValue(s.reading.mot[i]);
    }
    if ((s.encoderRows >> i) & 1) {
      Row<QLabel>(this, "labelEnc", i)->setText(Qs(s.encoder[i]));
      Row<QSlider>(this, "sliderEnc", i)->setValue(s.reading.enc[i]);
    }
  }
}

void Veldra::showForces(const DeskStatus &s) {
  // The labels show what the sliders ask for, not a measured force: a slider at 1500 reads +01.50
  // N. They read zero while the group is off or the device initialises.
  const bool shown = !s.initialising && ui->groupForce->isChecked();
  QLabel *forceLabels[4] = {ui->labelForceX, ui->labelForceY, ui->labelForceZ, ui->labelForceG};
  QSlider *forceSliders[4] = {ui->sliderForceX, ui->sliderForceY, ui->sliderForceZ, ui->sliderForceG};
  for (int i = 0; i < 4; ++i) {
    forceLabels[i]->setText(
        Qs(FormatValue("%+06.02f N", shown ? forceSliders[i]->value() / 1000.0 : 0.0)));
  }
  QLabel *torqueLabels[3] = {ui->labelTorqueA, ui->labelTorqueB, ui->labelTorqueG};
  QSlider *torqueSliders[3] = {ui->sliderTorqueA, ui->sliderTorqueB, ui->sliderTorqueG};
  for (int i = 0; i < 3; ++i) {
    torqueLabels[i]->setText(Qs(FormatInt("%+04d mNm", shown ? torqueSliders[i]->value() : 0)));
  }
  {
    // The check marks show what the device does, without the handlers
    // (which would command the device). The gripper force follows the
    // forces as a click on the force option has it follow: off and grey
    // while forces are off (a lock engaged, a device that needs its
    // initialisation); usable again once they are back (a lock released),
    // and on, as switching the forces on switches the gripper's on with
    // them. While forces stay on it is the user's to switch.
    const bool forces = s.reading.forces;
    // Taken before the check mark is updated below, so it is true only at the first poll after the
    // forces return.
    const bool back = forces && !ui->optionForce->isChecked();
    const QSignalBlocker blockForce(ui->optionForce), blockGripper(ui->optionGripperForce);
    ui->optionForce->setChecked(forces);
    if (!forces || back) {
      ui->optionGripperForce->setChecked(forces);
      ui->optionGripperForce->setEnabled(forces);
    }
  }
  // The force group follows the forces and the locks here, at every update
  // (the handler does not run): usable while forces are on and no lock is
  // engaged, so a released lock or another device gives it back; unchecked
  // and grey otherwise.
  if (!s.forceGroupUsable) ui->groupForce->setChecked(false);
  ui->groupForce->setEnabled(s.forceGroupUsable);
  // Brings every slider back to zero while the group is off. A slider already at zero sends no
  // signal, so the repetition costs little.
  if (!ui->groupForce->isChecked()) {
    for (int i = 0; i < 7; ++i) ForceSlider(*ui, i)->setValue(0);
  }
}

// ---------------------------------------------------------------- tabs and options

void Veldra::on_tabWidget_currentChanged(int index) {
  // Pages are compared by pointer because a tab's index depends on the device. An index of -1
  // gives a null page, which takes the else branches.
  QWidget *page = ui->tabWidget->widget(index);
  if (page == ui->tabSensors) {
    session.SetDisplayFlag(ForceLoop::kSensorsTab, true);
    statusTimer.start();
    ui->optionButtonEmulation->setChecked(true);
    ui->optionGripperForce->setChecked(true);
    ui->optionLock->setChecked(false);
  } else {
    session.SetDisplayFlag(ForceLoop::kSensorsTab, false);
    statusTimer.stop();
    // The sliders are out of sight on other pages, so their input must end: the toggled handlers
    // publish both groups as off, and the force sliders go to zero.
    ui->groupForce->setChecked(false);
    ui->groupMotor->setChecked(false);
    ui->optionButtonEmulation->setChecked(false);
    ui->optionLock->setChecked(false);
  }
  if (page == ui->tabBase) {
    startRender(baseWidget, DeskTab::Base);
  } else if (page == ui->tabWrist) {
    startRender(wristWidget, DeskTab::Wrist);
  } else if (page == ui->tabGripper) {
    startRender(gripperWidget, DeskTab::Gripper);
  } else {
    stopRender();
  }
  if (page == ui->tabPerformance) drawPerformanceTest();
}

void Veldra::startRender(QOpenGLWidget *view, DeskTab tab) {
  renderTimer.start();
  if (session.Current() < 0) return;
  renderTarget = view;
  session.StartScene(tab);
}

void Veldra::stopRender() {
  renderTimer.stop();
  session.StopScene();
}

// renderTarget is null until a 3-D tab has been opened with a device. update only schedules a
// paint, and Qt merges requests that pile up.
void Veldra::render() {
  if (renderTarget) renderTarget->update();
}

// If the session does not take the change, the dependent widgets stay untouched. Clearing the
// gripper option here also runs its own handler, which switches the gripper forces off.
void Veldra::on_optionForce_stateChanged(int state) {
  if (!session.SetForces(state == Qt::Checked)) return;
  if (state == Qt::Unchecked) {
    ui->optionGripperForce->setChecked(false);
    ui->optionGripperForce->setEnabled(false);
    ui->groupForce->setChecked(false);
    ui->groupForce->setEnabled(false);
  } else {
    ui->optionGripperForce->setEnabled(state == Qt::Checked);
    ui->groupForce->setEnabled(true);
  }
}

void Veldra::on_optionGripperForce_stateChanged(int state) {
  session.SetGripperForces(state == Qt::Checked);
}

void Veldra::on_optionButtonEmulation_stateChanged(int state) {
  session.SetButtonEmulation(state == Qt::Checked);
}

void Veldra::on_optionLock_stateChanged(int state) {
  if (state == Qt::PartiallyChecked) return;
  const bool engage = state == Qt::Checked;
  // The box is also ticked from code to mirror locks that are already engaged; this test keeps
  // such a tick from commanding them again.
  if (!session.LocksDiffer(engage)) return;
  // The sliders' forces end before the loop stops for the locks.
  ui->groupForce->setChecked(false);
  session.SetLocks(engage);
}

// Force and motor input exclude each other. Switching forces on unchecks the motor group, whose
// handler then runs with on = false and touches nothing here, so the two do not call each other
// endlessly. The final publish is needed because the group flag changes even when no slider does.
void Veldra::on_groupForce_toggled(bool on) {
  ui->groupForce->setTitle(tr("Forces"));
  if (on) {
    setForceSliders(true);
    if (ui->groupMotor->isChecked()) ui->groupMotor->setChecked(false);
  } else {
    setForceSliders(false);
    for (int i = 0; i < 7; ++i) ForceSlider(*ui, i)->setValue(0);
  }
  publishSliders();
}

void Veldra::on_groupMotor_toggled(bool on) {
  if (on && ui->groupForce->isChecked()) ui->groupForce->setChecked(false);
  for (int i = 0; i < 8; ++i) Row<QSlider>(this, "sliderMotor", i)->setEnabled(on);
  publishSliders();
}

void Veldra::resetForces() { ui->groupForce->setChecked(false); }

// ---------------------------------------------------------------- initialisation

void Veldra::on_buttonCalib_released() { session.StartInitialisation(); }

// ---------------------------------------------------------------- performance test

void Veldra::refreshRate() {
  if (const std::optional<double> rate = session.RefreshRate()) {
    statusBar()->showMessage(tr("refresh rate: %1 KHz").arg(*rate, 3, 'f', 1));
  }
}

// One button starts and stops the test. After a stop, testTimer is left running: its next tick
// finds no test in progress, draws the final histogram and stops the timer.
void Veldra::on_buttonTestRun_released() {
  ForceLoop &loop = session.Loop();
  if (loop.TestRunning()) {
    loop.EndTest();
    ui->buttonTestRun->setText(tr("Run Test"));
    return;
  }
  if (!session.BeginTest()) return;
  ui->buttonTestRun->setText(tr("Stop Test"));
  testTimer.start();
}

void Veldra::on_testLog_stateChanged() {
  // During a test no extra drawing is needed, as the next timer tick reads the new setting.
  if (!session.Loop().TestRunning()) drawPerformanceTest();
}

void Veldra::drawPerformanceTest() {
  const ForceLoop &loop = session.Loop();
  if (loop.TestRunning()) {
    ui->progressTest->show();
    ui->progressTest->setValue(TestProgress(loop.TestLast(), loop.TestStart(), loop.TestLength()));
  } else {
    testTimer.stop();
    ui->progressTest->hide();
    ui->buttonTestRun->setText(tr("Run Test"));
  }
  // Read once, so the bins and the notice speak of the same number of samples.
  const int count = loop.TestCount();
  const Bins bins = MakeBins(loop.TestTimes(), count);
  // A test cut short by the device's loss says so, with the samples it got.
  std::string notice;
  if (!loop.TestRunning() && loop.TestLost()) {
    notice = tr("The device stopped answering: the test ended after %1 samples.").arg(count).toStdString();
  }

  scene->clear();
  QGraphicsView *view = ui->graphicsView;
  const double W = view->viewport()->width(), H = view->viewport()->height();
  scene->setSceneRect(0, 0, W, H);
  QPen axis(Qt::black), grid(Qt::lightGray), tick(Qt::black), bar(Qt::blue);
  axis.setWidth(1);
  grid.setStyle(Qt::DotLine);
  bar.setWidth(3);
  const std::string samples = tr("[samples]").toStdString();
  for (const HistogramItem &it : HistogramItems(bins, W, H, ui->testLog->isChecked(), samples, notice)) {
    if (it.kind == HistogramItem::Line) {
      const QPen &pen = it.style == HistogramItem::Grid ? grid
                        : it.style == HistogramItem::Bar ? bar
                        : it.style == HistogramItem::Tick ? tick
                                                          : axis;
      scene->addLine(it.x1, it.y1, it.x2, it.y2, pen);
    } else {
      auto *t = scene->addSimpleText(Qs(it.text));
      QFont font = t->font();
      font.setPointSize(it.pointSize);
      t->setFont(font);
      t->setBrush(it.style == HistogramItem::Notice ? Qt::red : Qt::gray);
      t->setPos(it.x1, it.y1);
      // The view is flipped below so that y grows upwards; flipping each text once more keeps it
      // readable.
      t->setTransform(QTransform::fromScale(1, -1));
    }
  }
  // Without this reset the flip below would act on the flip of the previous drawing, and every
  // second histogram would be upside down.
  view->resetTransform();
  view->fitInView(scene->sceneRect(), Qt::IgnoreAspectRatio);
  view->scale(1, -1);
}

// ---------------------------------------------------------------- help

void Veldra::on_actionHelp_triggered() { QDesktopServices::openUrl(QUrl(kSupportPage)); }

void Veldra::on_actionAbout_triggered() {
  // exec returns when the dialog closes, and the dialog then dies with this function, before its
  // parent could delete it. Timers keep firing meanwhile, because exec runs an event loop.
  QDialog dialog(this);
  Ui::About about;
  about.setupUi(&dialog);
  dialog.adjustSize();
  dialog.setFixedSize(dialog.size());
  dialog.exec();
}
