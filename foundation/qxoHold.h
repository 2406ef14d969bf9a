// Scoped hold of a foundation lock (qxoLockNew): taken on construction,
// released when the scope ends, whatever way it ends.
#ifndef QXO_HOLD_H
#define QXO_HOLD_H

#include "qxosa.h"

class qxoHold {
 public:
  explicit qxoHold(void *lock) : lock_(lock) { qxoLockAcquire(lock_); }
  ~qxoHold() { qxoLockRelease(lock_); }
  qxoHold(const qxoHold &) = delete;
  qxoHold &operator=(const qxoHold &) = delete;

 private:
  void *lock_;
};

#endif
