// Cartesian moves, parking and tracking of a robotic device, and the
// filtering of tracking targets.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

int TKR::MoveTo(const double *, bool, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }

int TKR::Park(bool) { return tklFail(TKL_NOT_IMPLEMENTED); }

int TKR::Track(const double *, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }

int TKR::Track(const int32_t *, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }

int TKR::EnableFilter(bool) { return tklFail(TKL_NOT_IMPLEMENTED); }
