// jacobian: a virtual spring rendered through the base Jacobian on the first
// connected device.
#include "tklc.h"
#include "tools/jacobian/jacobian.h"

int main() {
  tools::Terminal terminal;
  return tools::RunJacobian(tklOpen, terminal);
}
