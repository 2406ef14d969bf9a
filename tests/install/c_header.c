/* The installed C header on its own, compiled as C. */
#include "tklc.h"

int main(void) {
  if (tklErrorGetLast() != TKL_NO_ERROR) return 1;
  if (tklSetDevice(0) != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tklGetSystemName(-1) != NULL) return 1;
  return tklGetDeviceID() == -1 ? 0 : 1;
}
