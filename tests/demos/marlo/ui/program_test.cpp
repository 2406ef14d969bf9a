// Marlo as a user runs it: a process of its own on the test's X display
// (real GL through Mesa), on a machine without a device. The test types
// the keys into its window, keeps a screenshot of each task and probes
// them, and checks that Escape leaves full screen and Q ends the program.
// The display has no window manager: the test reads the full-screen
// requests the program sends to one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "MarloTestSupport.h"
#include "support/QtTestApp.h"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/X11Window.h"
#include <X11/keysym.h>

namespace {

// The program (the build's, or a copy at `program`), started in `dir`
// with its output going to `log`.
class Program {
 public:
  Program(const std::string &dir, const std::string &log, const std::string &program = TKL_MARLO) : log_(log) {
    QDir().mkpath(TKL_ARTEFACT_DIR);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (chdir(dir.c_str()) != 0) _exit(126);
      // A small window: software GL draws it quickly.
      execl(program.c_str(), program.c_str(), "-geometry", "480x320+0+0", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit code, or -1000 when it has not ended within `seconds`.
  int waitExit(double seconds) {
    int status = 0;
    const bool ended = tkltest::ProcessUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return -1000;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -999;
  }
  std::string output() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct MarloProgram : ::testing::Test {
  Display *dpy = nullptr;
  Window window = 0;

  void SetUp() override {
    ASSERT_NE(tkltest::TestApplication(true), nullptr);
    dpy = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(dpy, nullptr);
    // What a window manager would hear: requests sent to the root window.
    XSelectInput(dpy, DefaultRootWindow(dpy), StructureNotifyMask);
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  // The full-screen requests of the program's window after a key: +1 when
  // the last one asks to enter, -1 to leave, 0 when none comes within
  // `seconds` (a toolkit may send a request more than once: the test reads
  // on for a moment after the first).
  int FullScreenRequest(double seconds) {
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    int last = 0;
    auto read = [&] {
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == ClientMessage && e.xclient.window == window && e.xclient.message_type == state &&
            (Atom(e.xclient.data.l[1]) == full || Atom(e.xclient.data.l[2]) == full)) {
          last = e.xclient.data.l[0] == 1 ? 1 : (e.xclient.data.l[0] == 0 ? -1 : last);
        }
      }
      return last != 0;
    };
    if (tkltest::ProcessUntil(read, seconds)) tkltest::ProcessUntil([&] { return !read(); }, 0.5);
    return last;
  }
  bool WaitWindow(double seconds) {
    return tkltest::ProcessUntil(
        [&] {
          window = tkltest::FindWindow(dpy, DefaultRootWindow(dpy), "QUORVEX");
          XWindowAttributes a;
          return window && XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
        },
        seconds);
  }
  void Key(KeySym sym) {
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    tkltest::SendKey(dpy, window, sym);
  }
  QSize WindowSize() {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, window, &a);
    return QSize(a.width, a.height);
  }
  static QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
  // The view: the window's picture below the tool bar (the window stands
  // at the top left corner).
  QImage View() {
    const QSize s = WindowSize();
    return Screen().copy(0, 40, s.width(), s.height() - 40);
  }
  // The view once it has changed from `before` (when given) and then holds
  // still for two grabs in a row; every wait is bounded.
  QImage Settled(const QImage *before) {
    QImage last = View();
    if (before) {
      tkltest::ProcessUntil(
          [&] {
            last = View();
            return marlotest::Differ(last, *before) > 0.002;
          },
          60);
    }
    for (int i = 0; i < 40; ++i) {
      QTest::qWait(300);
      const QImage now = View();
      if (marlotest::Differ(now, last, 8) < 0.0005) return now;
      last = now;
    }
    return last;
  }
};

TEST_F(MarloProgram, RunsWithoutADeviceAndAnswersItsKeys) {
  Program p(TKL_MARLO_RUN_DIR, std::string(TKL_ARTEFACT_DIR) + "/marlo-process.log");
  ASSERT_TRUE(WaitWindow(120)) << p.output();
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return marlotest::Share(View(), marlotest::BodyRed) > 0.001; }, 60))
      << p.output();
  const QSize normal = WindowSize();

  // Keys 1-4: each task in turn (task 1 is shown at start).
  const KeySym keys[4] = {XK_1, XK_2, XK_3, XK_4};
  QImage shots[4];
  for (int n = 0; n < 4; ++n) {
    Key(keys[n]);
    shots[n] = Settled(n > 0 ? &shots[n - 1] : nullptr);
    tkltest::KeepScreenshot(QPixmap::fromImage(Screen()), "marlo-process-task-" + std::to_string(n + 1));
  }
  for (int n = 0; n < 3; ++n) EXPECT_GT(marlotest::Share(shots[n], marlotest::BodyRed), 0.001) << n + 1;
  EXPECT_LT(marlotest::Share(shots[3], marlotest::BodyRed), 0.0002);
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) EXPECT_GT(marlotest::Differ(shots[a], shots[b]), 0.002) << a + 1 << " " << b + 1;

  // F: full screen; Escape: back to the window; Escape again: nothing.
  Key(XK_f);
  EXPECT_EQ(FullScreenRequest(30), 1);
  Key(XK_Escape);
  EXPECT_EQ(FullScreenRequest(30), -1);
  Key(XK_Escape);
  EXPECT_EQ(FullScreenRequest(1), 0);
  EXPECT_EQ(WindowSize(), normal);

  // Q ends the program.
  Key(XK_q);
  EXPECT_EQ(p.waitExit(60), 0) << p.output();
  // Run from its own directory, it found its base model.
  EXPECT_EQ(p.output().find("Error - 3D Model"), std::string::npos) << p.output();
}

TEST_F(MarloProgram, WithoutItsBaseModelSaysSoAndRuns) {
  // A copy of the program with no model beside it (nor a data directory
  // beside its own), run from an empty directory.
  const std::string dir = std::string(TKL_ARTEFACT_DIR) + "/marlo-empty-dir";
  const std::string alone = std::string(TKL_ARTEFACT_DIR) + "/marlo-alone";
  for (const std::string &d : {dir, alone}) {
    QDir(QString::fromStdString(d)).removeRecursively();
    QDir().mkpath(QString::fromStdString(d));
  }
  ASSERT_TRUE(QFile::copy(TKL_MARLO, QString::fromStdString(alone + "/Marlo")));
  Program p(dir, std::string(TKL_ARTEFACT_DIR) + "/marlo-process-no-model.log", alone + "/Marlo");
  ASSERT_TRUE(WaitWindow(120)) << p.output();
  ASSERT_TRUE(tkltest::ProcessUntil([&] { return marlotest::Share(View(), marlotest::BodyRed) > 0.001; }, 60))
      << p.output();
  tkltest::KeepScreenshot(QPixmap::fromImage(Screen()), "marlo-process-no-model");
  Key(XK_q);
  EXPECT_EQ(p.waitExit(60), 0) << p.output();
  // Once per task.
  const std::string out = p.output();
  const std::string line = "Error - 3D Model failed to load correctly from ././resources/models/base.\n";
  int count = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 4) << out;
}

}  // namespace
