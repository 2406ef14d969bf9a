// The robotic device object TKR: construction, opening and closing, and
// the regulation it owns. (Filled as the robotic layer grows.)
#include "tkr.h"
