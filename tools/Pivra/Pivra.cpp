// Pivra: brings the end-effector back to the centre of the workspace
// (position, orientation and gripper opening all zero) under the robotic
// layer's regulation, then leaves it floating under gravity compensation
// and re-centres all or part of it again on a key.
#include "tools/Pivra/Pivra.h"

#include "tools/console/Floating.h"
#include "tools/console/RoboticTool.h"

namespace tools {
namespace {

// Regulates the chosen axis groups, moves them to the centre and stops the
// regulation again, gravity compensation kept. Results are not checked: a
// group the device lacks is not regulated, and the status line shows where
// the device ended up. Asking for the end stops the move.
void Recentre(Console &console, int key) {
  double centre[8] = {};
  const bool position = key == 'c' || key == 'p';
  const bool rotation = key == 'c' || key == 'r';
  const bool gripper = key == 'c' || key == 'g';
  if (!position && !rotation && !gripper) return;

  tkrRegulatePos(position, -1);
  tkrRegulateRot(rotation, -1);
  tkrRegulateGrip(gripper, -1);
  {
    Interruptible stop(console, StopRegulation);
    tkrStart(-1);
    switch (key) {
      case 'c': tkrMoveTo(centre, true, -1); break;
      case 'p': tkrMoveToPos(0, 0, 0, true, -1); break;
      case 'r': tkrMoveToRot(0, 0, 0, true, -1); break;
      case 'g': tkrMoveToGrip(0, true, -1); break;
    }
  }
  tkrStop(true, -1);
}

}  // namespace

int RunPivra(const Opener &open, Console &console) {
  const double start = tklGetTime();
  double centre[8] = {};
  console.Printf("Quorvex - Pivra Gravity %s\n", tklGetSDKVersionStr());
  PrintNotice(console);

  if (open() < 0) {
    console.Printf("error: cannot open device (%s)\n", tklErrorGetLastStr());
    console.Sleep(2.0);
    return -1;
  }
  if (!tkrIsSupported(-1)) {
    console.Print("unsupported device\n"
                  "exiting...\n");
    return GiveUp(console);
  }
  console.Printf("%s haptic device detected\n\n", tklGetSystemName(-1));

  if (!tkrIsInitialized(-1) && Stoppable(console, tkrCalvex) < 0) {
    console.Printf("error: auto-initialization failed (%s)\n", tklErrorGetLastStr());
    return StepFailed(console);
  }
  if (Stoppable(console, tkrStart) < 0) {
    console.Printf("error: regulation thread failed to start (%s)\n", tklErrorGetLastStr());
    return StepFailed(console);
  }
  // to the centre with the axis groups the device was opened with, then
  // regulation off, gravity compensation on
  {
    Interruptible stop(console, StopRegulation);
    tkrMoveTo(centre, true, -1);
  }
  tkrStop(true, -1);

  if (!console.EndAsked()) {
    console.Print("press 'q' to quit\n"
                  "      'c' to re-center end-effector (all axis)\n"
                  "      'p' to re-center position only\n"
                  "      'r' to re-center rotation only\n"
                  "      'g' to close gripper only\n\n");
    Float(console, start, [&console](int key) { Recentre(console, key); });
  }
  return CleanUp(console);
}

}  // namespace tools
