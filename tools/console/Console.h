// The seam of the console programs. Each program's body writes its lines,
// reads its keys and waits through a Console, and opens its device through
// an Opener: the programs pass the terminal and the library's own open
// function, the tests and the demo a scripted console and a simulated
// device, so both run the very same body.
#ifndef TOOLS_CONSOLE_CONSOLE_H
#define TOOLS_CONSOLE_CONSOLE_H

#include <functional>

namespace tools {

// Opens the device a program works on and makes it the current device:
// its ID, or -1 with the calling thread's last error set.
using Opener = std::function<int()>;

class Console {
 public:
  virtual ~Console() = default;

  // Shows `text` as it stands (no newline is added) at once.
  virtual void Print(const char *text) = 0;
  // Whether a key is waiting, and the key; neither echoes nor waits for a
  // line.
  virtual bool KbHit() = 0;
  virtual int KbGet() = 0;
  // Waits, so that a message can be read before the program exits.
  virtual void Sleep(double seconds) = 0;

  // Formats into a buffer on the stack (texts longer than 511 characters
  // are cut) and prints it.
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// The process's terminal: standard output, the keyboard through
// tklKbHit/tklKbGet, and tklSleep.
class Terminal : public Console {
 public:
  void Print(const char *text) override;
  bool KbHit() override;
  int KbGet() override;
  void Sleep(double seconds) override;
};

// The two lines of rights and the empty line every program prints under its
// title.
void PrintNotice(Console &console);

}  // namespace tools

#endif
