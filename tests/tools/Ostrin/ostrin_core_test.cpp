// The initialisation tool's rows on simulated devices: the refresh texts,
// clicks on busy rows, runs that initialise, check and fail, and closing
// while a run is under way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "OstrinCore.h"
#include "support/FakeRobot.h"
#include "tkl.h"

namespace {

// Polls every millisecond and gives up after 10 s, so a run that never ends fails its test instead
// of hanging it.
bool Eventually(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(OstrinRows, RefreshTexts) {
  const std::string blank = kEmptyStatus;
  struct Case {
    bool read, needsInit, busy, init, failed, validated;
    const char *button;
    bool enabled;
    std::string status;
  } cases[] = {
      {false, false, false, true, false, true, "Disconnected", false, ""},
      {true, true, false, false, true, false, "Initialize", true, "CHECK FAILED"},
      {true, true, false, false, false, false, "Initialize", true, blank},
      // busy wins over the controller's word: no second run can start
      {true, true, true, false, false, false, "Initializing...", false, blank},
      {true, false, true, true, false, false, "Checking...", false, blank},
      {true, true, true, true, false, false, "Checking...", false, blank},
      {true, false, false, true, false, true, "Check", true, "VALIDATED  "},
      {true, false, false, true, false, false, "Check", true, blank},
  };
  // ViewOf depends on its flags alone, so each row state is checked here without a device or a
  // worker.
  for (const Case &c : cases) {
    const RowView v = ViewOf(c.read, c.needsInit, c.busy, c.init, c.failed, c.validated);
    EXPECT_EQ(v.button, c.button) << c.read << c.needsInit << c.busy << c.init;
    EXPECT_EQ(v.buttonEnabled, c.enabled) << c.button;
    // A disconnected row is left out because its status text is not to be applied; statusChanged,
    // checked below, says so.
    if (c.read) {
      EXPECT_EQ(v.status, c.status) << c.button;
    }
  }
  const RowView gone = ViewOf(false, false, false, false, false, false);
  EXPECT_FALSE(gone.statusChanged);
  EXPECT_FALSE(gone.nameEnabled);
  EXPECT_EQ(ViewOf(true, true, false, false, true, false).style, "QLabel { color : DarkRed; }");
  EXPECT_EQ(ViewOf(true, false, false, true, false, true).style, "QLabel { color : #5b97b1; }");
  // The blank is as long as "VALIDATED" with its two trailing spaces, 9 + 2 = 11 characters.
  EXPECT_EQ(blank.size(), 11u);
}

// Rows::Robot casts to FakeRobot without a check, so this factory has to be set before a row is
// added.
std::unique_ptr<Robot> Fake(TKL *d) { return std::make_unique<tkltest::FakeRobot>(d); }

struct Rows : ::testing::Test {
  OstrinDevices rows;
  void SetUp() override { SetRobotFactory(Fake); }
  // Shutdown comes first so that a run still held, for instance after a failed ASSERT, is stopped
  // before the factory is reset.
  void TearDown() override {
    rows.Shutdown();
    SetRobotFactory(nullptr);
  }
  // Returns the new row's index. The check is an EXPECT because ASSERT works only in functions
  // that return void.
  int Add(int type) {
    auto d = std::make_unique<TKL>();
    EXPECT_EQ(d->Simulate(type), 0);
    rows.Add(std::move(d));
    return rows.Count() - 1;
  }
  tkltest::FakeRobot &Robot(int k) { return static_cast<tkltest::FakeRobot &>(*rows.At(k).robot); }
  // Request returns while the run goes on in its worker, so tests wait here before they look at
  // the outcome.
  bool Done(int k) {
    return Eventually([&] { return !rows.At(k).busy.load(); });
  }
};

TEST_F(Rows, NameShowsModelRevisionAndSerial) {
  auto d = std::make_unique<TKL>();
  ASSERT_EQ(d->Simulate(104), 0);
  // The serial number is shown padded to five digits, 42 as 00042.
  d->SetParam(104, 42);
  d->SetParam(92, 3);
  rows.Add(std::move(d));
  EXPECT_EQ(rows.At(0).name, "kresta.7 rev 3 (SN 00042)");
}

TEST_F(Rows, AClickInitialisesAnUninitialisedDevice) {
  const int k = Add(33);
  EXPECT_EQ(rows.View(k).button, "Initialize");
  ASSERT_TRUE(rows.Request(k));
  ASSERT_TRUE(Done(k));
  const RowView v = rows.View(k);
  EXPECT_EQ(v.button, "Check");
  // Initialising alone does not count as validated; that takes a second click, as the next test
  // shows.
  EXPECT_EQ(v.status, kEmptyStatus);  // initialised by its own click
  EXPECT_FALSE(rows.At(k).device->GetFrcEnabled(false));  // left with forces off
}

TEST_F(Rows, AClickOnAnInitialisedDeviceChecksIt) {
  const int k = Add(104);
  // The first run only initialises the device, which turns the button to "Check" for the second.
  ASSERT_TRUE(rows.Request(k));
  ASSERT_TRUE(Done(k));
  ASSERT_TRUE(rows.Request(k));  // now "Check"
  ASSERT_TRUE(Done(k));
  EXPECT_EQ(rows.View(k).status, "VALIDATED  ");
  EXPECT_EQ(Robot(k).Calls().back(), "Stop(keep)");
  // Starts at 0, so a read that stores nothing fails the check of bit 0 below.
  uint16_t word = 0;
  rows.At(k).device->GetPersistent(&word);
  EXPECT_EQ(word & 1, 1);
}

TEST_F(Rows, AFailedRunResetsTheDevice) {
  const int k = Add(33);
  // Set before the request, since the worker may reach the robot as soon as Request starts it.
  Robot(k).failNext = true;
  ASSERT_TRUE(rows.Request(k));
  ASSERT_TRUE(Done(k));
  const RowView v = rows.View(k);
  EXPECT_EQ(v.button, "Initialize");
  EXPECT_TRUE(v.buttonEnabled);
  EXPECT_EQ(v.status, "CHECK FAILED");
  const auto calls = Robot(k).Calls();
  // Stops the test before size() - 2, which is unsigned, could wrap around on a shorter list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "Stop(brakes)");
  EXPECT_EQ(calls.back(), "Stop(keep)");
}

TEST_F(Rows, ASecondClickOnABusyRowIsRefused) {
  const int k = Add(33);
  // Holding the run keeps the row busy for as long as the checks below need, instead of racing
  // with its end.
  Robot(k).holdCalvex = true;
  ASSERT_TRUE(rows.Request(k));
  ASSERT_TRUE(Robot(k).WaitUntilHeld(10));
  EXPECT_EQ(rows.View(k).button, "Initializing...");
  EXPECT_FALSE(rows.View(k).buttonEnabled);
  EXPECT_FALSE(rows.Request(k));
  // Indexes outside the table, here 7 and -1 with a single row, are refused and not looked up.
  EXPECT_FALSE(rows.Request(7));
  EXPECT_FALSE(rows.Request(-1));
  rows.Shutdown();  // stops the held run and waits for it
  // Counted after Shutdown, when no worker can add calls any more; a single "Calvex" entry proves
  // that the refused clicks started nothing.
  int runs = 0;
  for (const auto &c : Robot(k).Calls()) runs += c == "Calvex";
  EXPECT_EQ(runs, 1);
}

TEST_F(Rows, TwoDevicesRunAtTheSameTime) {
  const int a = Add(33), b = Add(104);
  Robot(a).holdCalvex = true;
  Robot(b).holdCalvex = true;
  ASSERT_TRUE(rows.Request(a));
  ASSERT_TRUE(rows.Request(b));
  // Neither held run ends by itself, so both can be held only if each has its own worker; one
  // after the other, the second wait would time out. TearDown stops them.
  EXPECT_TRUE(Robot(a).WaitUntilHeld(10));
  EXPECT_TRUE(Robot(b).WaitUntilHeld(10));
}

TEST_F(Rows, ClosingStopsRunsBeforeTheDevicesClose) {
  const int k = Add(33);
  Robot(k).holdCalvex = true;
  ASSERT_TRUE(rows.Request(k));
  // Makes sure that Shutdown meets a run in progress and not one that has yet to begin.
  ASSERT_TRUE(Robot(k).WaitUntilHeld(10));
  rows.Shutdown();
  EXPECT_FALSE(rows.At(k).busy.load());
  EXPECT_FALSE(rows.At(k).device->IsOpen());
  EXPECT_FALSE(rows.Request(k));  // nothing starts after closing
}

TEST_F(Rows, ClosingStopsARunThatForgotAStopFromBeforeItsRegulation) {
  const int k = Add(33);
  Robot(k).holdCalvex = true;
  // Makes the robot drop a stop that arrives before its regulation starts, so closing must still
  // get a stop through to the run afterwards.
  Robot(k).startForgetsStops = true;
  ASSERT_TRUE(rows.Request(k));
  ASSERT_TRUE(Robot(k).WaitUntilHeld(10));
  rows.Shutdown();  // returns only once the run has ended
  // A cleared busy flag would also fit a run that simply finished; this tells the two apart.
  EXPECT_TRUE(Robot(k).EndedByStop());  // not left to run to its end
  EXPECT_FALSE(rows.At(k).busy.load());
  EXPECT_FALSE(rows.At(k).device->IsOpen());
}

TEST_F(Rows, AnUnpluggedDeviceShowsDisconnected) {
  const int k = Add(33);
  // Closing the device behind the row's back stands for pulling the plug: the next View can no
  // longer read it.
  rows.At(k).device->Close();
  const RowView v = rows.View(k);
  EXPECT_EQ(v.button, "Disconnected");
  EXPECT_FALSE(v.buttonEnabled);
  EXPECT_FALSE(v.nameEnabled);
}

}  // namespace
