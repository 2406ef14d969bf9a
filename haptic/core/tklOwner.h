// How the parts a device object owns (mechanism models, transports, the
// controller-memory object) reach back to the device object. The parts
// are built and tested on their own, so they call these functions instead
// of the device class directly; a part built without a device (owner null)
// gets the neutral answer documented on each function.
#ifndef TKL_CORE_OWNER_H
#define TKL_CORE_OWNER_H

#include <cstdint>

class TKL;

// The device's value of a parameter id (controller-memory values included);
// 0.0 when the owner is null or nobody holds the id.
double tklOwnerGetParam(const TKL *owner, int id);

// Hands a value loaded from controller memory or a configuration file to the
// device: stored and routed to its mechanism like TKL::SetParam, but never
// written back to the controller. 0 when the owner is null.
int tklOwnerPushParam(TKL *owner, int id, double value);

// Hands a fresh encoder reading (8 published values and the device time
// stamp in seconds) to the device object's communication callback and
// returns its result (negative on failure); 0 when the owner is null.
int tklOwnerComCallback(TKL *owner, int32_t *enc, double time);

// Test seam: a source of parameter values for parts built without a device
// (owner null); null (the default) restores the 0.0 answer. Not thread-safe:
// install it before the parts are used.
using tklOwnerParamSource = double (*)(int id);
void tklOwnerSetParamSource(tklOwnerParamSource source);

#endif
