// The desk's main window: the device list, the status panel of the selected
// device, its options, the force and actuator inputs, the automatic
// initialisation, the performance test and the 3-D tabs. The window binds
// widgets to the Qt-free parts (ForceLoop, DisplayPlan, Histogram, the
// scenes) and drives devices through TKL and the robot of each.
#ifndef VELDRA_H
#define VELDRA_H

#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ForceLoop.h"
#include "Robot.h"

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

class Veldra : public QMainWindow {
  Q_OBJECT

 public:
  explicit Veldra(QWidget *parent = nullptr);
  ~Veldra() override;

  // Lists an open device (owned from here on) with its robot; tests add
  // simulated devices this way.
  void insertDevice(TKL *device, std::unique_ptr<Robot> robot);
  void removeDevice(int i);
  void switchDevice(int i);
  int deviceCount() const { return static_cast<int>(devices.size()); }
  int currentDevice() const { return current; }
  TKL *device(int i) const { return devices[i]; }
  ForceLoop &forceLoop() { return loop; }
  bool calvexRunning() const { return calvexBusy.load(); }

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
  void configureDisplay();
  void startForceLoop(bool forces);
  void stopForceLoop(bool keepForces);
  void setForceSliders(bool limited);
  void startCalvex();
  void calvex(Robot *robot, TKL *device);
  void stopCalvex();
  void resetTest();
  void startRender(QOpenGLWidget *view);
  void stopRender();
  void setDisplayFlag(uint8_t bit, bool on);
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

  std::vector<TKL *> devices;
  std::vector<Robot *> robots;
  bool hasBase = false, hasActiveWrist = false, hasActiveGripper = false;
  int buttonCount = 0;
  double maxForce = 20, maxTorque = 500;
  int current = -1;

  ForceLoop loop;
  std::thread calvexThread;
  Robot *calvexRobot = nullptr;  // the robot the initialisation thread drives
  std::atomic<bool> calvexBusy{false};
  std::atomic<bool> calvexStop{false};
  std::recursive_mutex deviceLock;
};

#endif
