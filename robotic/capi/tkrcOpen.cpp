// Robotic C interface: the robotic device table, opening, selecting and
// closing robotic devices. Opening and closing hold the haptic table's lock
// around the haptic open or close they call.
#include <new>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/capi/tkrTable.h"
#include "tkr.h"

tkrDeviceTable tkrTable;

namespace {

class TableHold : qxoHold {
 public:
  TableHold() : qxoHold(tklLock) {}
};

// Deletes the robotic object of a slot and empties the slot. An object whose
// haptic device is gone is detached first, so that its destruction does not
// touch the closed device.
// A haptic device closed through the haptic interface: the robotic object
// beside it stops regulating and forgets it before it is deleted, so the
// regulation thread never reaches a deleted device. The object stays in its
// slot as an orphan until tkrClose discards it.
void DeviceClosing(unsigned int slot, TKL *device) {
  TKR *r = tkrTable.at(slot);
  if (r && device && r->GetDevice() == device) r->SetDevice(nullptr);
}

struct InstallClosingHook {
  InstallClosingHook() { tklDeviceClosing.store(DeviceClosing, std::memory_order_release); }
} installClosingHook;

void Discard(unsigned int slot) {
  TKR *r = tkrTable.at(slot);
  if (!r) return;
  const bool bound = tkrBound(r, static_cast<int>(slot));
  tkrTable.put(slot, nullptr);
  if (!bound) r->SetDevice(nullptr);
  delete r;
}

// A new robotic object on the haptic device of a slot, opened (which
// configures it) and stored; the slot, or -1 with the object discarded.
int Attach(unsigned int slot) {
  TKL *d = tkl.at(slot);
  if (!d) return tklFail(TKL_NO_DEVICE_FOUND);
  Discard(slot);
  TKR *r = new (std::nothrow) TKR(d);
  if (!r) return tklFail(TKL_OUT_OF_MEMORY);
  if (r->Open() < 0) {
    int error = tklErrorGetLast();
    r->SetDevice(nullptr);
    delete r;
    return tklFail(error);
  }
  tkrTable.put(slot, r);
  return static_cast<int>(slot);
}

}  // namespace

TKR *_tkr(unsigned int index) { return tkrTable.at(index); }

int tkrTestOpen(int type, void **robotic, void **haptic, double delay, double step) {
  TableHold hold;
  int slot = tklTestOpen(type, haptic, delay);
  if (slot < 0) return -1;
  tkrTable.grow();
  if (Attach(static_cast<unsigned int>(slot)) < 0) return -1;
  TKR *r = tkrTable.at(static_cast<unsigned int>(slot));
  r->SetSimulatedTimeStep(step);
  if (robotic) *robotic = r;
  return slot;
}

extern "C" {

int tkrOpen(void) {
  TableHold hold;
  tkrTable.grow();
  int slot = -1;
  for (int i = 0; i < tkl.size() && slot < 0; ++i) {
    TKL *d = tkl.at(static_cast<unsigned int>(i));
    if (d && d->IsOpen() && !tkrBound(tkrTable.at(static_cast<unsigned int>(i)), i)) slot = i;
  }
  if (slot < 0) {
    slot = tklOpen();
    if (slot < 0) return -1;
    tkrTable.grow();
  }
  return Attach(static_cast<unsigned int>(slot));
}

int tkrOpenID(signed char id) {
  TableHold hold;
  tkrTable.grow();
  int slot = -1;
  for (int i = 0; i < tkl.size() && slot < 0; ++i) {
    TKL *d = tkl.at(static_cast<unsigned int>(i));
    if (d && d->IsOpen() && d->GetID() == id) slot = i;
  }
  if (slot < 0) {
    slot = tklOpenID(id);
    if (slot < 0) return -1;
    tkrTable.grow();
  }
  const unsigned int s = static_cast<unsigned int>(slot);
  TKR *r = tkrTable.at(s);
  if (!r) return Attach(s);
  // An object already in the slot is rebound to the slot's device.
  if (!tkrBound(r, slot) && r->SetDevice(nullptr) < 0) return -1;
  if (r->SetDevice(tkl.at(s)) < 0 || r->Open() < 0) return -1;
  tkrTable.put(s, r);
  return slot;
}

int tkrSetDevice(signed char ID) {
  if (ID < 0) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!tkrResolve(ID)) return -1;
  _DeviceID.store(ID, std::memory_order_relaxed);
  return 0;
}

int tkrGetDeviceID(void) {
  if (!tkrResolve(-1)) return -1;
  return _DeviceID.load(std::memory_order_relaxed);
}

int tkrClose(signed char ID) {
  TableHold hold;
  if (tkl.size() == 0) return tklFail(TKL_NO_DEVICE_FOUND);
  tkrTable.grow();
  const int slot = tkrSlotOf(ID);
  const bool currentGone = slot < 0 || !tkl.at(static_cast<unsigned int>(slot));
  if (ID < 0 && currentGone) {
    // The current haptic device was closed through the haptic interface:
    // every robotic object left without its device goes.
    int discarded = 0;
    for (int i = 0; i < tkrTable.size(); ++i) {
      TKR *r = tkrTable.at(static_cast<unsigned int>(i));
      if (r && !tkrBound(r, i)) {
        Discard(static_cast<unsigned int>(i));
        ++discarded;
      }
    }
    return discarded ? 0 : tklFail(TKL_NO_DEVICE_FOUND);
  }
  if (slot < 0 || !tkrTable.at(static_cast<unsigned int>(slot)))
    return tklFail(TKL_NO_DEVICE_FOUND);
  // A slot taken by another haptic device since keeps that device open: it
  // was never this object's.
  const bool reused = !tkrBound(tkrTable.at(static_cast<unsigned int>(slot)), slot) &&
                      tkl.at(static_cast<unsigned int>(slot)) != nullptr;
  // The destructor stops regulation with the brakes and leaves the haptic
  // device open; the haptic close below closes it (and tells when it was
  // closed already).
  Discard(static_cast<unsigned int>(slot));
  if (reused) return 0;
  return tklClose(ID);
}

}  // extern "C"
