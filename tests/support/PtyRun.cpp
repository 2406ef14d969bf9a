#include "support/PtyRun.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tkltest {

PtyResult PtyRun(const std::string &program, double timeout, const std::string &input) {
  using Clock = std::chrono::steady_clock;
  PtyResult result;
  termios raw{};
  cfmakeraw(&raw);
  int master = -1;
  const auto start = Clock::now();
  const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
  if (child < 0) return result;
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (!input.empty()) {
    ssize_t ignored = write(master, input.data(), input.size());
    (void)ignored;
  }
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  bool killed = false;
  // Read until the terminal reports that the program's side is gone.
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the slave side is closed
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(master);
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace tkltest
