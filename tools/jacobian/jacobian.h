// jacobian: a virtual spring rendered in joint space through the base
// Jacobian.
#ifndef TOOLS_JACOBIAN_JACOBIAN_H
#define TOOLS_JACOBIAN_JACOBIAN_H

#include "tools/console/Console.h"

namespace tools {

// Opens the device, then, until 'q', pulls the end-effector towards the
// centre of the workspace with a 60 N/m spring while a button is held. The
// program's exit code: 0 once the loop ran, -1 when the start failed.
int RunJacobian(const Opener &open, Console &console);

}  // namespace tools

#endif
