// Reads arbitrary bytes as a memconfig document into a device's memory
// object, and checks that reading leaves the file byte for byte as it was
// and never stores a value that is not a finite number.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "haptic/memory/tklMemoryDynMM.h"

namespace {

std::string Slurp(const std::string &path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

struct Scratch {
  std::string dir;
  Scratch() {
    char shm[] = "/dev/shm/memconfig_fuzz.XXXXXX";
    char tmp[] = "/tmp/memconfig_fuzz.XXXXXX";
    const char *made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    dir = made ? made : ".";
  }
  ~Scratch() {
    unlink((dir + "/input.xml").c_str());
    if (dir != ".") rmdir(dir.c_str());
  }
};

const std::string &Dir() {
  static Scratch scratch;
  return scratch.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = Dir() + "/input.xml";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
  }
  tklMemoryDynMM memory(nullptr);
  memory.ReadFromFile(path);
  for (int id = 0; id <= 65535; ++id)
    if (memory.HasParam(id) && !std::isfinite(memory.GetParam(id))) std::abort();
  const std::string after = Slurp(path);
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
  return 0;
}
