// The desk's main window: the device list, the status panel of the selected
// device, its options, the force and actuator inputs, the automatic
// initialisation, the performance test and the 3-D tabs. The devices, their
// robots, the force loop, the initialisation and the locks belong to a
// DeskSession; the window shows what the session reads, forwards its clicks
// to it, and binds its widgets to the other Qt-free parts (DisplayPlan,
// Histogram, the scenes).
#ifndef VELDRA_H
#define VELDRA_H

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <string>

#include "DeskSession.h"

class QFrame;
class QGraphicsScene;
class QLabel;
class QOpenGLWidget;
class QRadioButton;
class QShortcut;
class TKL;
namespace Ui {
class VeldraClass;
}

class Veldra : public QMainWindow, private DeskSession::Listener {
  Q_OBJECT

 public:
  explicit Veldra(QWidget *parent = nullptr);
  ~Veldra() override;

  // Lists an open device (owned from here on) with its robot; tests add
  // simulated devices this way.
  void insertDevice(TKL *device, std::unique_ptr<Robot> robot) { session.Insert(device, std::move(robot)); }
  void removeDevice(int i) { session.Remove(i); }
  void switchDevice(int i) { session.Select(i); }
  int deviceCount() const { return session.Count(); }
  int currentDevice() const { return session.Current(); }
  TKL *device(int i) const { return session.Device(i); }
  ForceLoop &forceLoop() { return session.Loop(); }
  bool calvexRunning() const { return session.Initialising(); }

  // How often the 3-D view is repainted at most (ms).
  static constexpr int kRenderInterval = 16;

 public slots:
  void drawPerformanceTest();
  void resetForces();
  void updateDeviceStatus();
  void refreshRate();
  void updateDevices();
  void render();

 private slots:
  void on_deviceList_currentIndexChanged(int index);
  void on_tabWidget_currentChanged(int index);
  void on_optionForce_stateChanged(int state);
  void on_optionGripperForce_stateChanged(int state);
  void on_optionButtonEmulation_stateChanged(int state);
  void on_optionLock_stateChanged(int state);
  void on_groupForce_toggled(bool on);
  void on_groupMotor_toggled(bool on);
  void on_buttonTestRun_released();
  void on_buttonCalib_released();
  void on_testLog_stateChanged();
  void on_actionHelp_triggered();
  void on_actionAbout_triggered();

 private:
  // What the session tells the window.
  void Listed(const std::string &entry) override;
  void Unlisted(int index) override;
  void ListChoice(int index) override;
  void Selected(int index) override;
  void SceneStopped() override;
  void TestReset() override;
  void TestEnded() override;
  void InitialisationEnded() override;

  void setUpPanel();
  void buildIndicators();
  void setUpTimers();
  void setUpViews();
  void setUpInputs();
  void configureDisplay();
  void applySetup(const DeskSetup &s);
  void showRows(const DisplayPlan &plan);
  void showStage(const DeskStatus &s);
  void showValues(const DeskStatus &s);
  void showForces(const DeskStatus &s);
  void setForceSliders(bool limited);
  void startRender(QOpenGLWidget *view, DeskTab tab);
  void stopRender();
  void publishSliders();

  QTimer statusTimer, testTimer, rateTimer, renderTimer;
  QGraphicsScene *scene = nullptr;
  QShortcut *enterShortcut = nullptr, *returnShortcut = nullptr, *escapeShortcut = nullptr;
  QOpenGLWidget *baseWidget = nullptr, *wristWidget = nullptr, *gripperWidget = nullptr;
  QOpenGLWidget *renderTarget = nullptr;
  QFrame *indicatorFrames[16] = {};
  QRadioButton *indicatorButtons[16] = {};
  QLabel *indicatorLabels[16] = {};
  std::unique_ptr<Ui::VeldraClass> ui;
  QWidget *tabPages[5] = {};
  QString tabTitles[5];

  // Per-device display settings, from the selected device's setup.
  bool hasBase = false, hasActiveWrist = false, hasActiveGripper = false;
  int buttonCount = 0;
  double maxForce = 20, maxTorque = 500;

  DeskSession session;
};

#endif
