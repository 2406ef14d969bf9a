#include "haptic/core/tklOwner.h"

// The device object answers through its parameter routing once it exists;
// until then every part reads 0.0.
double tklOwnerGetParam(const TKL *owner, int id) {
  (void)owner;
  (void)id;
  return 0.0;
}
