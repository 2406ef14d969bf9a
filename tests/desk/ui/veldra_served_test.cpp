// The desk's window in process on the devices a loopback device server
// serves: the list, the sensor panel following a device the test moves,
// the force sliders reaching the served device's motors, the options
// following the forces through the locks, and performance tests while the
// test advances the served device's clock, one of them while the server
// dies.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Histogram.h"
#include "Veldra.h"
#include "haptic/transports/tklComSimul.h"
#include "support/DevServer.h"
#include "support/FakeRobot.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

tkltest::DevServer *gServer = nullptr;

// The served devices' robots. Their locks are the served device's: the
// server's simulated controller moves the mechanism to its lock positions
// and engages them, or releases them, as the robotic layer's lock procedure
// leaves the device (the simulated controller takes no lock-motor pulses).
// A motorised lock's motor moves channel 7 to its engaged or its released
// end.
class ServedRobot : public tkltest::FakeRobot {
 public:
  using FakeRobot::FakeRobot;
  int Lock(uint8_t mask, bool, double, bool) override {
    const uint32_t serial = GetDevice()->GetSerialNumber() & 0xFFFF;
    int result = -1;
    for (int i = 0; i < gServer->DeviceCount(); ++i) {
      gServer->WithDevice(i, [&](TKL &d, tklComSimul &c) {
        if ((d.GetSerialNumber() & 0xFFFF) != serial) return;
        if (d.HasActiveLocks()) {
          int32_t raw[8];
          double t = 0;
          uint32_t buttons, status;
          c.Snapshot(raw, &t, &buttons, &status);
          raw[7] = static_cast<int32_t>(d.GetParam(mask ? 49 : 57));
          result = c.SetEnc(raw, 0x80, t);
        } else {
          result = c.SetLocks(mask, mask != 0);
        }
      });
    }
    return result;
  }
};

std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<ServedRobot>(d); }

struct Served : ::testing::Test {
  Served() : Served({{33, 42}, {104, 7}, {108, 12345}}) {}
  explicit Served(std::vector<tkltest::DevServer::DeviceSpec> devices) : server(28596, std::move(devices)) {}
  tkltest::DevServer server;
  std::unique_ptr<Veldra> w;
  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    ASSERT_TRUE(server.Start());
    gServer = &server;
    // The devices are initialised where they stand, so that they report
    // the counts the test gives them.
    server.InitialiseWhereItStands();
    SetRobotFactory(Fake);
    w = std::make_unique<Veldra>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override {
    w.reset();
    SetRobotFactory(nullptr);
    server.Stop();
    gServer = nullptr;
  }
  template <typename T>
  T *Get(const char *name) {
    T *o = w->findChild<T *>(name);
    EXPECT_NE(o, nullptr) << name;
    return o;
  }
  double ServedForceX() {
    double f[8] = {};
    server.WithDevice(0, [&](TKL &d, tklComSimul &) { d.SimulateGetFrc(f); });
    return f[0];
  }
};

TEST_F(Served, ListsTheServedDevices) {
  auto *list = Get<QComboBox>("deviceList");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), "vanta.3 (SN 00042)");
  EXPECT_EQ(list->itemText(1), "kresta.7 (SN 00007)");
  EXPECT_EQ(list->itemText(2), "nuvo.7 (SN 12345)");
  EXPECT_EQ(w->currentDevice(), 0);
  EXPECT_TRUE(server.InUse(0) && server.InUse(1) && server.InUse(2));
}

TEST_F(Served, SensorPanelFollowsTheDevice) {
  double p[8] = {};
  server.WithDevice(0, [&](TKL &d, tklComSimul &) {
    double pos[8] = {0.01, 0.02, -0.005, 0, 0, 0, 0, 0};
    d.SimulateSetPos(pos);
    d.GetOpPos(p);
  });
  char x[32], z[32];
  std::snprintf(x, sizeof x, "%+08.03f mm", p[0] * 1000);
  std::snprintf(z, sizeof z, "%+08.03f mm", p[2] * 1000);
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return Get<QLabel>("labelX")->text() == x; }))
      << Get<QLabel>("labelX")->text().toStdString() << " want " << x;
  EXPECT_EQ(Get<QLabel>("labelZ")->text().toStdString(), z);
  tkltest::KeepScreenshot(w->grab(), "veldra-served");
}

TEST_F(Served, ForceSlidersReachTheServedMotors) {
  auto *forces = Get<QGroupBox>("groupForce");
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return forces->isEnabled(); }));
  QTest::qWait(100);
  const double rest = ServedForceX();  // gravity compensation alone
  forces->setChecked(true);
  auto *fx = Get<QSlider>("sliderForceX");
  fx->setFocus();
  QTest::keyClick(fx, Qt::Key_End);  // 2 N
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return std::fabs(ServedForceX() - rest - 2.0) < 0.05; }))
      << ServedForceX() - rest;
  QTest::keyClick(fx, Qt::Key_Home);  // -2 N
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return std::fabs(ServedForceX() - rest + 2.0) < 0.05; }))
      << ServedForceX() - rest;
}

// The force group follows the forces and the locks at every panel update:
// grey while the locks of the type-108 device are engaged, usable again
// once they are released, and on the next device chosen in the list while
// they are engaged.
TEST_F(Served, TheForceGroupComesBackAfterTheLocksAreReleased) {
  auto *list = Get<QComboBox>("deviceList");
  auto *lock = Get<QCheckBox>("optionLock");
  auto *forces = Get<QGroupBox>("groupForce");
  list->setCurrentIndex(2);  // the type-108 device
  ASSERT_EQ(w->currentDevice(), 2);
  ASSERT_TRUE(lock->isVisibleTo(w.get()));
  bool locked = false;
  auto served = [&] {
    server.WithDevice(2, [&](TKL &d, tklComSimul &) { locked = d.IsLocked(); });
    return locked;
  };

  lock->setChecked(true);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return served(); })) << "engaged";
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return !forces->isEnabled(); })) << "grey while locked";
  EXPECT_FALSE(forces->isChecked());

  lock->setChecked(false);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return !served(); })) << "released";
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return forces->isEnabled(); })) << "usable once released";
  forces->setChecked(true);
  EXPECT_TRUE(forces->isChecked());

  // Grey again, and left for another device while the locks stay engaged.
  lock->setChecked(true);
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return served() && !forces->isEnabled(); })) << "engaged again";
  list->setCurrentIndex(0);  // the type-33 device
  ASSERT_EQ(w->currentDevice(), 0);
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return forces->isEnabled(); })) << "usable on the next device";
  tkltest::KeepScreenshot(w->grab(), "veldra-served-after-locks");
}

TEST_F(Served, PerformanceTestOnTheServedDevice) {
  auto *tabs = Get<QTabWidget>("tabWidget");
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return tabs->isEnabled(); }));
  tabs->setCurrentWidget(Get<QWidget>("tabPerformance"));
  Get<QSpinBox>("testDuration")->setValue(1);
  auto *run = Get<QPushButton>("buttonTestRun");
  QTest::mouseClick(run, Qt::LeftButton);
  ASSERT_EQ(run->text(), "Stop Test");
  // The served device's clock moves on by 2 ms for each pass of the force
  // loop, however slowly a busy machine runs it.
  int steps = 0;
  uint64_t seen = w->forceLoop().Passes();
  ASSERT_TRUE(tkltest::ProcessUntil([&] {
    const uint64_t passes = w->forceLoop().Passes();
    if (passes == seen) return !w->forceLoop().TestRunning();
    seen = passes;
    server.WithDevice(0, [](TKL &, tklComSimul &c) {
      int32_t raw[8];
      double t = 0;
      uint32_t buttons, status;
      c.Snapshot(raw, &t, &buttons, &status);
      c.SetEnc(raw, 0, t + 0.002);  // no count changes, only the clock
    });
    ++steps;
    return !w->forceLoop().TestRunning();
  }, 60)) << steps;
  w->drawPerformanceTest();
  EXPECT_EQ(run->text(), "Run Test");
  EXPECT_GT(w->forceLoop().TestCount(), 10);
  EXPECT_FALSE(Get<QWidget>("progressTest")->isVisible());
  tkltest::KeepScreenshot(w->grab(), "veldra-served-performance");
}

// A performance test whose server dies while it runs ends at once, with the
// samples the device gave before (no failed read counts as one), and says
// so above its histogram.
TEST_F(Served, APerformanceTestWhoseServerDiesEndsWithTheSamplesItGot) {
  auto *tabs = Get<QTabWidget>("tabWidget");
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return tabs->isEnabled(); }));
  tabs->setCurrentWidget(Get<QWidget>("tabPerformance"));
  Get<QSpinBox>("testDuration")->setValue(600);
  auto *run = Get<QPushButton>("buttonTestRun");
  // The served clock starts at 100 s and moves on by 0.5 ms at each pass
  // the test sees, at least 20 times.
  auto step = [&](double by) {
    server.WithDevice(0, [&](TKL &, tklComSimul &c) {
      int32_t raw[8];
      double t = 0;
      uint32_t buttons, status;
      c.Snapshot(raw, &t, &buttons, &status);
      c.SetEnc(raw, 0, t + by);
    });
  };
  step(100);
  QTest::mouseClick(run, Qt::LeftButton);
  ASSERT_EQ(run->text(), "Stop Test");
  ForceLoop &loop = w->forceLoop();
  ASSERT_GE(loop.TestStart(), 100);
  uint64_t seen = loop.Passes();
  int steps = 0;
  ASSERT_TRUE(tkltest::ProcessUntil([&] {
    const uint64_t passes = loop.Passes();
    if (passes != seen) {
      seen = passes;
      step(0.0005);
      ++steps;
    }
    return steps >= 20 && loop.TestCount() >= 200;
  }, 60));
  ASSERT_TRUE(loop.TestRunning());

  const int before = loop.TestCount();
  double served = 0;  // the served clock, which stands still from here on
  server.WithDevice(0, [&](TKL &, tklComSimul &c) {
    int32_t raw[8];
    uint32_t buttons, status;
    c.Snapshot(raw, &served, &buttons, &status);
  });
  server.Stop();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return !loop.TestRunning(); }, 10));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_LT(took, 1.0);
  // Every sample is a time stamp the device gave: those of the reads
  // answered until the connection went, none of a failed read.
  const int count = loop.TestCount();
  EXPECT_GE(count, before);
  const double *times = loop.TestTimes();
  int real = 0;
  for (int k = 0; k < count; ++k) real += times[k] >= loop.TestStart() && times[k] <= served;
  EXPECT_EQ(real, count);
  EXPECT_TRUE(loop.TestLost());
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return run->text() == "Run Test"; }));

  // Later passes store nothing.
  const uint64_t passes = loop.Passes();
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return loop.Passes() > passes + 1000; }));
  EXPECT_EQ(loop.TestCount(), count);

  w->drawPerformanceTest();
  EXPECT_FALSE(Get<QWidget>("progressTest")->isVisible());
  int intervals = 0;
  for (int b : MakeBins(loop.TestTimes(), count)) intervals += b;
  EXPECT_EQ(intervals, count - 1);
  const QString notice =
      QString("The device stopped answering: the test ended after %1 samples.").arg(count);
  bool shown = false;
  for (QGraphicsItem *item : Get<QGraphicsView>("graphicsView")->scene()->items()) {
    if (auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item)) shown |= text->text() == notice;
  }
  EXPECT_TRUE(shown) << notice.toStdString();
  tkltest::KeepScreenshot(w->grab(), "veldra-served-performance-lost");
}

// A type-115 device, whose gripper force is switched apart from the
// forces: the gripper-force option follows the forces through the locks.
struct ServedGripperForce : Served {
  ServedGripperForce() : Served({{115, 5}}) {}
};

TEST_F(ServedGripperForce, TheGripperForceOptionFollowsTheForcesThroughTheLocks) {
  auto *force = Get<QCheckBox>("optionForce");
  auto *gripper = Get<QCheckBox>("optionGripperForce");
  auto *lock = Get<QCheckBox>("optionLock");
  // A click on an option's box, as the user makes it.
  auto click = [](QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2)); };
  ASSERT_TRUE(gripper->isVisibleTo(w.get()));
  ASSERT_TRUE(lock->isVisibleTo(w.get()));
  bool locked = false, forces = false;
  auto served = [&] {
    server.WithDevice(0, [&](TKL &d, tklComSimul &) {
      locked = d.IsLocked();
      forces = d.GetFrcEnabled(false);
    });
  };
  // Locked as the server has it and as the desk reads it (a lock option
  // acts only when the desk sees the locks otherwise).
  auto lockedNow = [&] {
    served();
    return locked && w->device(0)->IsLocked();
  };
  auto releasedNow = [&] {
    served();
    return !locked && !w->device(0)->IsLocked();
  };
  auto gripperOn = [&] { return gripper->isChecked() && gripper->isEnabled(); };
  auto gripperOff = [&] { return !gripper->isChecked() && !gripper->isEnabled(); };
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return force->isChecked() && gripperOn(); })) << "at the start";

  // From here on the panel's updates set the options; their handlers, which
  // command the device, run only for the user's own click below.
  QSignalSpy forceHandled(force, &QCheckBox::stateChanged);
  QSignalSpy gripperHandled(gripper, &QCheckBox::stateChanged);

  // Locked with the forces on: both go off, the gripper force grey.
  click(lock);
  ASSERT_TRUE(tkltest::ProcessUntil(lockedNow)) << "engaged with forces on";
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return !force->isChecked(); })) << "forces off";
  EXPECT_TRUE(gripperOff()) << "gripper force off";
  tkltest::KeepScreenshot(w->grab(), "veldra-served-115-locked");
  // Released: both come back.
  click(lock);
  ASSERT_TRUE(tkltest::ProcessUntil(releasedNow)) << "released";
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return force->isChecked(); })) << "forces back";
  EXPECT_TRUE(gripperOn()) << "gripper force back";
  EXPECT_EQ(forceHandled.count(), 0);
  EXPECT_EQ(gripperHandled.count(), 0);

  // Forces off by hand: the gripper force goes off and grey with them.
  click(force);
  ASSERT_FALSE(force->isChecked());
  EXPECT_TRUE(gripperOff());
  ASSERT_TRUE(tkltest::ProcessUntil([&] { served(); return !forces; }));
  forceHandled.clear();
  gripperHandled.clear();
  // Locked and released: the forces come back, and the gripper force with
  // them.
  click(lock);
  ASSERT_TRUE(tkltest::ProcessUntil(lockedNow)) << "engaged with forces off";
  click(lock);
  ASSERT_TRUE(tkltest::ProcessUntil(releasedNow)) << "released again";
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return force->isChecked(); })) << "forces back again";
  EXPECT_TRUE(gripperOn()) << "gripper force back again";
  EXPECT_EQ(forceHandled.count(), 0);
  EXPECT_EQ(gripperHandled.count(), 0);
  tkltest::KeepScreenshot(w->grab(), "veldra-served-115-released");

  // The user's choice stands while the forces stay on.
  click(gripper);
  ASSERT_FALSE(gripper->isChecked());
  QTest::qWait(300);
  EXPECT_FALSE(gripper->isChecked());
  EXPECT_TRUE(gripper->isEnabled());
}

}  // namespace
