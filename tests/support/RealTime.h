// For the tests of what a granted real-time priority does, in a program that
// gave the right up (tests/support/NoRealTime.cpp): takes it back for the
// calling thread and the threads it starts afterwards. Meant for a child
// process. Returns whether a thread may now raise its priority.
#pragma once

#include "tools/realtime/NoRealTime.h"

namespace tkltest {

inline bool TakeBackRealTime() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) == 0 && (data[0].permitted & (1u << CAP_SYS_NICE))) {
    data[0].effective |= 1u << CAP_SYS_NICE;
    syscall(SYS_capset, &header, data);
  }
  return tools::RealTimeGranted();
}

}  // namespace tkltest
