// Calvex run through its seam on simulated devices with scripted keys, and
// the real program without a device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/FloatStatus.h"
#include "support/ScriptedConsole.h"
#include "support/ToolSupport.h"
#include "tools/Calvex/Calvex.h"

namespace {

using tkltest::ScriptedConsole;
using tkltest::SimDevice;

std::string Banner() {
  return std::string("Quorvex - Automatic Initialization ") + tklGetSDKVersionStr() + "\n";
}

class CalvexTest : public ::testing::Test {
 protected:
  void TearDown() override { tklDisableExpertMode(); }
};

// On a seven-axis and a base-only device: initialisation, its check (which
// the device then remembers as verified), the device left floating with
// regulation off, status lines at most every 0.1 s, and 'q' ending it all
// with the device closed.
TEST_F(CalvexTest, InitialisesChecksAndFloatsUntilQuit) {
  struct Case {
    int type;
    const char *name;
  };
  for (const Case c : {Case{104, "kresta.7"}, Case{33, "vanta.3"}}) {
    SCOPED_TRACE(c.type);
    SimDevice sim(c.type, 0.0);
    sim.robotic = true;
    ScriptedConsole console;
    bool initialised = false, running = true;
    uint16_t persistent = 0;
    console.At(3, 'q', [&] {
      initialised = tkrIsInitialized(-1);
      running = tkrIsRunning(-1);
      EXPECT_EQ(sim.device->GetPersistent(&persistent), 0);
    });
    ASSERT_EQ(tools::RunCalvex(sim.Opener(), console), 0) << console.Output();

    EXPECT_TRUE(initialised);
    EXPECT_FALSE(running);
    EXPECT_EQ(persistent & 1, 1);
    EXPECT_FALSE(sim.Open());
    EXPECT_TRUE(console.Sleeps().empty());

    const std::string out = console.Output();
    EXPECT_EQ(out.rfind(Banner(), 0), 0u) << out;
    const auto lines = console.Starting("p (");
    ASSERT_EQ(lines.size(), 3u) << out;
    std::string expected = std::string("\n\n") + c.name +
                           " haptic device detected\n\n"
                           "initializing...\rchecking initialization...\rdevice successfully initialized\n\n"
                           "press 'q' to quit\n\n";
    for (const auto &l : lines) {
      tkltest::ParseFloatStatus(l.text);
      expected += l.text;
    }
    expected += tkltest::FloatEnding();
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
    const auto before = console.Starting("press 'q'");
    ASSERT_EQ(before.size(), 1u);
    for (size_t n = 1; n < lines.size(); ++n)
      EXPECT_GT(lines[n].time - before[0].time, 0.1 * static_cast<double>(n)) << n;
  }
}

// The re-centring keys of Pivra mean nothing to Calvex: a displaced device
// stays where it was put and regulation stays off.
TEST_F(CalvexTest, RecentringKeysAreIgnored) {
  SimDevice sim(104, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  double displaced[8] = {0.02, -0.01, 0.015, 0.2, -0.2, 0.2, 0.005, 0};
  double after[8] = {};
  bool running = true;
  console.At(1, 0, [&] { ASSERT_GE(sim.device->SimulateSetPos(displaced), 0); })
      .At(2, 'c')
      .At(3, 'p')
      .At(4, 'r')
      .At(5, 'g')
      .At(7, 'q', [&] {
        running = tkrIsRunning(-1);
        ASSERT_EQ(sim.device->GetOpPos(after), 0);
      });
  ASSERT_EQ(tools::RunCalvex(sim.Opener(), console), 0) << console.Output();
  EXPECT_FALSE(running);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(after[i], displaced[i], 1e-3) << i;
  // the loop printed its status lines and nothing else
  const auto &texts = console.Texts();
  const size_t first = texts.size() - 2 - console.Starting("p (").size();
  EXPECT_EQ(texts[first - 1].text, "press 'q' to quit\n\n");
  for (size_t k = first; k + 2 < texts.size(); ++k) EXPECT_EQ(texts[k].text.rfind("p (", 0), 0u) << texts[k].text;
}

// A device the robotic layer does not support: the two lines, the device
// closed before the 2 s wait, exit code -1.
TEST_F(CalvexTest, AnUnsupportedDeviceIsClosedBeforeTheWait) {
  SimDevice sim(81, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  bool openWhileWaiting = true;
  console.OnSleep([&] { openWhileWaiting = sim.Open(); });
  EXPECT_EQ(tools::RunCalvex(sim.Opener(), console), -1);
  const std::string out = console.Output();
  const std::string lines = "\n\nunsupported device\nexiting...\n";
  EXPECT_EQ(out.rfind(Banner(), 0), 0u) << out;
  ASSERT_GE(out.size(), lines.size());
  EXPECT_EQ(out.substr(out.size() - lines.size()), lines) << out;
  EXPECT_EQ(console.Sleeps(), std::vector<double>{2.0});
  EXPECT_FALSE(openWhileWaiting);
}

// A failed initialisation or check: its error line with the last error's
// text, the device closed, then the 2 s wait, exit code -1.
TEST_F(CalvexTest, AFailedInitialisationOrCheckClosesThenWaits) {
  struct Case {
    const char *unplugAt;  // the text after which the device stops answering
    const char *error;
  };
  for (const Case c : {Case{"initializing...", "error: auto-initialization failed ("},
                       Case{"checking initialization...", "error: device initialization check failed ("}}) {
    SCOPED_TRACE(c.error);
    SimDevice sim(104, 0.0);
    sim.robotic = true;
    ScriptedConsole console;
    bool openWhileWaiting = true;
    console.When(c.unplugAt, [&] { tkltest::Unplug(*sim.device); });
    console.OnSleep([&] { openWhileWaiting = sim.Open(); });
    EXPECT_EQ(tools::RunCalvex(sim.Opener(), console), -1);
    ASSERT_FALSE(console.Texts().empty());
    const std::string last = console.Texts().back().text;
    EXPECT_EQ(last.rfind(c.error, 0), 0u) << console.Output();
    EXPECT_EQ(last.substr(last.size() - 2), ")\n");
    EXPECT_EQ(console.Sleeps(), std::vector<double>{2.0});
    EXPECT_FALSE(openWhileWaiting);
  }
}

// A device that stops answering while the status loop runs ends the loop
// after its error line; the program cleans up and exits with 0.
TEST_F(CalvexTest, ADeviceThatStopsAnsweringEndsTheLoop) {
  SimDevice sim(33, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  console.At(2, 0, [&] { tkltest::Unplug(*sim.device); });
  EXPECT_EQ(tools::RunCalvex(sim.Opener(), console), 0);
  const std::string out = console.Output();
  EXPECT_EQ(console.Starting("error: cannot set force (").size(), 1u) << out;
  EXPECT_EQ(out.substr(out.size() - tkltest::FloatEnding().size()), tkltest::FloatEnding());
  EXPECT_FALSE(sim.Open());
}

// A refused force more than 0.1 s after the last status line still gets one
// status line, after the errors of the reads that fail with it; the loop
// then ends and the program cleans up and exits with 0.
TEST_F(CalvexTest, AFailureAfterTheStatusPeriodGetsOneMoreStatusLine) {
  SimDevice sim(33, 0.0);
  sim.robotic = true;
  ScriptedConsole console;
  size_t before = 0;
  console.At(2, 0, [&] {
    before = console.Texts().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the status line is now due
    tkltest::Unplug(*sim.device);
  });
  EXPECT_EQ(tools::RunCalvex(sim.Opener(), console), 0);
  const auto &texts = console.Texts();
  const char *const expected[] = {"error: cannot set force (", "error: cannot read position (",
                                  "error: cannot read force (", "p (", "cleaning up...", "\ndone.\n"};
  ASSERT_EQ(texts.size(), before + 6) << console.Output();
  for (size_t k = 0; k < 6; ++k)
    EXPECT_EQ(texts[before + k].text.rfind(expected[k], 0), 0u) << texts[before + k].text;
  tkltest::ParseFloatStatus(texts[before + 3].text);
  EXPECT_FALSE(sim.Open());
}

}  // namespace
