// Console keys through a pseudo-terminal standing in for the process's
// standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "qxosa.h"
#include "support/ThreadStates.h"

namespace {

class QxoConsole : public ::testing::Test {
 protected:
  // One terminal for the whole process: the console functions capture the
  // settings of standard input once.
  static void SetUpTestSuite() {
    if (master_ >= 0) return;
    int slave;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    close(slave);
    std::clearerr(stdin);
  }

  void SetUp() override { drain(); }

  static void type(const std::string &bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the typed bytes have reached the terminal.
  static bool keyArrives() {
    auto t0 = std::chrono::steady_clock::now();
    while (!qxoKbHit()) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Reads whatever keys are left.
  static std::string drain() {
    std::string left;
    while (qxoKbHit()) left += static_cast<char>(qxoKbGet());
    return left;
  }

  static int master_;
};
int QxoConsole::master_ = -1;

TEST_F(QxoConsole, HitDoesNotBlockAndLeavesTheKeyReadable) {
  EXPECT_FALSE(qxoKbHit());
  type("k");
  ASSERT_TRUE(keyArrives());
  EXPECT_TRUE(qxoKbHit());  // still there
  EXPECT_EQ(qxoKbGet(), 'k');
  EXPECT_FALSE(qxoKbHit());
}

TEST_F(QxoConsole, TerminalSettingsAndFlagsAreRestored) {
  termios before;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
  int flags = fcntl(STDIN_FILENO, F_GETFL);
  EXPECT_FALSE(qxoKbHit());
  type("a");
  ASSERT_TRUE(keyArrives());
  EXPECT_EQ(qxoKbGet(), 'a');
  termios after;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), flags);
  EXPECT_FALSE(flags & O_NONBLOCK);
}

TEST_F(QxoConsole, KeyMapping) {
  struct Case {
    const char *keys;
    bool wait;
    std::string typed;
    int result;
    std::string left;  // keys still waiting afterwards
  } cases[] = {
      {"", true, "z", 'z', ""},
      {nullptr, true, "\x1b[A", 27, "[A"},  // null: the raw key, unmapped
      {"q", false, "x", 0, ""},             // not accepted: consumed, 0
      {"q", false, "qx", 'q', "x"},
      {"UD", true, "\r\x1b[A", 'U', ""},  // Enter ignored, up arrow
      {"UD", true, "\x1b[B", 'D', ""},
      {"LR", true, "\x1b[D\x1b[C", 'L', "\x1b[C"},
      {"R", true, "\x1bOC", 'R', ""},  // application-mode arrows too
      {"E", true, "\n", 'E', ""},
      {"E", true, "\r", 'E', ""},
      {"E", true, "E", 'E', ""},
      {"e", true, "\re", 'e', ""},         // Enter is not 'e'
      {"U", true, "\x1b[Bx\x1b[A", 'U', ""},  // down and x dropped
      {"yn", true, "Yn", 'n', ""},          // exact comparison
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    ASSERT_TRUE(keyArrives());
    EXPECT_EQ(qxoKbInput(c.keys, c.wait), c.result);
    EXPECT_EQ(drain(), c.left);
  }
}

TEST_F(QxoConsole, NoWaitReturnsAtOnceWithoutKey) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qxoKbInput("q", false), 0);
  EXPECT_EQ(qxoKbInput(nullptr, false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(QxoConsole, WaitBlocksUntilAKeyComes) {
  // The key is typed once this thread sleeps in its read.
  const pid_t reader = tkltest::ThreadId();
  std::thread typist([reader] {
    EXPECT_TRUE(tkltest::AwaitState([&] { return tkltest::AsleepIn(reader, SYS_read); }));
    type("w");
  });
  EXPECT_EQ(qxoKbInput("w", true), 'w');
  typist.join();
}

// At the end of input no key will come: a waiting read must return rather
// than spin. Run in a child with a closed pipe as standard input.
TEST(QxoConsoleEnd, WaitingAtEndOfInputReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int p[2];
        if (pipe(p) != 0) _exit(3);
        close(p[1]);
        dup2(p[0], STDIN_FILENO);
        std::clearerr(stdin);
        int a = qxoKbGet();
        int b = qxoKbInput("q", true);
        int c = qxoKbInput("", true);
        bool hit = qxoKbHit();
        _exit(a == -1 && b == -1 && c == -1 && !hit ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QxoConsoleLine, ClearLineOverwritesTheLine) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(p[1], STDOUT_FILENO);
  qxoClearLine();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  EXPECT_EQ(out, "\r" + std::string(79, ' ') + "\r");
}

}  // namespace
