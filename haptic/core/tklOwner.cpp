#include "haptic/core/tklOwner.h"

#include "haptic/core/tklITKL.h"

namespace {
tklOwnerParamSource ownerlessParams = nullptr;
}

void tklOwnerSetParamSource(tklOwnerParamSource source) { ownerlessParams = source; }

// The device object answers through its parameter routing; a part built
// without a device reads 0.0 (or the installed source's value).
double tklOwnerGetParam(const TKL *owner, int id) {
  if (owner) return tklAccess::Impl(owner)->GetParam(id);
  if (ownerlessParams) return ownerlessParams(id);
  return 0.0;
}

int tklOwnerPushParam(TKL *owner, int id, double value) {
  return owner ? tklAccess::Impl(owner)->SetParam(id, value, false) : 0;
}

// The encoder callback of the device object lands here once it exists;
// until then every reply counts as handled.
int tklOwnerComCallback(TKL *owner, int32_t *enc, double time) {
  (void)owner;
  (void)enc;
  (void)time;
  return 0;
}
