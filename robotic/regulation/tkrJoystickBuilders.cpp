// Installing a joystick on a robotic device, and the builders of the three
// kinds of joystick.
#include <cmath>
#include <memory>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/regulation/tkrLaws.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

namespace {

bool FiniteCentre(const double *c) {
  return !c || (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]));
}

}  // namespace

int TKR::EnableJoystick(JoystickBase *joystick) {
  // The joystick passes to the device whatever the outcome.
  std::unique_ptr<JoystickBase> owned(joystick);
  tkrLawInstall install(*this, *impl);
  if (install.Check(joystick != nullptr) < 0) return -1;
  std::unique_ptr<Constraint> constraint(joystick->GetConstraint());
  // To the centre from the present pose: only the position moves, the
  // wrist and the gripper stay as they are.
  double pose[8], centre[3];
  if (GetPose(pose, nullptr) < 0) return -1;
  joystick->GetCenter(centre);
  return install.Onto(pose, centre, std::move(constraint), std::move(owned), TKR_MODE_JOYSTICK);
}

int TKR::Joystick3D(double centre[3]) {
  if (!FiniteCentre(centre)) return tklFail(TKL_INVALID);
  return EnableJoystick(new Joystick3(centre));
}

int TKR::Joystick2D(double centre[3]) {
  if (!FiniteCentre(centre)) return tklFail(TKL_INVALID);
  return EnableJoystick(new Joystick2(centre));
}

int TKR::Joystick1D(double dx, double dy, double dz, double centre[3]) {
  // A line needs a direction: without one the line constraint has no
  // perpendiculars to hold.
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 0.0) || !std::isfinite(length) || !FiniteCentre(centre))
    return tklFail(TKL_INVALID);
  const double direction[3] = {dx, dy, dz};
  return EnableJoystick(new Joystick1(direction, centre));
}

int TKR::Joystick1D(double a[3], double b[3]) {
  if (!a) return tklFail(TKL_NULL_ARGUMENT);
  if (!b) return Joystick1D(a[0], a[1], a[2], nullptr);
  return Joystick1D(a[0] - b[0], a[1] - b[1], a[2] - b[2], b);
}
