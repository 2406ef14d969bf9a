/*
 * Keeps one last error code per thread and turns codes into texts, with a fallback for numbers
 * outside the table.
 */
#include "haptic/core/tklError.h"

// The position of a text is its code, so the order must not change; the fallback has to stay last.
const char *const tklErrorStrings[tklErrorCount] = {
    "no error",
    "undocumented error",
    "communication error",
    "device controller busy",
    "no driver found",
    "no device found",
    "operation not available",
    "operation timed out",
    "geometric error",
    "expert mode disabled",
    "feature not implemented",
    "out of memory",
    "device not ready",
    "file not found",
    "device configuration failed",
    "index outside valid range",
    "feature or device no longer supported",
    "argument is null or invalid",
    "redundant encoder integrity test failed",
    "feature is not enabled",
    "device is in use",
    "invalid parameter",
    "robotic regulation is not running",
    "invalid error code",
};

int *tklErrnoLocation() {
  // Being thread_local, it starts at 0 in each thread, and the returned address is valid only
  // while that thread lives.
  static thread_local int last = 0;
  return &last;
}

extern "C" {

int tklErrorGetLast(void) { return *tklErrnoLocation(); }

const char *tklErrorGetStr(int error) {
  // Codes 0 to 22 have their own text; -1 or 23 yields entry 23.
  if (error < 0 || error > 22) return tklErrorStrings[tklErrorCount - 1];
  return tklErrorStrings[error];
}

// The last error normally always holds a valid code; a caller that wrote
// something else through tklErrnoLocation still gets a text.
const char *tklErrorGetLastStr(void) { return tklErrorGetStr(tklErrorGetLast()); }
}
