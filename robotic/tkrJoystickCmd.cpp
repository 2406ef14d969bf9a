// Installing a joystick on a robotic device, and the builders of the three
// kinds of joystick.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

int TKR::EnableJoystick(JoystickBase *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::Joystick3D(double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::Joystick2D(double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::Joystick1D(double, double, double, double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::Joystick1D(double *, double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
