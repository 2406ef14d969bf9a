// The start and the end of the robotic console tools (Calvex, Pivra) on the
// current device: the clean-up that closes it, the give-up after a failed
// start, and the start's procedures and moves, which the user's request
// to end stops. Header-only: the haptic-layer examples share the console
// library without linking the robotic layer.
#ifndef TOOLS_CONSOLE_ROBOTICTOOL_H
#define TOOLS_CONSOLE_ROBOTICTOOL_H

#include "tkrc.h"
#include "tools/console/Console.h"

namespace tools {

// The end of the program after the status loop, or after the user asked
// for the end during the start: the device closed.
inline int CleanUp(Console &console) {
  console.Printf("cleaning up...%59s\n", "");
  tkrClose(-1);
  console.Print("\ndone.\n");
  return 0;
}

// Start-up failed after the device was opened: the device is closed first,
// so that nothing drives it while the message stays on screen.
inline int GiveUp(Console &console) {
  tkrClose(-1);
  console.Sleep(2.0);
  return -1;
}

// Ends the regulation under the procedure or move under way, which then
// gives up (error 22); the brakes hold the device until it is closed or
// regulated again.
inline void StopRegulation() {
  if (tkrIsRunning(-1)) tkrStop(false, -1);
}

// A start step failed: when the user stopped it by asking for the end, the
// program ends as after the status loop.
inline int StepFailed(Console &console) { return console.EndAsked() ? CleanUp(console) : GiveUp(console); }

// A procedure of the start, stopped when the user asks for the end.
inline int Stoppable(Console &console, int (*procedure)(signed char)) {
  Interruptible stop(console, StopRegulation);
  return procedure(-1);
}

}  // namespace tools

#endif
