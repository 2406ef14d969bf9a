// How a mechanism model reads a controller-memory value of the device that
// owns it. A mechanism built without a device (owner null) reads 0.0 for
// every id, which the models treat as "no value".
#ifndef TKL_CORE_OWNERPARAM_H
#define TKL_CORE_OWNERPARAM_H

class TKL;

double tklOwnerGetParam(const TKL *owner, int id);

#endif
