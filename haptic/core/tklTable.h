// The process-wide state of the C interface: the device table (slot index
// = device ID), the current device, the table lock and the expert-mode
// switch, and the one resolution of a trailing device ID that every C
// function of both layers goes through.
#ifndef TKL_CORE_TABLE_H
#define TKL_CORE_TABLE_H

#include <atomic>
#include <cstdint>

#include "haptic/core/tklError.h"
#include "tklc.h"

class TKL;

// Device IDs are signed 8-bit numbers, so at most 128 slots exist. The slot
// storage never moves: a reader on one thread may look at the table while
// another thread opens or closes a device.
constexpr int tklMaxDevices = 128;

class tklDeviceTable {
 public:
  constexpr tklDeviceTable() : slots_{}, gens_{}, count_(0) {}

  // Number of slots in use so far (never shrinks, at most tklMaxDevices).
  int size() const { return count_.load(std::memory_order_acquire); }

  // The device in a slot; null for an empty slot or an index outside the
  // table.
  TKL *at(unsigned int index) const {
    if (index >= static_cast<unsigned int>(size())) return nullptr;
    return slots_[index].load(std::memory_order_acquire);
  }

  // Stores a device in the first empty slot, or in a new slot at the end;
  // its index, or -1 when all slots are taken. Call with tklLock held.
  int insert(TKL *device);

  // Stores a device (or null) in an existing slot or the next new one;
  // false when the index is beyond that. Call with tklLock held.
  bool put(unsigned int index, TKL *device);

  // Empties a slot and returns what it held. Call with tklLock held.
  TKL *take(unsigned int index);

  // Forgets every slot without closing anything: for tests that fill the
  // table with stand-ins. Call with tklLock held.
  void clear();

  // Changes whenever the slot's content changes (a device stored or taken):
  // whoever keeps something beside a device in its slot can tell that the
  // device it knew is gone, even when a new one now sits in the slot.
  uint32_t generation(unsigned int index) const {
    if (index >= static_cast<unsigned int>(tklMaxDevices)) return 0;
    return gens_[index].load(std::memory_order_acquire);
  }

 private:
  void changed(unsigned int index) { gens_[index].fetch_add(1, std::memory_order_acq_rel); }

  std::atomic<TKL *> slots_[tklMaxDevices];
  std::atomic<uint32_t> gens_[tklMaxDevices];
  std::atomic<int> count_;
};

// The device table, the current device index, the table lock (a foundation
// recursive lock, held while a device is opened or closed) and the expert
// mode. The table and the lock live as long as the process.
extern tklDeviceTable tkl;
extern std::atomic<int> _DeviceID;
extern void *const tklLock;
extern std::atomic<bool> _Expert;

// Called by tklClose, under tklLock, before a device leaves its slot and is
// deleted; null when nothing else keeps state beside the table. The robotic
// layer sets it so that a regulation thread never outlives its device.
extern std::atomic<void (*)(unsigned int slot, TKL *device)> tklDeviceClosing;

// The force, torque and gripper force vector that stops a device.
extern const double NullFrc[8];

// The TKL pointer in a slot, or null outside the table.
TKL_API TKL *_tkl(unsigned int index);

// Whether a C function needs expert mode.
enum tklGate : bool { tklAnyMode = false, tklExpertOnly = true };

// The first step of every resolution, for callers that also need the slot
// (closing a device): the device an ID names, with its slot index stored in
// `slot`; null with error 5 (and `slot` untouched) when there is none.
inline TKL *tklResolveSlot(signed char id, int *slot) {
  int index = id < 0 ? _DeviceID.load(std::memory_order_relaxed) : id;
  TKL *device = tkl.at(static_cast<unsigned int>(index));
  if (!device) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return nullptr;
  }
  *slot = index;
  return device;
}

// Resolves the trailing device ID of a C function: a negative ID is the
// current device. Returns the device, or null with the calling thread's
// last error set: 5 when the ID names no open device, then 9 when the
// function needs expert mode and it is off. Nothing else is touched on
// failure, so callers return their failure value without writing outputs.
inline TKL *tklResolve(signed char id, tklGate gate = tklAnyMode) {
  int index;
  TKL *device = tklResolveSlot(id, &index);
  if (!device) return nullptr;
  if (gate == tklExpertOnly && !_Expert.load(std::memory_order_relaxed)) {
    tklSetError(TKL_EXPERT_MODE_DISABLED);
    return nullptr;
  }
  return device;
}

// As above, then error 6 when the device lacks what the function needs:
// `has(device)` tells, e.g. [](TKL *d) { return d->HasWrist(); }.
template <class Has>
inline TKL *tklResolve(signed char id, tklGate gate, Has has) {
  TKL *device = tklResolve(id, gate);
  if (device && !has(device)) {
    tklSetError(TKL_NOT_AVAILABLE);
    return nullptr;
  }
  return device;
}

#endif
