// Error codes of the haptic layer: the per-thread last error and its texts.
#ifndef TKL_CORE_ERROR_H
#define TKL_CORE_ERROR_H

#include "tklc.h"

// Address of the calling thread's last error code (C++ linkage, exported).
TKL_API int *tklErrnoLocation();

// Number of texts in tklErrorStrings: codes 0-22 and the fallback text.
constexpr int tklErrorCount = 24;
extern const char *const tklErrorStrings[tklErrorCount];

// Stores a code as the calling thread's last error.
inline void tklSetError(int code) { *tklErrnoLocation() = code; }

// Stores a code and returns -1: the usual failure path of an action.
inline int tklFail(int code) {
  tklSetError(code);
  return -1;
}

#endif
