/* Compiled as C: the haptic layer's C header must stay plain C. */
#include <stdio.h>
#include <string.h>

#include "tklc.h"

int main(void) {
  if (strcmp(tklErrorGetStr(22), "robotic regulation is not running") != 0) return 1;
  if (strcmp(tklErrorGetStr(23), "invalid error code") != 0) return 1;
  if (tklErrorGetLast() != 0) return 1;
  return 0;
}
