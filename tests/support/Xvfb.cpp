// Virtual X displays and child programs for window tests.
#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tkltest {

namespace {

// The monotonic clock keeps deadlines right when the system time is changed.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

bool Xvfb::Start(int width, int height, double timeout) {
  if (pid_ > 0) return true;
  error_.clear();
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The child inherits this descriptor across fork and exec, so its number is still valid on the
  // server's command line.
  const std::string fd = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The server goes with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", "+extension", "GLX", static_cast<char *>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // With this end still open here, read would never report end of file after the server died.
  close(fds[1]);
  pid_ = pid;
  std::string number;
  const double until = Now() + timeout;
  while (Now() < until) {
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop notice a dead server and the deadline.
    if (poll(&p, 1, 100) <= 0) {
      if (WaitExit(pid_, 0)) break;  // it died
      continue;
    }
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
  if (display_.empty()) {
    // If the loop has already reaped the server, waitpid fails here and WaitExit still returns
    // true.
    const bool died = WaitExit(pid_, 0);  // reaped if so: nothing left to end
    // Keeps Stop from signalling a process id that the system may have given to another process.
    if (died) pid_ = -1;
    Stop();
    error_ = died ? "Xvfb ended before naming a display (is it installed?)"
                  : "Xvfb named no display within " + std::to_string(timeout) + " s";
    return false;
  }
  return true;
}

void Xvfb::Stop() {
  if (pid_ > 0) EndProcess(pid_, 5.0);
  pid_ = -1;
  display_.clear();
}

// argv must end with a null pointer. A program that cannot be executed shows up later as exit
// status 127, not as -1 here.
pid_t Spawn(const std::string &display, const char *const argv[], const std::string &log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  setenv("DISPLAY", display.c_str(), 1);
  // An inherited value such as "offscreen" would keep a Qt program off the X display.
  unsetenv("QT_QPA_PLATFORM");
  execv(argv[0], const_cast<char *const *>(argv));
  _exit(127);
}

// A timeout of 0 checks once without sleeping. When waitpid fails the result is true but *status
// is left untouched.
bool WaitExit(pid_t pid, double timeout, int *status) {
  const double until = Now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0) return true;  // not ours, or already reaped
    if (Now() >= until) return false;
    usleep(10000);
  }
}

void EndProcess(pid_t pid, double grace) {
  // kill would take 0 or a negative id as a process group or as every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitExit(pid, grace)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is there to reap the process.
    WaitExit(pid, 10.0);
  }
}

}  // namespace tkltest
