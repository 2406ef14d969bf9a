// Constraints and joysticks on a regulated simulated device: each builder
// brings the device onto its object, a displacement off the object is
// pulled back, a commanded force comes through along the free directions
// only, and a displaced joystick applies its law's force.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "tests/robotic/support.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

namespace {

using Points = std::vector<std::array<double, 3>>;

// Wraps the array in a struct so that Add can return it by value. The .v of a temporary decays to
// a pointer that stays valid until the end of the full expression, long enough for the call it is
// passed to.
struct V3 {
  double v[3];
};

// Reads the first three entries of p only, so a full eight-entry pose such as start_ can be passed
// as the position.
V3 Add(const double *p, double x, double y, double z) { return {{p[0] + x, p[1] + y, p[2] + z}}; }

// Run comes first in a test: it starts the regulation and fills start_, which the geometry is
// built around. PlaceAt and Force then work as a pair, one moving the simulated mechanism and the
// other reading the motor force once it has settled.
class OnDevice : public SimRobot {
 protected:
  // The looping tests call this once per case, so each case reads its own start_. A failed ASSERT
  // in here or in the other helpers returns from that helper, not from the test that called it.
  void Run() {
    Make(104);
    // The test moves the simulated mechanism itself, stamped 0.25 ms past
    // the simulated clock: the regulation's own step is longer, so its next
    // stamp is later still.
    r_->SetSimulatedTimeStep(0.0005);
    ASSERT_EQ(r_->Start(true), 0);
    Ticks(5);
    ASSERT_EQ(r_->GetPose(start_), 0);
  }
  // The force the simulated motors apply, settled over some cycles.
  void Force(double f[3]) {
    Ticks(150);
    // The simulation call gets a full eight-entry buffer; only the first three, the translational
    // force, go to the caller's three-entry array.
    double all[8];
    ASSERT_EQ(dev_->SimulateGetFrc(all), 0);
    for (int k = 0; k < 3; ++k) f[k] = all[k];
    // A force read after the regulation had stopped would say nothing about the constraint or
    // joystick, so the stop is reported with its reason.
    ASSERT_TRUE(r_->IsRunning()) << "stopped: " << r_->GetStopReason();
  }
  // Starts from the current pose and replaces the position alone, so wrist and gripper stay where
  // they are and the displacement is purely translational.
  void PlaceAt(const double p[3]) {
    double pose[8];
    ASSERT_EQ(r_->GetPose(pose), 0);
    for (int k = 0; k < 3; ++k) pose[k] = p[k];
    // The regulation sets the simulated clock under the state lock: taking
    // it keeps this stamp from landing between its stamp and its read.
    qxoHold state(S().stateLock);
    ASSERT_EQ(dev_->SimulateSetPos(pose), 0);
  }
  double start_[8] = {};
};

// The two functions describe one object by different routes: install goes through the device's
// builder, often with unnormalised input, while reference passes unit vectors and offsets worked
// out by hand. Agreement between them checks the builder's conversion.
struct Builder {
  const char *what;
  // Installs the constraint on the device and builds the same object for
  // reference; both around the start position p.
  std::function<int(TKR &, const double *p)> install;
  // Returns a new object that the caller owns; the test puts it in a unique_ptr.
  std::function<Constraint *(const double *p)> reference;
};

// Every object lies between about 0.002 and 0.0063 from the start position, so each builder has to
// move the device. When adding one, keep it off p, or the check of the arrival pose proves
// nothing.
std::vector<Builder> Builders() {
  return {
      {"point", [](TKR &r, const double *p) { return r.ConstrainPoint(Add(p, 0.004, 0, 0).v); },
       [](const double *p) { return new ConstraintPoint(Add(p, 0.004, 0, 0).v); }},
      {"plane coefficients",
       [](TKR &r, const double *p) { return r.ConstrainPlane(0, 0, 2, -2 * (p[2] + 0.003)); },
       [](const double *p) {
         // The builder was given 0x + 0y + 2z - 2(p[2] + 0.003) = 0. Halved, that is the unit
         // normal (0, 0, 1) with offset -(p[2] + 0.003), the same plane z = p[2] + 0.003.
         const double n[3] = {0, 0, 1};
         return new ConstraintPlane(-(p[2] + 0.003), n);
       }},
      {"plane point and normal",
       [](TKR &r, const double *p) {
         const double n[3] = {0, 1, 1};
         return r.ConstrainPlane(Add(p, 0, 0.003, 0).v, n);
       },
       [](const double *p) {
         // The builder's normal (0, 1, 1) has length sqrt(2), so its unit form has sqrt(0.5)
         // twice. The offset is minus the dot product of that normal with the given point (p[0],
         // p[1] + 0.003, p[2]).
         const double n[3] = {0, std::sqrt(0.5), std::sqrt(0.5)};
         return new ConstraintPlane(-(p[1] + 0.003 + p[2]) * std::sqrt(0.5), n);
       }},
      {"plane three points",
       [](TKR &r, const double *p) {
         // The three points share z = p[2] + 0.003 and step by 0.01 along x and along y, so the
         // plane's normal lies along z.
         return r.ConstrainPlane(Add(p, 0, 0, 0.003).v, Add(p, 0.01, 0, 0.003).v,
                                 Add(p, 0, 0.01, 0.003).v);
       },
       [](const double *p) {
         const double n[3] = {0, 0, 1};
         return new ConstraintPlane(-(p[2] + 0.003), n);
       }},
      {"ball radius",
       [](TKR &r, const double *p) { return r.ConstrainSphere(Add(p, 0.012, 0, 0).v, 0.008); },
       [](const double *p) { return new ConstraintSphere(Add(p, 0.012, 0, 0).v, 0.008); }},
      {"ball surface point",
       [](TKR &r, const double *p) {
         // The surface point is 0.008 along y from the centre, which makes the radius 0.008 as in
         // the previous entry.
         return r.ConstrainSphere(Add(p, 0.012, 0, 0).v, Add(p, 0.012, 0.008, 0).v);
       },
       [](const double *p) { return new ConstraintSphere(Add(p, 0.012, 0, 0).v, 0.008); }},
      {"sphere surface radius",
       [](TKR &r, const double *p) { return r.ConstrainSphereSurface(Add(p, 0, 0, 0.012).v, 0.008); },
       [](const double *p) { return new ConstraintSphereSurface(Add(p, 0, 0, 0.012).v, 0.008); }},
      {"sphere surface point",
       [](TKR &r, const double *p) {
         return r.ConstrainSphereSurface(Add(p, 0, 0, 0.012).v, Add(p, 0.008, 0, 0.012).v);
       },
       [](const double *p) { return new ConstraintSphereSurface(Add(p, 0, 0, 0.012).v, 0.008); }},
      {"line direction",
       [](TKR &r, const double *p) { return r.ConstrainLine(Add(p, 0, 0.003, 0).v, 2, 0, 0); },
       [](const double *p) {
         // The builder's direction (2, 0, 0) reduced to unit length.
         const double t[3] = {1, 0, 0};
         return new ConstraintLine(Add(p, 0, 0.003, 0).v, t);
       }},
      {"line two points",
       [](TKR &r, const double *p) {
         return r.ConstrainLine(Add(p, 0, 0, 0.003).v, Add(p, 0, 0.01, 0.003).v);
       },
       [](const double *p) {
         // Second point minus first is (0, 0.01, 0), which normalises to the y axis.
         const double t[3] = {0, 1, 0};
         return new ConstraintLine(Add(p, 0, 0, 0.003).v, t);
       }},
      {"segment",
       [](TKR &r, const double *p) {
         // The start position faces the middle of the segment, so the nearest point is (p[0], p[1]
         // + 0.003, p[2]), well away from both ends.
         return r.ConstrainSegment(Add(p, -0.01, 0.003, 0).v, Add(p, 0.01, 0.003, 0).v);
       },
       [](const double *p) {
         return new ConstraintSegment(Add(p, -0.01, 0.003, 0).v, Add(p, 0.01, 0.003, 0).v);
       }},
      {"circle centre and normal",
       [](TKR &r, const double *p) {
         const double n[3] = {0, 0, 3};
         return r.ConstrainCircle(Add(p, 0.004, 0, 0.002).v, n, 0.01);
       },
       [](const double *p) {
         const double n[3] = {0, 0, 1};
         return new ConstraintCircle(-(p[2] + 0.002), n, Add(p, 0.004, 0, 0.002).v, 0.01);
       }},
      {"circle three points",
       [](TKR &r, const double *p) {
         // The first and third points are 0.02 apart and opposite each other, so the centre is
         // halfway, at x = p[0] + 0.004, with radius 0.01. The second point is also 0.01 from it,
         // along y.
         return r.ConstrainCircle(Add(p, 0.014, 0, 0.002).v, Add(p, 0.004, 0.01, 0.002).v,
                                  Add(p, -0.006, 0, 0.002).v);
       },
       [](const double *p) {
         const double n[3] = {0, 0, 1};
         return new ConstraintCircle(-(p[2] + 0.002), n, Add(p, 0.004, 0, 0.002).v, 0.01);
       }},
      {"polyline",
       [](TKR &r, const double *p) {
         // The nearest point is the middle of the first leg, 0.003 away; the second leg is 0.01
         // away in x, so the corner does not come into play.
         return r.ConstrainPolyline(Points{{p[0] - 0.01, p[1] + 0.003, p[2]},
                                           {p[0] + 0.01, p[1] + 0.003, p[2]},
                                           {p[0] + 0.01, p[1] + 0.02, p[2]}});
       },
       [](const double *p) {
         const double pts[3][3] = {{p[0] - 0.01, p[1] + 0.003, p[2]},
                                   {p[0] + 0.01, p[1] + 0.003, p[2]},
                                   {p[0] + 0.01, p[1] + 0.02, p[2]}};
         return new ConstraintPolyline(pts, 3);
       }},
      {"curve tensions",
       [](TKR &r, const double *p) {
         // One tension per point, all equal, must give the same curve as the single tension 0.5 of
         // the reference.
         return r.ConstrainCurve(Points{{p[0] - 0.01, p[1] + 0.003, p[2]},
                                        {p[0], p[1] + 0.004, p[2]},
                                        {p[0] + 0.01, p[1] + 0.003, p[2]}},
                                 std::vector<double>{0.5, 0.5, 0.5});
       },
       [](const double *p) {
         const double pts[3][3] = {{p[0] - 0.01, p[1] + 0.003, p[2]},
                                   {p[0], p[1] + 0.004, p[2]},
                                   {p[0] + 0.01, p[1] + 0.003, p[2]}};
         return new ConstraintCurve(pts, 3, 0.5);
       }},
      {"curve one tension",
       [](TKR &r, const double *p) {
         return r.ConstrainCurve(Points{{p[0], p[1] - 0.01, p[2] + 0.003},
                                        {p[0], p[1] + 0.01, p[2] + 0.003}},
                                 0.3);
       },
       [](const double *p) {
         const double pts[2][3] = {{p[0], p[1] - 0.01, p[2] + 0.003},
                                   {p[0], p[1] + 0.01, p[2] + 0.003}};
         return new ConstraintCurve(pts, 2, 0.3);
       }},
  };
}

// The reference object supplies every expected value: where the device should arrive, which part
// of a force passes, and which way is off the object.
TEST_F(OnDevice, EachConstraintHoldsTheDeviceOnItsObject) {
  for (const Builder &b : Builders()) {
    SCOPED_TRACE(b.what);
    Run();
    std::unique_ptr<Constraint> ref(b.reference(start_));
    double onObject[3];
    ref->GetProjection(start_, onObject);

    // The pose is read straight after this call with no cycles waited for, so the builder must
    // have finished the move when it returns.
    ASSERT_EQ(b.install(*r_, start_), 0);
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_CONSTRAINT);
    double pose[8];
    ASSERT_EQ(r_->GetPose(pose), 0);
    // The smallest move to detect is 0.0015 per axis, for the slanted plane, so a device left at
    // its start would miss this tolerance.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose[k], onObject[k], 2e-4) << k;
    // Removes what is left of the arrival error, so that the force at rest is measured exactly on
    // the object.
    PlaceAt(onObject);

    // At rest on the object: the reference force (gravity compensation
    // included). A commanded force passes along the free directions only.
    double atRest[3], pushed[3], passes[3];
    Force(atRest);
    double f[8] = {3, -3, 3, 0, 0, 0, 0, 0};
    ASSERT_EQ(r_->SetForce(f), 0);
    Force(pushed);
    // For a plane facing z the expected part of (3, -3, 3) is (3, -3, 0). For the slanted plane
    // the force is perpendicular to the normal, since -3 + 3 = 0, and all of it passes.
    ref->ProjectForce(onObject, f, passes);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pushed[k] - atRest[k], passes[k], 0.3) << k;
    // Without this the commanded force would still be in the displaced reading and be mistaken for
    // the constraint's pull.
    double none[8] = {};
    ASSERT_EQ(r_->SetForce(none), 0);

    // Displaced off the object along its first constrained row: pulled back.
    double err[3], frame[3][3];
    ref->GetError(onObject, err, frame);
    const double off[3] = {onObject[0] + 0.003 * frame[0][0], onObject[1] + 0.003 * frame[0][1],
                           onObject[2] + 0.003 * frame[0][2]};
    double back[3];
    // The nearest point is computed afresh from the displaced position, because on a curved object
    // it need not be onObject.
    ref->GetProjection(off, back);
    PlaceAt(off);
    double displaced[3];
    Force(displaced);
    // Until the square root below, distance holds the squared length of the way back, and along
    // the dot product of the force change with it.
    double along = 0.0, distance = 0.0;
    for (int k = 0; k < 3; ++k) {
      along += (displaced[k] - atRest[k]) * (back[k] - off[k]);
      distance += (back[k] - off[k]) * (back[k] - off[k]);
    }
    // Being squared, 1e-6 stands for a length of 0.001; a displacement of 0.003 gives 9e-6. It
    // also keeps the division below away from zero.
    ASSERT_GT(distance, 1e-6) << "the displacement leaves the object";
    EXPECT_GT(along / std::sqrt(distance), 1.0) << "pulled back toward the object";
    r_->Stop();
  }
}

struct Stick {
  const char *what;
  std::function<int(TKR &, double *centre)> install;
  std::function<JoystickBase *(double *centre)> reference;
  // Must stay within the directions the joystick leaves free: no z for the plane, x alone for the
  // line. Otherwise the constraint's pull would add to the law's force.
  double push[3];  // displacement from the centre
};

TEST_F(OnDevice, ADisplacedJoystickAppliesItsLaw) {
  const Stick sticks[] = {
      {"free", [](TKR &r, double *c) { return r.Joystick3D(c); },
       [](double *c) { return static_cast<JoystickBase *>(new Joystick3(c)); }, {0.01, -0.004, 0.006}},
      {"plane", [](TKR &r, double *c) { return r.Joystick2D(c); },
       [](double *c) { return static_cast<JoystickBase *>(new Joystick2(c)); }, {-0.009, 0.007, 0}},
      {"line", [](TKR &r, double *c) { return r.Joystick1D(1, 0, 0, c); },
       [](double *c) {
         const double d[3] = {1, 0, 0};
         return static_cast<JoystickBase *>(new Joystick1(d, c));
       },
       {0.012, 0, 0}},
  };
  for (const Stick &s : sticks) {
    SCOPED_TRACE(s.what);
    Run();
    // Off the start position in x and z, so that installing has to move the device.
    double centre[3] = {start_[0] + 0.002, start_[1], start_[2] - 0.002};
    // Read before installing, to show that the move to the centre leaves entries 3 to 6 of the
    // pose unchanged.
    double wrist[8];
    ASSERT_EQ(r_->GetPose(wrist), 0);
    ASSERT_EQ(s.install(*r_, centre), 0);
    EXPECT_EQ(S().flags.mode.load(), TKR_MODE_JOYSTICK);
    double pose[8];
    ASSERT_EQ(r_->GetPose(pose), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose[k], centre[k], 2e-4) << k;
    for (int k = 3; k < 7; ++k) EXPECT_NEAR(pose[k], wrist[k], 1e-3) << "the wrist stays, " << k;

    PlaceAt(centre);
    double atRest[3], displaced[3];
    Force(atRest);
    const double at[3] = {centre[0] + s.push[0], centre[1] + s.push[1], centre[2] + s.push[2]};
    PlaceAt(at);
    Force(displaced);
    std::unique_ptr<JoystickBase> ref(s.reference(centre));
    // The force is read after it has settled, so the law is evaluated at zero velocity.
    const double still[3] = {0, 0, 0};
    double law[3];
    ref->ComputeForce(at, still, law);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(displaced[k] - atRest[k], law[k], 0.3) << k;
    double value[3];
    ASSERT_EQ(r_->GetJoystick(value), 0);
    r_->Stop();
  }
}

TEST_F(OnDevice, ALineJoystickBetweenTwoPointsRunsFromTheSecondTowardTheFirst) {
  Run();
  double b[3] = {start_[0] + 0.001, start_[1], start_[2]};
  // From b to a is 0.02 along y, so the expected direction is (0, 1, 0). Reversed arguments would
  // give -1 and a centre at a.
  double a[3] = {b[0], b[1] + 0.02, b[2]};
  ASSERT_EQ(r_->Joystick1D(a, b), 0);
  // The device keeps ownership; line only looks at its joystick. The cast gives null if another
  // kind was installed.
  auto *line = dynamic_cast<Joystick1 *>(S().joystick.get());
  ASSERT_NE(line, nullptr);
  double centre[3];
  line->GetCenter(centre);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(centre[k], b[k]) << k;
  EXPECT_EQ(line->direction[0], 0.0);
  EXPECT_EQ(line->direction[1], 1.0);
  EXPECT_EQ(line->direction[2], 0.0);
  EXPECT_NE(S().constraint, nullptr) << "the line joystick works on a line constraint";
}

// Make without Start leaves the regulation off. The centre is valid geometry, so the refusal comes
// from that state and not from the arguments.
TEST_F(OnDevice, InstallingWithoutRegulationMovesNothing) {
  Make(104);
  double c[3] = {0, 0, 0};
  EXPECT_EQ(r_->Joystick3D(c), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_EQ(r_->ConstrainPoint(c), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_ENABLED);
  EXPECT_EQ(S().joystick, nullptr);
  EXPECT_EQ(S().constraint, nullptr);
}

}  // namespace
