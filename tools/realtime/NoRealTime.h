// Giving up real-time scheduling for a whole process, for programs that run
// simulated devices (the robotic demo, the test programs).
//
// A regulation thread on a simulated controller that answers at once never
// sleeps, and neither does a program's haptics loop. At a real-time priority
// such a thread keeps its core, and on a machine with one or two cores the
// rest of the process (the thread that runs an initialisation, a window, a
// test) barely runs. A process that drives only simulated devices therefore
// gives up the right to raise priorities before it starts a thread: every
// later request is refused, as on a machine that does not grant it, and the
// library runs the thread at its normal priority.
#pragma once

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tools {

// Whether the calling thread may take a real-time priority: asked by taking
// the lowest one and going back to normal scheduling.
inline bool RealTimeGranted() {
  sched_param p{};
  p.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) return false;
  p.sched_priority = 0;
  sched_setscheduler(0, SCHED_OTHER, &p);
  return true;
}

// Refuses real-time scheduling to the calling thread, to the threads it
// starts afterwards and to the programs they run. Call it on the main thread
// before any other thread starts: a thread's capabilities are its own, and a
// thread started earlier keeps those it had. Returns whether a request for a
// real-time priority is now refused.
inline bool GiveUpRealTime() {
  // Programs run later: without the capability in the bounding set they do
  // not get it back when they start, even as root. Needs the right to change
  // capabilities; without it the process has none of its own to give away.
  prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  // This thread and those it starts.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) == 0) {
    const unsigned bit = 1u << CAP_SYS_NICE;
    // Kept in the permitted set: the process may still take it back on
    // purpose (a test of what a granted priority does, in a child process).
    data[0].effective &= ~bit;
    data[0].inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
  }
  // A resource limit also grants real-time priorities up to its value,
  // without any privilege. Only the soft limit is lowered: whoever set the
  // hard one may still raise it back on purpose.
  rlimit rt{};
  if (getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur != 0) {
    rt.rlim_cur = 0;
    setrlimit(RLIMIT_RTPRIO, &rt);
  }
  return !RealTimeGranted();
}

}  // namespace tools
