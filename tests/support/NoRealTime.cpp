// Linked into every test program but those whose directory keeps real-time
// scheduling (TKL_DIR_KEEPS_REALTIME): the program gives up the right to
// raise priorities before main, so the programs and servers it starts
// cannot take it back either. A simulated device's regulation thread, the
// desk's force loop and a demo's haptics loop never sleep: at a real-time
// priority they would keep their core, and on a small machine the test's
// own thread would barely run. What the tests check then holds whether or
// not the machine grants real-time priorities, as root or not.
#include "tools/realtime/NoRealTime.h"

namespace {

const bool kRealTimeRefused = tools::GiveUpRealTime();

}  // namespace
