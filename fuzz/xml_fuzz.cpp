// Reads arbitrary bytes as a settings file through the XML manager, walks
// every node reading values and attributes in every form, and checks that
// reading leaves the file byte for byte as it was. (Saving syncs to disk and
// is covered by the unit tests; here it would slow each run a hundredfold.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qxxml.h"
#include "fuzz/fuzz_files.h"

namespace {

const FuzzScratch &Scratch() {
  static FuzzScratch scratch("xml_fuzz", "input.xml");
  return scratch;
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
  const std::string &path = Scratch().Path;
  if (!Scratch().Write(data, size)) return 0;
  {
    quorvex::XML::manager m(path);
    Walk(m, 0);
    m.gotoRoot();
    m.gotoChild("QX", 0, false);
    m.gotoChild("memconfig", 0, false);
    m.gotoChild("header", 0, false);
    m.gotoChild("missing", 3, false);
  }  // read only: the destructor must not write
  const std::string after = Scratch().Read();
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();

  return 0;
}
