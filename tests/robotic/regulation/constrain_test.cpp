// Constraint and joystick builders of a robotic device: geometry that
// defines no object is refused with error 21 before anything else is
// looked at, and an object handed over is the device's whatever the
// outcome.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "haptic/core/tklError.h"
#include "tklc.h"
#include "tkr.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

namespace {

// Every ordered comparison with NaN is false, so a check such as radius < 0 lets it through; it
// has to be tested for explicitly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity passes a test for nonzero length or positive size, yet cannot be normalised into a
// direction or used as an offset.
const double kInf = std::numeric_limits<double>::infinity();
using Points = std::vector<std::array<double, 3>>;

// The build function takes the device as an argument so that the loop can hand each case a fresh
// one.
struct Case {
  const char *what;
  std::function<int(TKR &)> build;
};

// The order of the checks is what is tested: the device is unconfigured, so both kinds of failure
// apply, and TKL_INVALID shows that geometry was looked at first.
TEST(ConstrainBuilders, DegenerateGeometryIsRefusedWithInvalidParameter) {
  // Static, so that the lambdas can use the arrays without capturing them. The points o, x and x2
  // lie on one line and define neither a plane nor a circle; nan3 is bad in one coordinate only.
  static double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, x2[3] = {2, 0, 0}, nan3[3] = {kNaN, 0, 0};
  static double zero[3] = {0, 0, 0};
  const Case cases[] = {
      {"point not a number", [](TKR &r) { return r.ConstrainPoint(nan3); }},
      {"plane zero normal", [](TKR &r) { return r.ConstrainPlane(0, 0, 0, 1); }},
      {"plane offset infinite", [](TKR &r) { return r.ConstrainPlane(0, 0, 1, kInf); }},
      {"plane point, zero normal", [](TKR &r) { return r.ConstrainPlane(o, zero); }},
      {"plane collinear points", [](TKR &r) { return r.ConstrainPlane(o, x, x2); }},
      {"plane repeated point", [](TKR &r) { return r.ConstrainPlane(o, o, x); }},
      {"sphere radius NaN", [](TKR &r) { return r.ConstrainSphere(o, kNaN); }},
      {"ball radius negative", [](TKR &r) { return r.ConstrainSphere(o, -0.01); }},
      {"sphere surface radius negative", [](TKR &r) { return r.ConstrainSphereSurface(o, -0.01); }},
      {"circle radius negative", [](TKR &r) { return r.ConstrainCircle(o, x, -0.01); }},
      {"sphere surface centre NaN", [](TKR &r) { return r.ConstrainSphereSurface(nan3, 1.0); }},
      {"line zero direction", [](TKR &r) { return r.ConstrainLine(o, 0, 0, 0); }},
      {"line equal points", [](TKR &r) { return r.ConstrainLine(x, x); }},
      {"line infinite direction", [](TKR &r) { return r.ConstrainLine(o, kInf, 0, 0); }},
      {"segment equal points", [](TKR &r) { return r.ConstrainSegment(x, x); }},
      {"circle zero normal", [](TKR &r) { return r.ConstrainCircle(o, zero, 0.1); }},
      {"circle collinear points", [](TKR &r) { return r.ConstrainCircle(o, x, x2); }},
      {"polyline empty", [](TKR &r) { return r.ConstrainPolyline(Points{}); }},
      {"polyline one point repeated",
       [](TKR &r) { return r.ConstrainPolyline(Points{{1, 2, 3}, {1, 2, 3}}); }},
      {"polyline NaN point",
       [](TKR &r) { return r.ConstrainPolyline(Points{{0, 0, 0}, {kNaN, 0, 0}}); }},
      {"curve one point", [](TKR &r) { return r.ConstrainCurve(Points{{0, 0, 0}}, 0.5); }},
      {"curve tension count differs",
       [](TKR &r) { return r.ConstrainCurve(Points{{0, 0, 0}, {1, 0, 0}}, std::vector<double>{0.5}); }},
      {"curve tension NaN",
       [](TKR &r) { return r.ConstrainCurve(Points{{0, 0, 0}, {1, 0, 0}}, kNaN); }},
      {"joystick line zero direction", [](TKR &r) { return r.Joystick1D(0, 0, 0, o); }},
      {"joystick line equal points", [](TKR &r) { return r.Joystick1D(x, x); }},
      {"joystick centre NaN", [](TKR &r) { return r.Joystick3D(nan3); }},
  };
  for (const Case &c : cases) {
    TKR r;  // not configured: a valid object would fail with 5
    // Clears the code left by the previous case, so that the one read below was set by this call.
    tklSetError(TKL_NO_ERROR);
    EXPECT_EQ(c.build(r), -1) << c.what;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID) << c.what;
    EXPECT_EQ(r.GetParam(130, 0), -1.0) << c.what << ": no constraint installed";
  }
}

// The counterpart of the test above: the same unconfigured device, but geometry that passes, so
// the failure moves on to the missing device. The cases include the edges of what is accepted: a
// ball of radius 0, where a negative one is refused, a curve with a repeated point that still has
// two distinct ones, and a null joystick centre.
TEST(ConstrainBuilders, ValidGeometryReachesTheInstallStep) {
  // The points o, x and y are not on one line, so they define both a plane and a circle.
  static double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  const Case cases[] = {
      {"plane three points", [](TKR &r) { return r.ConstrainPlane(o, x, y); }},
      {"circle three points", [](TKR &r) { return r.ConstrainCircle(o, x, y); }},
      {"sphere radius 0", [](TKR &r) { return r.ConstrainSphere(o, 0.0); }},
      {"curve", [](TKR &r) { return r.ConstrainCurve(Points{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 0.5); }},
      {"joystick line", [](TKR &r) { return r.Joystick1D(x, o); }},
      {"joystick plane", [](TKR &r) { return r.Joystick2D(nullptr); }},
  };
  for (const Case &c : cases) {
    TKR r;
    EXPECT_EQ(c.build(r), -1) << c.what;
    // This code, rather than TKL_INVALID, is what tells that the geometry was accepted; the return
    // value is -1 either way.
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << c.what;
  }
  // Handed over directly, the objects belong to the device even when
  // refused (the leak checker sees any that is not deleted).
  TKR r;
  // Nothing here deletes the object: ownership passes with the call, even though it returns -1. A
  // caller that deleted it after a refusal would free it twice.
  EXPECT_EQ(r.EnableConstrain(new ConstraintPoint(o)), -1);
  EXPECT_EQ(r.EnableJoystick(new Joystick3(o)), -1);
  // A null constraint is refused with -1 like the others, with no object to take over.
  EXPECT_EQ(r.EnableConstrain(nullptr), -1);
}

}  // namespace
