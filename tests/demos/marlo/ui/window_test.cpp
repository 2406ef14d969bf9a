// Marlo's window in process, on an X display of the test's own (real GL
// through Mesa): the form, the settings panel's controls reaching all four
// tasks, the keys, "Enable Forces", the haptics thread ending with the
// window, and the view's pictures of each task.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_Marlo.h"
#include "CApplication.h"
#include "Marlo.h"
#include "glwidget.h"
#include "MarloTestSupport.h"
#include "support/QtTestApp.h"
#include "support/OdeReports.h"

namespace {

using marlotest::StillDevice;

struct MarloWindow : ::testing::Test {
  std::vector<std::shared_ptr<StillDevice>> devices;
  std::unique_ptr<Marlo> w;

  // The window runs where the program does, in its own directory, where
  // the tasks find their models.
  void SetUp() override {
    ASSERT_EQ(chdir(TKL_MARLO_RUN_DIR), 0);
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
  }
  void TearDown() override {
    w.reset();
    cDeviceHandler::setExtraDevices({});
  }
  // The window as the program makes it, on `n` in-process devices (none:
  // as on a machine without a device).
  void Open(int n) {
    std::vector<cDevicePtr> extra;
    for (int i = 0; i < n; ++i) {
      devices.push_back(std::make_shared<StillDevice>());
      extra.push_back(devices.back());
    }
    cDeviceHandler::setExtraDevices(extra);
    w = std::make_unique<Marlo>();
    w->InitScene();
    cDeviceHandler::setExtraDevices({});
  }
  // Shown small and active (the keys are window shortcuts).
  void ShowSmall() {
    w->resize(480, 320);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 30000));
  }
  cApplication *App() { return w->application(); }
  cGenericDemo *Task(int n) { return App()->getDemo(n); }
  template <typename T>
  T *Get(const char *name) {
    T *o = w->findChild<T *>(name);
    EXPECT_NE(o, nullptr) << name;
    return o;
  }
  // The haptics thread hands the settings over between its steps: a few
  // more steps and they are in the tasks.
  void Settle() { ASSERT_TRUE(App()->waitForSteps(3, 30.0)); }
  // A picture of the view once it has drawn a few more frames.
  QImage Picture() {
    GLWidget *v = w->view();
    const long frames = v->framesDrawn();
    EXPECT_TRUE(tkltest::ProcessUntil([&] { return v->framesDrawn() > frames + 2; }, 60));
    return v->grabFramebuffer();
  }
};

// ---------------------------------------------------------------- the form

struct Expect {
  const char *name;
  const char *kind;
  const char *property;  // null: kind only
  QVariant value;
};

TEST_F(MarloWindow, FormObjectsKindsAndTexts) {
  Open(0);
  const std::vector<Expect> table = {
      {"MarloClass", "QMainWindow", "windowTitle", "QUORVEX"},
      {"MarloClass", "QMainWindow", "size", QSize(1200, 800)},
      {"actionShow_Settings", "QAction", "text", "Settings"},
      {"actionShow_Settings", "QAction", "checkable", true},
      {"actionShow_Settings", "QAction", "checked", false},
      {"actionFull_Screen", "QAction", "text", "Fullscreen"},
      {"actionFull_Screen", "QAction", "checkable", true},
      {"actionAbout", "QAction", "text", "About..."},
      {"actionAbout", "QAction", "iconText", "About..."},
      {"actionAbout", "QAction", "toolTip", "About..."},
      {"actionExit", "QAction", "text", "Exit"},
      {"actionExit", "QAction", "toolTip", "Exit"},
      {"centralWidget", "QWidget", nullptr, {}},
      {"horizontalLayout", "QHBoxLayout", "spacing", 0},
      {"Settings", "QWidget", "autoFillBackground", true},
      {"verticalLayout", "QVBoxLayout", "spacing", 6},
      {"groupBox_3", "QGroupBox", "title", "Demos"},
      {"formLayout_3", "QFormLayout", "spacing", 6},
      {"btnDemo1", "QPushButton", "text", "Task 1"},
      {"btnDemo2", "QPushButton", "text", "Task 2"},
      {"btnDemo3", "QPushButton", "text", "Task 3"},
      {"btnDemo4", "QPushButton", "text", "Task 4"},
      {"groupBox", "QGroupBox", "title", "Haptic Rendering"},
      {"formLayout", "QFormLayout", "spacing", 6},
      {"label_2", "QLabel", "text", "Offset"},
      {"label", "QLabel", "text", "Stiffness"},
      {"label_3", "QLabel", "text", "Torque Gain"},
      {"tkbOffset", "QSlider", "minimum", -100},
      {"tkbOffset", "QSlider", "maximum", 100},
      {"tkbOffset", "QSlider", "value", 0},
      {"tkbStiffness", "QSlider", "minimum", 1},
      {"tkbStiffness", "QSlider", "maximum", 2000},
      {"tkbStiffness", "QSlider", "value", 1000},
      {"tkbStiffness", "QSlider", "invertedControls", true},
      {"tkbTorqueGain", "QSlider", "minimum", 10},
      {"tkbTorqueGain", "QSlider", "maximum", 40},
      {"tkbTorqueGain", "QSlider", "value", 10},
      {"btnEnableForces", "QPushButton", "text", "Enable Forces"},
      {"groupBox_2", "QGroupBox", "title", "Graphic Options"},
      {"verticalLayout_2", "QVBoxLayout", "spacing", 6},
      {"ckbShadows", "QCheckBox", "text", "Display Shadows"},
      {"ckbShadows", "QCheckBox", "checked", true},
      {"groupBox_4", "QGroupBox", "title", "Stereo"},
      {"gridLayout_2", "QGridLayout", "spacing", 6},
      {"ckbStereo", "QCheckBox", "text", "Enable Passive Stereo"},
      {"ckbStereo", "QCheckBox", "checked", false},
      {"label_4", "QLabel", "text", " Eye Separation:"},
      {"label_5", "QLabel", "text", "Focal Distance:"},
      {"sldStereoSeparation", "QScrollBar", "minimum", 1},
      {"sldStereoSeparation", "QScrollBar", "maximum", 100},
      {"sldStereoSeparation", "QScrollBar", "value", 50},
      {"sldStereoFocal", "QScrollBar", "minimum", 1},
      {"sldStereoFocal", "QScrollBar", "maximum", 100},
      {"sldStereoFocal", "QScrollBar", "value", 50},
      {"groupBox_5", "QGroupBox", "title", "Shortcuts"},
      {"gridLayout", "QGridLayout", "spacing", 6},
      {"toolBar", "QToolBar", "windowTitle", "toolBar"},
      {"toolBar", "QToolBar", "movable", false},
      {"toolBar", "QToolBar", "floatable", false},
      {"toolBar", "QToolBar", "autoFillBackground", true},
  };
  for (const Expect &e : table) {
    QObject *o = w->objectName() == e.name ? w.get() : w->findChild<QObject *>(e.name);
    ASSERT_NE(o, nullptr) << e.name;
    EXPECT_TRUE(o->inherits(e.kind)) << e.name << " is a " << o->metaObject()->className();
    if (e.property) {
      EXPECT_EQ(o->property(e.property), e.value)
          << e.name << "." << e.property << " = " << o->property(e.property).toString().toStdString();
    }
  }
  auto *ui = &w->ui;
  EXPECT_EQ(ui->tkbStiffness->layoutDirection(), Qt::RightToLeft);
  for (QAbstractSlider *s : {static_cast<QAbstractSlider *>(ui->tkbOffset), static_cast<QAbstractSlider *>(ui->tkbStiffness),
                             static_cast<QAbstractSlider *>(ui->tkbTorqueGain),
                             static_cast<QAbstractSlider *>(ui->sldStereoSeparation),
                             static_cast<QAbstractSlider *>(ui->sldStereoFocal)}) {
    EXPECT_EQ(s->orientation(), Qt::Horizontal) << s->objectName().toStdString();
  }
  EXPECT_EQ(ui->tkbTorqueGain->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(ui->tkbTorqueGain->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(ui->tkbTorqueGain->sizePolicy().verticalStretch(), 3);
  EXPECT_EQ(ui->toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(w->toolBarArea(ui->toolBar), Qt::TopToolBarArea);
  // The panel's light palette.
  const QPalette p = ui->Settings->palette();
  EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
  EXPECT_EQ(ui->toolBar->palette().color(QPalette::Active, QPalette::Window), QColor(Qt::white));

  // The four task buttons one per row, spanning the form.
  for (int i = 0; i < 4; ++i) {
    int row = -1;
    QFormLayout::ItemRole role;
    ui->formLayout_3->getWidgetPosition(w->findChild<QWidget *>(QString("btnDemo%1").arg(i + 1)), &row, &role);
    EXPECT_EQ(row, i);
    EXPECT_EQ(role, QFormLayout::SpanningRole);
  }
  // The shortcut legend, as the grid shows it.
  const char *legend[4][2] = {{"Demo Selection", "Keys 1,2,3,4"},
                              {"Toggle Fullscreen", "Key F"},
                              {"Toggle Stereo", "Key S"},
                              {"Toggle Menu", "Key M"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) {
      QLayoutItem *item = ui->gridLayout->itemAtPosition(r, 2 * c);
      ASSERT_NE(item, nullptr) << r << " " << 2 * c;
      auto *label = qobject_cast<QLabel *>(item->widget());
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), legend[r][c]);
    }
  // The tool bar: the form's three actions, then Exit at the far end.
  const QList<QAction *> actions = ui->toolBar->actions();
  ASSERT_GE(actions.size(), 5);
  EXPECT_EQ(actions[0], ui->actionShow_Settings);
  EXPECT_EQ(actions[1], ui->actionFull_Screen);
  EXPECT_EQ(actions[2], ui->actionAbout);
  EXPECT_EQ(actions.last(), ui->actionExit);
  // The view fills the rest of the central layout.
  EXPECT_EQ(ui->horizontalLayout->indexOf(w->view()), 1);
  EXPECT_EQ(ui->horizontalLayout->stretch(0), 0);
  EXPECT_EQ(ui->horizontalLayout->stretch(1), 1);
}

TEST_F(MarloWindow, ResourcesTheFormsName) {
  Open(0);
  for (const char *path : {":/Brevo/qx.ico", ":/qx.ico", ":/logo-sdk-white.png"}) {
    EXPECT_TRUE(QFile::exists(path)) << path;
  }
  EXPECT_FALSE(QIcon(":/Brevo/qx.ico").pixmap(32, 32).isNull());
  EXPECT_FALSE(w->windowIcon().isNull());
  EXPECT_FALSE(QImage(":/logo-sdk-white.png").isNull());
}

TEST_F(MarloWindow, SettingsPanelHiddenAtStartFollowsItsAction) {
  Open(0);
  ShowSmall();
  EXPECT_FALSE(w->ui.Settings->isVisible());
  w->ui.actionShow_Settings->trigger();
  EXPECT_TRUE(w->ui.actionShow_Settings->isChecked());
  EXPECT_TRUE(w->ui.Settings->isVisible());
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return w->view()->framesDrawn() > 2; }, 60));
  tkltest::KeepScreenshot(w->grab(), "marlo-settings");
  w->ui.actionShow_Settings->trigger();
  EXPECT_FALSE(w->ui.Settings->isVisible());
}

TEST_F(MarloWindow, AboutBoxOpensModalAtItsOwnSize) {
  Open(0);
  ShowSmall();
  QString name;
  bool fixed = false;
  QTimer::singleShot(100, [&] {
    if (QWidget *d = QApplication::activeModalWidget()) {
      name = d->objectName();
      fixed = d->minimumSize() == d->maximumSize();
      tkltest::KeepScreenshot(d->grab(), "marlo-about");
      d->close();
    }
  });
  w->ui.actionAbout->trigger();  // reaches the window's slot by its name
  EXPECT_EQ(name, "About");
  EXPECT_TRUE(fixed);
}

// ---------------------------------------------------------------- controls

TEST_F(MarloWindow, ControlsReachEveryTask) {
  Open(2);
  ASSERT_NE(Task(1)->m_tool0, nullptr);
  ASSERT_NE(Task(1)->m_tool1, nullptr);
  auto stiffness = [](cGenericDemo *t, int) { return t->m_ground->m_material->getStiffness(); };
  auto toolY = [](cGenericDemo *t, int i) { return t->m_tools[i]->getLocalPos().y; };
  auto gain = [](cGenericDemo *t, int) { return t->getTorqueGain(); };
  auto separation = [](cGenericDemo *t, int) { return t->m_camera->getStereoEyeSeparation(); };
  auto focal = [](cGenericDemo *t, int) { return t->m_camera->getStereoFocalLength(); };
  struct Case {
    const char *control;
    int value;
    std::function<double(cGenericDemo *, int)> got;
    double want[2];  // tool 0, tool 1 (the same for per-task values)
  } cases[] = {
      // Untouched, the torque-gain slider stands at 10 while the tasks
      // keep their own 2.0.
      {"tkbTorqueGain", 10, gain, {2.0, 2.0}},
      {"tkbTorqueGain", 40, gain, {4.0, 4.0}},
      {"tkbTorqueGain", 10, gain, {1.0, 1.0}},
      {"tkbTorqueGain", 25, gain, {2.5, 2.5}},
      {"tkbStiffness", 1, stiffness, {1999, 1999}},
      {"tkbStiffness", 2000, stiffness, {0, 0}},
      {"tkbStiffness", 700, stiffness, {1300, 1300}},
      {"tkbOffset", -100, toolY, {-0.1, 0.1}},
      {"tkbOffset", 100, toolY, {0.1, -0.1}},
      {"tkbOffset", 35, toolY, {0.035, -0.035}},
      {"tkbOffset", 0, toolY, {0, 0}},
      {"sldStereoSeparation", 1, separation, {0.0002, 0.0002}},
      {"sldStereoSeparation", 100, separation, {0.02, 0.02}},
      {"sldStereoFocal", 1, focal, {0.01, 0.01}},
      {"sldStereoFocal", 100, focal, {1.0, 1.0}},
  };
  for (const Case &c : cases) {
    Get<QAbstractSlider>(c.control)->setValue(c.value);
    Settle();
    for (int n = 1; n <= 4; ++n)
      for (int tool = 0; tool < 2; ++tool) {
        EXPECT_NEAR(c.got(Task(n), tool), c.want[tool], 1e-9)
            << c.control << " = " << c.value << ", task " << n << ", tool " << tool;
      }
  }
}

TEST_F(MarloWindow, OneDeviceOffsetMovesItsOnlyTool) {
  Open(1);
  ASSERT_NE(Task(1)->m_tool0, nullptr);
  EXPECT_EQ(Task(1)->m_tool1, nullptr);
  w->ui.tkbOffset->setValue(-60);
  Settle();
  for (int n = 1; n <= 4; ++n) EXPECT_NEAR(Task(n)->m_tool0->getLocalPos().y, -0.06, 1e-12) << n;
}

TEST_F(MarloWindow, StiffnessSliderIsShownMirrored) {
  Open(0);
  ShowSmall();
  w->ui.actionShow_Settings->trigger();
  QSlider *s = w->ui.tkbStiffness;
  // Its stiffest end (the lowest value) is drawn on the right: where the
  // handle at an end differs from the handle in the middle.
  auto drawnAt = [&](int value) {
    s->setValue(value);
    return s->grab().toImage();
  };
  const QImage middle = drawnAt(1000), top = drawnAt(2000), bottom = drawnAt(1);
  auto changedIn = [](const QImage &a, const QImage &b, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = x0; x < x1; ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
  };
  const int third = middle.width() / 3;
  EXPECT_GT(changedIn(top, middle, 0, third), 0);
  EXPECT_EQ(changedIn(top, middle, 2 * third, middle.width()), 0);
  EXPECT_GT(changedIn(bottom, middle, 2 * third, middle.width()), 0);
  EXPECT_EQ(changedIn(bottom, middle, 0, third), 0);
  // Clicking to the right of the handle stiffens.
  s->setValue(1000);
  Settle();
  const double before = Task(1)->getStiffness();
  QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 3, s->height() / 2));
  EXPECT_LT(s->value(), 1000);
  EXPECT_GT(Task(1)->getStiffness(), before);
}

TEST_F(MarloWindow, ShadowsAndStereoChecks) {
  Open(0);
  ShowSmall();
  w->ui.ckbShadows->click();
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(Task(n)->m_world->getUseShadowCasting()) << n;
  w->ui.ckbShadows->click();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Task(n)->m_world->getUseShadowCasting()) << n;

  w->ui.ckbStereo->click();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Task(n)->m_camera->getStereoMode(), C_STEREO_PASSIVE_LEFT_RIGHT) << n;
  EXPECT_EQ(w->view()->cursor().shape(), Qt::BlankCursor);
  w->ui.ckbStereo->click();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Task(n)->m_camera->getStereoMode(), C_STEREO_DISABLED) << n;
  EXPECT_EQ(w->view()->cursor().shape(), Qt::ArrowCursor);
}

// ---------------------------------------------------------------- keys

TEST_F(MarloWindow, KeysActOnTheWindow) {
  Open(0);
  ShowSmall();
  struct Case {
    Qt::Key key;
    const char *what;
    std::function<bool()> holds;
  } cases[] = {
      {Qt::Key_F, "full screen", [&] { return w->isFullScreen() && w->ui.actionFull_Screen->isChecked(); }},
      {Qt::Key_F, "F again: normal", [&] { return !w->isFullScreen() && !w->ui.actionFull_Screen->isChecked(); }},
      {Qt::Key_F, "full screen again", [&] { return w->isFullScreen(); }},
      {Qt::Key_Escape, "Escape: normal", [&] { return !w->isFullScreen() && !w->ui.actionFull_Screen->isChecked(); }},
      {Qt::Key_Escape, "Escape when normal: still normal", [&] { return !w->isFullScreen(); }},
      {Qt::Key_S, "stereo on",
       [&] {
         return w->ui.ckbStereo->isChecked() && Task(2)->m_camera->getStereoMode() == C_STEREO_PASSIVE_LEFT_RIGHT &&
                w->view()->cursor().shape() == Qt::BlankCursor;
       }},
      {Qt::Key_S, "stereo off",
       [&] { return !w->ui.ckbStereo->isChecked() && Task(2)->m_camera->getStereoMode() == C_STEREO_DISABLED; }},
      {Qt::Key_M, "tool bar hidden", [&] { return w->ui.toolBar->isHidden(); }},
      {Qt::Key_M, "tool bar shown", [&] { return w->ui.toolBar->isVisible(); }},
      {Qt::Key_2, "task 2", [&] { return App()->getCurrentDemo() == Task(2); }},
      {Qt::Key_4, "task 4", [&] { return App()->getCurrentDemo() == Task(4); }},
      {Qt::Key_3, "task 3", [&] { return App()->getCurrentDemo() == Task(3); }},
      {Qt::Key_1, "task 1", [&] { return App()->getCurrentDemo() == Task(1); }},
      {Qt::Key_Q, "closed", [&] { return !w->isVisible(); }},
  };
  for (const Case &c : cases) {
    QTest::keyClick(w.get(), c.key);
    EXPECT_TRUE(tkltest::ProcessUntil(c.holds, 10)) << c.what;
  }
}

TEST_F(MarloWindow, ToolBarActions) {
  Open(0);
  ShowSmall();
  w->ui.actionFull_Screen->trigger();
  EXPECT_TRUE(w->isFullScreen());
  w->ui.actionFull_Screen->trigger();
  EXPECT_FALSE(w->isFullScreen());
  w->SetFullScreen(false);  // already normal: nothing
  EXPECT_FALSE(w->isFullScreen());
  w->ui.actionExit->trigger();
  EXPECT_FALSE(w->isVisible());
}

TEST_F(MarloWindow, KeyThreeResetsTaskThreeAndShowsIt) {
  Open(0);
  ShowSmall();
  cGenericDemo *t3 = Task(3);
  ASSERT_GE(t3->getNumDynamicBodies(), 1u);
  const cVec3 start = t3->getStartPosition(0);
  // While the haptics thread runs: task 3 becomes current and its bar falls
  // from its start onto the ground.
  QTest::keyClick(w.get(), Qt::Key_3);
  EXPECT_EQ(App()->getCurrentDemo(), t3);
  ASSERT_TRUE(App()->waitForSteps(3000, 60.0));
  QTest::keyClick(w.get(), Qt::Key_1);
  ASSERT_TRUE(App()->waitForSteps(3, 30.0));  // task 3 is left alone from here on
  const double fallen = t3->getBody(0)->getLocalPos().z;
  EXPECT_LT(fallen, start.z - 0.01);
  // Key 3 again puts the bar back (applied at once with the thread stopped,
  // so that the start pose is seen before any step).
  App()->stopHaptics();
  QTest::keyClick(w.get(), Qt::Key_3);
  EXPECT_EQ(App()->getCurrentDemo(), t3);
  EXPECT_NEAR((t3->getBody(0)->getLocalPos() - start).length(), 0, 1e-9);
}

// ---------------------------------------------------------------- devices

TEST_F(MarloWindow, EnableForcesWithoutADeviceDoesNothing) {
  Open(0);
  EXPECT_FALSE(App()->m_hapticDevice0);
  EXPECT_FALSE(App()->m_hapticDevice1);
  EXPECT_EQ(Task(1)->m_numTools, 0);
  w->ui.btnEnableForces->click();
  EXPECT_TRUE(App()->getRunning());
}

TEST_F(MarloWindow, EnableForcesLeavesOtherKindsOfDeviceAlone) {
  Open(2);
  Settle();
  const long before[2] = {devices[0]->enables.load(), devices[1]->enables.load()};
  w->ui.btnEnableForces->click();
  Settle();
  EXPECT_EQ(devices[0]->enables.load(), before[0]);
  EXPECT_EQ(devices[1]->enables.load(), before[1]);
}

TEST_F(MarloWindow, ClosingTheWindowEndsTheHapticsThreadFirst) {
  Open(2);
  ShowSmall();
  Settle();
  EXPECT_GT(devices[0]->commands.load(), 0);
  // The thread has ended (joined) by the time the view goes; the
  // application is still there then.
  cApplication *app = App();
  int runningWhenTheViewWent = -1;
  QObject::connect(w->view(), &QObject::destroyed, [&] { runningWhenTheViewWent = app->getRunning(); });
  w->close();
  w.reset();
  EXPECT_EQ(runningWhenTheViewWent, 0);
  // Nothing holds the devices any more: the thread has ended and the tools
  // have let them go, closed.
  for (auto &d : devices) {
    EXPECT_EQ(d.use_count(), 1);
    EXPECT_FALSE(d->open_.load());
  }
  const long commands = devices[0]->commands.load();
  QTest::qWait(50);
  EXPECT_EQ(devices[0]->commands.load(), commands);
}

// ---------------------------------------------------------------- the view

TEST_F(MarloWindow, EachTaskDrawsItsOwnScene) {
  Open(0);
  ShowSmall();
  w->ui.ckbShadows->click();  // off: software GL draws 4096² shadow maps slowly
  QImage shots[4];
  for (int n = 1; n <= 4; ++n) {
    QTest::keyClick(w.get(), Qt::Key(Qt::Key_1 + n - 1));
    ASSERT_EQ(App()->getCurrentDemo(), Task(n));
    ASSERT_TRUE(App()->waitForSteps(2000, 60.0));  // the bodies come to rest
    shots[n - 1] = Picture();
    tkltest::KeepScreenshot(QPixmap::fromImage(shots[n - 1]), "marlo-task-" + std::to_string(n));
  }
  EXPECT_EQ(shots[0].width(), w->view()->drawingWidth());
  for (int n = 1; n <= 3; ++n) EXPECT_GT(marlotest::Share(shots[n - 1], marlotest::BodyRed), 0.001) << n;
  EXPECT_LT(marlotest::Share(shots[3], marlotest::BodyRed), 0.0002);  // task 4's ring is white
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) EXPECT_GT(marlotest::Differ(shots[a], shots[b]), 0.002) << a + 1 << " " << b + 1;
}

TEST_F(MarloWindow, StereoKeyShowsBothEyesSideBySide) {
  Open(0);
  ShowSmall();
  w->ui.ckbShadows->click();
  ASSERT_TRUE(App()->waitForSteps(2000, 60.0));
  auto redIn = [](const QImage &img, int x0, int x1) {
    return marlotest::Share(img.copy(x0, 0, x1 - x0, img.height()), marlotest::BodyRed);
  };
  const QImage mono = Picture();
  const int W = mono.width();
  // Task 1's cubes stand in the middle of the view: none at the edges.
  EXPECT_GT(redIn(mono, W / 3, 2 * W / 3), 0.002);
  EXPECT_LT(redIn(mono, 0, W / 8) + redIn(mono, 7 * W / 8, W), 0.0002);
  QTest::keyClick(w.get(), Qt::Key_S);
  const QImage stereo = Picture();
  tkltest::KeepScreenshot(QPixmap::fromImage(stereo), "marlo-task-1-stereo");
  // One eye's view in each half, each with its cubes in its own middle.
  EXPECT_GT(redIn(stereo, W / 8, 3 * W / 8), 0.002);
  EXPECT_GT(redIn(stereo, 5 * W / 8, 7 * W / 8), 0.002);
  QTest::keyClick(w.get(), Qt::Key_S);
  EXPECT_LT(marlotest::Differ(Picture(), mono), 0.01);
}

TEST_F(MarloWindow, ShadowsDarkenTheScene) {
  Open(0);
  ShowSmall();
  ASSERT_TRUE(App()->waitForSteps(2000, 60.0));
  App()->stopHaptics();  // the picture stands still from here on
  w->ui.ckbShadows->click();
  const QImage plain = Picture();
  w->ui.ckbShadows->click();
  const QImage shaded = Picture();
  tkltest::KeepScreenshot(QPixmap::fromImage(shaded), "marlo-task-1-shadows");
  long darker = 0, lighter = 0, n = 0;
  for (int y = 0; y < plain.height(); y += 2)
    for (int x = 0; x < plain.width(); x += 2, ++n) {
      const int d = qGray(shaded.pixel(x, y)) - qGray(plain.pixel(x, y));
      darker += d < -20;
      lighter += d > 20;
    }
  // The cubes' shadows on the grey plate cover a few hundred pixels of the
  // small window; without shadows the two pictures are the same.
  EXPECT_GT(double(darker) / n, 0.0004);
  EXPECT_LT(double(lighter) / n, 0.001);
}

TEST_F(MarloWindow, HapticRateWhileTheViewDraws) {
  // Without a device, and with two gripper tools on devices that answer at
  // once: the figures go to the test's output.
  for (int n : {0, 2}) {
    w.reset();
    devices.clear();
    Open(n);
    ShowSmall();
    GLWidget *v = w->view();
    ASSERT_TRUE(tkltest::ProcessUntil([&] { return v->framesDrawn() > 0; }, 60));
    for (bool shadows : {true, false}) {
      if (w->ui.ckbShadows->isChecked() != shadows) w->ui.ckbShadows->click();
      const long frames0 = v->framesDrawn();
      const unsigned long long steps0 = App()->getNumSteps();
      QElapsedTimer t;
      t.start();
      ASSERT_TRUE(tkltest::ProcessUntil([&] { return v->framesDrawn() >= frames0 + 20; }, 120));
      const double seconds = t.nsecsElapsed() * 1e-9;
      const double frames = double(v->framesDrawn() - frames0);
      const double steps = double(App()->getNumSteps() - steps0);
      std::printf("haptic rate while drawing %dx%d, %d tools, shadows %s: %.0f steps/s at %.1f frames/s\n",
                  v->drawingWidth(), v->drawingHeight(), n, shadows ? "on" : "off", steps / seconds,
                  frames / seconds);
      RecordProperty("haptic_rate_" + std::to_string(n) + "_tools_shadows_" + (shadows ? "on" : "off"),
                     int(steps / seconds));
      // Drawing never holds the haptics thread up for a frame.
      EXPECT_GT(steps, frames);
    }
  }
}

}  // namespace
