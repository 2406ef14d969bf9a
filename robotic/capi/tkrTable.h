// The robotic device table: slot i holds the TKR of the haptic device in
// slot i of the haptic table (same device ID, same current device), and the
// one resolution of a trailing device ID that every tkr function goes
// through.
#ifndef TKR_ROBOTIC_TABLE_H
#define TKR_ROBOTIC_TABLE_H

#include <atomic>

#include "haptic/core/tklTable.h"
#include "tkr.h"

// Slots never move, as in the haptic table: a reader on one thread may look
// at the table while another thread opens or closes a device.
class tkrDeviceTable {
 public:
  constexpr tkrDeviceTable() : slots_{}, gens_{}, count_(0) {}

  int size() const { return count_.load(std::memory_order_acquire); }

  // The object in a slot; null for an empty slot or beyond the table.
  TKR *at(unsigned int index) const {
    if (index >= static_cast<unsigned int>(size())) return nullptr;
    return slots_[index].load(std::memory_order_acquire);
  }

  // Grows the table with empty slots to the haptic table's length. Call
  // with tklLock held.
  void grow() {
    const int n = tkl.size();
    if (n > count_.load(std::memory_order_relaxed)) count_.store(n, std::memory_order_release);
  }

  // Stores an object (or null) in a slot inside the table, bound to the
  // haptic device the slot holds now. Call with tklLock held.
  void put(unsigned int index, TKR *r) {
    gens_[index].store(tkl.generation(index), std::memory_order_release);
    slots_[index].store(r, std::memory_order_release);
  }

  // The haptic slot's generation when the object was stored.
  uint32_t generation(unsigned int index) const {
    return gens_[index].load(std::memory_order_acquire);
  }

 private:
  std::atomic<TKR *> slots_[tklMaxDevices];
  std::atomic<uint32_t> gens_[tklMaxDevices];
  std::atomic<int> count_;
};


extern tkrDeviceTable tkrTable;

// The slot an ID names (negative: the current device), or -1.
inline int tkrSlotOf(signed char id) {
  return id < 0 ? _DeviceID.load(std::memory_order_relaxed) : id;
}

// Whether the robotic object of a slot still belongs to the haptic device
// in the same slot: an object whose haptic device was closed through the
// haptic interface (or whose slot was taken by another device since) is an
// orphan that no function may drive.
inline bool tkrBound(TKR *r, int slot) {
  const unsigned int i = static_cast<unsigned int>(slot);
  TKL *d = tkl.at(i);
  return r && d && r->GetDevice() == d && tkrTable.generation(i) == tkl.generation(i);
}

// The robotic device an ID names, or null with error 5.
inline TKR *tkrResolve(signed char id) {
  const int slot = tkrSlotOf(id);
  if (slot >= 0) {
    TKR *r = tkrTable.at(static_cast<unsigned int>(slot));
    if (tkrBound(r, slot)) return r;
  }
  tklSetError(TKL_NO_DEVICE_FOUND);
  return nullptr;
}

#endif
