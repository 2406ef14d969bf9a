#include "haptic/core/tklOwnerParam.h"

// The device object answers through its parameter routing once it exists;
// until then every mechanism reads 0.0.
double tklOwnerGetParam(const TKL *owner, int id) {
  (void)owner;
  (void)id;
  return 0.0;
}
