// A private X server for tests that need a window system: starts Xvfb on a
// free display (Xvfb picks it and reports it through -displayfd), points
// DISPLAY at it, and stops the server when the object goes.
#ifndef TESTS_SUPPORT_XVFB_H
#define TESTS_SUPPORT_XVFB_H

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // Starts the server with one screen of the given size and sets DISPLAY;
  // waits at most `timeoutSeconds` for it to come up. False (with the
  // reason in error()) when it does not.
  bool Start(int width = 1024, int height = 768, double timeoutSeconds = 30);
  const std::string &Display() const { return display_; }
  const std::string &error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

#endif
