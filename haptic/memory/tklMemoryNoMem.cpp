/*
 * Sets parameter 100 to zero for the model without memory.
 */
#include "haptic/memory/tklMemoryNoMem.h"

tklMemoryNoMem::tklMemoryNoMem(TKL *owner) : tklMemory(owner) { SetParam(100, 0.0); }
