// Helpers for the tests of the console programs: a simulated device that a
// program's body opens through its seam, and the check of a real program
// started without a device.
#ifndef TESTS_SUPPORT_TOOLSUPPORT_H
#define TESTS_SUPPORT_TOOLSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "haptic/core/tklITKL.h"
#include "support/FakeCom.h"
#include "support/PtyRun.h"
#include "tkl.h"
#include "tklc.h"
#include "tkr.h"
#include "tools/console/Console.h"

namespace tkltest {

// A simulated device of `type` (exchanges paced by `delay` seconds) opened
// as the current device when the body calls its opener, with the robotic
// layer attached when `robotic` is set; `prepare` then runs on it. The body
// is expected to close it; whatever is still open when the test ends is
// closed here.
struct SimDevice {
  explicit SimDevice(int type, double delay = 0.001) : type(type), delay(delay) {}
  ~SimDevice() {
    if (!Open()) return;
    if (robotic)
      tkrClose(id);
    else
      tklClose(id);
  }
  SimDevice(const SimDevice &) = delete;
  SimDevice &operator=(const SimDevice &) = delete;

  tools::Opener Opener() {
    return [this] {
      void *handle = nullptr;
      void *robot = nullptr;
      const int opened = robotic ? tkrTestOpen(type, &robot, &handle, delay) : tklTestOpen(type, &handle, delay);
      if (opened < 0) return opened;
      id = static_cast<signed char>(opened);
      device = static_cast<TKL *>(handle);
      robotDevice = static_cast<TKR *>(robot);
      if (prepare) prepare(*device);
      return opened;
    };
  }
  // Whether the device is still in the device table.
  bool Open() const { return id >= 0 && _tkl(static_cast<unsigned>(id)) == device; }

  const int type;
  const double delay;
  bool robotic = false;
  std::function<void(TKL &)> prepare;
  TKL *device = nullptr;
  TKR *robotDevice = nullptr;  // when `robotic`
  signed char id = -1;
};

// Moves a simulated device's end-effector to `pose` (x, y, z in m, the
// three wrist angles in rad, the gripper opening and the eighth channel),
// as a hand pushing it would (the encoders follow; nothing is preset).
inline void Push(TKL &device, const double (&pose)[8]) {
  double p[8];
  for (int i = 0; i < 8; ++i) p[i] = pose[i];
  ASSERT_GE(device.SimulateSetPos(p), 0) << tklErrorGetLast();
}

// Initialises a simulated device (its encoders are preset, as the end-stop
// initialisation would) and moves it to `pose`.
inline void PlaceAt(TKL &device, const double (&pose)[8]) {
  int32_t counts[8] = {};
  ASSERT_EQ(device.Preset(counts, 0xFF), 0) << tklErrorGetLast();
  Push(device, pose);
}

// Swaps the transport of an open simulated device for `fake` (which the
// device then owns and deletes when it closes), reporting the same type and
// standing at the simulated controller's present counts.
inline void SwapInFakeCom(TKL &device, int type, FakeCom *fake) {
  TKL::ITKL &d = *tklAccess::Impl(&device);
  int32_t counts[8] = {};
  d.Com->GetEnc(counts, 0xFF, nullptr, false);
  delete d.Com;
  fake->SysType = type;
  for (int i = 0; i < 8; ++i) fake->Encoders[i] = counts[i];
  fake->IsOpen = true;
  d.Com = fake;
}

// Makes a device stop answering, as an unplugged one does: its simulated
// transport is closed (under the transport's own lock).
inline void Unplug(TKL &device) { tklAccess::Impl(&device)->Com->Close(); }

// The real program, started on a terminal with no device connected: its
// title, the open error with the last error's text, the 2 s pause and exit
// status 255 (-1).
inline void ExpectNoDeviceExit(const std::string &program, const std::string &title) {
  const PtyResult run = PtyRun(program, 30.0);
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_GE(run.seconds, 2.0);
  EXPECT_EQ(run.output.rfind(title + " " + tklGetSDKVersionStr() + "\n", 0), 0u) << run.output;
  const std::string error = "error: cannot open device (no device found)\n";
  ASSERT_GE(run.output.size(), error.size());
  EXPECT_EQ(run.output.substr(run.output.size() - error.size()), error) << run.output;
}

}  // namespace tkltest

#endif
