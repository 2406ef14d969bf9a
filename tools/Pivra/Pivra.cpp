// Pivra: brings the end-effector back to the centre of the workspace
// (position, orientation and gripper opening all zero) under the robotic
// layer's regulation, then leaves it floating under gravity compensation
// and re-centres all or part of it again on a key.
#include "tools/Pivra/Pivra.h"

#include "tkrc.h"
#include "tools/console/Floating.h"

namespace tools {
namespace {

// The end of the program after the status loop, or after the user asked
// for the end during the start: the device closed.
int CleanUp(Console &console) {
  console.Printf("cleaning up...%59s\n", "");
  tkrClose(-1);
  console.Print("\ndone.\n");
  return 0;
}

// Start-up failed after the device was opened: the device is closed first,
// so that nothing drives it while the message stays on screen.
int GiveUp(Console &console) {
  tkrClose(-1);
  console.Sleep(2.0);
  return -1;
}

// Ends the regulation under the procedure or move under way, which then
// gives up; the brakes hold the device until it is closed or regulated
// again.
void StopRegulation() {
  if (tkrIsRunning(-1)) tkrStop(false, -1);
}

// A start step failed: when the user stopped it by asking for the end, the
// program ends as after the status loop.
int StepFailed(Console &console) { return console.EndAsked() ? CleanUp(console) : GiveUp(console); }

// A procedure of the start, stopped when the user asks for the end.
int Stoppable(Console &console, int (*procedure)(signed char)) {
  Interruptible stop(console, StopRegulation);
  return procedure(-1);
}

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
