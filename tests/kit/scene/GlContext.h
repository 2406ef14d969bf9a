// A GL context for rendering tests: a private Xvfb, a hidden GLFW window
// asking for OpenGL 2.1, and an offscreen framebuffer to draw into and
// read back.
#ifndef TESTS_KIT_SCENE_GLCONTEXT_H
#define TESTS_KIT_SCENE_GLCONTEXT_H

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scene/Image.h"
#include "support/Xvfb.h"

// GlContext sets up the display, window and GL entry points once per process, and Offscreen is the
// surface a test draws to and reads back. Get() has to come before an Offscreen is constructed,
// because that constructor already calls extension functions which glewInit loads. A setup step
// that fails returns early with the window still null, so Ok() is false and Error() tells which
// step it was.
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
      error_ = xvfb_.Error();
      return;
    }
    // GLFW on X11 finds its server through DISPLAY, so this has to precede glfwInit; the 1
    // replaces a display already in the environment.
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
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
    // GLEW loads its pointers from the current context, hence after glfwMakeContextCurrent.
    glewExperimental = GL_TRUE;
    glewInit();
  }
  tkltest::Xvfb xvfb_;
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
    // The framebuffer stays bound after construction, so later drawing lands in it until something
    // else is bound.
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
        // GL counts rows from the bottom: with a height of 120, image row 0 comes from GL row 119.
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
