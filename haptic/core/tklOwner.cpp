/*
 * Forwards calls from owned parts to their device object; with a null owner each call answers 0,
 * except that a parameter read first asks the installed source, if there is one.
 */
#include "haptic/core/tklOwner.h"

#include "haptic/core/tklITKL.h"

namespace {
tklOwnerParamSource ownerlessParams = nullptr;
}

void tklOwnerSetParamSource(tklOwnerParamSource source) { ownerlessParams = source; }

double tklOwnerGetParam(const TKL *owner, int id) {
  if (owner) return tklAccess::Impl(owner)->GetParam(id);
  return ownerlessParams ? ownerlessParams(id) : 0.0;
}

int tklOwnerPushParam(TKL *owner, int id, double value) {
  return owner ? tklAccess::Impl(owner)->SetParam(id, value, false) : 0;
}

int tklOwnerComCallback(TKL *owner, int32_t *enc, double time) {
  return owner ? owner->ComCallback(enc, time) : 0;
}
