// Internal GL helpers of the kit: the current context's identity, lazy GLEW
// set-up, and GL names waiting to be freed by the thread of their context.
#ifndef KIT_SCENE_GLUTIL_H
#define KIT_SCENE_GLUTIL_H

#include <GL/glew.h>

#include "scene/Texture.h"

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

// The slot of `slots` for the current context `ctx`: the one it already
// has, else a free one, else the first (whose old name is queued for
// deletion by its own context). A slot handed out fresh has name 0.
cGlSlot &slotFor(cGlSlot *slots, int count, const void *ctx);
// Queues every name of the slots for deletion (any thread).
void releaseSlots(cGlSlot *slots, int count, Kind kind);

}  // namespace kitgl

#endif
