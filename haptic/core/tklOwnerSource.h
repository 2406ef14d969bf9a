// Test seam of tklOwnerGetParam: a source of parameter values for parts
// built without a device (owner null). Null (the default) restores the 0.0
// answer. Not thread-safe: install it before the parts are used.
#ifndef TKL_CORE_OWNER_SOURCE_H
#define TKL_CORE_OWNER_SOURCE_H

using tklOwnerParamSource = double (*)(int id);
void tklOwnerSetParamSource(tklOwnerParamSource source);

// The installed source, or null.
tklOwnerParamSource tklOwnerGetParamSource();

#endif
