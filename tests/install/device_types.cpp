// The device-type answers of the class, from the installed header alone:
// every type of the table on a simulated device, and a type outside it,
// compared with what the C functions answer for the same type.
#include <cstdio>
#include <string>

#include "tkl.h"

namespace {

struct Type {
  int type;
  const char *name;
  bool known;
  int buttons;
  bool emulation;
};

const Type kTypes[] = {
    {0, "none", false, 1, false},
    {1, "unconfigured device", false, 1, false},
    {11, "simulator", false, 1, false},
    {33, "vanta.3", true, 1, false},
    {34, "vanta.6", true, 1, false},
    {35, "vanta.7", true, 1, true},
    {36, "vanta.6 (left-hand)", true, 1, false},
    {37, "vanta.7 (left-hand)", true, 1, true},
    {60, "Torvik", true, 4, false},
    {63, "pyrix.3", true, 1, false},
    {81, "controller", true, 1, false},
    {82, "controller (high-resolution)", true, 1, false},
    {91, "custom", false, 1, false},
    {101, "KR-5500", true, 1, false},
    {102, "ZRV.7", true, 1, true},
    {103, "ZRV.7 (left-hand)", true, 1, true},
    {104, "kresta.7", true, 1, true},
    {105, "kresta.7 (left-hand)", true, 1, true},
    {108, "nuvo.7", true, 14, true},
    {109, "nuvo.7 (left-hand)", true, 14, true},
    {110, "TRB 1.0", true, 3, false},
    {111, "ZPL 1.0", true, 1, false},
    {112, "QMS2R", true, 14, false},
    {113, "QMS2L", true, 14, false},
    {114, "RWT1-5000", true, 14, false},
    {115, "SKV1-5100", true, 5, true},
    {116, "SKV1-5200", true, 5, true},
    {117, "PLN1-5000", true, 14, true},
    {118, "PLN1-5100", true, 14, true},
    {121, "WKD1-5001", true, 14, true},
    {122, "WKD1-5101", true, 14, true},
    {207, "PLN proto 2.0", true, 1, true},
    {208, "PLN proto 2.0 (left-hand)", true, 1, true},
    {1000, "unknown device", false, 1, false},
};

int failures = 0;

void Check(bool ok, int type, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "type %d: %s\n", type, what);
  ++failures;
}

// The known-type answer and the error it leaves: 14 when not known, the
// error left as it was when known.
void CheckKnown(bool answer, const Type &t, const char *what) {
  const int error = tklErrorGetLast();
  Check(answer == t.known, t.type, what);
  Check(error == (t.known ? TKL_NO_ERROR : TKL_CONFIGURATION), t.type, what);
}

}  // namespace

int main() {
  for (const Type &t : kTypes) {
    *tklErrnoLocation() = TKL_NO_ERROR;
    Check(TKL::GetSystemName(t.type) == t.name, t.type, "static model name");
    CheckKnown(TKL::IsKnownType(t.type), t, "static known type");

    TKL simulated;
    if (simulated.Simulate(t.type) != 0) {
      Check(false, t.type, "cannot be simulated");
      continue;
    }
    Check(simulated.GetSystemType() == t.type, t.type, "simulated type");
    Check(simulated.GetSystemName() == t.name, t.type, "model name");
    Check(&simulated.GetSystemName() == &TKL::GetSystemName(t.type), t.type, "one text per type");
    Check(simulated.GetButtonCount() == t.buttons, t.type, "button count");
    Check(simulated.HasButtonEmulation() == t.emulation, t.type, "button emulation");
    *tklErrnoLocation() = TKL_NO_ERROR;
    CheckKnown(simulated.IsKnownType(), t, "known type");

    // The C functions answer from the same table: their open keeps a known
    // type only (error 14 for the others) and names it alike.
    *tklErrnoLocation() = TKL_NO_ERROR;
    const int id = tklTestOpen(t.type);
    CheckKnown(id >= 0, t, "C open");
    if (id >= 0) {
      const char *name = tklGetSystemName(static_cast<signed char>(id));
      Check(name && TKL::GetSystemName(t.type) == name, t.type, "C model name");
      Check(tklClose(static_cast<signed char>(id)) == 0, t.type, "C close");
    }
  }
  return failures == 0 ? 0 : 1;
}
