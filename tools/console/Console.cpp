// The console seam's shared part and the terminal the programs run on.
#include "tools/console/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "tklc.h"

namespace tools {
namespace {

// While the end is asked and an interrupt is set, it is called again this
// often (ms): a step begun after the request is stopped within this time.
constexpr int kInterruptPeriodMs = 100;

}  // namespace

void Console::Printf(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Print(text);
}

Terminal::Terminal() {
  // The signals that ask for the end are blocked here and in every thread
  // started later, and read by the watcher alone.
  sigemptyset(&ending_);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending_, s);
  pthread_sigmask(SIG_BLOCK, &ending_, &savedMask_);
  // The mode the foundation's key polls apply while they read, held between
  // them too. Ctrl-C and Ctrl-\ still raise their signals.
  if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
    keys_ = saved_;
    keys_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys_.c_cc[VMIN] = 1;
    keys_.c_cc[VTIME] = 0;
    held_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys_) == 0;
  }
  inputFlags_ = fcntl(STDIN_FILENO, F_GETFL);
  signals_ = signalfd(-1, &ending_, SFD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (signals_ >= 0 && wake_ >= 0) {
    try {
      watcher_ = std::thread(&Terminal::Watch, this);
    } catch (const std::system_error &) {
    }
  }
  // Nothing would take them: the signals keep their usual effect.
  if (!watcher_.joinable()) pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

Terminal::~Terminal() {
  if (held_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  if (watcher_.joinable()) {
    closing_ = true;
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watcher_.join();
    // A signal after the watcher's last look asked for the end that is
    // under way: it is dropped, not left to end the process once unblocked.
    const timespec now = {0, 0};
    while (sigtimedwait(&ending_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  if (signals_ >= 0) close(signals_);
  if (wake_ >= 0) close(wake_);
}

void Terminal::Watch() {
  while (true) {
    bool repeat;
    {
      std::lock_guard<std::mutex> hold(interruptLock_);
      repeat = endAsked_ && interrupt_;
    }
    pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, repeat ? kInterruptPeriodMs : -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      if (read(wake_, &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR) return;
      if (closing_) return;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        Take(static_cast<int>(info.ssi_signo));
    }
    std::lock_guard<std::mutex> hold(interruptLock_);
    if (endAsked_ && interrupt_) interrupt_();
  }
}

void Terminal::Take(int signal) {
  if (!endAsked_.exchange(true)) return;
  // A hang-up comes again when the shell passes it on and when the shell
  // ends: it asks for the end once.
  if (signal == SIGHUP) return;
  // Asked again: the clean-up under way is not waited for. A key poll may
  // be under way too, with standard input switched to not blocking.
  if (held_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  if (inputFlags_ != -1) fcntl(STDIN_FILENO, F_SETFL, inputFlags_);
  _exit(128 + signal);
}

bool Terminal::EndAsked() { return endAsked_; }

void Terminal::SetInterrupt(std::function<void()> stop) {
  const bool set = static_cast<bool>(stop);
  {
    std::lock_guard<std::mutex> hold(interruptLock_);
    interrupt_ = std::move(stop);
  }
  // An end asked already: the watcher, asleep until the next signal, starts
  // calling the new interrupt.
  if (set && endAsked_ && wake_ >= 0) {
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void Terminal::Hold() {
  // The foundation's polls put back the mode they found at their first
  // call; this one is held even if that was before the Terminal.
  if (held_) tcsetattr(STDIN_FILENO, TCSANOW, &keys_);
}

void Terminal::Print(const char *text) {
  // Status lines end in a carriage return, not a newline: flush every text
  // so that the line is redrawn as it changes.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool Terminal::KbHit() {
  if (endAsked_) return true;
  const bool hit = tklKbHit();
  Hold();
  return hit;
}

int Terminal::KbGet() {
  if (endAsked_) return 'q';
  const int key = tklKbGet();
  Hold();
  return key;
}

void Terminal::Sleep(double seconds) { tklSleep(seconds); }

void PrintNotice(Console &console) {
  console.Print("(C) Quorvex. All rights reserved.\n"
                "Sample program of the Quorvex haptic SDK, free to copy and adapt.\n"
                "\n");
}

}  // namespace tools
