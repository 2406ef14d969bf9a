// Giving up real-time scheduling: once done on the main thread, the thread,
// the threads it starts afterwards and the programs they run are refused a
// real-time priority, whether it was granted by privilege or by a resource
// limit. Each case runs in a child process, which must be granted real-time
// scheduling before (as root); elsewhere the test is skipped.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "qxosa.h"
#include "support/RealTime.h"

namespace {

enum Outcome {
  kAsExpected = 0,       // every request was refused, or granted once taken back
  kReportedGranted = 1,  // GiveUpRealTime said a request would still be granted
  kThreadGranted = 2,    // the calling thread still got a real-time priority
  kNewThreadGranted = 3, // a thread started afterwards got one
  kLibraryGranted = 4,   // the foundation's request was granted
  kProgramGranted = 5,   // a program started afterwards got one
  kNotTakenBack = 6,     // taken back on purpose, the right stayed refused
  kNotGrantedBefore = 77,
};

int GiveUpIn(bool alsoByLimit) {
  if (alsoByLimit) {
    // A limit that grants priorities up to 99 on its own, with no privilege.
    const rlimit rt{99, 99};
    if (setrlimit(RLIMIT_RTPRIO, &rt) != 0) return kNotGrantedBefore;
  }
  if (!tools::RealTimeGranted()) return kNotGrantedBefore;
  if (!tools::GiveUpRealTime()) return kReportedGranted;
  if (tools::RealTimeGranted()) return kThreadGranted;
  bool raised = true;
  std::thread([&] { raised = tools::RealTimeGranted(); }).join();
  if (raised) return kNewThreadGranted;
  if (qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_MAX) == 0) return kLibraryGranted;
  // chrt runs `true` at first-in-first-out priority 1, or fails.
  if (std::system("chrt -f 1 true 2>/dev/null") == 0) return kProgramGranted;
  return kAsExpected;
}

struct Case {
  const char *name;
  bool alsoByLimit;
};
std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

class GiveUpRealTime : public ::testing::TestWithParam<Case> {};

TEST_P(GiveUpRealTime, RefusesTheThreadItsNewThreadsAndItsPrograms) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(GiveUpIn(GetParam().alsoByLimit));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNotGrantedBefore) GTEST_SKIP() << "real-time scheduling is not granted here";
  EXPECT_EQ(WEXITSTATUS(status), kAsExpected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Grants, GiveUpRealTime,
                         ::testing::Values(Case{"ByPrivilege", false}, Case{"ByPrivilegeAndLimit", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A test of what a granted priority does takes the right back on purpose, in
// a child process of a program that gave it up.
TEST(TakeBackRealTime, GrantsTheThreadAndItsNewThreadsAgain) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!tools::RealTimeGranted()) _exit(kNotGrantedBefore);
    if (!tools::GiveUpRealTime()) _exit(kReportedGranted);
    if (!tkltest::TakeBackRealTime()) _exit(kNotTakenBack);
    bool raised = false;
    std::thread([&] { raised = tools::RealTimeGranted(); }).join();
    _exit(raised ? kAsExpected : kNotTakenBack);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNotGrantedBefore) GTEST_SKIP() << "real-time scheduling is not granted here";
  EXPECT_EQ(WEXITSTATUS(status), kAsExpected);
}

}  // namespace
