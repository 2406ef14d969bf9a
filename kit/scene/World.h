// The root of a scene graph: background colour, shadow settings, and the
// scene mutex by which a haptics thread and the rendering thread share the
// tree.
//
// Rules:
// - Attach, detach and delete take the scene mutex (cSceneObject does it
//   for objects below a world). A thread that changes several things at
//   once (a scene switch) can hold it around them: it is recursive.
// - A program with a haptics thread calls publishPoses() once before it
//   starts the thread, then the thread calls it at the end of each tick.
//   From the first call on, the renderer draws the published poses, copied
//   under the mutex at the start of each frame; before it (a program without
//   a haptics thread), the renderer copies the live poses.
// - The renderer holds the mutex only for that copy, never while drawing.
#ifndef KIT_SCENE_WORLD_H
#define KIT_SCENE_WORLD_H

#include <atomic>
#include <mutex>
#include <vector>

#include "scene/Object.h"

// One object of a frame as the renderer draws it: its pose in the world
// at the time of the copy.
struct cFrameItem {
  cSceneObject *object;
  cVec3 pos;
  cRot3 rot;
};

class cWorld : public cSceneObject {
 public:
  cWorld();
  ~cWorld() override;

  std::recursive_mutex &sceneMutex() { return m_mutex; }

  // Haptics thread, end of tick: copies every pose of the tree into the
  // slot the renderer reads. Takes the mutex for a walk of the tree.
  void publishPoses();
  bool getPosesPublished() const { return m_published.load(std::memory_order_acquire); }

  void setBackgroundColor(const cColorF &c) { m_background = c; }
  void setBackgroundColor(float r, float g, float b) { m_background = cColorF(r, g, b, 1); }
  const cColorF &getBackgroundColor() const { return m_background; }

  // Darkness of shadows: 0 none, 1 only ambient light in the shadow.
  void setShadowIntensity(double v) { m_shadowIntensity = cClamp(v, 0.0, 1.0); }
  double getShadowIntensity() const { return m_shadowIntensity; }
  // Master switch of shadow casting for every light of the world.
  void setUseShadowCasting(bool on) { m_shadowCasting = on; }
  bool getUseShadowCasting() const { return m_shadowCasting; }
  // Asks for the shadow maps to be drawn again before the next view (the
  // maps are rendered by the camera that draws the world, on the rendering
  // thread). Mirroring flips the maps for mirrored views.
  void updateShadowMaps(bool mirrorX = false, bool mirrorY = false);
  bool takeShadowMapRequest();

  // Rendering thread, start of a frame: deletes what was left for it, then
  // copies the tree (objects and their world poses: the published ones once
  // there are any) into `out` under the mutex. `out` keeps its capacity, so
  // a steady scene costs no allocation.
  void copyFrame(std::vector<cFrameItem> &out);

  // Rendering thread, under the mutex: deletes the objects whose deletion
  // was left to it. Returns how many.
  size_t collectGarbage();
  // Marks the world as drawn by a renderer (deletions are then deferred).
  void setRendered() { m_rendered.store(true, std::memory_order_release); }
  bool getRendered() const { return m_rendered.load(std::memory_order_acquire); }
  // Hands an object over for deletion by the renderer (mutex held).
  void deferDelete(cSceneObject *object) { m_garbage.push_back(object); }

 private:
  friend class cSceneObject;  // publishes a branch it attaches
  static void publish(cSceneObject *o);
  static void walk(cSceneObject *o, const cVec3 &pp, const cRot3 &pr, bool published,
                   std::vector<cFrameItem> &out);
  void deleteAllChildrenNow();

  std::recursive_mutex m_mutex;
  std::atomic<bool> m_published{false};
  std::atomic<bool> m_rendered{false};
  std::atomic<bool> m_shadowRequest{false};
  cColorF m_background{0, 0, 0, 1};
  double m_shadowIntensity = 0.5;
  bool m_shadowCasting = true;
  std::vector<cSceneObject *> m_garbage;
};

#endif
