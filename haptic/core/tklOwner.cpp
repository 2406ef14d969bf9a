#include "haptic/core/tklOwner.h"

namespace {
tklOwnerParamSource ownerlessParams = nullptr;
}

void tklOwnerSetParamSource(tklOwnerParamSource source) { ownerlessParams = source; }

// The device object answers through its parameter routing once it exists;
// until then every part reads 0.0 (or the installed source's value).
double tklOwnerGetParam(const TKL *owner, int id) {
  if (!owner && ownerlessParams) return ownerlessParams(id);
  return 0.0;
}
