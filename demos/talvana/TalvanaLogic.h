// The parts of Talvana that do not need a window or a device: the scene
// ring's switch latch, the sphere contact force, the height map, the paint
// brush, the palette's transparency, the time-step limits, the membrane's
// force gate and floor spring, and the push a rigid body gets from a tool.
// The scenes and the program call these; the tests drive them directly.
#ifndef TALVANA_LOGIC_H
#define TALVANA_LOGIC_H

#include <atomic>
#include <string>

#include "scene/Image.h"
#include "scene/Math.h"

class cTriMesh;
class cSceneObject;
class cODEWorld;

namespace talvana {

// ------------------------------------------------------------ scene ring
// One user switch read: whether the read succeeded and, if so, the switch.
struct SwitchRead {
  bool ok = false;
  bool pressed = false;
};

enum class TickAction {
  kUpdate,  // update the current scene
  kSwitch,  // exit the previous scene, reset the (new) current one
  kStop,    // no switch could be read: exit the current scene, stop haptics
  kLeave,   // running was cleared elsewhere: leave the loop
};

// The ring 0 -> 1 -> ... -> count-1 -> 0 and its latch. A held switch steps
// the ring once; the next step needs every switch released and pressed
// again. A soft request (space bar, mouse) that arrives while the latch is
// set waits until the switches are released.
class SceneRing {
 public:
  explicit SceneRing(int count = 6) : m_count(count > 0 ? count : 1) {}

  // One tick of the haptics loop. `reads` are the four switch reads (two
  // per device, absent devices read nothing); `running` is the loop's run
  // flag, cleared here on kStop; `soft` is consumed when it causes a step.
  TickAction tick(const SwitchRead (&reads)[4], std::atomic<bool> &soft,
                  std::atomic<bool> &running);

  int current() const { return m_current; }
  int previous() const { return m_previous; }
  bool latched() const { return m_latch; }

 private:
  int m_count;
  int m_current = 0;
  int m_previous = 0;
  bool m_latch = false;
};

// ------------------------------------------------------------ forces
// Push of sphere 1 away from sphere 2 in proportion to their overlap; zero
// when they do not overlap or their centres (nearly) coincide.
cVec3 sphereContactForce(const cVec3 &p1, double r1, const cVec3 &p2, double r2,
                             double stiffness);

// ------------------------------------------------------------ resources
// The directory part of the program path, up to and including its last
// '/' or '\\'; empty when it holds neither.
std::string resourceRootFromProgramPath(const std::string &path);

// ------------------------------------------------------------ scene 1
// Grey level of a pixel as the terrain reads it (white gives 254).
uint8_t heightMapGrey(const cColorB &c);
// Fills `mesh` (cleared first) with one vertex per pixel and two triangles
// per cell (none when the image is one pixel wide). False for an empty
// image. Vertex index i * w + j for row i and column j.
bool buildHeightMap(const cImage &image, cTriMesh &mesh);

// ------------------------------------------------------------ scene 3
// The pixel a texture coordinate falls on (truncated, clamped to the
// image). False (and nothing set) for an empty image or a coordinate that
// is not a number.
bool texCoordToPixel(const cImage &image, const cVec3 &texCoord, int &px, int &py);
// One pass of the brush centred on (px, py) with force F (N) over a time
// step dt (s). Pixels outside the image are left alone. Returns whether a
// pixel was written.
bool paintBrush(cImage &canvas, int px, int py, double force, double dt, const cColorB &paint);
// The palette's image as the scene draws it: RGBA, pure white transparent.
void makePaletteTransparent(cImage &palette);

// ------------------------------------------------------------ time steps
// dt limited to [lo, hi]; a step that is not a number gives lo.
double clampStep(double dt, double lo, double hi);
constexpr double kMembraneStepMin = 0.0005, kMembraneStepMax = 0.001;
constexpr double kBodiesStepMin = 0.00001, kBodiesStepMax = 0.001;

// ------------------------------------------------------------ scene 4
// The force a device gets from the membrane scene: the contact sum scaled,
// plus the unscaled floor spring below z = -0.3, withheld while `gate` is
// set; the gate clears on the first tick whose force is exactly zero.
cVec3 membraneFloorForce(const cVec3 &cursor);
cVec3 membraneDeviceForce(const cVec3 &contactSum, double forceScale,
                              const cVec3 &cursor, bool &gate);

// ------------------------------------------------------------ scene 5
// Pushes the rigid body of `bodies` that `touched` stands for with -0.3
// times the force the user feels, at the contact point. Returns whether a
// body was pushed (not for the ground, null or foreign objects).
bool pushTouchedBody(cODEWorld &bodies, const cSceneObject *touched,
                     const cVec3 &globalContact, const cVec3 &feltForce);

}  // namespace talvana

#endif
