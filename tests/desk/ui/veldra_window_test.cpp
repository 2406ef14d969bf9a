// The desk's window in process, on an X display of its own, with simulated
// devices: tabs, rows and ranges by device type, the status panel's texts,
// device removal, the force and actuator groups driven through QTest, and
// a performance test drawing its histogram.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTimer>
#include <QComboBox>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>

#include <cmath>

#include "Veldra.h"
#include "support/DeskDevices.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

// Each test gets a fresh Veldra window whose device list is emptied, so the indexes a test uses
// refer only to devices it inserts itself. Devices go in through insertDevice with a fake robot,
// switchDevice makes one current, and the test then acts on widgets found by object name. Results
// are read back from the widgets, the simulated device or the window's force loop. Values that
// reach the device through the running loop are awaited with ProcessUntil, while widget states are
// checked directly after the call that changes them. The robot factory is shared by the tests, so
// it is set before the window exists and cleared after the window is gone.
std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

using tkltest::SimulatedDevice;

struct Desk : ::testing::Test {
  std::unique_ptr<Veldra> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    SetRobotFactory(Fake);
    w = std::make_unique<Veldra>();
    // Counted before the loop below empties the list, because NoDevice must know whether the
    // window started with devices.
    found = w->deviceCount();
    // The tests list devices of their own only.
    while (w->deviceCount() > 0) w->removeDevice(w->deviceCount() - 1);
  }
  int found = 0;  // devices the window found by itself
  void TearDown() override {
    // The window goes first, so it never outlives the factory it was built with.
    w.reset();
    SetRobotFactory(nullptr);
  }
  // Tests rely on a new device taking the last index: the first Add is device 0, the second device
  // 1. The returned pointer lets a test compare identity or read what reached the device.
  TKL *Add(int type, bool initialised = true) {
    TKL *d = SimulatedDevice(type, initialised);
    w->insertDevice(d, MakeRobot(d));
    return d;
  }
  template <typename T>
  T *Get(const char *name) {
    // The ASSERT macros need a function returning void, so a missing widget is recorded here by
    // name and the null pointer goes back to the caller.
    T *o = w->findChild<T *>(name);
    EXPECT_NE(o, nullptr) << name;
    return o;
  }
  QStringList Tabs() {
    QStringList t;
    auto *tabs = Get<QTabWidget>("tabWidget");
    for (int i = 0; i < tabs->count(); ++i) t << tabs->tabText(i);
    return t;
  }
  // isVisibleTo asks whether the widget would be visible if the window were, so it also works in
  // tests that never call show().
  bool Shown(const char *name) { return Get<QWidget>(name)->isVisibleTo(w.get()); }
};

TEST_F(Desk, NoDevice) {
  if (found > 0) GTEST_SKIP() << "a device server answers on this machine";
  EXPECT_EQ(w->statusBar()->currentMessage(), "no device detected");
  EXPECT_FALSE(Shown("tabWidget"));
  EXPECT_FALSE(Get<QComboBox>("deviceList")->isEnabled());
  tkltest::KeepScreenshot(w->grab(), "veldra-no-device");
}

TEST_F(Desk, DeviceTypeDecidesTabsRowsAndRanges) {
  struct Case {
    int type;
    QStringList tabs;
    // The index is the motor number in the widget name: motorRows[7] belongs to tagMotor7, which
    // is expected for type 115 alone.
    bool motorRows[8];
    bool lock;
    int forceRange;  // mN, full range
  } cases[] = {
      {33, {"Sensors and Actuators", "Base", "Performance Test"},
       {true, true, true, false, false, false, false, false}, false, 12000},
      {104, {"Sensors and Actuators", "Base", "Wrist", "Gripper", "Performance Test"},
       {true, true, true, true, true, true, true, false}, false, 20000},
      {108, {"Sensors and Actuators", "Base", "Wrist", "Gripper", "Performance Test"},
       {true, true, true, true, true, true, true, false}, true, 20000},
      {115, {"Sensors and Actuators", "Base", "Wrist", "Gripper", "Performance Test"},
       {true, true, true, true, false, false, true, true}, true, 20000},
  };
  for (const Case &c : cases) {
    Add(c.type);
    // Devices from earlier cases stay listed, so each pass also checks that tabs and rows of the
    // previous type are replaced, for example that Wrist and Gripper appear when going from 33 to
    // 104.
    w->switchDevice(w->deviceCount() - 1);
    EXPECT_EQ(Tabs(), c.tabs) << c.type;
    for (int i = 0; i < 8; ++i) {
      const std::string tag = "tagMotor" + std::to_string(i);
      EXPECT_EQ(Shown(tag.c_str()), c.motorRows[i]) << c.type << " " << tag;
    }
    EXPECT_EQ(Shown("optionLock"), c.lock) << c.type;
    EXPECT_EQ(Get<QSlider>("sliderForceX")->maximum(), c.forceRange) << c.type;
    if (c.type == 115) {
      // The range is 10000 either side of 32768, the middle of the 16-bit values that GetMot
      // returns.
      EXPECT_EQ(Get<QSlider>("sliderMotor7")->minimum(), 22768);
      EXPECT_EQ(Get<QSlider>("sliderMotor7")->maximum(), 42768);
    }
  }
  EXPECT_EQ(Get<QComboBox>("deviceList")->count(), 4);
  // Index 1 is the second case, type 104, since the list keeps the order of insertion.
  EXPECT_EQ(Get<QComboBox>("deviceList")->itemText(1), "kresta.7 (SN 00001)");
}

TEST_F(Desk, StatusPanelFormats) {
  TKL *d = Add(33);
  w->switchDevice(0);
  // Positions are in metres and the labels in millimetres: 0.0123 becomes 12.3.
  double pos[8] = {0.0123, -0.0045, 0, 0, 0, 0, 0, 0};
  d->SimulateSetPos(pos);
  w->updateDeviceStatus();
  double p[8];
  d->GetOpPos(p);
  char want[32];
  // The format forces a sign and pads with zeros to eight characters, so 12.3 gives "+012.300" and
  // -4.5 gives "-004.500". The wanted text is built from the position the device reports, not from
  // the one that was set.
  std::snprintf(want, sizeof want, "%+08.03f mm", p[0] * 1000);
  EXPECT_EQ(Get<QLabel>("labelX")->text().toStdString(), want);
  EXPECT_EQ(Get<QLabel>("labelX")->text(), "+012.300 mm");
  std::snprintf(want, sizeof want, "%+08.03f mm", p[1] * 1000);
  EXPECT_EQ(Get<QLabel>("labelY")->text().toStdString(), want);
  // With no force applied, zero still carries a plus sign and its padding.
  EXPECT_EQ(Get<QLabel>("labelForceX")->text(), "+00.00 N");
  EXPECT_EQ(Get<QLabel>("labelTorqueA")->text(), "+000 mNm");
  EXPECT_TRUE(Get<QLabel>("labelEnc0")->text().startsWith('+') ||
              Get<QLabel>("labelEnc0")->text().startsWith('-'));
}

TEST_F(Desk, RemovalKeepsTheRightDeviceSelected) {
  struct Case {
    int current, removed;
    int wantCurrent;    // index afterwards
    // Index into devs, compared by pointer below. In the first case device 0 is removed, so
    // devs[1] moves to index 0: wantCurrent is 0 while wantDevice is 1.
    int wantDevice;     // which of the three it is (-1: none)
  } cases[] = {
      {1, 0, 0, 1},   // before the selected one: the same device, one index lower
      {1, 1, 0, 0},   // the selected one: the entry before it
      {1, 2, 1, 1},   // after it: unchanged
      {0, 0, 0, 1},   // the first and selected: none, then the list selects the new first
  };
  for (const Case &c : cases) {
    TKL *devs[3] = {Add(33), Add(104), Add(108)};
    w->switchDevice(c.current);
    w->removeDevice(c.removed);
    if (w->currentDevice() < 0 && w->deviceCount() > 0) w->switchDevice(0);  // as a rescan does
    // An assertion that stops the test, because the index is used to fetch the device on the next
    // line.
    ASSERT_EQ(w->currentDevice(), c.wantCurrent) << c.current << " " << c.removed;
    EXPECT_EQ(w->device(w->currentDevice()), devs[c.wantDevice]) << c.current << " " << c.removed;
    EXPECT_EQ(Get<QComboBox>("deviceList")->count(), 2);
    EXPECT_EQ(Get<QComboBox>("deviceList")->currentIndex(), c.wantCurrent);
    // The selected device is driven, with its forces on.
    EXPECT_TRUE(w->forceLoop().Running()) << c.current << " " << c.removed;
    EXPECT_TRUE(w->device(w->currentDevice())->GetFrcEnabled(false)) << c.current << " " << c.removed;
    while (w->deviceCount() > 0) w->removeDevice(w->deviceCount() - 1);
    // The emptied list also lets the next case start again from index 0.
    EXPECT_EQ(w->currentDevice(), -1);
  }
}

// Reads the force that arrived at the simulated device, in newtons, whereas the sliders count in
// millinewtons.
double AppliedX(TKL *d) {
  double f[8] = {};
  d->SimulateGetFrc(f);
  return f[0];
}

TEST_F(Desk, ForceSlidersReachTheDeviceAndEscapeReleasesThem) {
  TKL *d = Add(104);
  w->switchDevice(0);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  auto *forces = Get<QGroupBox>("groupForce");
  auto *fx = Get<QSlider>("sliderForceX");
  ASSERT_TRUE(forces->isEnabled());
  forces->setChecked(true);
  // Checking the group narrows the slider from the 20000 mN full range of type 104 to 2000 mN.
  EXPECT_EQ(fx->maximum(), 2000);  // limited while the group is checked
  fx->setFocus();
  // End takes the slider to its maximum, so the limited range decides the value: 2000 mN must
  // arrive as 2.0 N, within 0.02 N.
  QTest::keyClick(fx, Qt::Key_End);  // 2000 mN
  EXPECT_EQ(fx->value(), 2000);
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return std::fabs(AppliedX(d) - 2.0) < 0.02; }))
      << AppliedX(d);
  tkltest::KeepScreenshot(w->grab(), "veldra-forces");

  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // The key goes to the window, not to the slider. The group is unchecked by the time keyClick
  // returns, but the force on the device drops only when the loop has passed it on, hence the wait
  // below.
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(forces->isChecked());
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return std::fabs(AppliedX(d)) < 1e-3; })) << AppliedX(d);
}

TEST_F(Desk, ActuatorsAndForcesExcludeEachOther) {
  TKL *d = Add(104);
  w->switchDevice(0);
  auto *forces = Get<QGroupBox>("groupForce");
  auto *motors = Get<QGroupBox>("groupMotor");
  forces->setChecked(true);
  // setChecked emits toggled but not clicked, so the exclusion has to hold for changes made in
  // code as well as for a user's click.
  motors->setChecked(true);
  EXPECT_FALSE(forces->isChecked());
  auto *m1 = Get<QSlider>("sliderMotor1");
  EXPECT_TRUE(m1->isEnabled());
  m1->setValue(33000);
  uint16_t mot[8] = {};
  EXPECT_TRUE(tkltest::ProcessUntil([&] {
    d->GetMot(mot, 0xFF);
    // Slider 1 maps to element 1, and its value arrives unscaled.
    return mot[1] == 33000;
  })) << mot[1];
  forces->setChecked(true);
  EXPECT_TRUE(forces->isChecked());
  EXPECT_FALSE(motors->isChecked());
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // Return sent to the window releases the forces, as Escape does in the slider test.
  QTest::keyClick(w.get(), Qt::Key_Return);
  EXPECT_FALSE(forces->isChecked());
}

TEST_F(Desk, PerformanceTestDrawsItsHistogram) {
  Add(33);
  w->switchDevice(0);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  auto *tabs = Get<QTabWidget>("tabWidget");
  tabs->setCurrentWidget(Get<QWidget>("tabPerformance"));
  Get<QSpinBox>("testDuration")->setValue(1);
  auto *run = Get<QPushButton>("buttonTestRun");
  QTest::mouseClick(run, Qt::LeftButton);
  EXPECT_EQ(run->text(), "Stop Test");
  // A simulated device answers at once: the buffer of 4000 samples fills.
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return !w->forceLoop().TestRunning(); }, 60));
  // Called directly so that the scene and the button text are up to date before they are checked,
  // whatever the window's own refresh has done.
  w->drawPerformanceTest();
  EXPECT_EQ(run->text(), "Run Test");
  EXPECT_GT(w->forceLoop().TestCount(), 1);
  int bars = 0, tallest = 0;
  const double H = Get<QGraphicsView>("graphicsView")->viewport()->height();
  for (QGraphicsItem *item : Get<QGraphicsView>("graphicsView")->scene()->items()) {
    auto *line = qgraphicsitem_cast<QGraphicsLineItem *>(item);
    // Bars are told from the other lines of the scene by their blue pen of width 3.
    if (line && line->pen().color() == Qt::blue && line->pen().width() == 3) {
      ++bars;
      // Counts bars whose second end lies 30 pixels short of the viewport height, for example at
      // 370 when H is 400. At least one must reach it.
      if (std::fabs(line->line().y2() - (H - 30)) < 1e-6) ++tallest;
    }
  }
  EXPECT_EQ(bars, 120);
  EXPECT_GE(tallest, 1);
  tkltest::KeepScreenshot(w->grab(), "veldra-performance");

  // A second press while a test runs ends it at once.
  Get<QSpinBox>("testDuration")->setValue(600);
  QTest::mouseClick(run, Qt::LeftButton);
  QTest::mouseClick(run, Qt::LeftButton);
  EXPECT_FALSE(w->forceLoop().TestRunning());
  EXPECT_EQ(run->text(), "Run Test");
}

// The histogram's texts are in the window's language, its axis name too.
TEST_F(Desk, TheHistogramNamesItsAxisInTheWindowsLanguage) {
  struct German : QTranslator {
    // A QTranslator without a loaded file reports itself as empty, so this override makes Qt treat
    // it as one with content.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override {
      if (QByteArray(context) == "Veldra" && QByteArray(source) == "[samples]") return "[Proben]";
      // A null string means no translation, so Qt falls back to the source text. That is why "30
      // [ms]" is still expected below.
      return QString();
    }
  } german;
  QCoreApplication::installTranslator(&german);
  // Drawn with no device listed and no test run in this window: the axis texts must appear without
  // samples. They are translated during this call, so the translator can be removed before the
  // scene is read.
  w->drawPerformanceTest();
  QCoreApplication::removeTranslator(&german);
  QStringList texts;
  for (QGraphicsItem *item : Get<QGraphicsView>("graphicsView")->scene()->items()) {
    if (auto *t = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item)) texts << t->text();
  }
  EXPECT_TRUE(texts.contains("[Proben]")) << texts.join('|').toStdString();
  EXPECT_FALSE(texts.contains("[samples]"));
  EXPECT_TRUE(texts.contains("30 [ms]"));
}

TEST_F(Desk, ScreenshotOfEveryDeviceKind) {
  Add(33);
  Add(104);
  Add(108);
  // Selects the second of the three, type 104, whose name is checked at the end.
  w->switchDevice(1);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QTest::qWait(200);
  tkltest::KeepScreenshot(w->grab(), "veldra-kresta");
  EXPECT_EQ(Get<QComboBox>("deviceList")->currentText(), "kresta.7 (SN 00001)");
}

TEST_F(Desk, AboutBoxOpensModalAtItsOwnSize) {
  QSize shown;
  // Armed before the action is triggered, because the modal box keeps trigger() from returning
  // until it is closed. The timer fires inside the box's event loop and closes it.
  QTimer::singleShot(100, [&] {
    if (QWidget *d = QApplication::activeModalWidget()) {
      shown = d->size();
      // Equal minimum and maximum sizes mean the user cannot resize the box.
      EXPECT_EQ(d->minimumSize(), d->maximumSize());
      tkltest::KeepScreenshot(d->grab(), "veldra-about");
      d->close();
    }
  });
  Get<QAction>("actionAbout")->trigger();
  // A default QSize is invalid, so this fails if no modal box was open when the timer fired.
  EXPECT_TRUE(shown.isValid());
}

TEST_F(Desk, AutomaticInitialisation) {
  TKL *d = Add(33, false);
  w->switchDevice(0);
  w->updateDeviceStatus();
  auto *calib = Get<QPushButton>("buttonCalib");
  EXPECT_TRUE(calib->isVisibleTo(w.get()));
  EXPECT_FALSE(Get<QTabWidget>("tabWidget")->isEnabled());
  EXPECT_EQ(w->statusBar()->currentMessage(), "Please initialize device");
  QTest::mouseClick(calib, Qt::LeftButton);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return !w->calvexRunning(); }));
  EXPECT_TRUE(d->IsInitialized());
  EXPECT_TRUE(w->forceLoop().Running());  // restarted at the end
  // Refreshes the panel, so that the button and the tabs reflect the device's new state.
  w->updateDeviceStatus();
  EXPECT_FALSE(calib->isVisibleTo(w.get()));
  EXPECT_TRUE(Get<QTabWidget>("tabWidget")->isEnabled());
}

TEST_F(Desk, SwitchingDevicesEndsARunningInitialisationWithoutRestartingIt) {
  Add(33, false);
  Add(104);
  w->switchDevice(0);
  // Set before the click so that the initialisation cannot finish first. The flag is static, so it
  // is cleared again below to keep it from holding robots in later tests.
  tkltest::FakeRobot::holdAll = true;
  QTest::mouseClick(Get<QPushButton>("buttonCalib"), Qt::LeftButton);
  // Waits until a robot is really being held, so the switch meets an initialisation in progress
  // and not one about to start.
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return tkltest::FakeRobot::held.load() > 0; }));
  EXPECT_TRUE(w->calvexRunning());
  EXPECT_FALSE(w->forceLoop().Running());
  w->switchDevice(1);  // stops the initialisation (robot stopped, thread joined)
  tkltest::FakeRobot::holdAll = false;
  EXPECT_FALSE(w->calvexRunning());
  EXPECT_EQ(w->currentDevice(), 1);
  EXPECT_TRUE(w->forceLoop().Running());  // the new device's loop, only one
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

TEST_F(Desk, SwitchingDevicesStopsAnInitialisationThatForgotAStopFromBeforeItsRegulation) {
  TKL *d = SimulatedDevice(33, false);
  // Built by hand instead of through Add, so the test can set this robot's flags and keep a
  // pointer to it after ownership moves to the window.
  auto robot = std::make_unique<tkltest::FakeRobot>(d);
  tkltest::FakeRobot *r = robot.get();
  r->holdCalvex = true;
  r->startForgetsStops = true;
  w->insertDevice(d, std::move(robot));
  Add(104);
  w->switchDevice(0);
  QTest::mouseClick(Get<QPushButton>("buttonCalib"), Qt::LeftButton);
  ASSERT_TRUE(r->WaitUntilHeld(10));
  w->switchDevice(1);  // returns once the initialisation has ended
  // Tells a stopped run from one that completed, which calvexRunning() alone cannot, as it is
  // false in both cases.
  EXPECT_TRUE(r->EndedByStop());  // not left to run to its end
  EXPECT_FALSE(w->calvexRunning());
  EXPECT_EQ(w->currentDevice(), 1);
  EXPECT_TRUE(w->forceLoop().Running());
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

TEST_F(Desk, LockOptionEngagesAndReleasesTheLocks) {
  TKL *d = Add(108);
  w->switchDevice(0);
  auto *lock = Get<QCheckBox>("optionLock");
  ASSERT_TRUE(lock->isVisibleTo(w.get()));
  // Unchecking first makes the next call a real change: setChecked emits toggled only when the
  // state differs, so a box already checked would send nothing to the device.
  lock->setChecked(false);
  lock->setChecked(true);
  EXPECT_TRUE(d->IsLocked());
  // Locking turns the forces off but leaves the loop running, and unlocking turns them on again.
  EXPECT_TRUE(w->forceLoop().Running());
  EXPECT_FALSE(d->GetFrcEnabled(false));  // locked: forces off
  lock->setChecked(false);
  EXPECT_FALSE(d->IsLocked());
  EXPECT_TRUE(d->GetFrcEnabled(false));
}

}  // namespace
