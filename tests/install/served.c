/* A C program built through pkg-config alone, run against a loopback
   device server that serves one device of type 33 with serial 7: it counts
   the devices, opens the served one, reads its position, sets a force and
   closes it. The header is named by its directory, as <tkl/tklc.h>. */
#include <math.h>
#include <stdio.h>

#include <tkl/tklc.h>

static int Fail(const char *what) {
  fprintf(stderr, "%s: %s\n", what, tklErrorGetLastStr());
  return 1;
}

int main(void) {
  double x, y, z;
  uint16_t serial = 0;
  int count, id;
  tklEnableSimulator(true);
  count = tklGetDeviceCount();
  if (count < 1) return Fail("no device counted");
  /* The served device comes after any USB device. */
  id = tklOpenID((signed char)(count - 1));
  if (id < 0) return Fail("open");
  if (tklGetSystemType((signed char)id) != 33) return Fail("device type");
  if (tklGetSerialNumber(&serial, (signed char)id) < 0 || serial != 7) return Fail("serial number");
  if (tklGetPosition(&x, &y, &z, (signed char)id) < 0) return Fail("position");
  if (!(fabs(x) < 0.2 && fabs(y) < 0.2 && fabs(z) < 0.2)) return Fail("position outside the workspace");
  /* A device that is not initialised keeps its forces off: the command is
     sent and answered all the same. */
  if (tklSetForce(1.0, -2.0, 0.5, (signed char)id) < 0) return Fail("force");
  if (tklGetPosition(&x, &y, &z, (signed char)id) < 0) return Fail("position after the force");
  if (tklClose((signed char)id) < 0) return Fail("close");
  return 0;
}
