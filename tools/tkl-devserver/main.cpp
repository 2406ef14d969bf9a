// tkl-devserver: serves simulated devices on the loopback interface, so
// that programs built on the haptic layer can be tried without hardware.
//
//   tkl-devserver [--port PORT] TYPE[:SERIAL]... [--port PORT TYPE[:SERIAL]...]
//
// Each --port starts a server on 127.0.0.1:PORT (28596 when no --port comes
// first) for the device types that follow it. Programs see the devices once
// they switch the simulator option on (tklEnableSimulator(true)). Stop it
// with Ctrl-C.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/DevServer.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: tkl-devserver [--port PORT] TYPE[:SERIAL]... [--port PORT TYPE[:SERIAL]...]\n"
               "Serves simulated devices of the given types on 127.0.0.1 (port 28596 by default;\n"
               "28596 and 28597 are the ports programs look at). Default: one device of type 33.\n");
}

bool ParseNumber(const char *text, long low, long high, long *out) {
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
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
      Usage();
      return 0;
    }
    if (arg == "--port" || arg == "-p") {
      long port = 0;
      if (i + 1 >= argc || !ParseNumber(argv[++i], 1, 65535, &port)) {
        Usage();
        return 2;
      }
      plans.push_back({port, {}});
      continue;
    }
    long type = 0, s = serial;
    const size_t colon = arg.find(':');
    if (!ParseNumber(arg.substr(0, colon).c_str(), 0, 255, &type) ||
        (colon != std::string::npos && !ParseNumber(arg.substr(colon + 1).c_str(), 0, 65535, &s))) {
      Usage();
      return 2;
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
      std::fprintf(stderr, "tkl-devserver: cannot serve on 127.0.0.1:%ld (port in use, or unknown device type)\n",
                   p.port);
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
