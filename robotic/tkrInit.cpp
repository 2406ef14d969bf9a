// Initialisation procedures of a robotic device: automatic initialisation
// against the end stops, the axis sweep and sequential initialisation.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

int TKR::Calvex(TKRInitParams *, double *, bool, bool, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::Calvex(double *, bool, bool, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::SweepAxis(int32_t *, int32_t *, bool, bool, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::SweepAxis(int32_t *, int32_t *, int32_t *, uint8_t, uint8_t, double, bool, bool) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::SequentialInit(bool *, int32_t *, double *, double *, bool) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
