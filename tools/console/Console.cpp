// The console seam's shared part and the terminal the programs run on.
#include "tools/console/Console.h"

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

void Terminal::Print(const char *text) {
  // Status lines end in a carriage return, not a newline: flush every text
  // so that the line is redrawn as it changes.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool Terminal::KbHit() { return tklKbHit(); }

int Terminal::KbGet() { return tklKbGet(); }

void Terminal::Sleep(double seconds) { tklSleep(seconds); }

void PrintNotice(Console &console) {
  console.Print("(C) Quorvex. All rights reserved.\n"
                "Sample program of the Quorvex haptic SDK, free to copy and adapt.\n"
                "\n");
}

}  // namespace tools
