/*
 * Keeps one file-local function pointer that the setter replaces and the getter returns.
 */
#include "haptic/core/tklOwnerSource.h"

namespace {
tklOwnerParamSource ownerlessParams = nullptr;
}

void tklOwnerSetParamSource(tklOwnerParamSource source) { ownerlessParams = source; }

tklOwnerParamSource tklOwnerGetParamSource() { return ownerlessParams; }
