// The real clock of the robotic procedures.
#include "robotic/core/tkrClock.h"

#include "qxosa.h"

namespace {

class RealClock final : public tkrClock {
 public:
  double Now() override { return qxoGetTimeMonotonic(); }
  void Pause(double seconds) override { qxoSleepMonotonic(seconds); }
  void PauseUnless(double seconds, const std::atomic<bool> &stop) override {
    const double end = qxoGetTimeMonotonic() + seconds;
    for (double left = seconds; left > 0 && !stop; left = end - qxoGetTimeMonotonic())
      qxoSleepMonotonic(left < kSlice ? left : kSlice);
  }

 private:
  static constexpr double kSlice = 0.002;  // s between two looks at the stop flag
};

}  // namespace

tkrClock &tkrRealClock() {
  static RealClock clock;
  return clock;
}
