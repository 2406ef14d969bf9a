// A virtual X display of the test's own: starts Xvfb on a free display
// number (-displayfd), so that window tests run with the real GL stack
// beside others in parallel, and ends it with the test.
#ifndef TKL_TEST_XVFB_H
#define TKL_TEST_XVFB_H

#include <sys/types.h>

#include <string>

namespace tkltest {

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  // Starts the server (screen width x height x 24) and waits until it names
  // its display. False (with the reason in Error()) when Xvfb is missing,
  // dies, or has not come up after `timeout` s: a bound for a server that
  // never will, wide enough for a busy machine, where a start that takes a
  // second alone can take tens.
  bool Start(int width = 1280, int height = 1024, double timeout = 60.0);
  // Ends the server this object started.
  void Stop();
  // ":N", empty before Start.
  const std::string &Display() const { return display_; }
  const std::string &Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Starts `argv[0]` (a path) with DISPLAY set, standard output and error to
// `log`; returns its process id or -1.
pid_t Spawn(const std::string &display, const char *const argv[], const std::string &log);
// Waits at most `timeout` s for the process to end; true when it did (its
// exit status through `status`).
bool WaitExit(pid_t pid, double timeout, int *status = nullptr);
// Asks the process to end (SIGTERM), then kills it when it has not ended
// within `grace` s; reaps it.
void EndProcess(pid_t pid, double grace = 5.0);

}  // namespace tkltest

#endif
