// Saving and restoring the caller's GL state around a view.
#include "scene/GlState.h"

namespace kitgl {

StateGuard::StateGuard() {
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &m_framebuffer);
  glGetIntegerv(GL_VIEWPORT, m_viewport);
  glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
}

StateGuard::~StateGuard() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  // The texture matrix stack is the active unit's: pop the one pushed.
  glActiveTexture(static_cast<GLenum>(m_activeTexture));
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  glUseProgram(static_cast<GLuint>(m_program));
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(m_framebuffer));
  glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

}  // namespace kitgl
