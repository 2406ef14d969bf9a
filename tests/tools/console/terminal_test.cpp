// The console programs on a terminal as a user's shell leaves it (line
// mode, echo, Ctrl-C raising SIGINT): while they run, keys typed between
// their polls are not shown; Ctrl-C ends them as 'q' does; on every way
// out the terminal is put back as it was.
#include <gtest/gtest.h>

#include <termios.h>

#include <cstring>
#include <ostream>
#include <string>

#include "support/PtyRun.h"

namespace {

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

struct Program {
  const char *name;
  int type;  // of the simulated device
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name << " on type " << p.type; }
std::string Name(const ::testing::TestParamInfo<Program> &p) { return p.param.name; }

class Running : public ::testing::TestWithParam<Program> {};

// The program's body with the terminal of its main, on a simulated device:
// keys typed one by one between the status lines are read unseen, and
// Ctrl-C then ends the program through its 'q' path (the device closed,
// "done.", exit status 0) with the terminal as it was before the run.
TEST_P(Running, KeysAreNotShownAndCtrlCEndsAsQWithTheTerminalPutBack) {
  const Program p = GetParam();
  tkltest::PtySession s;
  ASSERT_TRUE(s.Start(TWIN, {p.name, std::to_string(p.type)}));
  const termios before = s.ModesAtStart();
  ASSERT_TRUE(before.c_lflag & ECHO) << "a new terminal echoes";
  ASSERT_TRUE(before.c_lflag & ISIG);

  // Calvex initialises and checks its device first.
  ASSERT_TRUE(s.ReadUntil([](const std::string &o) { return o.find("'q' to quit") != std::string::npos; }, 120))
      << s.Output();
  const size_t prompt = s.Output().find("'q' to quit");
  auto statusLines = [&](const std::string &o) {
    size_t n = 0;
    for (size_t i = o.find('\n', prompt); i < o.size(); ++i) n += o[i] == '\r' && (i + 1 == o.size() || o[i + 1] != '\n');
    return n;
  };
  ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return statusLines(o) >= 2; }, 30)) << s.Output();
  const termios held = s.Modes();
  EXPECT_FALSE(held.c_lflag & (ECHO | ICANON)) << "between polls";
  EXPECT_TRUE(held.c_lflag & ISIG);

  // One key after each of a few status lines: each lands between two polls.
  for (int k = 0; k < 3; ++k) {
    const size_t seen = statusLines(s.Output());
    ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return statusLines(o) > seen; }, 30)) << s.Output();
    s.Type(std::string(1, kKey));
  }
  ASSERT_TRUE(s.ReadUntil([&](const std::string &) { return s.Unread() == 0; }, 30)) << "the keys were read";
  ASSERT_TRUE(s.ReadUntil([&](const std::string &o) { return statusLines(o) >= 8; }, 30)) << s.Output();
  EXPECT_EQ(s.Output().find(kKey), std::string::npos) << s.Output();

  s.Type("\x03");  // Ctrl-C
  EXPECT_EQ(s.Wait(60), 0) << s.Output();
  const std::string &out = s.Output();
  EXPECT_NE(out.find("\r\ndone.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("twin: device closed"), std::string::npos) << out;
  EXPECT_EQ(out.find(kKey), std::string::npos) << out;
  EXPECT_EQ(out.find("^C"), std::string::npos) << out;
  EXPECT_TRUE(SameModes(before, s.Modes()));
}

INSTANTIATE_TEST_SUITE_P(Console, Running,
                         ::testing::Values(Program{"Calvex", 33}, Program{"Pivra", 104}, Program{"jacobian", 33},
                                           Program{"wrist", 104}, Program{"viscosity", 104}),
                         Name);

class RealProgram : public ::testing::TestWithParam<const char *> {};

// The real programs with no device: the terminal is held without echo
// from the start, through the 2 s the open error stays on screen, and put
// back as it was when they exit with -1.
TEST_P(RealProgram, WithoutADeviceTheTerminalIsHeldAndPutBack) {
  tkltest::PtySession s;
  ASSERT_TRUE(s.Start(std::string(PROGRAMS_DIR) + "/" + GetParam()));
  const termios before = s.ModesAtStart();
  ASSERT_TRUE(s.ReadUntil([](const std::string &o) { return o.find("error: cannot open device") != std::string::npos; },
                          30))
      << s.Output();
  s.Type(std::string(1, kKey));
  EXPECT_EQ(s.Wait(30), 255) << s.Output();
  EXPECT_EQ(s.Output().find(kKey), std::string::npos) << s.Output();
  EXPECT_TRUE(SameModes(before, s.Modes()));
}

INSTANTIATE_TEST_SUITE_P(Console, RealProgram, ::testing::Values("Calvex", "Pivra", "jacobian", "wrist", "viscosity"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
