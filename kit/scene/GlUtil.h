// Internal GL helpers of the kit: the current context's identity, lazy GLEW
// set-up, and GL names waiting to be freed by the thread of their context.
#ifndef KIT_SCENE_GLUTIL_H
#define KIT_SCENE_GLUTIL_H

#include <GL/glew.h>

namespace kitgl {

// Identity of the GL context current on this thread (null when none).
const void *currentContext();
// Makes sure GLEW's entry points are loaded (once per process); false when
// there is no context or GLEW fails.
bool ensureGlew();

enum class Kind { Texture, Framebuffer, Renderbuffer, Program };
// Any thread: frees `name` later, when its context is current on a
// rendering thread.
void queueDelete(Kind kind, GLuint name, const void *context);
// Rendering thread: frees what waits for the current context.
void collectGarbage();

}  // namespace kitgl

#endif
