// The status loop of the robotic console tools. Runs on the force loop's
// pace: a pass is one force command, and only a pass that prints reads
// anything else.
#include "tools/console/Floating.h"

#include "tklc.h"

namespace tools {
namespace {

constexpr double kStatusPeriod = 0.1;  // s, at most one status line per period

}  // namespace

void Float(Console &console, double lastStatus, const std::function<void(int key)> &onKey) {
  double p[3] = {};   // position, m
  double f[3] = {};   // force, N
  bool stop = false;  // a call failed: leave after this pass's status line

  while (true) {
    // zero force: the haptic layer adds the gravity compensation
    const int result = tklSetForceAndTorqueAndGripperForce(0, 0, 0, 0, 0, 0, 0, -1);
    const double now = tklGetTime();
    const bool statusDue = now - lastStatus > kStatusPeriod;
    if (result < 0) {
      console.Printf("error: cannot set force (%s)\n", tklErrorGetLastStr());
      if (!statusDue) return;
      stop = true;
    } else if (!statusDue) {
      continue;
    } else {
      stop = false;
    }

    lastStatus = now;
    const double rate = tklGetComFreq(-1);
    if (tklGetPosition(&p[0], &p[1], &p[2], -1) < 0) {
      console.Printf("error: cannot read position (%s)\n", tklErrorGetLastStr());
      stop = true;
    }
    if (tklGetForce(&f[0], &f[1], &f[2], -1) < 0) {
      console.Printf("error: cannot read force (%s)\n", tklErrorGetLastStr());
      stop = true;
    }
    console.Printf("p (%+0.03f %+0.03f %+0.03f) m  |  f (%+0.01f %+0.01f %+0.01f) N  |  freq [%0.02f kHz]       \r",
                   p[0], p[1], p[2], f[0], f[1], f[2], rate);

    if (console.KbHit()) {
      const int key = console.KbGet();
      if (key == 'q') return;
      onKey(key);
    }
    if (stop) return;
  }
}

}  // namespace tools
