// Reads arbitrary bytes as a memconfig document into a device's memory
// object, and checks that reading leaves the file byte for byte as it was
// and never stores a value that is not a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_files.h"
#include "haptic/memory/tklMemoryDynMM.h"

namespace {

const FuzzScratch &Scratch() {
  static FuzzScratch scratch("memconfig_fuzz", "input.xml");
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = Scratch().Path;
  if (!Scratch().Write(data, size)) return 0;
  tklMemoryDynMM memory(nullptr);
  memory.ReadFromFile(path);
  for (int id = 0; id <= 65535; ++id)
    if (memory.HasParam(id) && !std::isfinite(memory.GetParam(id))) std::abort();
  const std::string after = Scratch().Read();
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
  return 0;
}
