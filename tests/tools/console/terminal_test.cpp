// The console programs on a terminal as a user's shell leaves it (line
// mode, echo, Ctrl-C raising SIGINT): while they run, keys typed between
// their polls are not shown; Ctrl-C, Ctrl-\, SIGTERM and SIGHUP end them as
// 'q' does, also during the start of the robotic tools, whose procedure
// they stop; on every way out the terminal is put back as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/PtyRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// A key no program acts on or prints.
constexpr char kKey = 'Z';

::testing::AssertionResult SameModes(const termios &before, const termios &after) {
  if (before.c_iflag != after.c_iflag || before.c_oflag != after.c_oflag || before.c_cflag != after.c_cflag ||
      before.c_lflag != after.c_lflag || std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0) {
    return ::testing::AssertionFailure()
           << std::hex << "lflag " << before.c_lflag << " -> " << after.c_lflag << ", iflag " << before.c_iflag
           << " -> " << after.c_iflag << ", VMIN " << int(before.c_cc[VMIN]) << " -> " << int(after.c_cc[VMIN]);
  }
  return ::testing::AssertionSuccess();
}

// A text as the terminal shows it: every newline goes out as CR LF.
std::string OnTerminal(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// How the user asks a program to end: keys typed at the terminal, or a
// signal sent to it.
struct Ending {
  const char *name;
  const char *keys;
  int signal;
};
const Ending kCtrlC{"CtrlC", "\x03", SIGINT};
const Ending kCtrlBackslash{"CtrlBackslash", "\x1c", SIGQUIT};
const Ending kTerminate{"SIGTERM", nullptr, SIGTERM};
const Ending kHangUp{"SIGHUP", nullptr, SIGHUP};
const Ending kEndings[] = {kCtrlC, kCtrlBackslash, kTerminate, kHangUp};

void Ask(tkltest::PtySession &s, const Ending &e) {
  if (e.keys)
    s.Type(e.keys);
  else
    s.Signal(e.signal);
}

// When the request comes, and what the twin is told for it.
enum class Moment {
  kLoop,          // between the status lines
  kInitialising,  // inside the end-stop initialisation
  kChecking,      // inside Calvex's check of it
  kStarting,      // inside Pivra's start of the regulation
};

struct Case {
  const char *program;
  int type;  // of the simulated device
  Moment moment;
  Ending ending;
};

const char *MomentName(Moment m) {
  switch (m) {
    case Moment::kLoop: return "Loop";
    case Moment::kInitialising: return "Initialising";
    case Moment::kChecking: return "Checking";
    case Moment::kStarting: return "Starting";
  }
  return "";
}

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.program << " on type " << c.type << ", " << MomentName(c.moment) << ", " << c.ending.name;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Ending &e : kEndings) {
    for (const Case &c : {Case{"Calvex", 33, Moment::kLoop, e}, Case{"Pivra", 104, Moment::kLoop, e},
                          Case{"jacobian", 33, Moment::kLoop, e}, Case{"wrist", 104, Moment::kLoop, e},
                          Case{"viscosity", 104, Moment::kLoop, e}, Case{"Calvex", 33, Moment::kInitialising, e}})
      cases.push_back(c);
  }
  cases.push_back({"Calvex", 104, Moment::kChecking, kCtrlC});
  cases.push_back({"Pivra", 104, Moment::kInitialising, kTerminate});
  cases.push_back({"Pivra", 104, Moment::kStarting, kCtrlC});
  return cases;
}

// Counts the status lines after the prompt at `from`: texts ended by a
// bare carriage return.
size_t StatusLines(const std::string &o, size_t from) {
  size_t n = 0;
  for (size_t i = o.find('\n', from); i < o.size(); ++i) n += o[i] == '\r' && (i + 1 == o.size() || o[i + 1] != '\n');
  return n;
}

class Ended : public ::testing::TestWithParam<Case> {};

// The program's body with the terminal of its main, on a simulated device.
// In the status loop, keys typed one by one between the status lines are
// read unseen. The request to end, at the moment of the case, ends the
// program within a second through its 'q' path: a start step it stops
// prints its error line with the error of a stopped regulation, then the
// device is closed, "done." comes and the exit status is 0, with the
// terminal as it was before the run.
TEST_P(Ended, KeysAreNotShownAndTheProgramEndsAsOnQWithTheTerminalPutBack) {
  const Case c = GetParam();
  std::vector<std::string> args = {c.program, std::to_string(c.type)};
  std::string waitFor;       // the text after which the request comes
  std::string stoppedLine;   // the error line of the step it stops
  switch (c.moment) {
    case Moment::kLoop:
      waitFor = "'q' to quit";
      break;
    case Moment::kInitialising:
      args.push_back("paced");
      if (std::string(c.program) == "Pivra") args.push_back("uninitialised");
      waitFor = c.program == std::string("Calvex") ? "initializing..." : "haptic device detected";
      stoppedLine = "error: auto-initialization failed (robotic regulation is not running)\n";
      break;
    case Moment::kChecking:
      args.push_back("paced");
      waitFor = "checking initialization...";
      stoppedLine = "error: device initialization check failed (robotic regulation is not running)\n";
      break;
    case Moment::kStarting:
      args.push_back("paced");
      waitFor = "haptic device detected";
      stoppedLine = "error: regulation thread failed to start (robotic regulation is not running)\n";
      break;
  }

  tkltest::PtySession s;
  ASSERT_TRUE(s.Start(TWIN, args));
  const termios before = s.ModesAtStart();
  ASSERT_TRUE(before.c_lflag & ECHO) << "a new terminal echoes";
  ASSERT_TRUE(before.c_lflag & ISIG);

  // Calvex initialises and checks its device first.
  ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return Contains(o, waitFor); }, 120)) << s.Output();
  const size_t at = s.Output().find(waitFor);
  if (c.moment == Moment::kLoop) {
    ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return StatusLines(o, at) >= 2; }, 30)) << s.Output();
    const termios held = s.Modes();
    EXPECT_FALSE(held.c_lflag & (ECHO | ICANON)) << "between polls";
    EXPECT_TRUE(held.c_lflag & ISIG);

    // One key after each of a few status lines: each lands between two
    // polls.
    for (int k = 0; k < 3; ++k) {
      const size_t seen = StatusLines(s.Output(), at);
      ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return StatusLines(o, at) > seen; }, 30)) << s.Output();
      s.Type(std::string(1, kKey));
    }
    ASSERT_TRUE(s.ReadUntil([&](const std::string &) { return s.Unread() == 0; }, 30)) << "the keys were read";
    ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return StatusLines(o, at) >= 8; }, 30)) << s.Output();
  } else {
    // Well inside the step: its regulation runs.
    s.Type(std::string(1, kKey));
    s.ReadUntil([](const std::string &) { return false; }, 0.3);
    EXPECT_FALSE(s.Modes().c_lflag & (ECHO | ICANON)) << "during the start";
  }
  EXPECT_FALSE(Contains(s.Output(), "error:")) << s.Output();

  const auto asked = Clock::now();
  Ask(s, c.ending);
  EXPECT_EQ(s.Wait(60), 0) << s.Output();
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_LT(seconds, 1.0) << s.Output();

  const std::string &out = s.Output();
  const std::string end = OnTerminal("\ndone.\ntwin: device closed\n");
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
  const bool robotic = c.program == std::string("Calvex") || c.program == std::string("Pivra");
  if (robotic) {
    EXPECT_TRUE(Contains(out, OnTerminal(stoppedLine + "cleaning up..."))) << out;
  }
  if (c.moment != Moment::kLoop) {
    EXPECT_FALSE(Contains(out, "to quit")) << out;
  }
  EXPECT_EQ(out.find(kKey), std::string::npos) << out;
  EXPECT_EQ(out.find('^'), std::string::npos) << "a control key shown: " << out;
  EXPECT_TRUE(SameModes(before, s.Modes()));
}

INSTANTIATE_TEST_SUITE_P(Console, Ended, ::testing::ValuesIn(Cases()), [](const ::testing::TestParamInfo<Case> &p) {
  return std::string(p.param.program) + "_" + MomentName(p.param.moment) + "_" + p.param.ending.name;
});

struct Twice {
  Ending first, second;
  bool cut;  // whether the second request ends the process at once
};

void PrintTo(const Twice &t, std::ostream *os) { *os << t.first.name << " then " << t.second.name; }

class AskedTwice : public ::testing::TestWithParam<Twice> {};

// A clean-up that hangs: a second request ends the process within a second,
// with the exit status of a process ended by it (128 + the signal) and the
// terminal put back. A hang-up, which a closed terminal sends more than
// once, does not cut the clean-up short: the device is still closed.
TEST_P(AskedTwice, ASecondRequestCutsAHangingCleanUpShortWithTheTerminalPutBack) {
  const Twice t = GetParam();
  tkltest::PtySession s;
  ASSERT_TRUE(s.Start(TWIN, {"Calvex", "33", "stall"}));
  const termios before = s.ModesAtStart();
  ASSERT_TRUE(s.ReadUntil([](const std::string &o) { return Contains(o, "p ("); }, 120)) << s.Output();
  Ask(s, t.first);
  ASSERT_TRUE(s.ReadUntil([](const std::string &o) { return Contains(o, "cleaning up..."); }, 10)) << s.Output();

  const auto asked = Clock::now();
  Ask(s, t.second);
  const int status = s.Wait(60);
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  const std::string &out = s.Output();
  if (t.cut) {
    EXPECT_EQ(status, 128 + t.second.signal) << out;
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(Contains(out, "done.")) << out;
  } else {
    EXPECT_EQ(status, 0) << out;
    EXPECT_GT(seconds, 1.0) << "the clean-up hangs for a while";
    EXPECT_TRUE(Contains(out, OnTerminal("\ndone.\ntwin: device closed\n"))) << out;
  }
  EXPECT_TRUE(SameModes(before, s.Modes()));
}

INSTANTIATE_TEST_SUITE_P(Console, AskedTwice,
                         ::testing::Values(Twice{kCtrlC, kCtrlC, true}, Twice{kTerminate, kCtrlBackslash, true},
                                           Twice{kHangUp, kTerminate, true}, Twice{kHangUp, kHangUp, false}),
                         [](const ::testing::TestParamInfo<Twice> &p) {
                           return std::string(p.param.first.name) + "_" + p.param.second.name;
                         });

class RealProgram : public ::testing::TestWithParam<const char *> {};

// The real programs with no device: the terminal is held without echo
// from the start, through the 2 s the open error stays on screen, and put
// back as it was when they exit with -1, also when a SIGTERM comes during
// those 2 s.
TEST_P(RealProgram, WithoutADeviceTheTerminalIsHeldAndPutBack) {
  tkltest::PtySession s;
  ASSERT_TRUE(s.Start(std::string(PROGRAMS_DIR) + "/" + GetParam()));
  const termios before = s.ModesAtStart();
  ASSERT_TRUE(s.ReadUntil([](const std::string &o) { return o.find("error: cannot open device") != std::string::npos; },
                          30))
      << s.Output();
  s.Type(std::string(1, kKey));
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(30), 255) << s.Output();
  EXPECT_EQ(s.Output().find(kKey), std::string::npos) << s.Output();
  EXPECT_TRUE(SameModes(before, s.Modes()));
}

INSTANTIATE_TEST_SUITE_P(Console, RealProgram, ::testing::Values("Calvex", "Pivra", "jacobian", "wrist", "viscosity"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
