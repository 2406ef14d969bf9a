// What the desk's tests share: simulated devices as the desk's tests list
// them, and waiting for what another thread brings about.
#ifndef TESTS_SUPPORT_DESKDEVICES_H
#define TESTS_SUPPORT_DESKDEVICES_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tkl.h"

namespace tkltest {

// A simulated device (owned by the caller), initialised where it stands
// unless asked not to be, without gravity compensation (the forces it
// applies are the commanded ones) and without the time guard.
inline TKL *SimulatedDevice(int type, bool initialised = true) {
  auto *d = new TKL;
  EXPECT_EQ(d->Simulate(type), 0) << type;
  d->SetTimeGuard(0);
  d->SetGravity(false, 0);
  int32_t enc[8];
  d->GetRawEnc(enc);
  if (initialised) {
    EXPECT_EQ(d->Preset(enc, 0xFF), 0);
  }
  return d;
}

// Waits (at most `seconds`) for `done`, checking every millisecond; returns
// done().
inline bool Eventually(const std::function<bool()> &done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tkltest

#endif
