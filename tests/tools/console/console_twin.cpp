// The console programs as their mains run them, on the process's terminal
// (tools::Terminal), with a simulated device in place of the first
// connected one: console_twin PROGRAM TYPE [OPTION...]. The robotic tools'
// devices answer at once, Calvex initialises its device and Pivra finds
// its own initialised; the examples' devices answer every millisecond.
// After the program's body it prints "twin: device closed" when the body
// closed its device.
//
// Options:
//   paced          the robotic tools' device answers after a pause, so that
//                  their start takes seconds: Calvex's initialisation and
//                  its check, Pivra's start of the regulation and its move
//   uninitialised  Pivra's device is not initialised: Pivra initialises it
//   stall          the clean-up hangs for a few seconds once the body
//                  prints "cleaning up..."
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "tkl.h"
#include "tklc.h"
#include "tkr.h"
#include "tkrc.h"
#include "tools/Calvex/Calvex.h"
#include "tools/Pivra/Pivra.h"
#include "tools/jacobian/jacobian.h"
#include "tools/viscosity/viscosity.h"
#include "tools/wrist/wrist.h"

namespace {

// The pause of a paced device's exchanges, s. Calvex's device then takes
// some 6 s to initialise and 10 s to check, Pivra's some 5 s to start its
// regulation (a move into the workspace) and as long to move to the centre.
constexpr double kPacedCalvex = 0.00002;
constexpr double kPacedPivra = 0.001;
// How long a stalled clean-up hangs, s.
constexpr double kStall = 3.0;

// The terminal as the body sees it, with the clean-up stalled on demand.
class Stalling : public tools::Console {
 public:
  Stalling(tools::Terminal &terminal, bool stall) : terminal_(terminal), stall_(stall) {}
  void Print(const char *text) override {
    terminal_.Print(text);
    if (stall_ && std::strncmp(text, "cleaning up...", 14) == 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(kStall));
  }
  bool KbHit() override { return terminal_.KbHit(); }
  int KbGet() override { return terminal_.KbGet(); }
  void Sleep(double seconds) override { terminal_.Sleep(seconds); }
  bool EndAsked() override { return terminal_.EndAsked(); }
  void SetInterrupt(std::function<void()> stop) override { terminal_.SetInterrupt(std::move(stop)); }

 private:
  tools::Terminal &terminal_;
  const bool stall_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_twin PROGRAM TYPE [paced] [uninitialised] [stall]\n");
    return 2;
  }
  tools::Terminal terminal;  // first, as in the programs' mains
  const std::string program = argv[1];
  const int type = std::atoi(argv[2]);
  const std::set<std::string> options(argv + 3, argv + argc);
  for (const std::string &o : options) {
    if (o != "paced" && o != "uninitialised" && o != "stall") {
      std::fprintf(stderr, "console_twin: no option %s\n", o.c_str());
      return 2;
    }
  }
  const bool paced = options.count("paced") != 0;
  Stalling console(terminal, options.count("stall") != 0);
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
    result = tools::RunCalvex(robotic(paced ? kPacedCalvex : 0.0, false), console);
  } else if (program == "Pivra") {
    result = tools::RunPivra(robotic(paced ? kPacedPivra : 0.0, options.count("uninitialised") == 0), console);
  } else if (program == "jacobian") {
    result = tools::RunJacobian(haptic, console);
  } else if (program == "wrist") {
    result = tools::RunWrist(haptic, console);
  } else if (program == "viscosity") {
    result = tools::RunViscosity(haptic, console);
  } else {
    std::fprintf(stderr, "console_twin: no program %s\n", program.c_str());
    return 2;
  }
  if (id >= 0 && tklGetSystemType(static_cast<signed char>(id)) < 0) std::printf("twin: device closed\n");
  return result;
}
