// The desk's three haptic scenes: a sphere around the workspace centre for
// the base, a spring and damper holding the wrist joints, a spindle
// squeezed between the gripper fingers. Each has an initialisation, run on
// the GUI thread when its tab is entered, and a force function, run by the
// force loop on every pass; both under the loop's render lock. The values
// a scene shares with its view are guarded by the scene's own lock.
#ifndef DESK_SCENES_H
#define DESK_SCENES_H

#include <mutex>

class TKL;
class Robot;

namespace renderbase {
constexpr double SphereRadius = 0.03;  // m
constexpr double ProxyRadius = 0.002;  // m
extern std::mutex Lock;
extern double Pos[3];  // end-effector position, m
extern int Button;     // button mask
// Withholds the sphere's push while the cursor started inside it (true
// at program start); touched under the render lock only.
extern bool FrcUnsafe;
}  // namespace renderbase

namespace renderwrist {
constexpr double CubeRadius = 0.05;  // m
constexpr double MoveTimeout = 5.0;  // s, for the move to the start pose
extern std::mutex Lock;
extern double Rot[3][3];  // wrist rotation
}  // namespace renderwrist

namespace rendergripper {
constexpr double FingerRadius = 0.005;  // m
extern std::mutex Lock;
extern double Pos[3];  // m
extern double Grip;    // gripper opening shown, rad
extern bool FrcUnsafe;
// Radius of the spindle's cross-section at height z (m).
double SpindleRadius(double z);
}  // namespace rendergripper

void initBaseHaptics(Robot *robot);
void renderBaseHaptics(TKL *device, double *force);
void initWristHaptics(Robot *robot);
void renderWristHaptics(TKL *device, double *force);
void initGripperHaptics(Robot *robot);
void renderGripperHaptics(TKL *device, double *force);

#endif
