// Runs a program on a pseudo-terminal of its own, as a user at a console
// would, and collects what it prints.
#ifndef TESTS_SUPPORT_PTYRUN_H
#define TESTS_SUPPORT_PTYRUN_H

#include <termios.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tkltest {

struct PtyResult {
  std::string output;    // everything the program wrote to the terminal
  int exitCode = -1;     // its exit status, or -1 when it did not exit by itself
  double seconds = 0.0;  // from the start to its exit
};

// Starts `program` without arguments on a new pseudo-terminal in raw mode
// (output arrives as written), types `input` on it, and waits until the
// program exits; after `timeout` seconds it is killed.
PtyResult PtyRun(const std::string &program, double timeout, const std::string &input = "");

// A program on a pseudo-terminal in the mode a new terminal starts in
// (line mode, echo, Ctrl-C raising SIGINT) and with SIGINT, SIGTERM,
// SIGHUP and SIGQUIT at their default action, as an interactive shell
// leaves them, driven while it runs: keys typed, signals sent, its output
// read, and the terminal's modes read from the program's side at any
// time. A program still running at the end is killed.
class PtySession {
 public:
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession &) = delete;
  PtySession &operator=(const PtySession &) = delete;

  // Starts `program` with `args`; false when the terminal or the process
  // cannot be made.
  bool Start(const std::string &program, const std::vector<std::string> &args = {});
  // Types `keys` as they stand ("\x03" is Ctrl-C).
  void Type(const std::string &keys);
  // Sends `signal` to the program.
  void Signal(int signal);
  // Reads what the program writes until `done(output)` holds or `seconds`
  // pass; returns done(output).
  bool ReadUntil(const std::function<bool(const std::string &)> &done, double seconds);
  // Waits (reading its output) until the program exits, at most `seconds`:
  // its exit status, or -1 when it did not exit by itself then (it is
  // killed) or ended by a signal.
  int Wait(double seconds);
  // The terminal's modes as the program sees them now, and as it found
  // them when it started.
  termios Modes() const;
  const termios &ModesAtStart() const { return start_; }
  // Characters typed that the program has not read yet.
  int Unread() const;
  const std::string &Output() const { return output_; }

 private:
  // Reads what has come within `timeoutMs`; false when nothing came.
  bool Drain(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;  // kept open, so that the modes can be read after the program ends
  pid_t child_ = -1;
  termios start_{};
  std::string output_;
};

}  // namespace tkltest

#endif
