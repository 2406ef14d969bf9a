/* A plain C program on the robotic library alone: the haptic layer's C
   functions come with it. */
#include <string.h>

#include "tkrc.h"

int main(void) {
  if (strcmp(tklErrorGetStr(0), "no error") != 0) return 1;
  return tklSetDevice(0) == -1 && tklErrorGetLast() == TKL_NO_DEVICE_FOUND ? 0 : 1;
}
