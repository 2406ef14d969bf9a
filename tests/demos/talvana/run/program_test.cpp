// Talvana as a user sees it: the program runs on a private X server with
// the real GL stack, against devices served on the loopback device server
// (or none); the test steps the ring with the space bar or a device's
// gripper, keeps a screenshot of every scene and probes its characteristic
// colours and the instruction line's place on the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/scene/GlContext.h"
#include "scene/Font.h"
#include "scene/Image.h"
#include "support/DevServer.h"
#include "tkl.h"
#include "tklc.h"

// Last: Xlib's macros (None, Status...) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/X11Window.h"
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

// Polls `ready` every 50 ms for at most `seconds`.
bool waitFor(const std::function<bool()> &ready, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

class Program {
 public:
  // `env`: NAME=value settings added to the program's environment.
  explicit Program(const std::string &out, std::vector<std::string> env = {}) : out_(out) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      for (std::string &e : env) putenv(&e[0]);
      execl(TALVANA_PROGRAM, TALVANA_PROGRAM, static_cast<char *>(nullptr));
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
    bool done = waitFor([&] { return exited_ || waitpid(pid_, &status, WNOHANG) == pid_ ? (exited_ = true) : false; },
                        seconds);
    if (!done) return -1000;
    if (status_ == -1) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -999;
    return status_;
  }
  std::string output() const {
    std::ifstream f(out_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// The root window's pixels.
cImage grab(Display *dpy) {
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  XGetWindowAttributes(dpy, root, &a);
  cImage img(a.width, a.height, 3);
  XImage *x = XGetImage(dpy, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!x) return cImage();
  for (int y = 0; y < a.height; ++y)
    for (int i = 0; i < a.width; ++i) {
      unsigned long p = XGetPixel(x, i, y);
      img.setPixelColor(i, y, cColorB((p >> 16) & 255, (p >> 8) & 255, p & 255));
    }
  XDestroyImage(x);
  return img;
}

// Fraction of the screen's pixels for which `match` holds (every 4th pixel).
double share(const cImage &img, const std::function<bool(const cColorB &)> &match, int x0 = 0, int y0 = 0,
             int x1 = -1, int y1 = -1) {
  if (x1 < 0) x1 = img.getWidth();
  if (y1 < 0) y1 = img.getHeight();
  int n = 0, hit = 0;
  for (int y = y0; y < y1; y += 4)
    for (int x = x0; x < x1; x += 4) {
      cColorB c;
      img.getPixelColor(x, y, c);
      ++n;
      hit += match(c);
    }
  return n ? double(hit) / n : 0;
}

void keep(const cImage &img, const std::string &name) {
  mkdir(TALVANA_ARTEFACT_DIR, 0755);
  img.saveToFile(std::string(TALVANA_ARTEFACT_DIR) + "/" + name + ".png");
}

bool sameImage(const cImage &a, const cImage &b) {
  return a.getSizeInBytes() == b.getSizeInBytes() &&
         std::equal(a.getData(), a.getData() + a.getSizeInBytes(), b.getData());
}

// Whether the scene title (the band 60 pixels above the bottom edge)
// reads differently in the two pictures.
bool titleChanged(const cImage &a, const cImage &b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return true;
  const int H = a.getHeight();
  for (int y = H - 95; y < H - 62; ++y)
    for (int x = 0; x < a.getWidth(); ++x) {
      cColorB p, q;
      a.getPixelColor(x, y, p);
      b.getPixelColor(x, y, q);
      if (p != q) return true;
    }
  return false;
}

// A screenshot taken once the picture differs from `before` (the first
// frames are black) and has settled (two grabs alike); waits are bounded.
cImage settledShot(Display *dpy, const cImage *before = nullptr) {
  cImage last = grab(dpy);
  waitFor([&] {
    last = grab(dpy);
    if (before) return titleChanged(last, *before);
    return std::any_of(last.getData(), last.getData() + last.getSizeInBytes(), [](uint8_t v) { return v > 40; });
  }, 90);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cImage now = grab(dpy);
    if (sameImage(now, last)) return now;
    last = now;
  }
  return last;
}

// The instruction line's ink: the columns where the band of rows the
// label takes (30 pixels above the bottom edge, one line of the built-in
// font high) is darker than the background just below it.
struct Ink {
  int left = -1, right = -1, pixels = 0, top = -1, bottom = -1;
};
Ink instructionLine(const cImage &img) {
  Ink ink;
  const int W = img.getWidth(), H = img.getHeight();
  const int lineHeight = cFont::createBuiltIn()->getLineHeight();
  for (int y = H - 30 - lineHeight; y < H - 30; ++y)
    for (int x = 0; x < W; ++x) {
      cColorB c, below;
      img.getPixelColor(x, y, c);
      img.getPixelColor(x, H - 20, below);
      if (int(below.r) + below.g + below.b - (int(c.r) + c.g + c.b) < 60) continue;
      ++ink.pixels;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      ink.right = std::max(ink.right, x);
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
    }
  return ink;
}

int r(const cColorB &c) { return c.r; }
int g(const cColorB &c) { return c.g; }
int b(const cColorB &c) { return c.b; }

class TalvanaRun : public ::testing::Test {
 protected:
  void SetUp() override { StartScreen(1024, 768); }
  void StartScreen(int width, int height) {
    ASSERT_TRUE(xvfb_.Start(width, height)) << xvfb_.Error();
    // The program under test inherits it.
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    dpy_ = XOpenDisplay(xvfb_.Display().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Window waitWindow(double seconds) {
    Window w = 0;
    waitFor([&] { return (w = tkltest::FindWindow(dpy_, DefaultRootWindow(dpy_), "Quorvex Talvana")) != 0; }, seconds);
    return w;
  }
  tkltest::Xvfb xvfb_;
  Display *dpy_ = nullptr;
};

TEST_F(TalvanaRun, WithoutADeviceShowsTheMessageAndEscapeEnds) {
  Program p(std::string(TALVANA_ARTEFACT_DIR) + "-nodevice.txt");
  Window w = waitWindow(30);
  ASSERT_NE(w, 0u) << p.output();
  cImage shot = settledShot(dpy_);
  keep(shot, "talvana-no-device");
  // Black text centred on the light background.
  auto dark = [](const cColorB &c) { return r(c) < 60 && g(c) < 60 && b(c) < 60; };
  const int W = shot.getWidth(), H = shot.getHeight();
  EXPECT_GT(share(shot, dark, W / 3, H / 2 - 20, 2 * W / 3, H / 2 + 20), 0.01);
  EXPECT_EQ(share(shot, dark, 0, H / 2 + 60, W, H - 120), 0.0);
  tkltest::SendKey(dpy_, w, XK_space);  // no effect
  tkltest::SendKey(dpy_, w, XK_Escape);
  EXPECT_EQ(p.waitExit(20), 0) << p.output();
  EXPECT_NE(p.output().find("Quorvex - Talvana"), std::string::npos);
  EXPECT_EQ(p.output().find("haptic rate"), std::string::npos) << "reported only on request";
}

// Where "no haptic device detected" stands once the program has stopped
// for lack of devices: the title font's text box centred on the screen,
// and the dark pixels found around it.
struct Message {
  int left = 0, right = 0, top = 0, bottom = 0;  // the text box, image rows
  int inkLeft = -1, inkRight = -1, inkTop = -1, inkBottom = -1;
  int inkInside = 0, darkElsewhere = 0;
  bool shown() const {
    const int area = (right - left) * (bottom - top);
    return area > 0 && inkInside > area / 20 && darkElsewhere == 0 && std::abs(inkLeft - left) <= 12 &&
           std::abs(inkRight - right) <= 12 && inkTop >= top - 2 && inkBottom <= bottom + 2;
  }
};
Message findMessage(const cImage &img, const cFont &font) {
  const char *text = "no haptic device detected";
  Message m;
  const int W = img.getWidth(), H = img.getHeight();
  const int w = font.getTextWidth(text), h = font.getLineHeight();
  m.left = (W - w) / 2;
  m.right = m.left + w;
  m.bottom = H - (H - h) / 2;
  m.top = m.bottom - h;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      cColorB c;
      img.getPixelColor(x, y, c);
      if (!(c.r < 60 && c.g < 60 && c.b < 60)) continue;
      if (x < 200 && y < 120) continue;  // the logo
      if (x < m.left - 4 || x > m.right + 4 || y < m.top - 4 || y > m.bottom + 4) {
        ++m.darkElsewhere;
        continue;
      }
      ++m.inkInside;
      if (m.inkLeft < 0 || x < m.inkLeft) m.inkLeft = x;
      m.inkRight = std::max(m.inkRight, x);
      if (m.inkTop < 0) m.inkTop = y;
      m.inkBottom = y;
    }
  return m;
}

// The server is killed while scene 1 runs on its two devices: within a
// second the haptics loop has stopped and the screen shows only the
// background, the logo and "no haptic device detected", centred; Escape
// still ends the program.
// On a smaller screen: the test times the program, not the software
// renderer's fill rate.
class TalvanaLost : public TalvanaRun {
 protected:
  void SetUp() override { StartScreen(800, 600); }
};

TEST_F(TalvanaLost, ShowsNoDeviceWithinASecondOfTheServerBeingKilled) {
  const cFontPtr font = cFont::loadFromFile(TALVANA_TITLE_FONT);
  ASSERT_TRUE(font);
  tkltest::DevServer server(28596, {{33, 1}, {33, 2}});
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  server.InitialiseWhereItStands();  // no initialisation run at start
  Program p(std::string(TALVANA_ARTEFACT_DIR) + "-lost.txt");
  Window w = waitWindow(60);
  ASSERT_NE(w, 0u) << p.output();
  const cImage before = settledShot(dpy_);
  keep(before, "talvana-lost-before");
  EXPECT_FALSE(findMessage(before, *font).shown());
  // The haptics loop runs: its exchanges keep coming.
  server.ClearRecords();
  ASSERT_TRUE(waitFor([&] { return server.Requests().size() > 2000; }, 30)) << p.output();

  const auto killed = Clock::now();
  server.Stop();
  cImage shot;
  Message m;
  double seconds = -1;
  waitFor([&] {
    shot = grab(dpy_);
    m = findMessage(shot, *font);
    if (m.shown()) seconds = std::chrono::duration<double>(Clock::now() - killed).count();
    return m.shown();
  }, 5);
  keep(shot, "talvana-lost-device");
  std::printf("message shown %.3f s after the kill; text box x %d..%d rows %d..%d, ink x %d..%d rows %d..%d, "
              "%d dark pixels elsewhere\n",
              seconds, m.left, m.right, m.top, m.bottom, m.inkLeft, m.inkRight, m.inkTop, m.inkBottom,
              m.darkElsewhere);
  ASSERT_TRUE(m.shown()) << "no centred message within 5 s";
  EXPECT_LT(seconds, 1.0);
  tkltest::SendKey(dpy_, w, XK_Escape);
  EXPECT_EQ(p.waitExit(20), 0) << p.output();
}

// The haptic rate the program reports for a scene ("haptic rate: TITLE N
// Hz ..."), or -1 when there is no such line.
double reportedRate(const std::string &output, const std::string &title) {
  const std::string key = "haptic rate: " + title + " ";
  const size_t at = output.find(key);
  if (at == std::string::npos) return -1;
  return std::strtod(output.c_str() + at + key.size(), nullptr);
}

// The haptic ticks the program reports for a scene ("haptic rate: TITLE N
// Hz (T ticks in S s)"), or -1 when the scene never ran.
long reportedTicks(const std::string &output, const std::string &title) {
  const std::string key = "haptic rate: " + title + " ";
  const size_t at = output.find(key);
  if (at == std::string::npos) return -1;
  const size_t open = output.find('(', at);
  if (open == std::string::npos) return -1;
  return std::strtol(output.c_str() + open + 1, nullptr, 10);
}

// Waits until the program has made `ticks` haptic ticks of its own on a
// served device: force commands (scenes 1 and 2 send one a tick) with no
// simulated encoder update among them, so the initialisation, whose
// regulation moves the served encoders, is over.
bool waitProgramTicks(tkltest::DevServer &server, long ticks, double seconds) {
  long updates = -1, from = 0;
  return waitFor([&] {
    const long u = server.Received(253), f = server.Received(33);
    if (u != updates) {
      updates = u;
      from = f;
    }
    return f - from >= ticks;
  }, seconds);
}

struct SceneProbe {
  const char *name;
  std::function<bool(const cColorB &)> match;
  double minShare;
};

// A device with a gripper (type 104), whose gripper acts as switch 0. The
// initialisation at start parks the gripper closed: no press, the program
// stays on its first scene while its own ticks run. A hand that opens the
// gripper and squeezes it steps the ring once, however long it holds it;
// opening it again steps nothing.
class TalvanaGripper : public TalvanaRun {
 protected:
  void SetUp() override { StartScreen(800, 600); }
};

TEST_F(TalvanaGripper, AGripperParkedClosedIsNoPressASqueezeStepsOnce) {
  tkltest::DevServer server(28596, {{104, 1}});
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  server.SetRecording(false);  // tens of thousands of requests a second: counted only
  // The gripper's encoder at its closed end (ENCMIN6, no gap) or its open
  // end (ENCMAX6), as a hand moves it; the gripper's present count.
  auto moveGripper = [&](bool open) {
    server.WithDevice(0, [&](TKL &d, tklComSimul &) {
      int32_t enc[8] = {};
      enc[6] = static_cast<int32_t>(d.GetParam(open ? 56 : 48));
      ASSERT_EQ(d.SimulateSetEnc(enc, 0x40), 0);
    });
  };
  auto gripperOpening = [&] {
    double share = -1;
    server.WithDevice(0, [&](TKL &d, tklComSimul &) {
      int32_t enc[8] = {};
      d.GetRawEnc(enc);
      share = (enc[6] - d.GetParam(48)) / (d.GetParam(56) - d.GetParam(48));
    });
    return share;
  };
  Program p(std::string(TALVANA_ARTEFACT_DIR) + "-gripper.txt", {"TALVANA_HAPTIC_RATE=1"});
  Window w = waitWindow(60);
  ASSERT_NE(w, 0u) << p.output();
  const long before = 5000, between = 2000, held = 5000;
  // The program's own ticks, the gripper lying closed, and a few seconds
  // more of them.
  ASSERT_TRUE(waitProgramTicks(server, before, 180)) << p.output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(gripperOpening(), 0.1) << "the initialisation parks the gripper closed";
  const cImage first = settledShot(dpy_);
  keep(first, "talvana-gripper-parked");

  moveGripper(true);
  ASSERT_TRUE(waitProgramTicks(server, between, 60)) << p.output();
  EXPECT_FALSE(titleChanged(grab(dpy_), first)) << "opening the gripper stepped";

  moveGripper(false);  // the squeeze
  cImage stepped;
  EXPECT_TRUE(waitFor([&] { return titleChanged(stepped = grab(dpy_), first); }, 60)) << "no step on the squeeze";
  keep(stepped, "talvana-gripper-squeezed");
  ASSERT_TRUE(waitProgramTicks(server, held, 60)) << p.output();
  moveGripper(true);
  ASSERT_TRUE(waitProgramTicks(server, between, 60)) << p.output();

  tkltest::SendKey(dpy_, w, XK_Escape);
  ASSERT_EQ(p.waitExit(30), 0) << p.output();
  const std::string out = p.output();
  // Every tick before the squeeze ran scene 1; the squeeze stepped to
  // scene 2 and no further.
  EXPECT_GE(reportedTicks(out, "Microscopic World"), before + between) << out;
  EXPECT_GE(reportedTicks(out, "Haptic Textures"), held) << out;
  for (const char *title : {"Virtual Painting", "Deformable Membrane", "Dynamic Bodies", "Tactile Sensations"})
    EXPECT_EQ(reportedTicks(out, title), -1) << title << "\n" << out;
}

TEST_F(TalvanaRun, SixScenesOnTwoServedDevices) {
  tkltest::DevServer server(28596, {{33, 1}, {33, 2}});
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  // The program also reports the haptic rate each scene reached while the
  // screen was drawn.
  Program p(std::string(TALVANA_ARTEFACT_DIR) + "-served.txt", {"TALVANA_HAPTIC_RATE=1"});
  Window w = waitWindow(60);
  ASSERT_NE(w, 0u) << p.output();
  const SceneProbe probes[6] = {
      {"1-terrain", [](const cColorB &c) {  // grey terrain, darker than the background
         return std::abs(r(c) - g(c)) < 12 && std::abs(g(c) - b(c)) < 12 && r(c) > 20 && r(c) < 170;
       }, 0.02},
      {"2-textures", [](const cColorB &c) { return b(c) > r(c) + 60 && g(c) > r(c) + 20; }, 0.01},  // aqua
      {"3-painting", [](const cColorB &c) { return r(c) > 150 && g(c) < 80 && b(c) < 80; }, 0.001},  // red well
      {"4-membrane", nullptr, 0.05},  // the sheet: darker than the background of its row
      {"5-bodies", [](const cColorB &c) { return r(c) > 120 && g(c) < 70 && b(c) > 60; }, 0.001},  // magenta box
      {"6-tactile", [](const cColorB &c) { return g(c) > r(c) + 40 && g(c) > b(c) + 30; }, 0.005},  // green sphere
  };
  cImage previous;
  for (int s = 0; s < 6; ++s) {
    if (s > 0) tkltest::SendKey(dpy_, w, XK_space);
    cImage shot = settledShot(dpy_, s > 0 ? &previous : nullptr);
    previous = shot;
    keep(shot, std::string("talvana-scene-") + probes[s].name);
    double got;
    if (probes[s].match) {
      got = share(shot, probes[s].match);
    } else {
      int n = 0, hit = 0;
      for (int y = 0; y < shot.getHeight() - 120; y += 4) {
        cColorB edge;
        shot.getPixelColor(shot.getWidth() - 3, y, edge);
        for (int x = 0; x < shot.getWidth(); x += 4, ++n) {
          cColorB c;
          shot.getPixelColor(x, y, c);
          hit += r(c) + 12 < r(edge) && b(c) > r(c);
        }
      }
      got = n ? double(hit) / n : 0;
    }
    EXPECT_GT(got, probes[s].minShare) << probes[s].name;
    std::printf("%s: %.4f\n", probes[s].name, got);
    // The instruction line, centred, wholly on the 1024-pixel screen and
    // of a readable height: about 550 pixels of text in the built-in font.
    const Ink line = instructionLine(shot);
    const int W = shot.getWidth();
    std::printf("%s: instruction line from x = %d to %d, rows %d to %d\n", probes[s].name, line.left, line.right,
                line.top, line.bottom);
    EXPECT_GT(line.left, 20) << probes[s].name;
    EXPECT_LT(line.right, W - 20) << probes[s].name;
    EXPECT_NEAR((line.left + line.right) / 2.0, W / 2.0, 8) << probes[s].name;
    EXPECT_GT(line.right - line.left, 480) << probes[s].name;
    EXPECT_LT(line.right - line.left, 620) << probes[s].name;
    EXPECT_GE(line.bottom - line.top, 10) << probes[s].name << ": capitals and descenders";
    EXPECT_GT(line.pixels, 1500) << probes[s].name;
  }
  // Leaving scene 6 returns to scene 1 (whose first visit may have been
  // over before the devices were ready).
  tkltest::SendKey(dpy_, w, XK_space);
  cImage again = settledShot(dpy_, &previous);
  keep(again, "talvana-scene-1-again");
  EXPECT_GT(share(again, probes[0].match), probes[0].minShare) << "back to the terrain";
  tkltest::SendKey(dpy_, w, XK_Escape);
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
  for (const char *title : {"Microscopic World", "Haptic Textures", "Virtual Painting", "Deformable Membrane",
                            "Dynamic Bodies", "Tactile Sensations", "all scenes"}) {
    const double rate = reportedRate(p.output(), title);
    EXPECT_GT(rate, 0) << title << "\n" << p.output();
    std::printf("haptic rate, %s: %.0f Hz\n", title, rate);
  }
}

}  // namespace
