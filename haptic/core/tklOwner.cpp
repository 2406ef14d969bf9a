#include "haptic/core/tklOwner.h"
#include "haptic/core/tklOwnerSource.h"

// The device object answers through its parameter routing once it exists;
// until then every part reads 0.0 (or what a test's source answers).
double tklOwnerGetParam(const TKL *owner, int id) {
  if (!owner && tklOwnerGetParamSource()) return tklOwnerGetParamSource()(id);
  return 0.0;
}
