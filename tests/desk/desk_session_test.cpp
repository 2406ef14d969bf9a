// The desk's session without a window, on simulated and served devices with
// the fake robot: the status snapshot by device type and state, the list and
// the selection, the locks, the automatic initialisation and its ends, the
// performance test and the scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeskSession.h"
#include "DeskText.h"
#include "Scenes.h"
#include "desk/FadingDevice.h"
#include "haptic/transports/tklComTCP.h"
#include "haptic/transports/tklFamilies.h"
#include "support/DevServer.h"
#include "support/DeskDevices.h"
#include "support/FakeRobot.h"
#include "tkl.h"

namespace {

using tkltest::FakeRobot;

using tkltest::SimulatedDevice;

// Waits (at most 30 s) for a condition another thread brings about.
bool Eventually(const std::function<bool()> &done) { return tkltest::Eventually(done, 30); }

// What the session told, in order; the threads' two events are counted.
class Told : public DeskSession::Listener {
 public:
  std::vector<std::string> events;
  std::vector<std::string> entries;  // the list as the session left it
  int choice = -1;                   // the list's choice
  std::atomic<int> testsEnded{0}, initialisationsEnded{0};

  void Listed(const std::string &entry) override {
    events.push_back("Listed " + entry);
    entries.push_back(entry);
    // A list that gains its first entry chooses it, and says so.
    if (entries.size() == 1 && onFirst) onFirst();
  }
  void Unlisted(int index) override {
    events.push_back("Unlisted " + std::to_string(index));
    entries.erase(entries.begin() + index);
  }
  void ListChoice(int index) override {
    events.push_back("ListChoice " + std::to_string(index));
    choice = index;
  }
  void Selected(int index) override {
    events.push_back("Selected " + std::to_string(index));
    if (index >= 0) choice = index;
  }
  void SceneStopped() override { events.push_back("SceneStopped"); }
  void TestReset() override { events.push_back("TestReset"); }
  void TestEnded() override { testsEnded.fetch_add(1); }
  void InitialisationEnded() override { initialisationsEnded.fetch_add(1); }

  std::function<void()> onFirst;
  // The events since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> e;
    e.swap(events);
    return e;
  }
};

struct Session : ::testing::Test {
  Told told;
  DeskSession session{&told};
  void SetUp() override {
    // As the window's list does: its first entry selects that device.
    told.onFirst = [this] {
      if (session.Current() != 0) session.Select(0);
    };
  }
  void TearDown() override { session.Close(); }
  FakeRobot *Add(TKL *d) {
    auto robot = std::make_unique<FakeRobot>(d);
    FakeRobot *r = robot.get();
    session.Insert(d, std::move(robot));
    return r;
  }
  FakeRobot *Add(int type, bool initialised = true) { return Add(SimulatedDevice(type, initialised)); }
};

TEST_F(Session, NothingIsReadWithoutADevice) {
  EXPECT_EQ(session.Poll().poll, DeskStatus::Poll::NoDevice);
  EXPECT_EQ(session.Firmware(), "");
  EXPECT_FALSE(session.RefreshRate());
  EXPECT_FALSE(session.SetForces(true));
  EXPECT_FALSE(session.SetGripperForces(true));
  EXPECT_FALSE(session.SetButtonEmulation(true));
  EXPECT_FALSE(session.LocksDiffer(true));
  EXPECT_FALSE(session.LocksDiffer(false));
  EXPECT_FALSE(session.CurrentLocked());
  EXPECT_FALSE(session.StartScene(DeskTab::Base));
  EXPECT_FALSE(session.BeginTest());
  session.StartInitialisation();
  EXPECT_FALSE(session.Initialising());
  EXPECT_FALSE(session.Loop().Running());
}

TEST_F(Session, SnapshotByDeviceTypeAndState) {
  using S = DeskStage;
  struct Case {
    int type;
    bool initialised, lock;
    S stage;
    bool forces, engaged, usable;
    uint8_t motorRows, encoderRows;
  } cases[] = {
      {33, true, false, S::Ready, true, false, true, 0x07, 0x07},
      // Uninitialised: forces cannot be switched on.
      {33, false, false, S::NeedsInitialisation, false, false, false, 0x07, 0x07},
      {104, true, false, S::Ready, true, false, true, 0x7F, 0x7F},
      {104, false, false, S::NeedsInitialisation, false, false, false, 0x7F, 0x7F},
      {108, true, false, S::Ready, true, false, true, 0x7F, 0x7F},
      // Locked: the loop runs with forces off, the force group is grey.
      {108, true, true, S::Ready, false, true, false, 0x7F, 0x7F},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.initialised ? " initialised" : "")
                                    << (c.lock ? " locked" : ""));
    TKL *d = SimulatedDevice(c.type, c.initialised);
    double pos[8] = {0.0123, -0.0045, 0.002, 0, 0, 0, 0, 0};
    d->SimulateSetPos(pos);
    Add(d);
    session.Select(session.Count() - 1);
    ASSERT_TRUE(session.Loop().Running());
    if (c.lock) {
      ASSERT_TRUE(session.LocksDiffer(true));
      session.SetLocks(true);
    }
    const DeskStatus s = session.Poll();
    ASSERT_EQ(s.poll, DeskStatus::Poll::Read);
    EXPECT_EQ(s.reading.type, c.type);
    EXPECT_EQ(s.stage, c.stage);
    EXPECT_FALSE(s.initialising);
    EXPECT_EQ(s.reading.forces, c.forces);
    EXPECT_EQ(s.locksEngaged, c.engaged);
    EXPECT_EQ(s.forceGroupUsable, c.usable);
    EXPECT_EQ(s.motorRows, c.motorRows);
    EXPECT_EQ(s.encoderRows, c.encoderRows);
    double p[8];
    d->GetOpPos(p);
    EXPECT_EQ(s.position[0], FormatValue("%+08.03f mm", p[0] * 1000));
    EXPECT_EQ(s.position[2], FormatValue("%+08.03f mm", p[2] * 1000));
    int32_t enc[8];
    d->GetRawEnc(enc);
    EXPECT_EQ(s.encoder[1], FormatInt("%+07d", enc[1]));
    EXPECT_EQ(session.Firmware(), d->GetFwVersionStr());
    const DeskSetup setup = session.Setup();
    EXPECT_EQ(setup.needsInitialisation, !c.initialised);
    EXPECT_EQ(setup.locksEngaged, c.engaged);
    EXPECT_EQ(setup.locked, c.lock);
  }
}

TEST_F(Session, RemovalKeepsTheRightDeviceSelectedAndTellsTheList) {
  struct Case {
    int current, removed;
    int wantCurrent;  // index afterwards
    int wantDevice;   // which of the three it is (-1: none)
    std::vector<std::string> events;
  } cases[] = {
      // Before the selected one: the same device, one index lower.
      {1, 0, 0, 1, {"Unlisted 0", "ListChoice 0"}},
      // The selected one: its scene stops, then the entry before it.
      {1, 1, 0, 0, {"SceneStopped", "Unlisted 1", "SceneStopped", "Selected 0", "ListChoice 0"}},
      {1, 2, 1, 1, {"Unlisted 2", "ListChoice 1"}},
      // The first and selected: none.
      {0, 0, -1, -1, {"SceneStopped", "Unlisted 0", "SceneStopped", "Selected -1", "ListChoice -1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " " << c.removed);
    TKL *devs[3] = {SimulatedDevice(33), SimulatedDevice(104), SimulatedDevice(108)};
    for (TKL *d : devs) Add(d);
    session.Select(c.current);
    told.Take();
    session.Remove(c.removed);
    EXPECT_EQ(told.Take(), c.events);
    ASSERT_EQ(session.Current(), c.wantCurrent);
    EXPECT_EQ(told.choice, c.wantCurrent);
    EXPECT_EQ(session.Count(), 2);
    if (c.wantDevice >= 0) {
      EXPECT_EQ(session.Device(session.Current()), devs[c.wantDevice]);
      // The selected device is driven, with its forces on.
      EXPECT_TRUE(session.Loop().Running());
      EXPECT_TRUE(devs[c.wantDevice]->GetFrcEnabled(false));
    } else {
      EXPECT_FALSE(session.Loop().Running());
    }
    session.Close();
    EXPECT_EQ(session.Count(), 0);
    EXPECT_TRUE(told.entries.empty());
  }
}

TEST_F(Session, SelectingALockedDeviceStartsItsLoopWithForcesOff) {
  Add(108);
  Add(33);
  session.Select(0);
  session.SetLocks(true);
  session.Select(1);
  EXPECT_FALSE(session.Device(0)->GetFrcEnabled(false));
  session.Select(0);
  EXPECT_TRUE(session.Loop().Running());
  EXPECT_FALSE(session.Device(0)->GetFrcEnabled(false));
  EXPECT_TRUE(session.CurrentLocked());
}

TEST_F(Session, LocksEngageAndRelease) {
  FakeRobot *r = Add(108);
  TKL *d = session.Device(0);
  session.Select(0);
  ASSERT_TRUE(d->GetFrcEnabled(false));
  EXPECT_FALSE(session.LocksDiffer(false));
  ASSERT_TRUE(session.LocksDiffer(true));
  struct Step {
    bool engage;
    std::vector<std::string> calls;  // what the robot is asked, in order
    bool forces;
  } steps[] = {
      {true, {"Lock", "Stop(brakes)"}, false},
      {false, {"Unlock", "Stop(keep)"}, true},
      {true, {"Lock", "Stop(brakes)"}, false},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.engage ? "engage" : "release");
    const size_t before = r->Calls().size();
    session.SetLocks(s.engage);
    const std::vector<std::string> calls = r->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), s.calls);
    EXPECT_EQ(d->IsLocked(), s.engage);
    EXPECT_FALSE(session.LocksDiffer(s.engage));
    EXPECT_TRUE(session.Loop().Running());
    EXPECT_EQ(d->GetFrcEnabled(false), s.forces);
    const DeskStatus status = session.Poll();
    EXPECT_EQ(status.locksEngaged, s.engage);
    EXPECT_EQ(status.forceGroupUsable, !s.engage);
  }
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

TEST_F(Session, InitialisationRunsAndGivesTheDeviceBackToTheLoop) {
  FakeRobot *r = Add(33, false);
  TKL *d = session.Device(0);
  session.Select(0);
  EXPECT_EQ(session.Poll().stage, DeskStage::NeedsInitialisation);
  session.StartInitialisation();
  ASSERT_TRUE(Eventually([&] { return !session.Initialising(); }));
  EXPECT_TRUE(d->IsInitialized());
  EXPECT_TRUE(session.Loop().Running());  // restarted at the end, forces on
  EXPECT_TRUE(d->GetFrcEnabled(false));
  EXPECT_EQ(told.initialisationsEnded.load(), 1);
  const std::vector<std::string> calls = r->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"Calvex", "Stop(keep)"}));
  EXPECT_EQ(session.Poll().stage, DeskStage::Ready);
}

TEST_F(Session, OneInitialisationAtATimeAndThePanelSaysSo) {
  FakeRobot *r = Add(104);
  session.Select(0);
  r->holdCalvex = true;
  session.StartInitialisation();
  ASSERT_TRUE(r->WaitUntilHeld(10));
  session.StartInitialisation();  // refused while one runs
  EXPECT_FALSE(session.Loop().Running());
  const DeskStatus s = session.Poll();
  EXPECT_EQ(s.stage, DeskStage::Initialising);
  EXPECT_TRUE(s.initialising);
  session.StopInitialisation();
  EXPECT_TRUE(r->EndedByStop());
  EXPECT_FALSE(session.Initialising());
  int runs = 0;
  for (const std::string &call : r->Calls()) runs += call == "Calvex";
  EXPECT_EQ(runs, 1);
  // Ended on request: not given back to the loop.
  EXPECT_FALSE(session.Loop().Running());
}

// Whatever takes the device from a running initialisation ends it (its
// robot stopped, its thread joined) before going on, also when the
// initialisation forgets a stop that came before its regulation started.
TEST_F(Session, InitialisationEndsWhenItsDeviceGoes) {
  enum Action { Switch, RemoveIt, RemoveAnother, Close };
  struct Case {
    const char *name;
    Action action;
    int wantCurrent;  // -1: none
    bool stillRunning;
  } cases[] = {
      {"switch", Switch, 2, false},
      {"remove it", RemoveIt, 0, false},
      {"remove another", RemoveAnother, 0, true},
      {"close", Close, -1, false},
  };
  for (const Case &c : cases) {
    for (const bool forgets : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (forgets ? ", forgetting a stop" : ""));
      Add(104);
      FakeRobot *r = Add(33, false);
      Add(108);
      session.Select(1);
      r->holdCalvex = true;
      r->startForgetsStops = forgets;
      session.StartInitialisation();
      ASSERT_TRUE(r->WaitUntilHeld(10));
      switch (c.action) {
        case Switch: session.Select(2); break;
        case RemoveIt: session.Remove(1); r = nullptr; break;
        case RemoveAnother: session.Remove(0); break;
        case Close: session.Close(); r = nullptr; break;
      }
      EXPECT_EQ(session.Initialising(), c.stillRunning);
      EXPECT_EQ(session.Current(), c.wantCurrent);
      if (r && !c.stillRunning) { EXPECT_TRUE(r->EndedByStop()); }
      EXPECT_EQ(session.Loop().Running(), c.wantCurrent >= 0 && !c.stillRunning);
      session.Close();
      EXPECT_FALSE(session.Initialising());
      EXPECT_FALSE(session.Loop().Running());
    }
  }
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

TEST_F(Session, AResetEndsARunningTestAndTurnsTheForcesOff) {
  Add(33);
  Add(104);
  session.Select(0);
  session.SetTestLength(600);
  ASSERT_TRUE(session.BeginTest());
  ASSERT_TRUE(session.Loop().TestRunning());
  told.Take();
  session.Select(1);
  EXPECT_FALSE(session.Loop().TestRunning());
  EXPECT_FALSE(session.Device(0)->GetFrcEnabled(false));
  const std::vector<std::string> events = told.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "TestReset"), 1);
  // Without a test running, a switch resets silently.
  session.Select(0);
  EXPECT_EQ(std::count(told.events.begin(), told.events.end(), "TestReset"), 0);
}

TEST_F(Session, ATestOfNoLengthEndsByItselfAtTheLoopsFirstPass) {
  Add(33);
  session.Select(0);
  session.SetTestLength(0);
  ASSERT_TRUE(session.BeginTest());
  EXPECT_TRUE(Eventually([&] { return told.testsEnded.load() == 1; }));
  EXPECT_FALSE(session.Loop().TestRunning());
  EXPECT_EQ(session.Loop().TestCount(), 0);
}

// A test on a device that stops answering ends by itself at the first
// failed read, with the samples of the answered reads (the start time is
// one of them); a test begun on the lost device ends at once with none.
TEST_F(Session, ATestOnADeviceThatStopsAnsweringEndsWithItsRealSamples) {
  tkltest::FadingCom *com = nullptr;
  Add(tkltest::FadingDevice(33, 40, &com));
  ASSERT_EQ(session.Current(), 0);
  session.SetTestLength(600);
  ASSERT_TRUE(session.BeginTest());
  ASSERT_TRUE(Eventually([&] { return told.testsEnded.load() == 1; }));
  EXPECT_FALSE(session.Loop().TestRunning());
  EXPECT_TRUE(session.Loop().TestLost());
  EXPECT_EQ(session.Loop().TestCount(), 39);
  EXPECT_TRUE(com->Lost());

  ASSERT_TRUE(session.BeginTest());
  EXPECT_FALSE(session.Loop().TestRunning());
  EXPECT_TRUE(session.Loop().TestLost());
  EXPECT_EQ(session.Loop().TestCount(), 0);
  // Ended before the loop saw it: nothing is told from the loop's thread.
  EXPECT_EQ(told.testsEnded.load(), 1);
}

TEST_F(Session, ScenesOfTheThreeDimensionalTabsOnly) {
  Add(104);
  session.Select(0);
  struct Case {
    DeskTab tab;
    bool scene;
  } cases[] = {{DeskTab::Sensors, false}, {DeskTab::Base, true}, {DeskTab::Wrist, true},
               {DeskTab::Gripper, true}, {DeskTab::Performance, false}};
  for (const Case &c : cases) {
    session.StopScene();
    EXPECT_EQ(session.StartScene(c.tab), c.scene) << static_cast<int>(c.tab);
    const bool flag = session.Loop().inputs.flags.load() & ForceLoop::kSceneTab;
    EXPECT_EQ(flag, c.scene) << static_cast<int>(c.tab);
  }
  // The base scene's force function runs in the loop: the cursor follows
  // the device.
  ASSERT_TRUE(session.StartScene(DeskTab::Base));
  double pos[8] = {0.01, 0.02, -0.01, 0, 0, 0, 0, 0};
  session.Device(0)->SimulateSetPos(pos);
  double p[8];
  session.Device(0)->GetOpPos(p);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(renderbase::Lock);
    return std::fabs(renderbase::Pos[1] - p[1]) < 1e-9;
  }));
}

// ---------------------------------------------------------------- served devices

// Served devices found as the desk finds them, on a server of the test's
// own port: the device families hold one that opens on that server.
struct ServedFamily {
  explicit ServedFamily(tkltest::DevServer &server) {
    tklComFamily f;
    f.Name = "served";
    f.GetDeviceCount = [&server] { return server.Running() ? server.DeviceCount() : 0; };
    f.GetAvailableCount = [&server] {
      int n = 0;
      for (int i = 0; server.Running() && i < server.DeviceCount(); ++i) n += !server.InUse(i);
      return n;
    };
    f.Create = [](TKL *owner) -> tklCom * { return new tklComTCP(owner); };
    const uint16_t port = server.Port();
    f.Open = [port](tklCom *com, int) { return static_cast<tklComTCP *>(com)->Open("127.0.0.1", port); };
    tklSetComFamilies({f});
  }
  ~ServedFamily() { tklResetComFamilies(); }
};

std::unique_ptr<Robot> HeldFake(TKL *d) {
  auto r = std::make_unique<FakeRobot>(d);
  r->holdCalvex = true;
  return r;
}

struct ServedSession : Session {
  tkltest::DevServer server{0, {{33, 42}, {104, 7}, {108, 12345}}};
  std::unique_ptr<ServedFamily> family;
  void SetUp() override {
    Session::SetUp();
    server.SetRecording(false);
    ASSERT_TRUE(server.Start());
    family = std::make_unique<ServedFamily>(server);
    SetRobotFactory(HeldFake);
  }
  void TearDown() override {
    Session::TearDown();
    SetRobotFactory(nullptr);
    family.reset();
    server.Stop();
  }
};

TEST_F(ServedSession, RescanListsTheServedDevicesAndDropsThemWhenTheServerGoes) {
  ASSERT_EQ(session.Rescan(), 3);
  EXPECT_EQ(told.entries, (std::vector<std::string>{"vanta.3 (SN 00042)", "kresta.7 (SN 00007)",
                                                    "nuvo.7 (SN 12345)"}));
  EXPECT_EQ(session.Current(), 0);
  EXPECT_TRUE(session.Loop().Running());
  EXPECT_TRUE(server.InUse(0) && server.InUse(1) && server.InUse(2));
  // A second scan finds nothing new.
  EXPECT_EQ(session.Rescan(), 3);

  // Served, uninitialised: the panel asks for the initialisation, which
  // is under way when the server goes.
  const DeskStatus s = session.Poll();
  EXPECT_EQ(s.reading.type, 33);
  EXPECT_EQ(s.stage, DeskStage::NeedsInitialisation);
  session.StartInitialisation();
  ASSERT_TRUE(Eventually([] { return FakeRobot::held.load() == 1; }));
  server.Stop();
  EXPECT_EQ(session.Poll().poll, DeskStatus::Poll::Lost);
  told.Take();
  EXPECT_EQ(session.Rescan(), 0);
  EXPECT_FALSE(session.Initialising());
  EXPECT_EQ(FakeRobot::held.load(), 0);
  EXPECT_EQ(session.Current(), -1);
  EXPECT_FALSE(session.Loop().Running());
  EXPECT_TRUE(told.entries.empty());
  EXPECT_EQ(told.choice, -1);

  // Back again: listed anew.
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(session.Rescan(), 3);
  EXPECT_EQ(session.Current(), 0);
}

// The rescan drops the device whose connection broke, selects the entry
// before it, and lists the device anew (the server offers it again) at the
// end.
TEST_F(ServedSession, ADeviceThatStopsAnsweringIsDroppedAndTheOneBeforeItSelected) {
  ASSERT_EQ(session.Rescan(), 3);
  session.Select(1);
  ASSERT_EQ(session.Poll().poll, DeskStatus::Poll::Read);
  // The selected device's loop is the only one talking to the server: its
  // connection is the one dropped.
  server.SetFault(tkltest::DevServer::Fault::Drop);
  ASSERT_TRUE(Eventually([&] { return session.Poll().poll == DeskStatus::Poll::Lost; }));
  told.Take();
  EXPECT_EQ(session.Rescan(), 3);
  EXPECT_EQ(told.entries, (std::vector<std::string>{"vanta.3 (SN 00042)", "nuvo.7 (SN 12345)",
                                                    "kresta.7 (SN 00007)"}));
  const std::vector<std::string> events = told.Take();
  EXPECT_EQ(events.front(), "SceneStopped");
  EXPECT_EQ(events[1], "Unlisted 1");
  EXPECT_EQ(events.back(), "Listed kresta.7 (SN 00007)");
  EXPECT_EQ(session.Current(), 0);
  EXPECT_EQ(told.choice, 0);
  EXPECT_TRUE(session.Loop().Running());
  const DeskStatus s = session.Poll();
  ASSERT_EQ(s.poll, DeskStatus::Poll::Read);
  EXPECT_EQ(s.reading.type, 33);
}

}  // namespace
