// The desk's force loop on simulated devices: what each kind of pass sends,
// and the performance test's recording.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "ForceLoop.h"
#include "Histogram.h"
#include "desk/FadingDevice.h"
#include "support/DeskDevices.h"
#include "support/RealTime.h"
#include "tkl.h"

namespace {

using tkltest::Eventually;

struct LoopOn {
  TKL d;
  ForceLoop loop;
  explicit LoopOn(int type) {
    EXPECT_EQ(d.Simulate(type), 0);
    d.SetGravity(false, 0);
    d.SetTimeGuard(0);
    int32_t enc[8];
    d.GetRawEnc(enc);
    EXPECT_EQ(d.Preset(enc, 0xFF), 0);  // initialised: forces can be switched on
    d.SetFrcEnabled(true);
  }
};

TEST(ForceLoop, ForceSlidersDriveTheDevice) {
  LoopOn t(104);
  t.loop.inputs.force[0] = 1500;  // mN
  t.loop.inputs.force[2] = -700;
  t.loop.inputs.forceGroup = true;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 1.5) < 1e-2 && std::fabs(f[2] + 0.7) < 1e-2;
  })) << f[0] << " " << f[2];
  t.loop.Stop();
  EXPECT_FALSE(t.loop.Running());
}

TEST(ForceLoop, WithNoInputItSendsZeroForce) {
  LoopOn t(33);
  t.loop.inputs.force[0] = 3000;
  t.loop.inputs.forceGroup = true;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  ASSERT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 3.0) < 1e-2;
  }));
  t.loop.inputs.forceGroup = false;  // the slider keeps its value
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0]) < 1e-3;
  })) << f[0];
}

TEST(ForceLoop, ActuatorSlidersDriveTheMotorsAndTheBaseOnlyMaskKeepsTheRest) {
  for (bool baseOnly : {false, true}) {
    LoopOn t(104);
    uint16_t before[8] = {};
    t.d.GetMot(before, 0xFF);
    for (int i = 0; i < 8; ++i) t.loop.inputs.motor[i] = 30000 + 100 * i;
    t.loop.inputs.motorGroup = true;
    t.loop.inputs.flags = ForceLoop::kSensorsTab | (baseOnly ? ForceLoop::kBaseOnly : 0);
    ASSERT_TRUE(t.loop.Start(&t.d));
    uint16_t mot[8] = {};
    ASSERT_TRUE(Eventually([&] {
      t.d.GetMot(mot, 0xFF);
      return mot[0] == 30000 && mot[2] == 30200;
    })) << mot[0];
    t.loop.Stop();
    t.d.GetMot(mot, 0xFF);
    for (int i = 3; i < 6; ++i) {
      if (baseOnly) {
        EXPECT_EQ(mot[i], before[i]) << i;
      } else {
        EXPECT_EQ(mot[i], 30000 + 100 * i) << i;
      }
    }
  }
}

void PushX(TKL *, double *f) {
  for (int i = 0; i < 7; ++i) f[i] = 0;
  f[0] = 2.0;
}

TEST(ForceLoop, TheSceneTabRendersTheScene) {
  LoopOn t(33);
  {
    std::lock_guard<std::recursive_mutex> hold(t.loop.RenderLock());
    t.loop.SetScene(PushX);
  }
  t.loop.inputs.flags = ForceLoop::kSceneTab;
  ASSERT_TRUE(t.loop.Start(&t.d));
  double f[8] = {};
  EXPECT_TRUE(Eventually([&] {
    t.d.SimulateGetFrc(f);
    return std::fabs(f[0] - 2.0) < 1e-2;
  }));
}

TEST(ForceLoop, ATestOfNoLengthStoresNothingAndEndsAtItsFirstPass) {
  LoopOn t(33);
  int ended = 0;
  t.loop.SetTestEndHandler([&] { ++ended; });
  ASSERT_TRUE(t.loop.Start(&t.d));
  t.loop.PrepareTest(0);
  t.loop.BeginTest(t.d.GetDeviceTime());
  ASSERT_TRUE(Eventually([&] { return !t.loop.TestRunning(); }));
  t.loop.Stop();
  EXPECT_EQ(t.loop.TestCount(), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(TestProgress(t.loop.TestLast(), t.loop.TestStart(), t.loop.TestLength()), 100);
}

TEST(ForceLoop, ATestRecordsTheDeviceTimeUntilItsBufferIsFull) {
  LoopOn t(33);
  ASSERT_TRUE(t.loop.Start(&t.d));
  t.loop.PrepareTest(0.01);  // 40 samples
  int32_t enc[8];
  double start = 0;
  t.d.GetEnc(enc, &start);
  t.loop.BeginTest(start);
  ASSERT_TRUE(Eventually([&] { return !t.loop.TestRunning(); }));
  t.loop.Stop();
  const int n = t.loop.TestCount();
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 40);
  for (int k = 1; k < n; ++k) EXPECT_GE(t.loop.TestTimes()[k], t.loop.TestTimes()[k - 1]) << k;
  EXPECT_EQ(t.loop.TestLast(), t.loop.TestTimes()[n - 1]);
  EXPECT_FALSE(t.loop.TestLost());
}

// A device that stops answering ends a long test at its first failed read:
// a failed read is no sample, so the buffer holds the answered reads only,
// each a time stamp the device gave, and the histogram counts their
// intervals alone. The next test starts clean.
TEST(ForceLoop, ATestWhoseDeviceStopsAnsweringEndsWithTheSamplesItGot) {
  for (const int answers : {0, 1, 2, 300}) {
    tkltest::FadingCom *com = nullptr;
    std::unique_ptr<TKL> d(tkltest::FadingDevice(33, answers, &com));
    ASSERT_NE(com, nullptr);
    ForceLoop loop;
    std::atomic<int> ended{0};
    loop.SetTestEndHandler([&] { ended.fetch_add(1); });
    loop.PrepareTest(600);  // room for 2,400,000 samples
    const double start = 5.0;
    com->Clock = start;
    ASSERT_TRUE(loop.Start(d.get()));
    loop.BeginTest(start);
    ASSERT_TRUE(Eventually([&] { return !loop.TestRunning(); })) << answers;
    // The loop itself goes on, its commands failing, until it is stopped.
    EXPECT_TRUE(loop.Running());
    const uint64_t passes = loop.Passes();
    EXPECT_TRUE(Eventually([&] { return loop.Passes() > passes + 100; }));
    loop.Stop();

    EXPECT_TRUE(loop.TestLost()) << answers;
    EXPECT_EQ(ended.load(), 1) << answers;
    ASSERT_EQ(loop.TestCount(), answers);
    ASSERT_EQ(com->Answered(), answers);
    const double *times = loop.TestTimes();
    for (int k = 0; k < answers; ++k) {
      EXPECT_GT(times[k], k ? times[k - 1] : start) << answers << " sample " << k;
    }
    EXPECT_EQ(loop.TestLast(), answers ? times[answers - 1] : start) << answers;
    int intervals = 0;
    for (int b : MakeBins(times, loop.TestCount())) intervals += b;
    EXPECT_EQ(intervals, answers > 1 ? answers - 1 : 0) << answers;

    loop.PrepareTest(1);
    EXPECT_FALSE(loop.TestLost());
    EXPECT_EQ(loop.TestCount(), 0);
  }
}

TEST(ForceLoop, StopThenStartNeverLeavesTwoLoops) {
  LoopOn t(33);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(t.loop.Start(&t.d));
    if (i % 2) t.loop.Stop();
  }
  t.loop.Stop();
  EXPECT_EQ(ForceLoop::LiveLoops(), 0);
  EXPECT_LE(ForceLoop::MostLiveLoops(), 1);
}

// Memory the process has locked (kB).
long LockedKb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmLck: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// Threads of the process other than the caller that run first-in-first-out
// at priority 99.
int HighestFifoThreads() {
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (dirent *e = readdir(dir)) {
    const pid_t tid = std::atoi(e->d_name);
    if (tid <= 0 || tid == gettid()) continue;
    sched_param p{};
    if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &p) == 0 && p.sched_priority == 99) ++n;
  }
  closedir(dir);
  return n;
}

// What the child process of the real-time test found.
enum RealtimeOutcome {
  kAsked = 0,         // the loop's thread at FIFO 99, the memory locked, the caller as it was
  kNoLoop = 1,        // the device or the loop could not be started
  kNotFifo = 2,       // no thread, or more than one, at FIFO 99
  kNotLocked = 3,     // the memory stayed unlocked
  kLockedBefore = 4,  // the memory was locked before the loop started
  kCallerRaised = 5,  // the thread that started the loop changed its scheduling
  kNotGranted = 77,   // real-time scheduling is refused
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLockable = false;  // the foundation leaves sanitized builds unlocked
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryLockable = false;
#else
constexpr bool kMemoryLockable = true;
#endif
#else
constexpr bool kMemoryLockable = true;
#endif

// Whether a thread of this process may take first-in-first-out scheduling
// at priority 99 (asked of a thread that ends at once).
bool RealtimeGranted() {
  bool granted = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = 99;
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  }).join();
  return granted;
}

int RealtimeChild() {
  // Real-time scheduling and memory locking within these limits need no
  // privilege; raising them does, as does going beyond them.
  const rlimit rt = {99, 99}, memory = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_RTPRIO, &rt);
  setrlimit(RLIMIT_MEMLOCK, &memory);
  // The test program gave up the right to raise priorities: this child
  // takes it back, where the machine grants it.
  tkltest::TakeBackRealTime();
  if (!RealtimeGranted()) return kNotGranted;
  if (LockedKb() != 0) return kLockedBefore;
  LoopOn t(33);
  t.loop.SetRealtime(true);
  if (!t.loop.Start(&t.d)) return kNoLoop;
  const bool running = Eventually([&] { return t.loop.Passes() > 100; });
  const int fifo = HighestFifoThreads();
  const long locked = LockedKb();
  t.loop.Stop();
  if (!running) return kNoLoop;
  if (fifo != 1) return kNotFifo;
  if (kMemoryLockable && locked <= 0) return kNotLocked;
  if (sched_getscheduler(0) != SCHED_OTHER) return kCallerRaised;
  return kAsked;
}

// A real-time loop takes the highest first-in-first-out priority through
// the foundation, which also locks the process's memory so that no page
// fault stalls a pass; the thread that starts it stays as it is. Seen in a
// child process, where real-time scheduling is granted by privilege or by
// resource limits the test may raise (a machine that refuses both skips
// it).
TEST(ForceLoop, ARealtimeLoopRunsFirstInFirstOutWithTheMemoryLocked) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RealtimeChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNotGranted) GTEST_SKIP() << "real-time scheduling is refused here";
  EXPECT_EQ(WEXITSTATUS(status), kAsked);
}

// Without real-time scheduling the loop runs at normal priority and locks
// nothing.
TEST(ForceLoop, ANormalLoopLeavesSchedulingAndMemoryAlone) {
  LoopOn t(33);
  const long before = LockedKb();
  ASSERT_TRUE(t.loop.Start(&t.d));
  ASSERT_TRUE(Eventually([&] { return t.loop.Passes() > 100; }));
  EXPECT_EQ(HighestFifoThreads(), 0);
  EXPECT_EQ(LockedKb(), before);
  t.loop.Stop();
}

}  // namespace
