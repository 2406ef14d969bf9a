#include "haptic/transports/tklFamilies.h"

#include <mutex>
#include <new>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklCom.h"
#include "haptic/transports/tklComTCP.h"
#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"
#include "haptic/transports/tklComUSBTorvik.h"

namespace {

std::mutex &TableLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const tklComFamilyTable> &TableSlot() {
  static std::shared_ptr<const tklComFamilyTable> table =
      std::make_shared<const tklComFamilyTable>(tklDefaultComFamilies());
  return table;
}

int Count(const std::function<int()> &f) {
  if (!f) return 0;
  const int n = f();
  return n > 0 ? n : 0;
}

bool Enumerated(const tklComFamily &family, bool useSimulator) {
  return useSimulator || !family.SimulatorOnly;
}

}  // namespace

tklComFamilyTable tklDefaultComFamilies() {
  tklComFamilyTable table;
  // Enumeration order: second-generation USB, first-generation USB, the
  // consumer device, then the loopback network servers (SimulatorOnly).
  table.push_back({"USB2G", false, &tklComUSB2G::GetDeviceCount, &tklComUSB2G::GetAvailableCount,
                   [](TKL *o) -> tklCom * { return new (std::nothrow) tklComUSB2G(o); }, nullptr});
  table.push_back({"USB", false, &tklComUSB::GetDeviceCount, &tklComUSB::GetAvailableCount,
                   [](TKL *o) -> tklCom * { return new (std::nothrow) tklComUSB(o); }, nullptr});
  table.push_back({"USBTorvik", false, &tklComUSBTorvik::GetDeviceCount,
                   &tklComUSBTorvik::GetAvailableCount,
                   [](TKL *o) -> tklCom * { return new (std::nothrow) tklComUSBTorvik(o); },
                   nullptr});
  // Device servers on the loopback interface: the local index goes to the
  // server whose block of devices holds it.
  table.push_back({"TCP", true, &tklComTCP::LoopbackDeviceCount, &tklComTCP::LoopbackAvailableCount,
                   [](TKL *o) -> tklCom * { return new (std::nothrow) tklComTCP(o); },
                   [](tklCom *com, int local) { return static_cast<tklComTCP *>(com)->OpenLoopbackIndex(local); }});
  return table;
}

std::shared_ptr<const tklComFamilyTable> tklGetComFamilies() {
  std::lock_guard<std::mutex> guard(TableLock());
  return TableSlot();
}

void tklSetComFamilies(tklComFamilyTable table) {
  auto fresh = std::make_shared<const tklComFamilyTable>(std::move(table));
  std::lock_guard<std::mutex> guard(TableLock());
  TableSlot() = std::move(fresh);
}

void tklResetComFamilies() { tklSetComFamilies(tklDefaultComFamilies()); }

int tklComDeviceCount(bool useSimulator) {
  const auto table = tklGetComFamilies();
  int total = 0;
  for (const tklComFamily &f : *table)
    if (Enumerated(f, useSimulator)) total += Count(f.GetDeviceCount);
  return total;
}

int tklComAvailableCount(bool useSimulator) {
  const auto table = tklGetComFamilies();
  int total = 0;
  for (const tklComFamily &f : *table)
    if (Enumerated(f, useSimulator))
      total += Count(f.GetAvailableCount ? f.GetAvailableCount : f.GetDeviceCount);
  return total;
}

int tklComLocate(const tklComFamilyTable &table, int index, bool useSimulator, int *localIndex) {
  if (index < 0) return -1;
  int first = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!Enumerated(table[i], useSimulator)) continue;
    const int n = Count(table[i].GetDeviceCount);
    if (index < first + n) {
      if (localIndex) *localIndex = index - first;
      return static_cast<int>(i);
    }
    first += n;
  }
  return -1;
}

tklCom *tklComOpenIndex(TKL *owner, int index, bool useSimulator) {
  const auto table = tklGetComFamilies();
  int local = 0;
  const int family = tklComLocate(*table, index, useSimulator, &local);
  if (family < 0 || !(*table)[family].Create) {
    tklSetError(TKL_NO_DEVICE_FOUND);
    return nullptr;
  }
  const tklComFamily &f = (*table)[family];
  std::unique_ptr<tklCom> com(f.Create(owner));
  if (!com) {
    tklSetError(TKL_OUT_OF_MEMORY);
    return nullptr;
  }
  // A transport may refuse an open without naming a cause (the network
  // transport leaves the last error alone when a server turns it away, as
  // it does when all of its devices are taken). Start from no error, so
  // that such a refusal reports "no device found" instead of a stale code
  // or none; a successful open keeps the caller's last error.
  const int before = tklErrorGetLast();
  tklSetError(TKL_NO_ERROR);
  const int result = f.Open ? f.Open(com.get(), local) : com->Open(local);
  const int named = tklErrorGetLast();
  if (result < 0) {
    com.reset();  // what its teardown may set is not the open's cause
    tklSetError(named == TKL_NO_ERROR ? TKL_NO_DEVICE_FOUND : named);
    return nullptr;
  }
  if (named == TKL_NO_ERROR) tklSetError(before);
  return com.release();
}
