// GL context identity, GLEW set-up and deferred deletion of GL names.
#include "scene/GlUtil.h"

#include <GL/glx.h>

#include <mutex>
#include <vector>

namespace kitgl {
namespace {

struct Pending {
  Kind kind;
  GLuint name;
  const void *context;
};

// Never destroyed: objects that hold GL names may be freed by static
// destructors at exit, after this file's statics would be gone.
std::mutex &pendingLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::vector<Pending> &pending() {
  static std::vector<Pending> *p = new std::vector<Pending>;
  return *p;
}

}  // namespace

const void *currentContext() { return reinterpret_cast<const void *>(glXGetCurrentContext()); }

bool ensureGlew() {
  if (!currentContext()) return false;
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    glewExperimental = GL_TRUE;
    GLenum e = glewInit();
    // GLEW built for GLX may report a missing GLX display under some
    // set-ups while the GL entry points are fine.
    ok = (e == GLEW_OK) || glCreateShader != nullptr;
  });
  return ok;
}

void queueDelete(Kind kind, GLuint name, const void *context) {
  if (!name || !context) return;
  std::lock_guard<std::mutex> hold(pendingLock());
  pending().push_back({kind, name, context});
}

void collectGarbage() {
  const void *ctx = currentContext();
  if (!ctx) return;
  std::vector<Pending> mine;
  {
    std::lock_guard<std::mutex> hold(pendingLock());
    auto &p = pending();
    for (size_t i = 0; i < p.size();) {
      if (p[i].context == ctx) {
        mine.push_back(p[i]);
        p[i] = p.back();
        p.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (const Pending &d : mine) {
    switch (d.kind) {
      case Kind::Texture: glDeleteTextures(1, &d.name); break;
      case Kind::Framebuffer: glDeleteFramebuffersEXT(1, &d.name); break;
      case Kind::Renderbuffer: glDeleteRenderbuffersEXT(1, &d.name); break;
      case Kind::Program: glDeleteProgram(d.name); break;
    }
  }
}

cGlSlot &slotFor(cGlSlot *slots, int count, const void *ctx) {
  for (int i = 0; i < count; ++i)
    if (slots[i].name && slots[i].context == ctx) return slots[i];
  for (int i = 0; i < count; ++i)
    if (!slots[i].name) {
      slots[i] = cGlSlot{ctx, 0, 0};
      return slots[i];
    }
  queueDelete(Kind::Texture, slots[0].name, slots[0].context);
  slots[0] = cGlSlot{ctx, 0, 0};
  return slots[0];
}

void releaseSlots(cGlSlot *slots, int count, Kind kind) {
  for (int i = 0; i < count; ++i) {
    queueDelete(kind, slots[i].name, slots[i].context);
    slots[i] = cGlSlot{};
  }
}

}  // namespace kitgl
