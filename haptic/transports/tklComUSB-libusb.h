// The USB wrapper: a few free functions over libusb-1.0 through which the
// USB transports count, open, talk to and close their controllers. A handle
// is opaque (void*); it owns one reusable read transfer and one reusable
// write transfer, so an asynchronous exchange allocates nothing.
//
// The functions dispatch to a backend: libusb by default. Tests install a
// scripted backend (tklUSBSetBackend) to drive the transports byte for byte
// without a controller.
#ifndef TKL_TRANSPORTS_USB_LIBUSB_H
#define TKL_TRANSPORTS_USB_LIBUSB_H

#include <cstdint>

#include "tklexport.h"

// Counting: attached devices with the vendor and product id; -1 when the
// device list cannot be obtained for lack of memory.
TKL_API int tklUSBGetDeviceCount(int vendor, int product);
// Fills counts[0..n-1] per (vendor, product) pair and returns their sum.
TKL_API int tklUSBGetDeviceCountList(int *vendors, int *products, int *counts, int n);
// As above, counting only devices that can be opened and whose interface 0
// can be claimed.
TKL_API int tklUSBGetAvailableCount(int vendor, int product);
TKL_API int tklUSBGetAvailableCountList(int *vendors, int *products, int *counts, int n);

// Opens the index-th (0-based) attached device with that vendor and product
// id, selects configuration 1 and claims the interface; null on failure.
TKL_API void *tklUSBOpen(int vendor, int product, int outEndpoint, int inEndpoint, int index,
                         int interface);
TKL_API int tklUSBGetProductID(void *handle);

// Control request: 0 when the requested number of bytes moved, else -1.
TKL_API int tklUSBControlMsg(void *handle, int requestType, int request, int value, int index,
                             uint8_t *data, int length);

// Synchronous transfers: writes return 0 or -1, reads the byte count or -1.
TKL_API int tklUSBWriteDataSync(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBReadDataSync(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBWriteIntrSync(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBReadIntrSync(void *handle, uint8_t *data, int length, int timeout);

// Asynchronous transfers: submit (0 or -1), then wait on the caller's
// thread. The buffer belongs to the caller and must stay valid until the
// transfer has been awaited or ended.
TKL_API int tklUSBWriteData(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBWriteIntr(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBReadData(void *handle, uint8_t *data, int length, int timeout);
TKL_API int tklUSBReadIntr(void *handle, uint8_t *data, int length, int timeout);
// 0 when the pending write completed, -1 when it failed (or none was sent).
TKL_API int tklUSBWaitOnWrite(void *handle);
// Bytes received by the pending read (0 is a valid answer), or -1.
TKL_API int tklUSBWaitOnRead(void *handle);

// Ends pending transfers and clears a halt on both endpoints.
TKL_API int tklUSBClearPipes(void *handle);
// Ends pending transfers, releases the interface, closes and frees.
TKL_API int tklUSBClose(void *handle);
// Device reset is not supported: always -1.
TKL_API int tklUSBReset();

// What sits below the wrapper functions. The default is libusb.
class tklUSBBackend {
 public:
  virtual ~tklUSBBackend() = default;
  // openable: count only devices that can be opened and claimed.
  virtual int CountList(const int *vendors, const int *products, int *counts, int n,
                        bool openable) = 0;
  virtual void *Open(int vendor, int product, int outEndpoint, int inEndpoint, int index,
                     int interface) = 0;
  virtual int ProductID(void *handle) = 0;
  virtual int ControlMsg(void *handle, int requestType, int request, int value, int index,
                         uint8_t *data, int length) = 0;
  // interrupt: interrupt endpoint type instead of bulk.
  virtual int WriteSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) = 0;
  virtual int ReadSync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) = 0;
  virtual int WriteAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) = 0;
  virtual int ReadAsync(void *handle, uint8_t *data, int length, int timeout, bool interrupt) = 0;
  virtual int WaitOnWrite(void *handle) = 0;
  virtual int WaitOnRead(void *handle) = 0;
  virtual int ClearPipes(void *handle) = 0;
  virtual int Close(void *handle) = 0;
};

// Installs a backend (null restores libusb) and returns the previous one.
// Meant for tests; switch only while no handle is open.
tklUSBBackend *tklUSBSetBackend(tklUSBBackend *backend);

// Number of holders of the process's libusb context (counting calls in
// progress and open handles).
int tklUSBContextUsers();

#endif
