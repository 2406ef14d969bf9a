// Reads arbitrary bytes as a settings file through the XML manager, walks
// every node reading values and attributes in every form, and checks that
// reading leaves the file byte for byte as it was. (Saving syncs to disk and
// is covered by the unit tests; here it would slow each run a hundredfold.)
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qxxml.h"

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

// A scratch directory, memory-backed when the machine has one (each run
// writes a file), removed at exit.
struct Scratch {
  std::string dir;
  Scratch() {
    char shm[] = "/dev/shm/xml_fuzz.XXXXXX";
    char tmp[] = "/tmp/xml_fuzz.XXXXXX";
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

void Walk(quorvex::XML::manager &m, int depth) {
  if (depth > 64) return;
  std::string s;
  int i = 0;
  double d = 0;
  bool b = false;
  m.getName(&s);
  m.getValue(&s);
  m.getValue(&i);
  m.getValue(&d);
  m.getValue(&b);
  m.getAttribute("index", &i);
  m.getAttribute("index", &d);
  m.getAttribute("index", &s);
  if (m.gotoFirstChild() != 0) return;
  do {
    Walk(m, depth + 1);
  } while (m.gotoNextSibling() == 0);
  m.gotoParent();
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
  {
    quorvex::XML::manager m(path);
    Walk(m, 0);
    m.gotoRoot();
    m.gotoChild("QX", 0, false);
    m.gotoChild("memconfig", 0, false);
    m.gotoChild("header", 0, false);
    m.gotoChild("missing", 3, false);
  }  // read only: the destructor must not write
  const std::string after = Slurp(path);
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();

  return 0;
}
