// Dynamic memory map (memory model 3): a little-endian fixed block for the
// memory parameters 0-95, the common header at 100-116, and from address 512
// an area of (id, double) records for every other parameter.
#ifndef TKL_MEMORY_DYNMM_H
#define TKL_MEMORY_DYNMM_H

#include "haptic/memory/tklMemory.h"

class tklMemoryDynMM : public tklMemory {
 public:
  explicit tklMemoryDynMM(TKL *owner);

  int GetParamCount() override;
  int GetAllParams(double *values, int index) override;
  int SetAllParams(double *values, int index) override;
  int GetModel() override { return 3; }
  int GetMemorySize() override;
  int Load() override;
  int Save() override;

  // Area length for n records: format and count words plus 10 bytes per
  // record, rounded up to a multiple of 16.
  static int AreaLength(int records) { return (10 * records + 4 + 15) / 16 * 16; }
  // The controller memory ends with its checksum word at 8190; the area and
  // the zero word behind it must stay below it.
  static constexpr int MaxRecords = 766;
};

#endif
