// The console programs as their mains run them, on the process's terminal
// (tools::Terminal), with a simulated device in place of the first
// connected one: console_twin PROGRAM TYPE. Calvex initialises a device
// that answers at once; Pivra finds its device initialised; the examples'
// devices answer every millisecond. After the program's body it prints
// "twin: device closed" when the body closed its device.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tkl.h"
#include "tklc.h"
#include "tkr.h"
#include "tkrc.h"
#include "tools/Calvex/Calvex.h"
#include "tools/Pivra/Pivra.h"
#include "tools/jacobian/jacobian.h"
#include "tools/viscosity/viscosity.h"
#include "tools/wrist/wrist.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_twin PROGRAM TYPE\n");
    return 2;
  }
  tools::Terminal terminal;  // first, as in the programs' mains
  const std::string program = argv[1];
  const int type = std::atoi(argv[2]);
  int id = -1;

  auto robotic = [&](double delay, bool initialised) {
    return [&id, type, delay, initialised] {
      void *haptic = nullptr;
      id = tkrTestOpen(type, nullptr, &haptic, delay);
      if (id >= 0 && initialised) {
        int32_t counts[8] = {};
        static_cast<TKL *>(haptic)->Preset(counts, 0xFF);
      }
      return id;
    };
  };
  auto haptic = [&id, type] {
    id = tklTestOpen(type, nullptr, 0.001);
    return id;
  };

  int result = 2;
  if (program == "Calvex") {
    result = tools::RunCalvex(robotic(0.0, false), terminal);
  } else if (program == "Pivra") {
    result = tools::RunPivra(robotic(0.001, true), terminal);
  } else if (program == "jacobian") {
    result = tools::RunJacobian(haptic, terminal);
  } else if (program == "wrist") {
    result = tools::RunWrist(haptic, terminal);
  } else if (program == "viscosity") {
    result = tools::RunViscosity(haptic, terminal);
  } else {
    std::fprintf(stderr, "console_twin: no program %s\n", program.c_str());
    return 2;
  }
  if (id >= 0 && tklGetSystemType(static_cast<signed char>(id)) < 0) std::printf("twin: device closed\n");
  return result;
}
