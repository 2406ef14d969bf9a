// The GL state a view leaves as it found it: a guard that saves the
// caller's framebuffer binding, viewport, program, attribute stacks and
// matrices when made, and puts them back when it goes (rendering thread,
// GL context current).
#ifndef KIT_SCENE_GLSTATE_H
#define KIT_SCENE_GLSTATE_H

#include <GL/glew.h>

namespace kitgl {

class StateGuard {
 public:
  StateGuard();
  ~StateGuard();
  StateGuard(const StateGuard &) = delete;
  StateGuard &operator=(const StateGuard &) = delete;

  // The framebuffer bound when the guard was made (0: the window's).
  GLuint framebuffer() const { return static_cast<GLuint>(m_framebuffer); }

 private:
  GLint m_framebuffer = 0;
  GLint m_viewport[4] = {0, 0, 0, 0};
  GLint m_program = 0;
  GLint m_activeTexture = GL_TEXTURE0;
};

}  // namespace kitgl

#endif
