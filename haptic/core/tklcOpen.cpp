// C interface: opening devices into the device table, closing them, and
// counting the connected devices.
#include <new>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklTable.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

// Holds the device table's lock.
class TableHold : qxoHold {
 public:
  TableHold() : qxoHold(tklLock) {}
};

bool TableFull() {
  if (tkl.size() < tklMaxDevices) return false;
  for (int i = 0; i < tklMaxDevices; ++i)
    if (!tkl.at(static_cast<unsigned int>(i))) return false;
  return true;
}

// Deletes a device that will not be kept, keeping the error that condemned
// it (closing may touch the last error).
int Discard(TKL *device, int error) {
  delete device;
  return tklFail(error);
}

// The common steps of every open function, under the table lock: build a
// device object, open it with `open`, keep it only for a known type, store
// it in the first empty slot (or a new one) and make it current.
template <class Open>
int OpenIntoTable(Open open, void **handle) {
  TableHold hold;
  // Checked first, so that a full table never opens (and disturbs) a device.
  if (TableFull()) return tklFail(TKL_INVALID_INDEX);
  TKL *device = new (std::nothrow) TKL;
  if (!device) return tklFail(TKL_OUT_OF_MEMORY);
  if (open(*device) < 0) return Discard(device, tklErrorGetLast());
  if (!device->IsKnownType()) return Discard(device, TKL_CONFIGURATION);
  int slot = tkl.insert(device);
  if (slot < 0) return Discard(device, TKL_INVALID_INDEX);
  _DeviceID.store(slot, std::memory_order_relaxed);
  if (handle) *handle = device;
  return slot;
}

}  // namespace

int tklTestOpen(int type, void **handle, double delay) {
  return OpenIntoTable([&](TKL &d) { return d.Simulate(type, delay); }, handle);
}

extern "C" {

int tklGetDeviceCount(void) { return TKL::GetDeviceCount(); }

int tklGetAvailableCount(void) { return TKL::GetAvailableCount(); }

void tklEnableSimulator(bool on) { TKL::EnableSimulator(on); }

int tklOpen(void) {
  return OpenIntoTable([](TKL &d) { return d.Open(); }, nullptr);
}

int tklOpenType(int type) {
  return OpenIntoTable([&](TKL &d) { return d.OpenType(type); }, nullptr);
}

int tklOpenSerial(int serial) {
  return OpenIntoTable([&](TKL &d) { return d.OpenSerial(serial); }, nullptr);
}

int tklOpenID(signed char index) {
  return OpenIntoTable([&](TKL &d) { return d.Open(index, -1); }, nullptr);
}

int tklClose(signed char ID) {
  TableHold hold;
  if (!tklResolve(ID)) return -1;
  int slot = ID < 0 ? _DeviceID.load(std::memory_order_relaxed) : ID;
  // A robotic procedure under way keeps the device open.
  if (TKL *open = tkl.at(static_cast<unsigned int>(slot)))
    if (tklHeldByProcedure(open)) return tklFail(TKL_DEVICE_NOT_READY);
  if (auto closing = tklDeviceClosing.load(std::memory_order_acquire))
    closing(static_cast<unsigned int>(slot), tkl.at(static_cast<unsigned int>(slot)));
  // A robotic regulation the table does not know of (its object made by
  // the application) still drives the device: it is not deleted under it.
  if (TKL *open = tkl.at(static_cast<unsigned int>(slot))) {
    tklReconfiguration claim(*tklAccess::Impl(open));
    if (claim.Refused()) return tklFail(TKL_DEVICE_NOT_READY);
  }
  TKL *device = tkl.take(static_cast<unsigned int>(slot));
  if (!device) return tklFail(TKL_NO_DEVICE_FOUND);
  int error = tklErrorGetLast();
  delete device;
  tklSetError(error);
  if (_DeviceID.load(std::memory_order_relaxed) == slot) _DeviceID.store(0, std::memory_order_relaxed);
  return 0;
}
}
