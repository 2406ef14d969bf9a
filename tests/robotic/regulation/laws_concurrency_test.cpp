// The per-cycle laws driven from a regulation-like thread while another
// thread changes their parameters: every command stays in range and every
// force stays a number, with no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "support/ThreadStates.h"
#include "tkrConstraint.h"
#include "tkrControllerPID.h"
#include "tkrJoystick.h"

namespace {

constexpr int kCycles = 20000;

// The two threads of a test: the regulation-like one runs its cycles while
// the other calls until they are over. The cycles begin only once the
// other thread has made a call, and wait for a further one every
// kMeetEvery cycles: the calls go on all through the cycles however the
// machine schedules the two threads.
class Sides {
 public:
  static constexpr int kMeetEvery = 1000;
  // Before cycle k (counted from 0): false when the other thread made no
  // call for a minute, and the cycles end.
  bool Cycle(int k) {
    if (k % kMeetEvery != 0) return true;
    if (!calls_.WholePassSince(mark_)) {
      met_ = false;
      return false;
    }
    mark_ = calls_.Mark();
    return true;
  }
  void CyclesOver() { over_ = true; }
  // The other thread calls while this holds, and counts each call.
  bool Calling() const { return !over_ && !bound_.Passed(); }
  void Called() { calls_.Count(); }
  // Read once both threads are done.
  bool Met() const { return met_; }

 private:
  tkltest::Passes calls_;
  long mark_ = -1;
  bool met_ = true;
  std::atomic<bool> over_{false};
  tkltest::Deadline bound_;
};

TEST(LawsConcurrency, ControllerParametersAgainstTheControlStep) {
  quorvex::controllerPID pid;
  pid.setParam(0, 32768, -1);
  pid.setParam(1, 32767, -1);
  int32_t enc[8] = {};
  pid.initGoto(0.0, enc, true);
  Sides sides;
  std::atomic<int> outOfRange{0};
  std::thread regulation([&] {
    int32_t target[8];
    uint16_t motor[8];
    for (int k = 1; k <= kCycles && sides.Cycle(k - 1); ++k) {
      for (int i = 0; i < 8; ++i) target[i] = (k % 2 ? 1 : -1) * 100000 * (i + 1);
      pid.updateGoto(target, nullptr);
      for (uint16_t &m : motor) m = 32768;  // axes outside the mask are not written
      pid.computeGoto(k * 0.00025, enc, motor);
      for (int i = 0; i < 8; ++i)
        if (motor[i] < 1) outOfRange.fetch_add(1);  // 32768 - 32767 at the least
    }
    sides.CyclesOver();
  });
  for (int k = 0; sides.Calling(); ++k) {
    pid.setParam(2, k % 3 ? 0.5 : 2.0, -1);  // ratios above 1 too
    pid.setParam(11, 1.0 + k % 5, k % 8);
    pid.setParam(12, k % 4, -1);
    pid.setMask(k % 2 ? 0xFF : 0x0F);
    pid.getParam(11, k % 8);
    if (k % 100 == 0) pid.initGoto(k * 1e-6, enc, k % 200 == 0);
    sides.Called();
  }
  regulation.join();
  EXPECT_TRUE(sides.Met()) << "the parameter calls stopped during the cycles";
  EXPECT_EQ(outOfRange.load(), 0);
}

TEST(LawsConcurrency, JoystickSettingsAgainstTheForce) {
  const double c[3] = {0, 0, 0};
  Joystick3 j(c);
  Sides sides;
  std::atomic<int> bad{0};
  std::thread regulation([&] {
    for (int k = 0; k < kCycles && sides.Cycle(k); ++k) {
      const double pos[3] = {0.001 * (k % 50), -0.02, 0.01}, vel[3] = {0.1, 0, 0};
      double out[3];
      j.ComputeForce(pos, vel, out);
      for (double f : out)
        if (!std::isfinite(f)) bad.fetch_add(1);
    }
    sides.CyclesOver();
  });
  for (int k = 0; sides.Calling(); ++k) {
    const double g[3] = {1.0 + k % 3, 1, 2};
    j.SetGain(g);
    j.SetTrim(k % 2 ? g : nullptr);
    j.SetParam(140, 100 + k % 7, k % 4 - 1);
    j.SetParam(144, k % 2, 0);
    j.GetParam(140, k % 3);
    sides.Called();
  }
  regulation.join();
  EXPECT_TRUE(sides.Met()) << "the settings calls stopped during the cycles";
  EXPECT_EQ(bad.load(), 0);
}

TEST(LawsConcurrency, CurveTensionAgainstTheProjection) {
  const double pts[][3] = {{0, 0, 0}, {0.03, 0.01, 0}, {0.06, 0.0, 0.02}, {0.08, -0.03, 0.03}};
  ConstraintCurve curve(pts, 4, 0.5);
  Sides sides;
  std::atomic<int> bad{0};
  std::thread regulation([&] {
    for (int k = 0; k < kCycles / 4 && sides.Cycle(k); ++k) {
      const double p[3] = {0.08 * (k % 100) / 100.0, 0.005, 0.01};
      const double f[3] = {1, 1, 1};
      double err[3], frame[3][3], out[3];
      curve.GetError(p, err, frame);
      curve.ProjectForce(p, f, out);
      for (int i = 0; i < 3; ++i)
        if (!std::isfinite(err[i]) || !std::isfinite(out[i])) bad.fetch_add(1);
    }
    sides.CyclesOver();
  });
  for (int k = 0; sides.Calling(); ++k) {
    curve.SetParam(130, 0.2 + 0.1 * (k % 10), k % 5 - 1);
    curve.GetParam(130, k % 4);
    sides.Called();
  }
  regulation.join();
  EXPECT_TRUE(sides.Met()) << "the tension calls stopped during the projections";
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
