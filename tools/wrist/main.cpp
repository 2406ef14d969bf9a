// wrist: virtual locks on the wrist joints of the first connected device.
#include "tklc.h"
#include "tools/wrist/wrist.h"

int main() {
  tools::Terminal terminal;
  return tools::RunWrist(tklOpen, terminal);
}
