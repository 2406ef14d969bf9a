// viscosity: a viscous field on every axis of the device.
#ifndef TOOLS_VISCOSITY_VISCOSITY_H
#define TOOLS_VISCOSITY_VISCOSITY_H

#include "tools/console/Console.h"

namespace tools {

// Opens the device and, until 'q', damps the linear, angular and gripper
// velocities. The program's exit code: 0 once the loop ran, -1 when the
// start failed.
int RunViscosity(const Opener &open, Console &console);

}  // namespace tools

#endif
