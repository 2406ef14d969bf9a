// Calvex: initialises the device automatically against its end stops,
// verifies the initialisation with a sweep of the axes, then leaves the
// device floating under gravity compensation while it shows its state.
#include "tools/Calvex/Calvex.h"

#include "tools/console/Floating.h"
#include "tools/console/RoboticTool.h"

namespace tools {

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
