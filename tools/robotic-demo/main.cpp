// robotic-demo: runs the console tools Calvex and Pivra, unchanged, on
// simulated devices, with the keys a user would press typed by a script,
// and prints what the user would see. Shows the robotic layer without
// hardware: automatic initialisation and its check, the device floating
// under gravity compensation, and re-centring under regulation.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "haptic/transports/tklComSimul.h"
#include "tkl.h"
#include "tkr.h"
#include "tools/Calvex/Calvex.h"
#include "tools/Pivra/Pivra.h"
#include "tools/realtime/NoRealTime.h"

namespace {

// Communication delay of the simulated controllers (s): none, so that an
// initialisation and its check (some 45 s of device time) take a few
// seconds, or 0.25 ms, a controller that answers at 4 kHz as the devices do.
constexpr double kFastController = 0.0;
constexpr double kDeviceController = 0.00025;

// The tools print a status line at most every 0.1 s, and their rate is the
// count of exchanges since the last line over the time since it.
constexpr double kStatusPeriod = 0.1;

// A figure printed with a sign that rounds to zero reads "+0.000", never
// "-0.000": a value a hair below zero is shown as the zero it is. Only a
// minus that starts a number (not one between two words or figures) counts.
std::string WithoutNegativeZeros(const char *text) {
  std::string out(text);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '-' || (i > 0 && std::isalnum(static_cast<unsigned char>(out[i - 1])))) continue;
    size_t j = i + 1;
    bool zero = true, digit = false;
    for (; j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == '.'); ++j) {
      if (out[j] != '0' && out[j] != '.') zero = false;
      if (std::isdigit(static_cast<unsigned char>(out[j]))) digit = true;
    }
    if (digit && zero) out[i] = '+';
  }
  return out;
}

// Every line of the demo goes out through here, the tools' own as well.
void Show(const char *text) {
  std::fputs(WithoutNegativeZeros(text).c_str(), stdout);
  std::fflush(stdout);
}

void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Show(line);
}

// The terminal, with a script in place of the user's hands: after a given
// status line it runs an action and presses a key; after the tool prints a
// given text it runs an action. The tools poll the keyboard once right
// after each status line.
class ScriptedTerminal : public tools::Console {
 public:
  ScriptedTerminal &At(int line, int key, std::function<void()> action = {}) {
    script_[line] = {key, std::move(action)};
    return *this;
  }
  ScriptedTerminal &After(const char *text, std::function<void()> action) {
    after_.push_back({text, std::move(action)});
    return *this;
  }
  void Print(const char *text) override {
    Show(text);
    for (auto &step : after_) {
      if (step.second && std::strncmp(text, step.first.c_str(), step.first.size()) == 0) {
        step.second();
        step.second = nullptr;
      }
    }
  }
  bool KbHit() override {
    auto step = script_.find(++lines_);
    if (step == script_.end()) return false;
    if (step->second.second) step->second.second();
    key_ = step->second.first;
    if (key_) Say("\n[demo] pressing '%c'\n", key_);
    return key_ != 0;
  }
  int KbGet() override { return key_; }
  void Sleep(double seconds) override { tklSleep(seconds); }

 private:
  std::map<int, std::pair<int, std::function<void()>>> script_;
  std::vector<std::pair<std::string, std::function<void()>>> after_;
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
  tklCom *Controller() const { return static_cast<tklCom *>(device->GetHandle(4)); }
  // From now on the controller answers after `seconds`, and the first
  // status line reads its rate.
  void Pace(double seconds) {
    if (auto *controller = dynamic_cast<tklComSimul *>(Controller())) controller->SetComDelay(seconds);
    delay = seconds;
    FillRateWindow();
  }
  // The tools print their first status line on the loop's first pass, when
  // the rate's window holds a single exchange over a fraction of a period:
  // one early or late tick of the controller's pace reads as several times
  // its rate, or a fraction of it. So the window is restarted and filled
  // with a status period of zero-force commands, the status loop's own,
  // before the loop starts: the first line reads the rate over as many
  // exchanges as every later one. Counted in exchanges, not time, so a
  // loaded machine takes longer but still fills it.
  void FillRateWindow() {
    tklCom *controller = Controller();
    device->GetComFreq();
    if (!(delay > 0.0)) return;  // unpaced: nothing to wait for
    const uint32_t wanted = static_cast<uint32_t>(kStatusPeriod / delay);
    for (uint32_t held; (held = controller->ExchangeCount.load()) < wanted;) {
      // A refused command, or one that did not reach the controller: the
      // status loop's own lines will show it.
      if (tklSetForceAndTorqueAndGripperForce(0, 0, 0, 0, 0, 0, 0, -1) < 0 || controller->ExchangeCount.load() == held)
        break;
    }
  }
};

int DemoCalvex(int type, const char *kind) {
  Say("\n==== Calvex on a simulated %s device (type %d): initialised and checked on a\n"
      "     controller that answers at once (some 45 s of a device's moves in a few seconds),\n"
      "     then floating on one that answers at 4 kHz, as the devices do\n\n",
      kind, type);
  Simulated sim{type, kFastController};
  ScriptedTerminal terminal;
  terminal.After("press 'q' to quit", [&] { sim.Pace(kDeviceController); })
      .At(15, 'q');  // a second and a half of status lines
  return tools::RunCalvex(sim.Opener(), terminal);
}

// The end-effector's pose in three parts: position (m), wrist angles (rad)
// and gripper opening (m).
struct Pose {
  double p[8] = {};
  static Pose Of(TKL &device) {
    Pose pose;
    device.GetOpPos(pose.p);
    return pose;
  }
  // The parts that differ from `before` by more than the shown resolution,
  // as words ("the wrist and the gripper"), or "nothing".
  std::string ChangedFrom(const Pose &before) const {
    static const struct {
      const char *name;
      int first, count;
    } kParts[] = {{"the position", 0, 3}, {"the wrist", 3, 3}, {"the gripper", 6, 1}};
    std::vector<const char *> moved;
    for (const auto &part : kParts) {
      for (int i = part.first; i < part.first + part.count; ++i) {
        if (std::fabs(p[i] - before.p[i]) > 0.0005) {
          moved.push_back(part.name);
          break;
        }
      }
    }
    if (moved.empty()) return "nothing";
    std::string words = moved[0];
    for (size_t i = 1; i < moved.size(); ++i) words += (i + 1 == moved.size() ? " and " : ", ") + std::string(moved[i]);
    return words;
  }
  void Report(const char *what) const {
    Say("[demo] %s: position (%+0.3f %+0.3f %+0.3f) m, wrist (%+0.3f %+0.3f %+0.3f) rad, gripper %+0.3f m\n", what,
          p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
  }
};

int DemoPivra(int type) {
  Say("\n==== Pivra on a simulated seven-axis device (type %d, initialised, a controller that answers\n"
      "     at 4 kHz): pushed away, then re-centred one key at a time. The status line shows the\n"
      "     position only; the [demo] lines show the whole pose after each step.\n\n",
      type);
  Simulated sim{type, kDeviceController, true};
  ScriptedTerminal terminal;
  // Paced from the start, but until the loop starts the rate's window also
  // holds the opening and the centring move, long spans with no counted
  // exchange: the first line would read a fraction of the rate.
  terminal.After("press 'q' to quit", [&] { sim.FillRateWindow(); });
  // A push moves all three parts: the position, the wrist's three angles
  // and the gripper's opening.
  double displaced[8] = {0.02, -0.015, 0.01, 0.3, -0.2, 0.25, 0.01, 0};
  Pose before;
  int key = 0;
  auto push = [&] {
    sim.device->SimulateSetPos(displaced);
    Say("\n");
    Pose::Of(*sim.device).Report("the end-effector is pushed away");
  };
  auto press = [&](int k) {
    return [&, k] {
      key = k;
      before = Pose::Of(*sim.device);
      tkrGetCtrlFreq(-1);  // the regulation rate is counted over the move
    };
  };
  auto showStep = [&] {
    const double rate = tkrGetCtrlFreq(-1);
    const Pose after = Pose::Of(*sim.device);
    Say("\n[demo] '%c' moved %s (regulation rate during the move: %0.2f kHz)\n", key,
        after.ChangedFrom(before).c_str(), rate);
    after.Report("now");
  };
  terminal.At(3, 0, push)
      .At(5, 'g', press('g'))
      .At(6, 0, showStep)
      .At(8, 'r', press('r'))
      .At(9, 0, showStep)
      .At(11, 'p', press('p'))
      .At(12, 0, showStep)
      .At(14, 0, push)
      .At(16, 'c', press('c'))
      .At(17, 0, showStep)
      .At(19, 'q');
  return tools::RunPivra(sim.Opener(), terminal);
}

}  // namespace

int main() {
  // The tools raise the regulation thread to the highest real-time priority,
  // as they should on a device whose answers pace it. The simulated
  // controllers here answer at once: at that priority the regulation thread
  // would keep its core, and on a machine with one or two cores the thread
  // that runs the initialisation would wait past the procedure's time-out.
  // The demo gives the right up before it starts a thread; the tools' own
  // request is then refused and regulation runs at normal priority.
  tools::GiveUpRealTime();
  int failures = 0;
  failures += DemoCalvex(104, "seven-axis") != 0;
  failures += DemoCalvex(33, "base-only") != 0;
  failures += DemoPivra(104) != 0;
  return failures ? 1 : 0;
}
