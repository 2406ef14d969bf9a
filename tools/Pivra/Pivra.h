// Pivra: re-centring of the end-effector with gravity compensation.
#ifndef TOOLS_PIVRA_PIVRA_H
#define TOOLS_PIVRA_PIVRA_H

#include "tools/console/Console.h"

namespace tools {

// Opens the device with the robotic layer, initialises it when it is not
// initialised yet, brings the end-effector to the centre of the workspace,
// then lets it float under gravity compensation and shows its state until
// 'q'; 'c', 'p', 'r' and 'g' re-centre all of it, its position, its
// rotation or its gripper. The program's exit code: 0 once the status loop
// ran, -1 when a step before it failed.
int RunPivra(const Opener &open, Console &console);

}  // namespace tools

#endif
