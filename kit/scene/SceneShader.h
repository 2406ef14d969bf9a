// The scene's GLSL 1.20 program: per-pixel lighting of up to four lights,
// the material or per-vertex colours, a 2-D texture (modulate, decal,
// replace, optionally sphere-mapped) and the shadow map of one spot light.
// Built once per GL context on first use (rendering thread); the renderer
// falls back to the fixed pipeline where it cannot be built.
#ifndef KIT_SCENE_SCENESHADER_H
#define KIT_SCENE_SCENESHADER_H

#include <GL/glew.h>

namespace kitgl {

extern const char *const kSceneVertexShader;
extern const char *const kSceneFragmentShader;

// The program of one context and its uniform locations.
struct SceneProgram {
  const void *context = nullptr;
  GLuint id = 0;
  bool failed = false;
  GLint numLights = -1, lighting = -1, vertexColor = -1, texMode = -1, tex = -1, shadowMap = -1,
        shadowLight = -1, shadowIntensity = -1, sphereMap = -1, shadowMatrix = -1;
};

// The program of the current context (built on first use); null when it
// cannot be built there. The pointer stays valid for the process's life.
const SceneProgram *sceneProgram();

}  // namespace kitgl

#endif
