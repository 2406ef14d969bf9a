// Marlo's window on a device of this system: one served by the loopback
// device server, which this test lets the process find (the program itself
// never does) and which the application reaches through the kit's class
// for this system's devices. "Enable Forces" switches its forces on.
#include <gtest/gtest.h>

#include <QPushButton>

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

}  // namespace
