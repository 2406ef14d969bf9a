// viscosity: a viscous field on the first connected device.
#include "tklc.h"
#include "tools/viscosity/viscosity.h"

int main() {
  tools::Terminal terminal;
  return tools::RunViscosity(tklOpen, terminal);
}
