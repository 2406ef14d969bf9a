// Uses the installed headers and library.
#include <cstring>

#include "qxosa.h"
#include "tkl.h"
#include "tklc.h"

// Takes and releases a lock through the installed library, then checks error text and the
// no-device failure, exiting 0 only when all hold.
int main() {
  void *lock = qxoLockNew();
  if (!lock || !qxoLockAcquire(lock) || qxoLockRelease(lock) != 0) return 1;
  qxoLockDelete(lock);
  if (std::strcmp(tklErrorGetStr(0), "no error") != 0) return 1;
  return tklSetDevice(0) == -1 && tklErrorGetLast() == TKL_NO_DEVICE_FOUND ? 0 : 1;
}
