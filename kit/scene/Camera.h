// The camera: where the world is seen from, the projection, stereo, and
// the back and front layers of 2-D widgets. renderView draws the world the
// camera hangs in (rendering thread, GL context current).
//
// The camera looks along its local -x axis with z up (so y points to the
// right of the view).
#ifndef KIT_SCENE_CAMERA_H
#define KIT_SCENE_CAMERA_H

#include <memory>

#include "scene/Projection.h"
#include "scene/World.h"

class cCamera : public cSceneObject {
 public:
  explicit cCamera(cWorld *world = nullptr);
  ~cCamera() override;

  // Places the camera at `eye` looking at `target`; `up` need not be unit
  // nor perpendicular to the view (it is made so). False, with the pose
  // unchanged, when eye and target coincide or up is along the view.
  bool set(const cVec3 &eye, const cVec3 &target, const cVec3 &up);

  void setClippingPlanes(double nearPlane, double farPlane);
  double getNearClippingPlane() const { return m_projection.nearPlane; }
  double getFarClippingPlane() const { return m_projection.farPlane; }
  // Perspective projection with this vertical field of view (1 to 179
  // degrees).
  void setFieldViewAngleDeg(double deg);
  double getFieldViewAngleDeg() const { return m_projection.fovDeg; }
  // Orthographic projection showing `width` metres across.
  void setOrthographicView(double width);
  bool isViewModePerspective() const { return m_projection.perspective; }
  double getOrthographicWidth() const { return m_projection.orthoWidth; }

  // Transparent objects drawn back faces first, then front faces.
  void setUseMultipassTransparency(bool on) { m_multipass = on; }
  bool getUseMultipassTransparency() const { return m_multipass; }

  void setStereoMode(int mode);
  int getStereoMode() const { return m_stereo; }
  void setStereoEyeSeparation(double metres) { if (std::isfinite(metres)) m_eyeSep = metres; }
  double getStereoEyeSeparation() const { return m_eyeSep; }
  void setStereoFocalLength(double metres) {
    if (metres > 0 && std::isfinite(metres)) m_projection.focalLength = metres;
  }
  double getStereoFocalLength() const { return m_projection.focalLength; }

  // 2-D widgets drawn behind and in front of the world.
  cWorld *m_backLayer;
  cWorld *m_frontLayer;

  // Draws the view into the current framebuffer's (0, 0, width, height)
  // viewport; the framebuffer binding and the viewport are restored after.
  void renderView(int width, int height);

 private:
  cProjection m_projection;
  bool m_multipass = false;
  int m_stereo = C_STEREO_DISABLED;
  double m_eyeSep = 0.02;
};

#endif
