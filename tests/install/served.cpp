// A C++ program built through find_package(tkl), run against a loopback
// device server that serves one device of type 33 with serial 7: it counts
// the devices, opens the served one with the class, reads its position,
// sets a force and closes it. The header is named by its directory, as
// <tkl/tkl.h>.
#include <cmath>
#include <cstdio>

#include <tkl/tkl.h>

namespace {

int Fail(const char *what) {
  std::fprintf(stderr, "%s: %s\n", what, tklErrorGetLastStr());
  return 1;
}

}  // namespace

int main() {
  TKL::EnableSimulator(true);
  const int count = TKL::GetDeviceCount();
  if (count < 1) return Fail("no device counted");
  TKL device;
  // The served device comes after any USB device.
  if (device.Open(count - 1) < 0) return Fail("open");
  if (device.GetSystemType() != 33) return Fail("device type");
  if (device.GetSerialNumber() != 7) return Fail("serial number");
  double position[8] = {};
  if (device.GetOpPos(position) < 0) return Fail("position");
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(position[i]) < 0.2)) return Fail("position outside the workspace");
  double force[8] = {1.0, -2.0, 0.5, 0, 0, 0, 0, 0};
  // A device that is not initialised keeps its forces off: the command is
  // sent and answered all the same.
  if (device.SetOpFrc(force) < 0) return Fail("force");
  if (device.GetOpPos(position) < 0) return Fail("position after the force");
  if (device.Close() < 0) return Fail("close");
  return device.IsOpen() ? Fail("still open") : 0;
}
