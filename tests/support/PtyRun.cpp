/*
 * Runs programs on a pseudo-terminal and collects what they print. PtyRun does a whole run in one
 * call, until the output ends or time runs out. PtySession keeps the program alive between calls:
 * Start comes first, then typing, signals and reads in any order, and Wait collects the exit code.
 * Its reading goes through Drain, which appends to one growing output buffer.
 */
#include "support/PtyRun.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tkltest {

PtyResult PtyRun(const std::string &program, double timeout, const std::string &input) {
  using Clock = std::chrono::steady_clock;
  PtyResult result;
  termios raw{};
  // Raw modes keep the terminal from echoing input or turning newlines into CR LF, so the output
  // is byte for byte what the program wrote.
  cfmakeraw(&raw);
  int master = -1;
  const auto start = Clock::now();
  const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
  if (child < 0) return result;
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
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
    // A poll that timed out goes back to the top, where the deadline check ends the run.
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
  // A program that was killed or died from a signal leaves exitCode at its initial value.
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Kills a program still running and reaps it, so no zombie stays behind.
PtySession::~PtySession() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PtySession::Start(const std::string &program, const std::vector<std::string> &args) {
  // No modes given: the terminal starts as the system makes new ones.
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
  // Taken before the fork, so it holds the modes as they were before the program could change
  // them.
  start_ = Modes();
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  child_ = fork();
  if (child_ < 0) return false;
  if (child_ == 0) {
    // A session of its own with this terminal as its controlling terminal
    // and standard input, output and error: Ctrl-C reaches it.
    // Signals as a shell leaves them to the programs it starts.
    close(master_);
    if (login_tty(slave_) != 0) _exit(126);
    // Ignored signals and the signal mask survive execv, so both are reset here.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return true;
}

// Write may accept only part of the keys, so it goes on from where the last one stopped.
void PtySession::Type(const std::string &keys) {
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PtySession::Signal(int signal) {
  if (child_ > 0) kill(child_, signal);
}

// Makes at most one read. False means nothing arrived in time or the read failed.
bool PtySession::Drain(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Tests the whole output since Start, before the first read too, so text already collected can
// satisfy it at once.
bool PtySession::ReadUntil(const std::function<bool(const std::string &)> &done, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done(output_)) {
    if (Clock::now() > until) return false;
    Drain(20);
  }
  return true;
}

// Keeps draining while it waits, as a program facing a full terminal would block and never exit.
// The session's own open slave side keeps the terminal from reporting an end, so the exit is found
// with waitpid.
int PtySession::Wait(double seconds) {
  if (child_ <= 0) return -1;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int status = 0;
  while (true) {
    Drain(20);
    const pid_t r = waitpid(child_, &status, WNOHANG);
    if (r == child_) break;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() > until) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
      return -1;
    }
  }
  // Forgets the reaped pid, so Signal and the destructor cannot hit another process that reuses
  // it.
  child_ = -1;
  // What it wrote last may still wait in the terminal.
  while (Drain(50)) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the slave side, which the session holds open, so this works after the program has exited
// too.
termios PtySession::Modes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

// Counts typed input the program has not read yet, or gives -1 if the query fails.
int PtySession::Unread() const {
  int n = 0;
  return ioctl(slave_, TIOCINQ, &n) == 0 ? n : -1;
}

}  // namespace tkltest
