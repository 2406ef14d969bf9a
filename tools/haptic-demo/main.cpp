// Runs a haptic loop (read the end-effector, command a spring force back to
// the centre) on a simulated device of each family through the C interface,
// and prints the loop rate and the cost of one cycle. The simulated
// controllers answer at once, so the figures are the SDK's own cost.
#include <cstdio>

#include "tkl.h"
#include "tklc.h"

namespace {

struct Family {
  int type;
  bool wrist;  // the loop also reads the frame and the gripper and sends torques
};

const Family kFamilies[] = {
    {33, false},  {34, true},   {35, true},   {60, false},  {63, false},  {101, false}, {102, true},
    {104, true},  {108, true},  {110, false}, {111, true},  {112, true},  {114, true},  {115, true},
    {117, true},  {121, true},  {207, true},
};

constexpr double kRunSeconds = 0.25;

}  // namespace

int main() {
  // A line at a time, also into a pipe or a file: each family's row shows
  // as soon as its loop has run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int major, minor, release, revision;
  tklGetSDKVersion(&major, &minor, &release, &revision);
  std::printf("haptic loop on simulated devices, SDK %s (2 ms time guard)\n", tklGetSDKVersionStr());
  std::printf("their controllers answer at once: the rate is how fast the SDK itself runs a cycle\n"
              "(read the end-effector, command a force); a device answers at some 4 kHz\n\n");
  std::printf("%-5s %-30s %10s %14s\n", "type", "model", "rate kHz", "cost us/cycle");
  int failures = 0;
  for (const Family &f : kFamilies) {
    const int id = tklTestOpen(f.type, nullptr);
    if (id < 0) {
      std::printf("%-5d error: cannot open (%s)\n", f.type, tklErrorGetLastStr());
      ++failures;
      continue;
    }
    const signed char d = static_cast<signed char>(id);
    const bool wrist = f.wrist && tklHasWrist(d);
    long cycles = 0;
    int bad = 0;
    const double start = tklGetTime();
    double now = start;
    while (now - start < kRunSeconds) {
      double x, y, z;
      if (wrist) {
        double R[3][3], g = 0;
        bad |= tklGetPositionAndOrientationFrame(&x, &y, &z, R, d) < 0;
        bad |= tklGetGripperAngleRad(&g, d) < 0;
        bad |= tklSetForceAndTorqueAndGripperForce(-100 * x, -100 * y, -100 * z, 0, 0, 0, 0, d) < 0;
      } else {
        bad |= tklGetPosition(&x, &y, &z, d) < 0;
        bad |= tklSetForce(-100 * x, -100 * y, -100 * z, d) < 0;
      }
      ++cycles;
      if ((cycles & 255) == 0) now = tklGetTime();
    }
    now = tklGetTime();
    const double seconds = now - start;
    std::printf("%-5d %-30s %10.1f %14.3f%s\n", f.type, tklGetSystemName(d), cycles / seconds / 1000.0,
                seconds / cycles * 1e6, bad ? "  (a call failed)" : "");
    if (bad) ++failures;
    tklClose(d);
  }
  std::printf("\ndone.\n");
  return failures ? 1 : 0;
}
