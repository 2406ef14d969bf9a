/* Compiled as C: the robotic layer's C header must stay plain C, and its
 * functions answer a program that has opened nothing. */
#include <stddef.h>
#include <string.h>

#include "tkrc.h"

int main(void) {
  double x = 7.0;
  int priority = 0, ctrl = 0;
  /* nothing is open: every ID names no robotic device */
  if (tkrSetDevice(0) != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tkrSetDevice(-1) != -1) return 1;
  if (tkrGetDeviceID() != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tkrClose(-1) != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tkrIsRunning(-1) || tkrIsInitialized(3)) return 1;
  if (tkrGetCtrlFreq(-1) != -1.0) return 1;
  if (tkrGetEncPGain(0) != -1.0) return 1;
  if (tkrGetPositionAndOrientation(&x, NULL, NULL, NULL, NULL, NULL, NULL, NULL, -1) != -1) return 1;
  if (x != 7.0) return 1; /* outputs untouched for an unknown ID */
  if (tkrCalvex(-1) != -1 || tklErrorGetLast() != TKL_NO_DEVICE_FOUND) return 1;
  if (tkrSetForceAndTorqueAndGripperForce(0, 0, 0, 0, 0, 0, 0, 5) != -1) return 1;
  if (tkrGetPriorities(&priority, &ctrl, -1) != -1) return 1;
  tkrWaitForTick(-1); /* returns at once, no error */
  if (tkrGetTime() <= 0.0) return 1;
  return 0;
}
