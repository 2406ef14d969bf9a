// Reads arbitrary bytes as the 8-bit layout's configuration text file into
// configured devices (an active and a passive wrist, a base alone), and
// checks that a file is applied whole or not at all and never brings in a
// value that is not a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_files.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemoryC8051.h"

namespace {

const FuzzScratch &Scratch() {
  static FuzzScratch scratch("c8051text_fuzz", "input.txt");
  return scratch;
}

TKL *Device(int type) {
  TKL *t = new TKL;  // kept for the whole run
  tklAccess::Impl(t)->NewMemory(2);
  tklAccess::Impl(t)->SetDefaultConfig(type);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TKL *devices[] = {Device(104), Device(35), Device(33)};
  const std::string &path = Scratch().Path;
  if (!Scratch().Write(data, size)) return 0;
  TKL *t = devices[size % 3];
  tklMemory *memory = tklAccess::Impl(t)->Memory;
  const double serial = memory->GetParam(104);
  const int r = memory->ReadFromFile(path);
  if (r < 0 && memory->GetParam(104) != serial && !(std::isnan(serial))) std::abort();
  for (int id = 100; id <= 426; ++id)
    if (memory->HasParam(id) && !std::isfinite(memory->GetParam(id))) std::abort();
  return 0;
}
