// Attached and openable device counts of one USB family. Enumerating the
// bus is slow and callers count often, so each count is asked of the bus
// at most every 0.1 s. One object per family, shared by every thread.
#ifndef TKL_TRANSPORTS_USB_COUNTS_H
#define TKL_TRANSPORTS_USB_COUNTS_H

#include <mutex>

class tklUSBCounts {
 public:
  static constexpr int MaxProducts = 16;

  // The family: one vendor and n (at most MaxProducts) product ids, in
  // enumeration order.
  tklUSBCounts(int vendor, const int *products, int n);

  tklUSBCounts(const tklUSBCounts &) = delete;
  tklUSBCounts &operator=(const tklUSBCounts &) = delete;

  // Attached devices; with `perProduct`, also the count of each product
  // (n entries) as the same bus count found them.
  int Devices(int *perProduct = nullptr);
  // Devices that can be opened and claimed.
  int Available();
  // Forgets both counts, so the next count asks the bus.
  void Reset();

 private:
  std::mutex Lock;
  int Count;
  int Vendors[MaxProducts] = {};
  int Products[MaxProducts] = {};
  int DeviceCount = 0;
  double DeviceTime = -1.0;
  int DevicesOf[MaxProducts] = {};
  int AvailableCount = 0;
  double AvailableTime = -1.0;
  int AvailableOf[MaxProducts] = {};
};

#endif
