// Calvex: automatic initialisation of the first connected device.
#include "tkrc.h"
#include "tools/Calvex/Calvex.h"

int main() {
  tools::Terminal terminal;
  return tools::RunCalvex(tkrOpen, terminal);
}
