/*
 * Answers device counts from two separately timed caches, querying the bus when the requested one
 * is stale. The mutex stays held during that query, so concurrent callers wait instead of scanning
 * in parallel.
 */
#include "haptic/transports/tklUSBCounts.h"

#include <cstring>

#include "haptic/core/tklTimeGuard.h"
#include "haptic/transports/tklComUSB-libusb.h"

namespace {

constexpr double kCountPeriod = 0.1;  // s

// Negative means never counted or reset; an age of 0.05 s keeps the cached count, 0.15 s does not.
bool Stale(double last, double now) { return last < 0.0 || now - last > kCountPeriod; }

}  // namespace

tklUSBCounts::tklUSBCounts(int vendor, const int *products, int n)
    : Count(n < MaxProducts ? n : MaxProducts) {
  for (int i = 0; i < Count; ++i) {
    // Repeated because the list calls take vendors and products as parallel arrays.
    Vendors[i] = vendor;
    Products[i] = products[i];
  }
}

int tklUSBCounts::Devices(int *perProduct) {
  std::lock_guard<std::mutex> g(Lock);
  const double now = tklMonotonicNow();
  if (Stale(DeviceTime, now)) {
    DeviceCount = tklUSBGetDeviceCountList(Vendors, Products, DevicesOf, Count);
    // Taken before the query, so scan time counts towards the age.
    DeviceTime = now;
  }
  if (perProduct) std::memcpy(perProduct, DevicesOf, Count * sizeof(int));
  return DeviceCount;
}

int tklUSBCounts::Available() {
  std::lock_guard<std::mutex> g(Lock);
  const double now = tklMonotonicNow();
  if (Stale(AvailableTime, now)) {
    AvailableCount = tklUSBGetAvailableCountList(Vendors, Products, AvailableOf, Count);
    AvailableTime = now;
  }
  return AvailableCount;
}

void tklUSBCounts::Reset() {
  std::lock_guard<std::mutex> g(Lock);
  DeviceTime = -1.0;
  AvailableTime = -1.0;
}
