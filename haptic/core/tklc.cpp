// C interface of the haptic layer: the device table, the current device,
// expert mode and device selection.
#include "haptic/core/tklTable.h"
#include "qxosa.h"

// Constant-initialised: usable before any dynamic initialisation runs, and
// never destroyed, so threads still running at exit can read it.
tklDeviceTable tkl;
std::atomic<int> _DeviceID{0};
std::atomic<void (*)(unsigned int, TKL *)> tklDeviceClosing{nullptr};
std::atomic<bool> _Expert{false};
// Created once and never deleted, like the table.
void *const tklLock = qxoLockNew();

const double NullFrc[8] = {0, 0, 0, 0, 0, 0, 0, 0};

int tklDeviceTable::insert(TKL *device) {
  int n = size();
  for (int i = 0; i < n; i++) {
    if (!slots_[i].load(std::memory_order_relaxed)) {
      slots_[i].store(device, std::memory_order_release);
      changed(static_cast<unsigned int>(i));
      return i;
    }
  }
  if (n >= tklMaxDevices) return -1;
  // The slot is filled before it becomes part of the table.
  slots_[n].store(device, std::memory_order_release);
  changed(static_cast<unsigned int>(n));
  count_.store(n + 1, std::memory_order_release);
  return n;
}

bool tklDeviceTable::put(unsigned int index, TKL *device) {
  unsigned int n = static_cast<unsigned int>(size());
  if (index > n || index >= static_cast<unsigned int>(tklMaxDevices)) return false;
  slots_[index].store(device, std::memory_order_release);
  changed(index);
  if (index == n) count_.store(static_cast<int>(n + 1), std::memory_order_release);
  return true;
}

TKL *tklDeviceTable::take(unsigned int index) {
  if (index >= static_cast<unsigned int>(size())) return nullptr;
  TKL *device = slots_[index].exchange(nullptr, std::memory_order_acq_rel);
  changed(index);
  return device;
}

void tklDeviceTable::clear() {
  count_.store(0, std::memory_order_release);
  for (auto &s : slots_) s.store(nullptr, std::memory_order_release);
  for (auto &g : gens_) g.fetch_add(1, std::memory_order_acq_rel);
}

TKL *_tkl(unsigned int index) { return tkl.at(index); }

extern "C" {

int tklEnableExpertMode(void) {
  _Expert.store(true, std::memory_order_relaxed);
  return 0;
}

int tklDisableExpertMode(void) {
  _Expert.store(false, std::memory_order_relaxed);
  return 0;
}

int tklSetDevice(signed char ID) {
  if (ID < 0 || !tkl.at(static_cast<unsigned int>(ID))) return tklFail(TKL_NO_DEVICE_FOUND);
  _DeviceID.store(ID, std::memory_order_relaxed);
  return 0;
}

int tklGetDeviceID(void) {
  int id = _DeviceID.load(std::memory_order_relaxed);
  if (!tkl.at(static_cast<unsigned int>(id))) return tklFail(TKL_NO_DEVICE_FOUND);
  return id;
}
}
