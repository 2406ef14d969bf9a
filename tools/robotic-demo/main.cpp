// robotic-demo: runs the console tools Calvex and Pivra, unchanged, on
// simulated devices, with the keys a user would press typed by a script,
// and prints what the user would see. Shows the robotic layer without
// hardware: automatic initialisation and its check, the device floating
// under gravity compensation, and re-centring under regulation.
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

#include "tkl.h"
#include "tkr.h"
#include "tools/Calvex/Calvex.h"
#include "tools/Pivra/Pivra.h"

namespace {

// Communication delay of the simulated controllers (s). Calvex runs on
// controllers that answer at once, so that the initialisation and its check
// (some 45 s of device time) take a few seconds; Pivra on one that answers
// at 4 kHz, as the devices do.
constexpr double kFastController = 0.0;
constexpr double kDeviceController = 0.00025;

// The terminal, with a script in place of the user's hands: after a given
// status line it runs an action and presses a key. The tools poll the
// keyboard once right after each status line.
class ScriptedTerminal : public tools::Console {
 public:
  ScriptedTerminal &At(int line, int key, std::function<void()> action = {}) {
    script_[line] = {key, std::move(action)};
    return *this;
  }
  void Print(const char *text) override {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  bool KbHit() override {
    auto step = script_.find(++lines_);
    if (step == script_.end()) return false;
    if (step->second.second) step->second.second();
    key_ = step->second.first;
    if (key_) std::printf("\n[demo] pressing '%c'\n", key_);
    return key_ != 0;
  }
  int KbGet() override { return key_; }
  void Sleep(double seconds) override { tklSleep(seconds); }

 private:
  std::map<int, std::pair<int, std::function<void()>>> script_;
  int lines_ = 0;
  int key_ = 0;
};

// Opens a simulated device of `type` with the robotic layer as the tools'
// device, and keeps its haptic object for the script. An `initialised`
// device has its encoders preset as if it had been initialised before.
struct Simulated {
  int type;
  double delay;
  bool initialised = false;
  TKL *device = nullptr;
  tools::Opener Opener() {
    return [this] {
      void *haptic = nullptr;
      const int id = tkrTestOpen(type, nullptr, &haptic, delay);
      device = static_cast<TKL *>(haptic);
      if (id >= 0 && initialised) {
        int32_t counts[8] = {};
        double centre[8] = {};
        device->Preset(counts, 0xFF);
        device->SimulateSetPos(centre);
      }
      return id;
    };
  }
};

int DemoCalvex(int type, const char *kind) {
  std::printf("\n==== Calvex on a simulated %s device (type %d)\n\n", kind, type);
  Simulated sim{type, kFastController};
  ScriptedTerminal terminal;
  terminal.At(15, 'q');  // a second and a half of status lines
  return tools::RunCalvex(sim.Opener(), terminal);
}

int DemoPivra(int type) {
  std::printf("\n==== Pivra on a simulated seven-axis device (type %d, initialised, a 4 kHz controller),\n"
              "     displaced, then re-centred\n\n",
              type);
  Simulated sim{type, kDeviceController, true};
  ScriptedTerminal terminal;
  double displaced[8] = {0.02, -0.015, 0.01, 0.3, -0.2, 0.25, 0.01, 0};
  auto displace = [&] {
    sim.device->SimulateSetPos(displaced);
    std::printf("\n[demo] the end-effector is pushed to (%+0.3f %+0.3f %+0.3f) m\n", displaced[0], displaced[1],
                displaced[2]);
  };
  auto resetRate = [] { tkrGetCtrlFreq(-1); };
  auto showRate = [] { std::printf("\n[demo] regulation rate during the move: %0.2f kHz\n", tkrGetCtrlFreq(-1)); };
  terminal.At(3, 0, displace)
      .At(5, 'g', resetRate)
      .At(6, 0, showRate)
      .At(8, 'p', resetRate)
      .At(9, 0, showRate)
      .At(11, 0, displace)
      .At(13, 'c', resetRate)
      .At(14, 0, showRate)
      .At(16, 'q');
  return tools::RunPivra(sim.Opener(), terminal);
}

}  // namespace

int main() {
  int failures = 0;
  failures += DemoCalvex(104, "seven-axis") != 0;
  failures += DemoCalvex(33, "base-only") != 0;
  failures += DemoPivra(104) != 0;
  return failures ? 1 : 0;
}
