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
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "DeskText.h"
#include "DisplayPlan.h"
#include "Histogram.h"
#include "Scenes.h"
#include "qxosa.h"
#include "tkl.h"
#include "ui_About.h"
#include "ui_Veldra.h"
#include "views.h"

namespace {

const char *const kSupportPage = "https://tkl-sdk.example.org/support/veldra";

QSlider *ForceSlider(Ui::VeldraClass &ui, int i) {
  QSlider *s[7] = {ui.sliderForceX, ui.sliderForceY, ui.sliderForceZ, ui.sliderTorqueA,
                   ui.sliderTorqueB, ui.sliderTorqueG, ui.sliderForceG};
  return s[i];
}

template <typename T>
T *Row(QWidget *parent, const char *prefix, int i) {
  return parent->findChild<T *>(QString("%1%2").arg(prefix).arg(i));
}

QString Qs(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

static void InitDeskResources() { Q_INIT_RESOURCE(desk); }

Veldra::Veldra(QWidget *parent) : QMainWindow(parent), ui(new Ui::VeldraClass) {
  InitDeskResources();
  ui->setupUi(this);
  ui->deviceList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (int i = 0; i < 5; ++i) {
    tabPages[i] = ui->tabWidget->widget(i);
    tabTitles[i] = ui->tabWidget->tabText(i);
  }

  char os[255] = {0};
  qxoGetOSDesc(os, sizeof os);
  ui->labelDescOS->setText(QString::fromUtf8(os));
  ui->labelDescSDKVersion->setText(TKL::GetVersionStr(false));
  TKL::EnableSimulator(true);

  ui->verticalLayout_4->setStretch(0, 0);
  ui->verticalLayout_4->setStretchFactor(ui->tabWidget, 1);
  ui->verticalLayout_3->addStretch(1);
  ui->tableLayout->setStretchFactor(ui->groupPosition, 1);
  ui->tableLayout->setStretchFactor(ui->groupRotation, 1);
  ui->tableLayout->setStretchFactor(ui->groupGripper, 1);
  ui->tableLayout->setStretchFactor(ui->groupOptions, 0);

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

  const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  for (int i = 0; i < 16; ++i) {
    indicatorFrames[i] = new QFrame(ui->groupButtons);
    auto *box = new QVBoxLayout(indicatorFrames[i]);
    indicatorLabels[i] = new QLabel(QString("<sub>%1</sub>").arg(i), indicatorFrames[i]);
    indicatorLabels[i]->setFont(small);
    indicatorLabels[i]->setAlignment(Qt::AlignCenter);
    indicatorButtons[i] = new QRadioButton(QString(), indicatorFrames[i]);
    indicatorButtons[i]->setAutoExclusive(false);
    indicatorButtons[i]->setChecked(false);
    box->addWidget(indicatorLabels[i]);
    box->addWidget(indicatorButtons[i]);
    ui->horizontalLayout_2->addWidget(indicatorFrames[i]);
  }
  ui->horizontalLayout_2->addStretch();

  scene = new QGraphicsScene(this);
  scene->setItemIndexMethod(QGraphicsScene::NoIndex);
  testTimer.setInterval(250);
  connect(&testTimer, &QTimer::timeout, this, &Veldra::drawPerformanceTest);
  ui->graphicsView->setScene(scene);
  loop.PrepareTest(ui->testDuration->value());
  ui->progressTest->hide();

  statusTimer.setInterval(50);
  connect(&statusTimer, &QTimer::timeout, this, &Veldra::updateDeviceStatus);
  rateTimer.setInterval(250);
  connect(&rateTimer, &QTimer::timeout, this, &Veldra::refreshRate);
  renderTimer.setInterval(kRenderInterval);
  connect(&renderTimer, &QTimer::timeout, this, &Veldra::render);
  setDisplayFlag(ForceLoop::kSensorsTab, true);

  baseWidget = renderBaseWidget(this);
  wristWidget = renderWristWidget(this);
  gripperWidget = renderGripperWidget(this);
  ui->horizontalLayout_4->addWidget(baseWidget);
  ui->horizontalLayout_7->addWidget(wristWidget);
  ui->horizontalLayout_10->addWidget(gripperWidget);

  escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  returnShortcut = new QShortcut(QKeySequence(Qt::Key_Return), this);
  enterShortcut = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  for (QShortcut *s : {escapeShortcut, returnShortcut, enterShortcut}) {
    connect(s, &QShortcut::activated, this, &Veldra::resetForces);
  }

  // The loop reads the inputs from atomics the GUI thread keeps current.
  for (int i = 0; i < 7; ++i) {
    connect(ForceSlider(*ui, i), &QSlider::valueChanged, this, [this] { publishSliders(); });
  }
  for (int i = 0; i < 8; ++i) {
    connect(Row<QSlider>(this, "sliderMotor", i), &QSlider::valueChanged, this,
            [this] { publishSliders(); });
  }
  publishSliders();
  loop.SetRealtime(true);
  loop.SetTestEndHandler([this] {
    QMetaObject::invokeMethod(this, [this] { ui->buttonTestRun->setText(tr("Run Test")); },
                              Qt::QueuedConnection);
  });

  current = -1;
  configureDisplay();
  setVisible(true);
  statusBar()->showMessage(tr("Initializing..."));
  updateDevices();
  statusTimer.start();
}

Veldra::~Veldra() {
  statusTimer.stop();
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    stopCalvex();
    stopRender();
    stopForceLoop(false);
    // No device is selected while the list empties, so that no other
    // device's loop starts (with its forces on) on the way out.
    current = -1;
    for (int i = deviceCount() - 1; i >= 0; --i) removeDevice(i);
  }
}

// ---------------------------------------------------------------- inputs

void Veldra::publishSliders() {
  for (int i = 0; i < 7; ++i) loop.inputs.force[i] = ForceSlider(*ui, i)->value();
  for (int i = 0; i < 8; ++i) loop.inputs.motor[i] = Row<QSlider>(this, "sliderMotor", i)->value();
  loop.inputs.forceGroup = ui->groupForce->isChecked();
  loop.inputs.motorGroup = ui->groupMotor->isChecked();
}

void Veldra::setDisplayFlag(uint8_t bit, bool on) {
  if (on) {
    loop.inputs.flags.fetch_or(bit);
  } else {
    loop.inputs.flags.fetch_and(static_cast<uint8_t>(~bit));
  }
}

// ---------------------------------------------------------------- devices

void Veldra::updateDevices() {
  for (int i = deviceCount() - 1; i >= 0; --i) {
    if (devices[i]->GetSystemType(true) < 0) removeDevice(i);
  }
  const int n = TKL::GetAvailableCount();
  for (int k = 0; n >= 0 && k <= n; ++k) {
    TKL *d = new TKL;
    if (d->Open() < 0) {
      delete d;
      break;
    }
    insertDevice(d, MakeRobot(d));
  }
  if (devices.empty()) {
    statusBar()->showMessage(tr("no device detected"));
  } else if (current < 0) {
    switchDevice(0);
  }
}

void Veldra::insertDevice(TKL *device, std::unique_ptr<Robot> robot) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  robot->Open();
  const std::string text =
      DeviceEntryText(device->GetSystemName(),
                      device->GetParam(92), device->GetSerialNumber(), true);
  devices.push_back(device);
  robots.push_back(robot.release());
  ui->deviceList->addItem(Qs(text));
}

void Veldra::removeDevice(int i) {
  if (i < 0 || i >= deviceCount()) return;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  const bool selected = i == current;
  if (selected) {
    // Everything that drives the device ends before it goes.
    stopCalvex();
    stopRender();
    stopForceLoop(false);
    resetTest();
    current = -1;
  }
  robots[i]->Close(false);
  delete robots[i];
  delete devices[i];
  robots.erase(robots.begin() + i);
  devices.erase(devices.begin() + i);
  {
    // The list's own selection change must not switch devices: the
    // selection is set below.
    const QSignalBlocker block(ui->deviceList);
    ui->deviceList->removeItem(i);
  }
  if (selected) {
    // The entry before it, which starts its own loop (none for the first).
    switchDevice(i - 1);
  } else if (current > i) {
    // The same device, one entry up: its loop runs on undisturbed.
    --current;
  }
  const QSignalBlocker block(ui->deviceList);
  ui->deviceList->setCurrentIndex(current);
}

void Veldra::switchDevice(int i) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  stopCalvex();
  stopRender();
  stopForceLoop(false);
  resetTest();
  if (i >= 0 && i < deviceCount()) {
    current = i;
    if (ui->deviceList->currentIndex() != i) {
      const QSignalBlocker block(ui->deviceList);
      ui->deviceList->setCurrentIndex(i);
    }
    startForceLoop(!devices[i]->IsLocked());
  } else {
    current = -1;
  }
  configureDisplay();
}

void Veldra::on_deviceList_currentIndexChanged(int index) {
  if (index != current) switchDevice(index);
}

// ---------------------------------------------------------------- display

void Veldra::configureDisplay() {
  if (current < 0) {
    ui->labelDescFirmware->hide();
    ui->labelFirmware->hide();
    ui->buttonCalib->hide();
    ui->deviceList->setEnabled(false);
    ui->tabWidget->hide();
  } else {
    TKL *d = devices[current];
    ui->labelDescFirmware->setText(QString::fromUtf8(d->GetFwVersionStr().c_str()));
    ui->labelDescFirmware->show();
    ui->labelFirmware->show();
    ui->tabWidget->setCurrentIndex(0);
    while (ui->tabWidget->count() > 1) ui->tabWidget->removeTab(1);

    const DisplayPlan plan = PlanDisplay(ReadTraits(*d));
    ui->optionForce->setVisible(plan.showForceOption);
    ui->optionGripperForce->setVisible(plan.showGripperForceOption);
    ui->optionButtonEmulation->setVisible(plan.showButtonEmulationOption);
    ui->optionLock->setVisible(plan.showLockOption);
    if (plan.showLockOption && d->IsLocked()) ui->optionLock->setChecked(true);
    buttonCount = d->GetButtonCount();
    hasBase = d->HasBase();
    hasActiveWrist = d->HasWrist() && d->HasActiveWrist();
    hasActiveGripper = d->HasGripper() && d->HasActiveGripper();
    for (size_t k = 1; k < plan.tabs.size(); ++k) {
      const int page = static_cast<int>(plan.tabs[k]);
      ui->tabWidget->insertTab(static_cast<int>(k), tabPages[page], tabTitles[page]);
    }
    for (int i = 0; i < 16; ++i) indicatorFrames[i]->setEnabled(plan.indicatorEnabled[i]);
    changeWristTool(wristWidget, "./VeldraHandle.obj");
    maxForce = plan.maxForce;
    maxTorque = plan.maxTorque;

    ui->groupForce->setChecked(false);
    setForceSliders(false);
    for (int i = 0; i < 8; ++i) {
      auto *slider = Row<QSlider>(this, "sliderMotor", i);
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

    int32_t status[17] = {};
    d->GetStatus(status, false);
    if (status[3] == 1) {
      ui->buttonCalib->show();
      ui->tabWidget->setEnabled(false);
    }
    ui->optionButtonEmulation->setChecked(false);
    ui->optionButtonEmulation->setChecked(true);
    ui->optionGripperForce->setChecked(false);
    ui->optionGripperForce->setChecked(true);
    if (status[15] == 1) ui->optionLock->setChecked(true);
    ui->deviceList->setEnabled(true);
    ui->tabWidget->show();
  }
  ui->centralWidget->setMinimumHeight(static_cast<int>(ui->centralWidget->height() * 0.75));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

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

void Veldra::updateDeviceStatus() {
  if (current < 0) return;
  int32_t status[17] = {};
  if (devices[current]->GetStatus(status, false) < 0) {
    updateDevices();
    return;
  }
  double pos[8] = {}, joint[8] = {};
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  uint32_t buttons = 0;
  bool forces = false;
  double motMaskParam = 0, encMaskParam = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    TKL *d = devices[current];
    d->GetStatus(status, false);
    d->GetOpPos(pos);
    d->GetJointAng(joint, 0xFF);
    d->GetRawEnc(enc, nullptr, false);
    d->GetMot(mot, 0xFF);
    d->GetSystemType(false);
    forces = d->GetFrcEnabled(false);
    d->GetRawButtons(&buttons, false);
    motMaskParam = d->GetParam(3);
    encMaskParam = d->GetParam(1);
  }
  const int type = devices[current]->GetSystemType(false);
  if (status[3] == 1) {
    rateTimer.stop();
    if (type == 60) {
      statusBar()->showMessage(tr("Please initialize Torvik device (move end-effector back and forth)..."));
      ui->buttonCalib->hide();
    } else {
      statusBar()->showMessage(tr("Please initialize device"));
      ui->buttonCalib->show();
    }
    ui->buttonCalib->setEnabled(true);
    ui->tabWidget->setEnabled(false);
  } else if (calvexBusy.load()) {
    rateTimer.stop();
    statusBar()->showMessage(tr("Please wait while device initializes..."));
    ui->buttonCalib->setEnabled(false);
    ui->deviceList->setEnabled(false);
    ui->optionButtonEmulation->setChecked(false);
  } else {
    ui->buttonCalib->hide();
    ui->deviceList->setEnabled(true);
    ui->tabWidget->setEnabled(true);
    if (!rateTimer.isActive()) rateTimer.start();
  }

  QLabel *xyz[3] = {ui->labelX, ui->labelY, ui->labelZ};
  QLabel *abg[3] = {ui->labelA, ui->labelB, ui->labelG};
  for (int i = 0; i < 3; ++i) {
    xyz[i]->setText(Qs(FormatValue("%+08.03f mm", pos[i] * 1000)));
    abg[i]->setText(Qs(FormatValue("%+08.03f deg", pos[3 + i] * 180 / M_PI)));
  }
  ui->labelGdeg->setText(Qs(FormatValue("%+08.03f deg", joint[6] * 180 / M_PI)));
  for (int i = 0; i < 16; ++i) indicatorButtons[i]->setChecked((buttons >> i) & 1);

  const bool showForces = !calvexBusy.load() && ui->groupForce->isChecked();
  QLabel *forceLabels[4] = {ui->labelForceX, ui->labelForceY, ui->labelForceZ, ui->labelForceG};
  QSlider *forceSliders[4] = {ui->sliderForceX, ui->sliderForceY, ui->sliderForceZ, ui->sliderForceG};
  for (int i = 0; i < 4; ++i) {
    forceLabels[i]->setText(
        Qs(FormatValue("%+06.02f N", showForces ? forceSliders[i]->value() / 1000.0 : 0.0)));
  }
  QLabel *torqueLabels[3] = {ui->labelTorqueA, ui->labelTorqueB, ui->labelTorqueG};
  QSlider *torqueSliders[3] = {ui->sliderTorqueA, ui->sliderTorqueB, ui->sliderTorqueG};
  for (int i = 0; i < 3; ++i) {
    torqueLabels[i]->setText(Qs(FormatInt("%+04d mNm", showForces ? torqueSliders[i]->value() : 0)));
  }
  const uint8_t motMask = RowMask(motMaskParam), encMask = RowMask(encMaskParam);
  for (int i = 0; i < 8; ++i) {
    if ((motMask >> i) & 1) {
      Row<QLabel>(this, "labelMotor", i)->setText(Qs(FormatInt("%05d", mot[i])));
      if (!ui->groupMotor->isChecked()) Row<QSlider>(this, "sliderMotor", i)->setValue(mot[i]);
    }
    if ((encMask >> i) & 1) {
      Row<QLabel>(this, "labelEnc", i)->setText(Qs(FormatInt("%+07d", enc[i])));
      Row<QSlider>(this, "sliderEnc", i)->setValue(enc[i]);
    }
  }
  {
    // The check mark shows what the device does, without its handler
    // (which would command the device).
    const QSignalBlocker block(ui->optionForce);
    ui->optionForce->setChecked(forces);
  }
  // The force group follows the forces and the locks here, at every update
  // (the handler does not run): usable while forces are on and no lock is
  // engaged, so a released lock or another device gives it back; unchecked
  // and grey otherwise.
  const bool forceGroupUsable = forces && status[15] != 1;
  if (!forceGroupUsable) ui->groupForce->setChecked(false);
  ui->groupForce->setEnabled(forceGroupUsable);
  if (!ui->groupForce->isChecked()) {
    for (int i = 0; i < 7; ++i) ForceSlider(*ui, i)->setValue(0);
  }
}

// ---------------------------------------------------------------- tabs and options

void Veldra::on_tabWidget_currentChanged(int index) {
  QWidget *page = ui->tabWidget->widget(index);
  if (page == ui->tabSensors) {
    setDisplayFlag(ForceLoop::kSensorsTab, true);
    statusTimer.start();
    ui->optionButtonEmulation->setChecked(true);
    ui->optionGripperForce->setChecked(true);
    ui->optionLock->setChecked(false);
  } else {
    setDisplayFlag(ForceLoop::kSensorsTab, false);
    statusTimer.stop();
    ui->groupForce->setChecked(false);
    ui->groupMotor->setChecked(false);
    ui->optionButtonEmulation->setChecked(false);
    ui->optionLock->setChecked(false);
  }
  if (page == ui->tabBase) {
    startRender(baseWidget);
  } else if (page == ui->tabWrist) {
    startRender(wristWidget);
  } else if (page == ui->tabGripper) {
    startRender(gripperWidget);
  } else {
    stopRender();
  }
  if (page == ui->tabPerformance) drawPerformanceTest();
}

void Veldra::startRender(QOpenGLWidget *view) {
  renderTimer.start();
  if (current < 0) return;
  std::lock_guard<std::recursive_mutex> hold(loop.RenderLock());
  renderTarget = view;
  Robot *robot = robots[current];
  if (view == baseWidget) {
    initBaseHaptics(robot);
    loop.SetScene(renderBaseHaptics);
  } else if (view == wristWidget) {
    initWristHaptics(robot);
    loop.SetScene(renderWristHaptics);
  } else {
    initGripperHaptics(robot);
    loop.SetScene(renderGripperHaptics);
  }
  setDisplayFlag(ForceLoop::kSceneTab, true);
}

void Veldra::stopRender() {
  renderTimer.stop();
  setDisplayFlag(ForceLoop::kSceneTab, false);
}

void Veldra::render() {
  if (renderTarget) renderTarget->update();
}

void Veldra::on_optionForce_stateChanged(int state) {
  if (current < 0) return;
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    devices[current]->SetFrcEnabled(state == Qt::Checked);
  }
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
  if (current < 0) return;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  devices[current]->SetGripperFrcEnabled(state == Qt::Checked);
}

void Veldra::on_optionButtonEmulation_stateChanged(int state) {
  if (current < 0) return;
  double version = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    devices[current]->EmulateButton(state == Qt::Checked);
    int revision = 0;
    devices[current]->GetFwVersion(&version, &revision);
  }
  setDisplayFlag(ForceLoop::kBaseOnly, version < 3.0 && state != Qt::Unchecked);
}

void Veldra::on_optionLock_stateChanged(int state) {
  if (current < 0) return;
  TKL *d = devices[current];
  Robot *r = robots[current];
  if (state == Qt::Checked) {
    if (d->IsLocked()) return;
    ui->groupForce->setChecked(false);
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    stopForceLoop(true);
    r->Lock(0xFF, false, 0.2, false);
    r->Stop(false);
    startForceLoop(false);
  } else if (state == Qt::Unchecked) {
    if (!d->IsLocked()) return;
    ui->groupForce->setChecked(false);
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    stopForceLoop(true);
    r->Lock(0, false, 0.2, false);
    r->Stop(true);
    startForceLoop(true);
  }
}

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

// ---------------------------------------------------------------- force loop

void Veldra::startForceLoop(bool forces) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  if (current < 0) return;
  devices[current]->SetFrcEnabled(forces);
  loop.Start(devices[current]);
  // The regulation thread may run at real-time priority; the GUI thread
  // stays as it is.
  robots[current]->SetThreadPriority(99);
}

void Veldra::stopForceLoop(bool keepForces) {
  loop.Stop();
  if (!keepForces && current >= 0) devices[current]->SetFrcEnabled(false);
}

// ---------------------------------------------------------------- initialisation

void Veldra::on_buttonCalib_released() { startCalvex(); }

void Veldra::startCalvex() {
  if (current < 0 || calvexBusy.load()) return;
  if (calvexThread.joinable()) calvexThread.join();
  calvexStop = false;
  calvexBusy = true;
  calvexRobot = robots[current];
  calvexThread = std::thread(&Veldra::calvex, this, robots[current], devices[current]);
}

void Veldra::calvex(Robot *robot, TKL *device) {
  stopForceLoop(true);
  robot->Calvex(nullptr, true, false, false);
  robot->Stop(true);
  device->SetNullFrc();
  // A stop request means the GUI thread waits for this thread while it
  // holds the device lock: then end without the lock and without the loop.
  while (!calvexStop.load()) {
    if (deviceLock.try_lock()) {
      if (!calvexStop.load()) startForceLoop(true);
      deviceLock.unlock();
      break;
    }
    qxoSleepMs(2);
  }
  calvexBusy = false;
  QMetaObject::invokeMethod(this, [this] {
    if (current >= 0 && devices[current]->IsLocked()) ui->optionLock->setChecked(true);
  }, Qt::QueuedConnection);
}

void Veldra::stopCalvex() {
  if (!calvexThread.joinable()) return;
  calvexStop = true;
  // The initialisation gives up when its robot is stopped. A stop that
  // reaches it before it has started its regulation is forgotten by that
  // start, though, so the stop is asked again until the thread has ended.
  while (calvexBusy.load() && calvexRobot) {
    calvexRobot->Stop(false);
    qxoSleepMs(2);
  }
  calvexThread.join();
  calvexBusy = false;
}

// ---------------------------------------------------------------- performance test

void Veldra::refreshRate() {
  if (current < 0) return;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  statusBar()->showMessage(
      tr("refresh rate: %1 KHz").arg(devices[current]->GetComFreq(), 3, 'f', 1));
}

void Veldra::on_buttonTestRun_released() {
  if (loop.TestRunning()) {
    loop.EndTest();
    ui->buttonTestRun->setText(tr("Run Test"));
    return;
  }
  if (current < 0) return;
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  resetTest();
  int32_t enc[8];
  double start = 0;
  devices[current]->GetEnc(enc, &start, false);
  ui->buttonTestRun->setText(tr("Stop Test"));
  testTimer.start();
  loop.BeginTest(start);
}

void Veldra::resetTest() {
  const bool wasRunning = loop.TestRunning();
  loop.PrepareTest(ui->testDuration->value());
  if (wasRunning) {
    ui->buttonTestRun->setText(tr("Run Test"));
    if (current >= 0) devices[current]->SetFrcEnabled(false);
    drawPerformanceTest();
  }
}

void Veldra::on_testLog_stateChanged() {
  if (!loop.TestRunning()) drawPerformanceTest();
}

void Veldra::drawPerformanceTest() {
  if (loop.TestRunning()) {
    ui->progressTest->show();
    ui->progressTest->setValue(TestProgress(loop.TestLast(), loop.TestStart(), loop.TestLength()));
  } else {
    testTimer.stop();
    ui->progressTest->hide();
    ui->buttonTestRun->setText(tr("Run Test"));
  }
  const int count = loop.TestCount();
  const Bins bins = MakeBins(loop.TestTimes(), count);

  scene->clear();
  QGraphicsView *view = ui->graphicsView;
  const double W = view->viewport()->width(), H = view->viewport()->height();
  scene->setSceneRect(0, 0, W, H);
  QPen axis(Qt::black), grid(Qt::lightGray), tick(Qt::black), bar(Qt::blue);
  axis.setWidth(1);
  grid.setStyle(Qt::DotLine);
  bar.setWidth(3);
  const std::string samples = tr("[samples]").toStdString();
  for (const HistogramItem &it : HistogramItems(bins, W, H, ui->testLog->isChecked(), samples)) {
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
      t->setBrush(Qt::gray);
      t->setPos(it.x1, it.y1);
      t->setTransform(QTransform::fromScale(1, -1));
    }
  }
  view->resetTransform();
  view->fitInView(scene->sceneRect(), Qt::IgnoreAspectRatio);
  view->scale(1, -1);
}

// ---------------------------------------------------------------- help

void Veldra::on_actionHelp_triggered() { QDesktopServices::openUrl(QUrl(kSupportPage)); }

void Veldra::on_actionAbout_triggered() {
  QDialog dialog(this);
  Ui::About about;
  about.setupUi(&dialog);
  dialog.adjustSize();
  dialog.setFixedSize(dialog.size());
  dialog.exec();
}
