// wrist: virtual locks on the joints of an actuated wrist.
#ifndef TOOLS_WRIST_WRIST_H
#define TOOLS_WRIST_WRIST_H

#include "tools/console/Console.h"

namespace tools {

// Opens the device and, until 'q', holds each wrist joint whose lock the
// user switched on ('0', '1', '2', 'a') at the angle it had then. The
// program's exit code: 0 once the loop ran, -1 when the start failed (also
// on a device whose wrist is passive or missing).
int RunWrist(const Opener &open, Console &console);

}  // namespace tools

#endif
