// tkl-resgen FAMILY DIR: writes one family of resources into DIR (which
// must exist). Run by the build; exits non-zero when a file cannot be made.
#include "resgen.h"

#include <cstdio>
#include <cstring>

namespace {

struct Family {
  const char *name;
  bool (*write)(const std::string &dir);
};

// One line per family of resources.
const Family kFamilies[] = {
    {"desk", resgen::DeskResources},
    {"demos", resgen::DemoResources},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tkl-resgen FAMILY DIR\n");
    return 2;
  }
  for (const Family &f : kFamilies) {
    if (std::strcmp(f.name, argv[1]) == 0) return f.write(argv[2]) ? 0 : 1;
  }
  std::fprintf(stderr, "tkl-resgen: no family '%s'\n", argv[1]);
  return 2;
}
