// The seam of the console programs. Each program's body writes its lines,
// reads its keys and waits through a Console, and opens its device through
// an Opener: the programs pass the terminal and the library's own open
// function, the tests and the demo a scripted console and a simulated
// device, so both run the very same body.
#ifndef TOOLS_CONSOLE_CONSOLE_H
#define TOOLS_CONSOLE_CONSOLE_H

#include <signal.h>
#include <termios.h>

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
//
// For as long as it lives, a terminal on standard input stays out of echo
// and line mode, so that a key typed between two polls is neither shown
// nor held back until Enter; it is put back as it was when the Terminal
// goes. Ctrl-C reads as the key 'q': the program ends as on 'q' and the
// terminal is put back on the way out. Make the Terminal first in main,
// before anything starts a thread: Ctrl-C is taken only by the key polls.
class Terminal : public Console {
 public:
  Terminal();
  ~Terminal() override;
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  void Print(const char *text) override;
  bool KbHit() override;
  int KbGet() override;
  void Sleep(double seconds) override;

 private:
  // Takes a pending Ctrl-C; true once one came.
  bool Interrupted();
  // Puts the terminal back into the mode it holds between polls.
  void Hold();

  bool held_ = false;       // standard input is a terminal that was switched
  termios saved_{};         // its mode before, put back at the end
  termios keys_{};          // its mode while keys are read
  bool interrupted_ = false;
  sigset_t interrupt_{};    // SIGINT
  sigset_t savedMask_{};    // the signal mask before
};

// The two lines of rights and the empty line every program prints under its
// title.
void PrintNotice(Console &console);

}  // namespace tools

#endif
