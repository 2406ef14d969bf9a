// The passes of the renderer behind cCamera::renderView (rendering thread,
// GL context current):
//
//   collectFrame    what this frame draws, copied under the scene mutexes
//   shadowPass      the shadow-casting spot light's depth map
//   per eye:        clear, back layer, setUpLights, beginScene,
//                   drawWorld (opaque, then transparent),
//                   drawFramesAndBoxes, front layer (drawLayer)
//
// Every pass draws from the frame's copy, never from the live tree; the
// passes over the world's items load each item's transform through
// drawItems. Nothing here allocates once the frame's lists have grown to
// the scene's size.
#ifndef KIT_SCENE_RENDERER_H
#define KIT_SCENE_RENDERER_H

#include <GL/glew.h>

#include <vector>

#include "scene/Lights.h"
#include "scene/Matrix.h"
#include "scene/Render.h"
#include "scene/SceneShader.h"
#include "scene/World.h"

namespace kitgl {

// The scene program's light loop runs over at most this many lights.
constexpr size_t kMaxLights = 4;

// An enabled light of the frame, at its pose in the world.
struct LightUse {
  cLightBase *light;
  cSpotLight *spot;  // the same light when it is a spot light, else null
  cVec3 pos;
  cVec3 dir;
};

// What one frame draws: the world's items, the two layers' items, the
// lights, the light whose shadow map is used, and the camera's pose.
struct Frame {
  std::vector<cFrameItem> items, back, front;
  std::vector<LightUse> lights;
  cSpotLight *shadowLight = nullptr;
  int shadowIndex = -1;  // of shadowLight in lights
  cVec3 cameraPos;
  cRot3 cameraRot;
};

// The rendering thread's frame (its lists keep their capacity).
Frame &threadFrame();

// Copies the world `camera` hangs in (none: nothing but the layers) and
// its two layers into `f`; picks the first four enabled lights and, when
// the world casts shadows, the first of them that is a spot light with a
// shadow map. The camera's pose is the copied one when the camera is in
// the world, else its local pose.
void collectFrame(cWorld *world, const cSceneObject &camera, cWorld &back, cWorld &front, Frame &f);

// Brings the shadow light's depth map up to date when the world asked for
// it or the map is missing in this context, leaving `callerFbo` bound. A
// light whose map cannot be made is dropped from the frame's shadows.
void shadowPass(Frame &f, cWorld *world, GLuint callerFbo);

// Loads view x (each item's pose) as the modelview matrix and calls
// draw(object) for the items for which select(object) holds.
template <typename Select, typename Draw>
void drawItems(const std::vector<cFrameItem> &items, const cMatrix4 &view, Select select, Draw draw) {
  for (const cFrameItem &it : items) {
    if (!select(*it.object)) continue;
    cMatrix4 mv = view * cMatrix4::fromPose(it.pos, it.rot);
    glLoadMatrixd(mv.m);
    draw(*it.object);
  }
}

// A layer's 2-D widgets over the current viewport (w x h pixels).
void drawLayer(const std::vector<cFrameItem> &items, int w, int h);

// The frame's lights, in eye space through the modelview matrix loaded.
void setUpLights(const Frame &f);

// The state the world's objects are drawn in: depth test, the scene
// program (or the fixed pipeline's lighting when `prog` is null) with the
// frame's lights and shadow map. `view` is the eye's view matrix.
cRenderOptions beginScene(const SceneProgram *prog, const Frame &f, const cWorld *world, const cMatrix4 &view,
                          int width, int height);

// The object's material and texture, as the program (or the fixed
// pipeline) takes them.
void bindMaterial(const cSceneObject &o, const SceneProgram *prog);

// The shown objects: opaque ones first, then the transparent ones without
// depth writes (back faces first, then front faces, when `multipass`).
void drawWorld(const Frame &f, const cMatrix4 &view, cRenderOptions &opts, const SceneProgram *prog,
               bool multipass);

// Frames and bounding boxes of the objects that show them, unlit.
void drawFramesAndBoxes(const Frame &f, const cMatrix4 &view);

}  // namespace kitgl

#endif
