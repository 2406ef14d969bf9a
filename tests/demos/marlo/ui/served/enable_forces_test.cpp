// Marlo's window on a device of this system: one served by the loopback
// device server, which this test lets the process find (the program itself
// never does) and which the application reaches through the kit's class
// for this system's devices. "Enable Forces" switches its forces on; a
// device lost while the window runs leaves its tool where it was.
#include <gtest/gtest.h>

#include <QPushButton>

#include <chrono>
#include <memory>

#include "ui_Marlo.h"
#include "CApplication.h"
#include "Marlo.h"
#include "haptic/core/tklTable.h"
#include "support/DevServer.h"
#include "support/QtTestApp.h"
#include "tkl.h"

namespace {

TEST(MarloServed, EnableForcesSwitchesThisSystemsDeviceOn) {
  ASSERT_NE(tkltest::TestApplication(false), nullptr);  // nothing is drawn
  tkltest::DevServer server{28596, {{33, 42}}};
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  // Initialised where it stands, so that the tool need not initialise it.
  server.InitialiseWhereItStands(0);
  TKL::EnableSimulator(true);
  {
    Marlo w;
    w.InitScene();
    cApplication *app = w.application();
    auto *device = dynamic_cast<cPyrixDevice *>(app->m_hapticDevice0.get());
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(app->m_hapticDevice1);
    ASSERT_TRUE(app->waitForSteps(10, 60.0));
    TKL *d = tklResolve(static_cast<signed char>(device->getSlot()));
    ASSERT_NE(d, nullptr);

    // The controller reports its state in its replies: a change shows from
    // a later exchange on.
    ASSERT_TRUE(device->enableForces(false));
    EXPECT_TRUE(tkltest::ProcessUntil([&] { return !d->GetFrcEnabled(); }, 10));
    w.ui.btnEnableForces->click();
    EXPECT_TRUE(tkltest::ProcessUntil([&] { return d->GetFrcEnabled(); }, 10));
  }
  // The window let the device go.
  EXPECT_TRUE(tkltest::ProcessUntil([&] { return !server.InUse(0); }, 30));
  TKL::EnableSimulator(false);
  server.Stop();
}

// The server is killed while the window runs: the tasks go on, the tool
// stays where the device was last read (not at the workspace's centre,
// where the lost device's zero reads would put it), and the window closes
// at once.
TEST(MarloServed, ALostDeviceLeavesTheToolWhereItWasAndTheWindowCloses) {
  ASSERT_NE(tkltest::TestApplication(false), nullptr);
  tkltest::DevServer server{28596, {{33, 42}}};
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  server.InitialiseWhereItStands(0);
  double at[8] = {0.02, -0.01, 0.03, 0, 0, 0, 0, 0};
  server.WithDevice(0, [&](TKL &d, tklComSimul &) { d.SimulateSetPos(at); });
  TKL::EnableSimulator(true);
  auto w = std::make_unique<Marlo>();
  w->InitScene();
  cApplication *app = w->application();
  ASSERT_TRUE(app->m_hapticDevice0);
  ASSERT_TRUE(app->waitForSteps(100, 60.0));
  server.Stop();
  EXPECT_TRUE(app->waitForSteps(1000, 10.0)) << "the tasks go on";
  app->stopHaptics();
  cToolGripper *tool = app->getDemo(1)->m_tool0;
  ASSERT_NE(tool, nullptr);
  EXPECT_FALSE(tool->getDeviceReadOk());
  EXPECT_NEAR((tool->getDeviceGlobalPos() - cVec3(at[0], at[1], at[2])).length(), 0, 1e-4);
  const auto closing = std::chrono::steady_clock::now();
  w.reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
  EXPECT_LT(seconds, 1.0);
  TKL::EnableSimulator(false);
}

}  // namespace
