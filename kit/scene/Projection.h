// The camera's projection as pure functions: where each eye of a view is
// drawn (mono, passive side-by-side stereo, quad-buffered stereo), each
// eye's view and projection matrices, and the view of a spot light's shadow
// map. Values in, matrices out: no GL, no allocation.
//
// Frames: the camera looks along its local -x axis with z up and y to the
// right; GL's eye frame looks along -z with y up and x to the right. An eye
// offset is a displacement along the camera's y axis (the left eye of a
// stereo pair is at -separation / 2, the right eye at +separation / 2).
#ifndef KIT_SCENE_PROJECTION_H
#define KIT_SCENE_PROJECTION_H

#include "scene/Matrix.h"

enum cStereoMode {
  C_STEREO_DISABLED = 0,
  // Quad-buffered stereo when the context has it, mono otherwise.
  C_STEREO_ACTIVE = 1,
  // Passive stereo side by side: left eye in the left half of the view,
  // right eye in the right half.
  C_STEREO_PASSIVE_LEFT_RIGHT = 2,
};

// What the camera keeps of its projection.
struct cProjection {
  bool perspective = true;
  double fovDeg = 45;      // vertical field of view (perspective)
  double orthoWidth = 1;   // metres shown across (orthographic)
  double nearPlane = 0.01;
  double farPlane = 100;
  double focalLength = 1;  // distance at which the stereo eyes converge
};

// The matrix that projects an eye's view (GL eye frame) to clip space, for
// a viewport of the given aspect (width / height). A perspective eye off
// the camera's axis gets an asymmetric frustum, so that the two eyes of a
// stereo pair see the same picture at the focal distance.
//
// Always finite for 0 < near < far and focal > 0 (as the camera's setters
// keep them): a field of view outside 1 to 179 degrees is clamped into it
// (a non-finite one is taken as 45), and a non-positive or non-finite
// aspect or orthographic width is taken as 1.
cMatrix4 cProjectionMatrix(const cProjection &p, double aspect, double eyeOffset);

// From the camera's frame to the GL eye frame of the eye at `eyeOffset`.
cMatrix4 cEyeFromCamera(double eyeOffset);

// One eye of a view: the columns of the viewport it is drawn in, its
// offset, and the buffer it is drawn into.
struct cEyeView {
  enum Buffer { kCurrentBuffer, kBackLeft, kBackRight };
  int x = 0;
  int width = 0;
  double offset = 0;
  Buffer buffer = kCurrentBuffer;
};

struct cEyeLayout {
  int count = 1;
  cEyeView eyes[2];
};

// The eyes of a width-pixel view in the given stereo mode. `quadBuffered`:
// the view is drawn into a framebuffer with left and right back buffers
// (active stereo falls back to mono without them). Passive stereo splits
// the width, the right eye taking the odd column; a view too narrow to
// split is drawn mono. An unknown mode is mono.
cEyeLayout cLayoutEyes(int stereoMode, int width, double eyeSeparation, bool quadBuffered);

// The view of a spot light's shadow map: from `pos` looking along `dir`
// (any length but 0), a frustum of half angle `cutOffDeg` (kept within 1 to
// 85 degrees) between `nearPlane` and `farPlane`, over a map of
// mapWidth x mapHeight texels.
struct cShadowView {
  cMatrix4 view;   // world to the light's eye frame
  cMatrix4 proj;   // the light's eye frame to clip space
  cMatrix4 world;  // world to shadow-map texture coordinates (0 to 1)
};
cShadowView cSpotShadowView(const cVec3 &pos, const cVec3 &dir, double cutOffDeg, double nearPlane,
                            double farPlane, int mapWidth, int mapHeight);

#endif
