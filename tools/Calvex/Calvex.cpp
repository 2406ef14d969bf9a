// Calvex: initialises the device automatically against its end stops,
// verifies the initialisation with a sweep of the axes, then leaves the
// device floating under gravity compensation while it shows its state.
#include "tools/Calvex/Calvex.h"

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

// Ends the regulation under the procedure, which then gives up with error
// 22; the brakes hold the device until it is closed.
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

}  // namespace

int RunCalvex(const Opener &open, Console &console) {
  const double start = tklGetTime();
  console.Printf("Quorvex - Automatic Initialization %s\n", tklGetSDKVersionStr());
  PrintNotice(console);

  tklEnableExpertMode();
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

  console.Print("initializing...\r");
  if (Stoppable(console, tkrCalvex) < 0) {
    console.Printf("error: auto-initialization failed (%s)\n", tklErrorGetLastStr());
    return StepFailed(console);
  }
  console.Print("checking initialization...\r");
  if (Stoppable(console, tkrCheckInit) < 0) {
    console.Printf("error: device initialization check failed (%s)\n", tklErrorGetLastStr());
    return StepFailed(console);
  }
  console.Print("device successfully initialized\n\n");

  // regulation off, gravity compensation on
  tkrStop(true, -1);
  if (!console.EndAsked()) {
    console.Print("press 'q' to quit\n\n");
    Float(console, start, [](int) {});
  }
  return CleanUp(console);
}

}  // namespace tools
