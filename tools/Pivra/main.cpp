// Pivra: re-centring of the first connected device.
#include "tkrc.h"
#include "tools/Pivra/Pivra.h"

int main() {
  tools::Terminal terminal;
  return tools::RunPivra(tkrOpen, terminal);
}
