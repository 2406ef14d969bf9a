// The robotic settings file: saving and loading a robotic device's tuning.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

int TKR::SaveParam(const char *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::LoadParam(const char *) { return tklFail(TKL_NOT_IMPLEMENTED); }
