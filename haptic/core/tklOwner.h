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

// Hands a fresh encoder reading (8 published values and the device time
// stamp in seconds) to the device object's communication callback and
// returns its result (negative on failure); 0 when the owner is null.
int tklOwnerComCallback(TKL *owner, int32_t *enc, double time);

#endif
