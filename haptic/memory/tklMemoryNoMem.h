// No controller memory (memory model 0): the parameters live in the maps
// only and nothing is ever transferred.
#ifndef TKL_MEMORY_NOMEM_H
#define TKL_MEMORY_NOMEM_H

#include "haptic/memory/tklMemory.h"

class tklMemoryNoMem : public tklMemory {
 public:
  explicit tklMemoryNoMem(TKL *owner);

  bool IsSynchronized(int) override { return true; }
  int GetModel() override { return 0; }
  int Load() override { return 0; }
  int Save() override { return 0; }
};

#endif
