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

// Walks only the entries the memory object holds, not every possible id:
// that keeps each run short enough for the fuzzer to go deep.
struct Memory : tklMemoryDynMM {
  Memory() : tklMemoryDynMM(nullptr) {}
  bool AllFinite() {
    for (unsigned id = 0; id <= 108; ++id)
      if (IsFixedId(id) && HasParam(static_cast<int>(id)) && !std::isfinite(GetParam(static_cast<int>(id))))
        return false;
    for (const auto &entry : Dynamic())
      if (!std::isfinite(GetParam(entry.first))) return false;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = Scratch().Path;
  if (!Scratch().Write(data, size)) return 0;
  Memory memory;
  memory.ReadFromFile(path);
  if (!memory.AllFinite()) std::abort();
  const std::string after = Scratch().Read();
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
  return 0;
}
