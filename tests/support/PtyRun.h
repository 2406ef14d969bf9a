// Runs a program on a pseudo-terminal of its own, as a user at a console
// would, and collects what it prints.
#ifndef TESTS_SUPPORT_PTYRUN_H
#define TESTS_SUPPORT_PTYRUN_H

#include <string>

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

}  // namespace tkltest

#endif
