// The console seam's shared part and the terminal the programs run on.
#include "tools/console/Console.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "tklc.h"

namespace tools {

void Console::Printf(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Print(text);
}

Terminal::Terminal() {
  // Ctrl-C is blocked here and in every thread started later, and taken by
  // the key polls: nothing runs in signal context, and no device exchange
  // on another thread (the robotic layer's regulation, a transport's) is
  // cut short by it.
  sigemptyset(&interrupt_);
  sigaddset(&interrupt_, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt_, &savedMask_);
  // The mode the foundation's key polls apply while they read, held between
  // them too. Ctrl-C still raises SIGINT.
  if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
    keys_ = saved_;
    keys_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys_.c_cc[VMIN] = 1;
    keys_.c_cc[VTIME] = 0;
    held_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys_) == 0;
  }
}

Terminal::~Terminal() {
  if (held_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  // A Ctrl-C after the last poll asked for the end that is under way: it
  // is dropped, not left to end the process once unblocked.
  Interrupted();
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool Terminal::Interrupted() {
  if (!interrupted_) {
    const timespec now = {0, 0};
    interrupted_ = sigtimedwait(&interrupt_, nullptr, &now) == SIGINT;
  }
  return interrupted_;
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
  if (Interrupted()) return true;
  const bool hit = tklKbHit();
  Hold();
  return hit;
}

int Terminal::KbGet() {
  if (Interrupted()) return 'q';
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
