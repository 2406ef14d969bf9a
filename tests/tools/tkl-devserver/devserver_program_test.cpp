// The loopback device server as a program: what it serves (every type it
// lists opens through the C interface, as a program that switches the
// simulator option on opens it) and what it refuses at start, each wrong
// argument named in its message, with exit status 2 and nothing served.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tkl.h"
#include "tklc.h"

namespace {

// The program started with `args`, its standard output and error read
// apart.
class Program {
 public:
  explicit Program(const std::vector<std::string> &args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char *> argv{const_cast<char *>(PROGRAM)};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(PROGRAM, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // Reads until standard output holds `text` (true) or `seconds` pass.
  bool ReadUntil(const std::string &text, double seconds) {
    const auto until = Deadline(seconds);
    while (out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      Drain(20);
    }
    return true;
  }
  // Waits for the exit, reading both streams, at most `seconds`: the exit
  // status, or -1 (killed then, or ended by a signal).
  int Wait(double seconds) {
    const auto until = Deadline(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      Drain(20);
    }
    while (Drain(0)) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  void Signal(int sig) { kill(pid_, sig); }
  bool Started() const { return pid_ > 0 && out_ >= 0; }

  std::string out, err;

 private:
  static std::chrono::steady_clock::time_point Deadline(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Reads what has come within `ms`; false when nothing came.
  bool Drain(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k ? err : out).append(buffer, static_cast<size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
};

// The device types the haptic layer knows, as the program lists them.
std::vector<int> KnownTypes() {
  std::vector<int> types;
  for (int type = 0; type < 256; ++type) {
    if (TKL::IsKnownType(type)) types.push_back(type);
  }
  return types;
}

std::string Joined(const std::vector<int> &types) {
  std::string list;
  for (int t : types) list += (list.empty() ? "" : " ") + std::to_string(t);
  return list;
}

TEST(DevServerProgram, EveryTypeItListsOpensThroughTheCInterface) {
  const std::vector<int> types = KnownTypes();
  ASSERT_GT(types.size(), 20u);
  std::vector<std::string> args;
  for (size_t k = 0; k < types.size(); ++k) {
    args.push_back(std::to_string(types[k]) + ":" + std::to_string(100 + k));
  }
  Program server(args);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.ReadUntil("\n", 30)) << server.err;
  EXPECT_EQ(server.out.rfind("serving on 127.0.0.1:28596:", 0), 0u) << server.out;

  tklEnableSimulator(true);
  ASSERT_EQ(tklGetDeviceCount(), static_cast<int>(types.size()));
  std::vector<int> ids;
  for (size_t k = 0; k < types.size(); ++k) {
    const int id = tklOpen();
    ASSERT_GE(id, 0) << "type " << types[k] << ": error " << tklErrorGetLast();
    ids.push_back(id);
    EXPECT_EQ(tklGetSystemType(static_cast<signed char>(id)), types[k]);
  }
  for (int id : ids) tklClose(static_cast<signed char>(id));
  tklEnableSimulator(false);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10), 0) << server.err;
}

TEST(DevServerProgram, WrongArgumentsAreNamedAndNothingIsServed) {
  const std::string served = "Device types served: " + Joined(KnownTypes()) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string says;  // in the first line of the message
  } cases[] = {
      {{"7"}, "cannot serve device type 7 (in '7')"},
      {{"0"}, "cannot serve device type 0 (in '0')"},
      {{"11"}, "cannot serve device type 11 (in '11')"},  // named, but not a device
      {{"1000"}, "cannot serve device type 1000 (in '1000')"},
      {{"7:12"}, "cannot serve device type 7 (in '7:12')"},
      {{"33", "104", "7"}, "cannot serve device type 7 (in '7')"},  // refused before any is served
      {{"--port", "28597", "33", "--port", "28596", "200"}, "cannot serve device type 200 (in '200')"},
      {{"abc"}, "invalid device 'abc'"},
      {{""}, "invalid device ''"},
      {{" 33"}, "invalid device ' 33'"},
      {{"33:x"}, "invalid serial number 'x' in '33:x'"},
      {{"33:"}, "invalid serial number '' in '33:'"},
      {{"33:70000"}, "invalid serial number '70000' in '33:70000'"},
      {{"--port"}, "'--port' needs a port number"},
      {{"33", "-p"}, "'-p' needs a port number"},
      {{"--port", "0"}, "invalid port '0' after '--port'"},
      {{"--port", "65536", "33"}, "invalid port '65536' after '--port'"},
      {{"--port", "x", "33"}, "invalid port 'x' after '--port'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-3"}, "unknown option '-3'"},
  };
  for (const Case &c : cases) {
    std::string named;
    for (const std::string &a : c.args) named += "[" + a + "]";
    Program p(c.args);
    ASSERT_TRUE(p.Started()) << named;
    EXPECT_EQ(p.Wait(10), 2) << named << "\n" << p.err;
    EXPECT_EQ(p.out, "") << named;
    std::istringstream lines(p.err);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first.rfind("tkl-devserver: ", 0), 0u) << named << "\n" << p.err;
    EXPECT_NE(first.find(c.says), std::string::npos) << named << "\n" << p.err;
    EXPECT_NE(p.err.find(served), std::string::npos) << named << "\n" << p.err;
  }
}

TEST(DevServerProgram, HelpListsTheServedTypes) {
  Program p({"--help"});
  ASSERT_TRUE(p.Started());
  EXPECT_EQ(p.Wait(10), 0);
  EXPECT_NE(p.out.find("usage: tkl-devserver"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("Device types served: " + Joined(KnownTypes()) + "\n"), std::string::npos) << p.out;
}

}  // namespace
