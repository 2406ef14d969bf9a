// The installed programs as a user meets them: the build is installed to a
// scratch prefix, and Talvana, Marlo and Veldra are started through the
// search path from a directory that holds none of their files, each on an
// X display of its own. Each finds its images, font and models from its
// own location: it prints no error, and its screenshot shows what only the
// loaded files draw (Talvana's background, logo, title font and terrain;
// Marlo's base plate; the desk's wrist handle, not the box it falls back
// to). Keys are typed as a user types them (xdotool, through XTEST).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/Image.h"
#include "support/DevServer.h"
#include "support/Xvfb.h"

// Last: Xlib's macros (None, Status...) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/X11Window.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kScratch = TKL_INSTALL_SCRATCH;
const std::string kPrefix = kScratch + "/prefix";
// A user's directory: none of the programs' files are below it.
const std::string kElsewhere = kScratch + "/elsewhere";

bool WaitFor(const std::function<bool()> &ready, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts `args` (args[0] looked up in PATH) in `dir` with `env` added to
// its environment and its output going to `log`; its process id.
pid_t Start(const std::vector<std::string> &args, const std::string &dir, const std::vector<std::string> &env,
            const std::string &log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string &e : env) {
      const size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs `args` to its end (at most `seconds`); its exit code, or -1.
int RunToEnd(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &log,
        double seconds) {
  const pid_t pid = Start(args, ".", env, log);
  int status = 0;
  if (pid < 0 || !tkltest::WaitExit(pid, seconds, &status)) {
    if (pid > 0) tkltest::EndProcess(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The screen's pixels.
struct Shot {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[size_t(y) * w + x]; }
  // Share of the pixels of the box [x0, x1) x [y0, y1) for which `match`
  // holds.
  double share(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)> &match) const {
    int n = 0, hit = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x, ++n) hit += match(at(x, y));
    return n ? double(hit) / n : 0;
  }
  // Mean colour of a box.
  Rgb mean(int x0, int y0, int x1, int y1) const {
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) {
        r += at(x, y).r;
        g += at(x, y).g;
        b += at(x, y).b;
      }
    return n ? Rgb{int(r / n), int(g / n), int(b / n)} : Rgb{};
  }
};

bool Near(Rgb c, Rgb want, int tolerance) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}

Shot Grab(Display *dpy) {
  Shot s;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  XGetWindowAttributes(dpy, root, &a);
  XImage *img = XGetImage(dpy, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return s;
  s.w = a.width;
  s.h = a.height;
  s.px.resize(size_t(s.w) * s.h);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      s.px[size_t(y) * s.w + x] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
    }
  XDestroyImage(img);
  return s;
}

void Keep(const Shot &s, const std::string &name) {
  mkdir(TKL_ARTEFACT_DIR, 0755);
  cImage img(s.w, s.h, 3);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const Rgb c = s.at(x, y);
      img.setPixelColor(x, y, cColorB(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)));
    }
  img.saveToFile(std::string(TKL_ARTEFACT_DIR) + "/" + name + ".png");
}

class InstalledPrograms : public ::testing::Test {
 protected:
  static inline bool installed_ = false;

  // One install for the suite, into a prefix of its own.
  static void SetUpTestSuite() {
    std::system(("rm -rf '" + kScratch + "'").c_str());
    mkdir(kScratch.c_str(), 0755);
    installed_ = RunToEnd({TKL_CMAKE, "--install", TKL_BUILD_DIR, "--prefix", kPrefix}, {}, kScratch + "/install.log",
                     600) == 0;
  }

  void SetUp() override {
    ASSERT_TRUE(installed_) << ReadFile(kScratch + "/install.log");
    std::system(("rm -rf '" + kElsewhere + "'").c_str());
    ASSERT_EQ(mkdir(kElsewhere.c_str(), 0755), 0);
    ASSERT_TRUE(xvfb_.Start(1024, 768)) << xvfb_.Error();
    dpy_ = XOpenDisplay(xvfb_.Display().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (pid_ > 0) tkltest::EndProcess(pid_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Starts the installed program `name` as a user does: by its name,
  // through the search path, from the unrelated directory.
  void Launch(const std::string &name, std::vector<std::string> args = {}) {
    log_ = kScratch + "/" + name + ".log";
    args.insert(args.begin(), name);
    const char *path = std::getenv("PATH");
    pid_ = Start(args, kElsewhere,
                 {"DISPLAY=" + xvfb_.Display(), "PATH=" + kPrefix + "/bin:" + (path ? path : "/usr/bin:/bin")}, log_);
    ASSERT_GT(pid_, 0);
  }
  std::string Output() const { return ReadFile(log_); }

  Window WaitWindow(const char *title, double seconds) {
    Window w = 0;
    WaitFor([&] {
      w = tkltest::FindWindow(dpy_, DefaultRootWindow(dpy_), title);
      XWindowAttributes a;
      return w && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
    }, seconds);
    return w;
  }
  // Types `keys` (xdotool's names) into `w` as real input.
  void Type(Window w, const std::string &keys) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(RunToEnd({"xdotool", "key", "--delay", "100", keys}, {"DISPLAY=" + xvfb_.Display()},
                  kScratch + "/xdotool.log", 30),
              0)
        << ReadFile(kScratch + "/xdotool.log");
  }
  // The screen once `ready` holds for it and it has settled (two grabs
  // alike, 300 ms apart); every wait is bounded.
  Shot Settled(const std::function<bool(const Shot &)> &ready, double seconds) {
    Shot last = Grab(dpy_);
    WaitFor([&] { return ready(last = Grab(dpy_)); }, seconds);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Shot now = Grab(dpy_);
      bool same = now.w == last.w && now.h == last.h;
      for (size_t k = 0; same && k < now.px.size(); ++k)
        same = now.px[k].r == last.px[k].r && now.px[k].g == last.px[k].g && now.px[k].b == last.px[k].b;
      last = std::move(now);
      if (same) break;
    }
    return last;
  }
  int WaitExit(double seconds) {
    int status = 0;
    if (!tkltest::WaitExit(pid_, seconds, &status)) return -1000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -999;
  }

  tkltest::Xvfb xvfb_;
  Display *dpy_ = nullptr;
  pid_t pid_ = -1;
  std::string log_;
};

TEST_F(InstalledPrograms, TheyAreInstalledApartFromTheirFiles) {
  // Nothing of theirs lies in bin/: what they find, they find in the data
  // directory.
  for (const char *p : {"Talvana", "Marlo", "Veldra", "Ostrin"})
    EXPECT_EQ(access((kPrefix + "/bin/" + p).c_str(), X_OK), 0) << p;
  for (const char *f : {"resources", "VeldraHandle.obj"})
    EXPECT_NE(access((kPrefix + "/bin/" + f).c_str(), F_OK), 0) << f;
}

// Neutral greys, as the terrain and the base plate are drawn.
bool Grey(Rgb c, int lo, int hi) {
  return std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 14 && c.r >= lo && c.r <= hi;
}

TEST_F(InstalledPrograms, TalvanaShowsItsImagesFontAndTerrain) {
  tkltest::DevServer server(28596, {{33, 1}});
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  Launch("Talvana");
  const Window w = WaitWindow("Quorvex Talvana", 60);
  ASSERT_NE(w, 0u) << Output();
  // Scene 1's terrain, in the middle of the screen.
  auto terrain = [](const Shot &s) {
    return s.share(s.w / 5, s.h / 3, s.w * 4 / 5, s.h * 2 / 3, [](Rgb c) { return Grey(c, 20, 170); });
  };
  const Shot shot = Settled([&](const Shot &s) { return terrain(s) > 0.1; }, 90);
  Keep(shot, "installed-talvana");
  const int W = shot.w, H = shot.h;
  EXPECT_GT(terrain(shot), 0.1) << "the terrain of micro.png";

  // background.png: a gradient from (250, 250, 252) at the top to
  // (205, 212, 222) at the bottom, which fills the screen (else it is black).
  const Rgb top = shot.mean(W - 40, 10, W - 10, 30), bottom = shot.mean(W - 40, H - 30, W - 10, H - 10);
  EXPECT_TRUE(Near(top, {248, 248, 250}, 10)) << top.r << " " << top.g << " " << top.b;
  EXPECT_TRUE(Near(bottom, {207, 213, 222}, 10)) << bottom.r << " " << bottom.g << " " << bottom.b;

  // qx.png, 30 pixels from the top left corner: its blue mark and its dark
  // letters.
  const double mark = shot.share(30, 30, 150, 84, [](Rgb c) { return Near(c, {0x5b, 0x97, 0xb1}, 24); });
  const double letters = shot.share(30, 30, 150, 84, [](Rgb c) { return Near(c, {0x22, 0x33, 0x44}, 24); });
  EXPECT_GT(mark, 0.05);
  EXPECT_GT(letters, 0.05);

  // The title in calibri-48.fnt: black letters far taller than the
  // built-in 18-point font draws them.
  int first = -1, last = -1;
  for (int y = H - 160; y < H - 50; ++y)
    for (int x = W / 4; x < W * 3 / 4; ++x) {
      const Rgb c = shot.at(x, y);
      if (c.r < 50 && c.g < 50 && c.b < 50) {
        if (first < 0) first = y;
        last = y;
      }
    }
  EXPECT_GE(last - first, 30) << "title from row " << first << " to " << last;

  std::printf("Talvana: terrain %.3f, background top (%d, %d, %d) bottom (%d, %d, %d), logo mark %.3f letters %.3f, "
              "title %d rows\n", terrain(shot), top.r, top.g, top.b, bottom.r, bottom.g, bottom.b, mark, letters,
              last - first);

  Type(w, "Escape");
  EXPECT_EQ(WaitExit(30), 0) << Output();
  EXPECT_NE(Output().find("Quorvex - Talvana"), std::string::npos) << Output();
  // The scenes' "Error - Texture image ..." and "Error - 3D Model ...".
  EXPECT_EQ(Output().find("Error - "), std::string::npos) << Output();
}

TEST_F(InstalledPrograms, MarloShowsItsBasePlate) {
  Launch("Marlo", {"-geometry", "480x320+0+0"});
  const Window w = WaitWindow("QUORVEX", 120);
  ASSERT_NE(w, 0u) << Output();
  // The plate: a light grey slab under the bodies, between the white
  // background and the dark grey rails of task 1.
  auto plate = [](const Shot &s) { return s.share(0, 40, 480, 320, [](Rgb c) { return Grey(c, 120, 215); }); };
  auto cubes = [](const Shot &s) {
    return s.share(0, 40, 480, 320, [](Rgb c) { return c.r > 180 && c.g < 140 && c.b < 140; });
  };
  const Shot shot = Settled([&](const Shot &s) { return cubes(s) > 0.001 && plate(s) > 0.03; }, 120);
  Keep(shot, "installed-marlo");
  EXPECT_GT(cubes(shot), 0.001) << "task 1 is drawn";
  EXPECT_GT(plate(shot), 0.03) << "the base plate";
  std::printf("Marlo: plate %.3f, cubes %.3f\n", plate(shot), cubes(shot));
  Type(w, "q");
  EXPECT_EQ(WaitExit(60), 0) << Output();
  EXPECT_EQ(Output().find("Error - 3D Model"), std::string::npos) << Output();
}

// The handle's grey material, lit and half transparent over black (the box
// drawn without the handle is blue: (0.3, 0.5, 0.7)).
bool HandleGrey(Rgb c) {
  const int lo = std::min({c.r, c.g, c.b}), hi = std::max({c.r, c.g, c.b});
  return lo > 25 && hi - lo < 40 && c.b >= c.r;
}

TEST_F(InstalledPrograms, VeldraShowsTheWristHandle) {
  tkltest::DevServer server(28596, {{104, 7}});
  if (!server.Start()) GTEST_SKIP() << "port 28596 is held by another process";
  server.InitialiseWhereItStands();
  Launch("Veldra");
  const Window w = WaitWindow("Veldra", 60);
  ASSERT_NE(w, 0u) << Output();
  ASSERT_TRUE(WaitFor([&] { return server.InUse(0); }, 60));
  // The 3-D view: the black box of rows and columns of the window that are
  // mostly black (empty when no 3-D tab shows). The window takes its size
  // once it knows the device: it is asked each time.
  struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
  };
  auto view = [&](const Shot &s) {
    XWindowAttributes frame{};
    XGetWindowAttributes(dpy_, w, &frame);
    Box b;
    b.x0 = frame.width, b.y0 = frame.height;
    auto black = [](Rgb c) { return c.r + c.g + c.b < 12; };
    for (int y = 0; y < std::min(frame.height, s.h); ++y) {
      if (s.share(0, y, frame.width, y + 1, black) < 0.5) continue;
      b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
    }
    if (b.y1 < 0) return Box();
    for (int x = 0; x < std::min(frame.width, s.w); ++x) {
      if (s.share(x, b.y0, x + 1, b.y1 + 1, black) < 0.3) continue;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
    }
    return b.x1 < 0 ? Box() : b;
  };
  // Ctrl+Tab turns the tabs once the keyboard focus is inside them: move
  // the focus on with Tab until the first 3-D tab (Base) shows (software GL
  // on a loaded machine may take seconds to draw it), then turn once more
  // to Wrist.
  Settled([](const Shot &) { return false; }, 3);
  bool base = false;
  for (int i = 0; i < 12 && !base; ++i) {
    Type(w, "ctrl+Tab");
    base = WaitFor([&] { return view(Grab(dpy_)).height() > 100; }, 10);
    if (!base) Type(w, "Tab");
  }
  if (!base) Keep(Grab(dpy_), "installed-veldra-no-3d-tab");
  ASSERT_TRUE(base) << "the Base tab never showed";
  Type(w, "ctrl+Tab");
  // The handle: a grey figure much taller than wide inside the view.
  Box v, handle;
  auto drawn = [&](const Shot &s) {
    v = view(s);
    handle = Box();
    handle.x0 = s.w, handle.y0 = s.h;
    for (int y = v.y0 + 1; y < v.y1; ++y)
      for (int x = v.x0 + 1; x < v.x1; ++x)
        if (HandleGrey(s.at(x, y))) {
          handle.x0 = std::min(handle.x0, x), handle.x1 = std::max(handle.x1, x);
          handle.y0 = std::min(handle.y0, y), handle.y1 = std::max(handle.y1, y);
        }
    return v.height() > 100 && handle.x1 >= 0 && handle.height() > 2 * handle.width() &&
           handle.height() > v.height() / 4;
  };
  const Shot shot = Settled(drawn, 60);
  Keep(shot, "installed-veldra-wrist");
  EXPECT_TRUE(drawn(shot)) << "view " << v.width() << " x " << v.height() << " at (" << v.x0 << ", " << v.y0
                           << "), grey " << handle.width() << " x " << handle.height() << " at (" << handle.x0
                           << ", " << handle.y0 << ")";
  // Not the box: hardly any of its blue.
  const double blue =
      shot.share(v.x0, v.y0, v.x1, v.y1, [](Rgb c) { return c.b > c.r + 40 && c.g > c.r + 15; });
  EXPECT_LT(blue, 0.002);
  std::printf("Veldra: view %d x %d at (%d, %d), handle %d x %d at (%d, %d), box blue %.4f\n", v.width(),
              v.height(), v.x0, v.y0, handle.width(), handle.height(), handle.x0, handle.y0, blue);
}

}  // namespace
