// Calvex: automatic initialisation of a device and its check.
#ifndef TOOLS_CALVEX_CALVEX_H
#define TOOLS_CALVEX_CALVEX_H

#include "tools/console/Console.h"

namespace tools {

// Opens the device with the robotic layer, initialises it against its end
// stops, checks the initialisation, then lets it float under gravity
// compensation and shows its state until 'q'. The program's exit code: 0
// once the status loop ran, -1 when a step before it failed.
int RunCalvex(const Opener &open, Console &console);

}  // namespace tools

#endif
