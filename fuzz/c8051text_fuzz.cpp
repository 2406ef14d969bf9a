// Reads arbitrary bytes as the 8-bit layout's configuration text file into
// configured devices (an active and a passive wrist, a base alone), and
// checks that a file is applied whole or not at all and never brings in a
// value that is not a finite number.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemoryC8051.h"

namespace {

struct Scratch {
  std::string dir;
  Scratch() {
    char shm[] = "/dev/shm/c8051text_fuzz.XXXXXX";
    char tmp[] = "/tmp/c8051text_fuzz.XXXXXX";
    const char *made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    dir = made ? made : ".";
  }
  ~Scratch() {
    unlink((dir + "/input.txt").c_str());
    if (dir != ".") rmdir(dir.c_str());
  }
};

const std::string &Dir() {
  static Scratch scratch;
  return scratch.dir;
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
  const std::string path = Dir() + "/input.txt";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
  }
  TKL *t = devices[size % 3];
  tklMemory *memory = tklAccess::Impl(t)->Memory;
  const double serial = memory->GetParam(104);
  const int r = memory->ReadFromFile(path);
  if (r < 0 && memory->GetParam(104) != serial && !(std::isnan(serial))) std::abort();
  for (int id = 100; id <= 426; ++id)
    if (memory->HasParam(id) && !std::isfinite(memory->GetParam(id))) std::abort();
  return 0;
}
