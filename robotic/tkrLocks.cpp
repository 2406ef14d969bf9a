// Locks of a robotic device and the lock and DAC calibrations.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

// Answers the lock and calibration calls with the result of tklFail(TKL_NOT_IMPLEMENTED). No
// argument is read, so output arrays keep their contents and neither text callback is invoked.
int TKR::Lock(uint8_t, bool, double, bool) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::CalibrateLocks(uint8_t, int32_t *, const int32_t *, int32_t, int32_t) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::AutoCalibrateLocks(const int32_t *, int32_t, int32_t, TKRTextCallback, TKRTextCallback,
                            void *) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::CalibrateDAC(uint8_t, double, double, uint16_t *, uint16_t *, uint16_t *) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
