// A GL context for rendering tests: a private Xvfb, a hidden GLFW window
// asking for OpenGL 2.1, and an offscreen framebuffer to draw into and
// read back.
#ifndef TESTS_KIT_SCENE_GLCONTEXT_H
#define TESTS_KIT_SCENE_GLCONTEXT_H

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "scene/Image.h"

// A private X server: starts Xvfb on a free display (Xvfb picks it and
// reports it through -displayfd), points DISPLAY at it, and stops the
// server when the object goes.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // Starts the server with one screen of the given size and sets DISPLAY;
  // waits at most `timeoutSeconds` for it to come up. False (with the
  // reason in error()) when it does not.
  bool Start(int width = 1024, int height = 768, double timeoutSeconds = 30);
  const std::string &Display() const { return display_; }
  const std::string &error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

inline XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Bounded wait, then force.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

inline bool XvfbServer::Start(int width, int height, double timeoutSeconds) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string fd = std::to_string(fds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The server goes with the test process, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", "+extension", "GLX", static_cast<char *>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  close(fds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeoutSeconds * 1000));
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "Xvfb did not report a display in time";
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      error_ = "Xvfb exited before reporting a display";
      break;
    }
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') return false;
  number.pop_back();
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}


class GlContext {
 public:
  // The process's one context (made current on the calling thread).
  static GlContext &Get() {
    static GlContext c;
    if (c.window_) glfwMakeContextCurrent(c.window_);
    return c;
  }
  bool Ok() const { return window_ != nullptr; }
  const std::string &Error() const { return error_; }

 private:
  GlContext() {
    if (!xvfb_.Start(640, 480)) {
      error_ = xvfb_.error();
      return;
    }
    if (!glfwInit()) {
      error_ = "glfwInit failed";
      return;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    window_ = glfwCreateWindow(64, 64, "kit test", nullptr, nullptr);
    if (!window_) {
      error_ = "no GL window";
      return;
    }
    glfwMakeContextCurrent(window_);
    glewExperimental = GL_TRUE;
    glewInit();
  }
  XvfbServer xvfb_;
  GLFWwindow *window_ = nullptr;
  std::string error_;
};

// A w x h colour + depth framebuffer object.
class Offscreen {
 public:
  Offscreen(int w, int h) : w_(w), h_(h) {
    glGenFramebuffersEXT(1, &fbo_);
    glGenRenderbuffersEXT(2, rb_);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rb_[0]);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, w, h);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rb_[1]);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, rb_[0]);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, rb_[1]);
    complete_ = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    glViewport(0, 0, w, h);
  }
  ~Offscreen() {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &fbo_);
    glDeleteRenderbuffersEXT(2, rb_);
  }
  bool Complete() const { return complete_; }
  GLuint Name() const { return fbo_; }
  // Reads the framebuffer into an image (row 0 at the top).
  cImage Read() const {
    std::vector<uint8_t> px(size_t(w_) * h_ * 4);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    cImage img(w_, h_, 4);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        const uint8_t *p = &px[(size_t(h_ - 1 - y) * w_ + x) * 4];
        img.setPixelColor(x, y, cColorB(p[0], p[1], p[2], 255));
      }
    return img;
  }

 private:
  int w_, h_;
  GLuint fbo_ = 0, rb_[2] = {0, 0};
  bool complete_ = false;
};

#endif
