// tkl-devserver: serves simulated devices on the loopback interface, so
// that programs built on the haptic layer can be tried without hardware.
//
//   tkl-devserver [--port PORT] TYPE[:SERIAL]... [--port PORT TYPE[:SERIAL]...]
//
// Each --port starts a server on 127.0.0.1:PORT (28596 when no --port comes
// first) for the device types that follow it. It serves the device types
// the haptic layer knows, and refuses any other before it serves anything
// (a client would count the device and then fail to open it). Programs see
// the devices once they switch the simulator option on
// (tklEnableSimulator(true)). Stop it with Ctrl-C.
//
// Exit status: 0 when stopped by a signal (or for --help), 1 when a server
// cannot listen, 2 for a wrong argument (the message names it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/DevServer.h"
#include "tkl.h"

namespace {

// Every device type the haptic layer knows is below this.
constexpr int kTypeCount = 256;

std::string ServedTypes() {
  std::string list;
  for (int type = 0; type < kTypeCount; ++type) {
    if (TKL::IsKnownType(type)) list += (list.empty() ? "" : " ") + std::to_string(type);
  }
  return list;
}

void Usage(FILE *to) {
  std::fprintf(to,
               "usage: tkl-devserver [--port PORT] TYPE[:SERIAL]... [--port PORT TYPE[:SERIAL]...]\n"
               "Serves simulated devices of the given types on 127.0.0.1 (port 28596 by default;\n"
               "28596 and 28597 are the ports programs look at). Default: one device of type 33.\n"
               "Device types served: %s\n",
               ServedTypes().c_str());
}

// A wrong argument: says which, with the usage; exit status 2.
int Refuse(const std::string &why) {
  std::fprintf(stderr, "tkl-devserver: %s\n", why.c_str());
  Usage(stderr);
  return 2;
}

// A decimal number of at most nine digits, nothing else (no sign, no
// blank).
bool ParseDigits(const std::string &text, long *out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  struct Plan {
    long port;
    std::vector<tkltest::DevServer::DeviceSpec> devices;
  };
  std::vector<Plan> plans;
  int serial = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--port" || arg == "-p") {
      if (i + 1 >= argc) return Refuse("'" + arg + "' needs a port number");
      const std::string value = argv[++i];
      long port = 0;
      if (!ParseDigits(value, &port) || port < 1 || port > 65535) {
        return Refuse("invalid port '" + value + "' after '" + arg + "' (1 to 65535)");
      }
      plans.push_back({port, {}});
      continue;
    }
    if (!arg.empty() && arg[0] == '-') return Refuse("unknown option '" + arg + "'");
    const size_t colon = arg.find(':');
    const std::string typeText = arg.substr(0, colon);
    long type = 0, s = serial;
    if (!ParseDigits(typeText, &type)) {
      return Refuse("invalid device '" + arg + "' (TYPE or TYPE:SERIAL, TYPE a device type number)");
    }
    if (type >= kTypeCount || !TKL::IsKnownType(static_cast<int>(type))) {
      return Refuse("cannot serve device type " + std::to_string(type) + " (in '" + arg + "')");
    }
    if (colon != std::string::npos) {
      const std::string serialText = arg.substr(colon + 1);
      if (!ParseDigits(serialText, &s) || s > 65535) {
        return Refuse("invalid serial number '" + serialText + "' in '" + arg + "' (0 to 65535)");
      }
    }
    if (plans.empty()) plans.push_back({28596, {}});
    plans.back().devices.push_back({static_cast<int>(type), static_cast<int>(s)});
    serial = static_cast<int>(s) + 1;
  }
  if (plans.empty()) plans.push_back({28596, {}});
  for (Plan &p : plans)
    if (p.devices.empty()) p.devices.push_back({33, serial++});

  // The signals are taken by sigwait below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<std::unique_ptr<tkltest::DevServer>> servers;
  for (const Plan &p : plans) {
    auto server = std::make_unique<tkltest::DevServer>(static_cast<uint16_t>(p.port), p.devices);
    // A long-running server keeps no copy of the requests it answers (a
    // regulated device sends thousands a second).
    server->SetRecording(false);
    if (!server->Start()) {
      std::fprintf(stderr, "tkl-devserver: cannot serve on 127.0.0.1:%ld (port in use)\n", p.port);
      return 1;
    }
    std::printf("serving on 127.0.0.1:%u:", server->Port());
    for (const auto &d : p.devices) std::printf(" type %d (serial %d)", d.type, d.serial);
    std::printf("\n");
    servers.push_back(std::move(server));
  }
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  for (auto &s : servers) s->Stop();
  return 0;
}
