// Settings given hostile numbers must never make a later force command or
// reading undefined: a haptic loop goes on calling after a bad setting.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "capi_support.h"

namespace {

class HostileSettings : public CapiTest {};

TEST_F(HostileSettings, LaterCyclesStayDefined) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The number comes first so that one loop can feed the same values to every setter;
  // tklSetVibration receives it for two of its arguments.
  struct Setter {
    const char *name;
    std::function<int(double, signed char)> call;
  };
  const Setter setters[] = {
      {"tklSetDeviceAngleRad", [](double x, signed char d) { return tklSetDeviceAngleRad(x, d); }},
      {"tklSetDeviceAngleDeg", [](double x, signed char d) { return tklSetDeviceAngleDeg(x, d); }},
      {"tklSetBaseAngleXRad", [](double x, signed char d) { return tklSetBaseAngleXRad(x, d); }},
      {"tklSetBaseAngleZDeg", [](double x, signed char d) { return tklSetBaseAngleZDeg(x, d); }},
      {"tklSetStandardGravity", [](double x, signed char d) { return tklSetStandardGravity(x, d); }},
      {"tklSetEffectorMass", [](double x, signed char d) { return tklSetEffectorMass(x, d); }},
      {"tklSetMaxForce", [](double x, signed char d) { return tklSetMaxForce(x, d); }},
      {"tklSetMaxTorque", [](double x, signed char d) { return tklSetMaxTorque(x, d); }},
      {"tklSetMaxGripperForce", [](double x, signed char d) { return tklSetMaxGripperForce(x, d); }},
      {"tklSetVibration", [](double x, signed char d) { return tklSetVibration(x, x, 0, d); }},
      {"tklSetMaxMotRatio", [](double x, signed char d) { return tklSetMaxMotRatio(x, d); }},
      {"tklSetMaxUsableMotRatio", [](double x, signed char d) { return tklSetMaxUsableMotRatio(x, d); }},
  };
  for (int type : {104, 108, 114}) {
    for (const Setter &s : setters) {
      // Besides the non-finite and huge values, -1.0 is an ordinary number that makes no sense as
      // a mass or a limit.
      for (double x : {nan, inf, -inf, 1e300, -1e300, -1.0}) {
        SCOPED_TRACE(std::string(s.name) + " type " + std::to_string(type) + " value " + std::to_string(x));
        // A fresh device for each combination keeps a bad setting from carrying over and blaming
        // the wrong setter.
        int id = Open(type);
        ASSERT_GE(id, 0);
        const signed char d = static_cast<signed char>(id);
        tklEnableExpertMode();
        // The result is ignored because both refusing and accepting are allowed; the calls that
        // follow decide whether the device is still usable.
        s.call(x, d);
        // The later calls run without expert mode, as they would in an ordinary haptic loop.
        tklDisableExpertMode();
        double p[3];
        tklGetPosition(p, p + 1, p + 2, d);
        tklEnableForce(1, d);
        tklSetForceAndTorqueAndGripperForce(1, 1, 1, 0.1, 0.1, 0.1, 1, d);
        double f[7];
        if (tklGetForceAndTorqueAndGripperForce(f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, d) >= 0) {
          // This asks less than the test of hostile forces: an infinite limit may remain in
          // effect, but a force must not become NaN.
          for (double v : f) EXPECT_FALSE(std::isnan(v));
        }
        double v[3];
        tklGetLinearVelocity(v, v + 1, v + 2, d);
        tklClose(d);
      }
    }
  }
}

}  // namespace
