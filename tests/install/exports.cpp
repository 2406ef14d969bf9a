// Every exported name a C++ caller uses beside the class, declared by the
// installed tkl.h alone: the last-error location, the table slots, the lock
// bits, the motor-limit functions and the simulated-device tests.
#include <cstdio>

#include "tkl.h"

namespace {

int failures = 0;

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  ++failures;
}

}  // namespace

int main() {
  // The location is the thread's last error, as the C functions read it.
  *tklErrnoLocation() = TKL_TIMEOUT;
  Check(tklErrorGetLast() == TKL_TIMEOUT, "tklErrnoLocation is the last error");
  Check(tklSetDevice(0) == -1 && *tklErrnoLocation() == TKL_NO_DEVICE_FOUND,
        "a failure is stored through tklErrnoLocation");

  // Lock bits: eight entries, locks 0-2 in bits 8-13, the rest 0.
  const uint16_t on[8] = {0x100, 0x400, 0x1000, 0, 0, 0, 0, 0};
  const uint16_t off[8] = {0x200, 0x800, 0x2000, 0, 0, 0, 0, 0};
  for (int k = 0; k < 8; ++k) Check(LockOn[k] == on[k] && LockOff[k] == off[k], "lock bits");
  Check(sizeof LockOn == 8 * sizeof(uint16_t) && LockOn[7] == 0, "eight lock entries");

  void *handle = nullptr;
  const int id = tklTestOpen(108, &handle, 0.0);
  Check(id >= 0 && handle, "tklTestOpen");
  if (id < 0) return 1;
  Check(_tkl(static_cast<unsigned>(id)) == static_cast<TKL *>(handle), "_tkl gives the opened device");
  Check(_tkl(200) == nullptr, "_tkl outside the table");
  Check(tklTestLocks(true) == 0 && tklTestLocks(false) == 0, "tklTestLocks");

  // Motor limits: expert mode, the current device by default.
  Check(tklGetMaxMotRatio() == -1.0 && tklErrorGetLast() == TKL_EXPERT_MODE_DISABLED,
        "motor limits need expert mode");
  tklEnableExpertMode();
  uint16_t limits[8] = {};
  Check(tklGetMaxMot(limits) == 0 && limits[0] > 0, "tklGetMaxMot");
  limits[0] = 1000;
  Check(tklSetMaxMot(limits) == 0, "tklSetMaxMot");
  uint16_t back[8] = {};
  Check(tklGetMaxMot(back, static_cast<signed char>(id)) == 0 && back[0] == 1000, "limits read back");
  Check(tklSetMaxMotRatio(0.5) == 0 && tklGetMaxMotRatio() == 0.5, "motor ratio");
  Check(tklGetMaxUsableMot(limits) == 0 && tklSetMaxUsableMot(limits) == 0, "usable limits");
  Check(tklSetMaxUsableMotRatio(0.25) == 0 && tklGetMaxUsableMotRatio() == 0.25, "usable ratio");
  tklDisableExpertMode();

  Check(tklClose(static_cast<signed char>(id)) == 0 && _tkl(static_cast<unsigned>(id)) == nullptr,
        "a closed slot is empty");
  return failures == 0 ? 0 : 1;
}
