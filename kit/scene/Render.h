// What an object's render() gets from the renderer: the pass being drawn
// and the switches it may change while drawing its geometry. Objects draw
// in their own frame; the renderer has loaded their transform, material and
// texture before calling them.
#ifndef KIT_SCENE_RENDER_H
#define KIT_SCENE_RENDER_H

struct cRenderOptions {
  enum Pass {
    kShadow,       // depth from a light: geometry only
    kOpaque,       // the world's opaque objects
    kTransparent,  // the world's transparent objects (blending on)
    kLayer,        // 2-D widgets, in pixels with (0, 0) at the bottom left
  };
  Pass pass = kOpaque;
  int width = 0, height = 0;  // of the view, in pixels

  // Per-vertex colours in place of the material's (3-D passes).
  void setUseVertexColors(bool on) const;

  // Renderer state (uniform locations of the scene program).
  unsigned int program = 0;
  int locVertexColor = -1;
};

#endif
