// The status loop of the robotic console tools: the device floats under
// gravity compensation while its state is shown on one console line.
#ifndef TOOLS_CONSOLE_FLOATING_H
#define TOOLS_CONSOLE_FLOATING_H

#include <functional>

#include "tools/console/Console.h"

namespace tools {

// Commands zero force, torque and gripper force to the current device as
// fast as it answers, and at most every 0.1 s (counted from `lastStatus`,
// a tklGetTime time) prints its position, force and communication rate and
// hands a waiting key other than 'q' to `onKey`. Returns on 'q' or after a
// failed call, which it reports on a line of its own.
void Float(Console &console, double lastStatus, const std::function<void(int key)> &onKey);

}  // namespace tools

#endif
