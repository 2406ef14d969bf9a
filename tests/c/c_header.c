/* Compiled as C: the haptic layer's C header must stay plain C. */
#include <stdio.h>
#include <string.h>

#include "tklc.h"

int main(void) {
  if (strcmp(tklErrorGetStr(22), "robotic regulation is not running") != 0) return 1;
  if (strcmp(tklErrorGetStr(23), "invalid error code") != 0) return 1;
  if (tklErrorGetLast() != 0) return 1;
  /* nothing is open: selection fails with "no device found" */
  if (tklSetDevice(0) != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tklGetDeviceID() != -1) return 1;
  if (strcmp(tklErrorGetLastStr(), "no device found") != 0) return 1;
  if (tklEnableExpertMode() != 0 || tklDisableExpertMode() != 0) return 1;
  return 0;
}
