// Marlo's haptics thread against a GUI thread that changes the tasks and
// copies what it would draw, as the window does: for the thread sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CApplication.h"
#include "demos/marlo/SimGripper.h"
#include "support/OdeReports.h"

TEST(AppConcurrency, GuiChangesWhileTheHapticsThreadSteps) {
  auto a = std::make_shared<SimGripper>(), b = std::make_shared<SimGripper>();
  a->place(cVec3(0.04, 0, 0.03), 0.8);
  b->place(cVec3(-0.04, 0, 0.03), 0.8);
  cDeviceHandler::setExtraDevices({a, b});
  {
    cApplication app(MARLO_RESOURCE_ROOT);
    std::vector<cFrameItem> frame;
    for (int i = 0; i < 200; ++i) {
      for (int n = 1; n <= 4; ++n) {
        cGenericDemo *d = app.getDemo(n);
        d->setStiffness(500 + i);
        d->setOffset(0.0001 * (i % 50));
        d->setTorqueGain(0.1 * (10 + i % 30));
        // Rendering-thread settings.
        d->m_camera->setStereoEyeSeparation(0.0002 * (1 + i % 100));
        d->m_world->setUseShadowCasting(i % 2 == 0);
      }
      if (i % 20 == 0) {
        switch ((i / 20) % 4) {
          case 0: app.initDemo1(); break;
          case 1: app.initDemo2(); break;
          case 2: app.initDemo3(); break;
          default: app.initDemo4(); break;
        }
      }
      a->place(cVec3(0.04, 0, 0.03 - 0.0001 * (i % 100)), 0.8 - 0.002 * i);
      // What the renderer does at the start of a frame.
      app.getCurrentDemo()->m_world->copyFrame(frame);
      ASSERT_TRUE(app.waitForSteps(1, 30));
    }
    app.stopHaptics();
    EXPECT_FALSE(a->isOpen());
  }
  cDeviceHandler::setExtraDevices({});
}
