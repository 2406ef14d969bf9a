// The real clock of the robotic procedures.
#include "robotic/core/tkrClock.h"

#include "qxosa.h"

namespace {

class RealClock final : public tkrClock {
 public:
  double Now() override { return qxoGetTimeMonotonic(); }
  void Pause(double seconds) override { qxoSleepMonotonic(seconds); }
};

}  // namespace

tkrClock &tkrRealClock() {
  static RealClock clock;
  return clock;
}
