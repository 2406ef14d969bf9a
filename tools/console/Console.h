// The seam of the console programs. Each program's body writes its lines,
// reads its keys and waits through a Console, and opens its device through
// an Opener: the programs pass the terminal and the library's own open
// function, the tests and the demo a scripted console and a simulated
// device, so both run the very same body.
#ifndef TOOLS_CONSOLE_CONSOLE_H
#define TOOLS_CONSOLE_CONSOLE_H

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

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

  // Whether the user asked the program to end other than by a key (on a
  // terminal: a signal). From then on the key polls read 'q'.
  virtual bool EndAsked() { return false; }
  // Sets how to stop the long step the body is in (a robotic procedure, a
  // blocking move), or clears it (an empty function). Once the user asks
  // for the end, `stop` is called on another thread, at once and again
  // every 0.1 s until it is cleared, so that a step begun just after the
  // request is stopped as well. Clearing waits for a call under way: once
  // it returns, nothing touches the device from the other thread.
  virtual void SetInterrupt(std::function<void()> stop) { (void)stop; }

  // Formats into a buffer on the stack (texts longer than 511 characters
  // are cut) and prints it.
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// Makes `stop` the console's interrupt for as long as it lives.
class Interruptible {
 public:
  Interruptible(Console &console, std::function<void()> stop) : console_(console) {
    console_.SetInterrupt(std::move(stop));
  }
  ~Interruptible() { console_.SetInterrupt({}); }
  Interruptible(const Interruptible &) = delete;
  Interruptible &operator=(const Interruptible &) = delete;

 private:
  Console &console_;
};

// The process's terminal: standard output, the keyboard through
// tklKbHit/tklKbGet, and tklSleep.
//
// For as long as it lives, a terminal on standard input stays out of echo
// and line mode, so that a key typed between two polls is neither shown
// nor held back until Enter; it is put back as it was when the Terminal
// goes.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C and Ctrl-\ at the keyboard)
// ask the program to end: they are blocked in every thread and taken by a
// thread of the Terminal's own, so nothing runs in signal context and no
// device exchange on another thread is cut short by them. The first one
// makes the key polls read 'q' and calls the interrupt the body has set;
// the program ends as on 'q' and the terminal is put back on the way out.
// A second one ends the process at once, with the terminal put back, so
// that a clean-up that hangs can still be left; a repeated SIGHUP does
// not count, as a closed terminal may send it more than once. Make the
// Terminal first in main, before anything starts a thread.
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
  bool EndAsked() override;
  void SetInterrupt(std::function<void()> stop) override;

 private:
  // Puts the terminal back into the mode it holds between polls.
  void Hold();
  // The thread that takes the signals and calls the interrupt.
  void Watch();
  // A signal taken: the first asks for the end, a second ends the process.
  void Take(int signal);

  bool held_ = false;       // standard input is a terminal that was switched
  termios saved_{};         // its mode before, put back at the end
  termios keys_{};          // its mode while keys are read
  int inputFlags_ = -1;     // standard input's file status flags before
  sigset_t ending_{};       // the signals that ask for the end
  sigset_t savedMask_{};    // the signal mask before
  int signals_ = -1;        // reads the blocked signals (signalfd)
  int wake_ = -1;           // wakes the watcher (eventfd)
  std::thread watcher_;
  std::atomic<bool> endAsked_{false};
  std::atomic<bool> closing_{false};
  std::mutex interruptLock_;           // held while the interrupt runs
  std::function<void()> interrupt_;    // under interruptLock_
};

// The two lines of rights and the empty line every program prints under its
// title.
void PrintNotice(Console &console);

}  // namespace tools

#endif
