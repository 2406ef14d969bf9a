// The per-cycle laws allocate nothing: the PID step, every constraint's
// error and force (on a path and after a jump), the constraint regulator,
// the joystick forces and the motion profile's plans and reads, counted by replacing the allocator in this
// program (its own executable, so that no other test shares the hooks).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "tkrConstraint.h"
#include "tkrControllerPID.h"
#include "tkrJoystick.h"
#include "tkrModel.h"
#include "tkrProfile.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC names its sanitizers in these macros and Clang through __has_feature below. Either way the
// malloc family is left unreplaced and both tests are skipped.
#define TKR_ALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TKR_ALLOC_SANITIZED 1
#endif
#endif

namespace {
// Open only while Allocations runs its loop, so what gtest and the setup allocate is not counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside the allocator, so it must not allocate itself: two atomics are all it touches.
inline void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
#ifdef TKR_ALLOC_SANITIZED
// A constant beside the macro lets the test bodies compile in every build and skip at run time.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
}  // namespace

#ifndef TKR_ALLOC_SANITIZED
extern "C" {
// The C library's own entry points: the replacements below forward to them, since calling malloc
// from malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
// Counts every call, even one that resizes the block in place or frees it.
void *realloc(void *p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
}
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// In the plain build one new counts twice, here and again in malloc, so a count tells zero from
// nonzero rather than an exact number. A request for 0 bytes asks for 1, because malloc(0) may
// return null and that would be taken for exhaustion.
void *operator new(std::size_t n) {
  Count();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  Count();
  return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
// Every form of new above gets its block from malloc, so free is the match for each delete.
// Releases are not counted.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Returns the total over all the calls, not a mean. The std::function is built by the caller
// before counting starts, so its own storage stays out of the total.
long Allocations(const std::function<void()> &call, int times = 200) {
  allocations.store(0);
  counting.store(true);
  for (int i = 0; i < times; ++i) call();
  counting.store(false);
  return allocations.load();
}

// A model whose gravity conversion answers a fixed command.
struct Gravity : Model {
  int GravityMotor(int32_t *, uint16_t motor[8]) override {
    for (int i = 0; i < 8; ++i) motor[i] = 2000;
    return 0;
  }
};

TEST(LawsAllocation, PerCyclePathsAllocateNothing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime owns the allocator; counted in the plain build";
  quorvex::controllerPID pid;
  Gravity model;
  int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, 8}, target[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint16_t motor[8];
  pid.initGoto(0.0, enc, true);
  double t = 0.0;

  const double c[3] = {0.01, 0.0, 0.02}, n[3] = {0, 0.3, 1}, d[3] = {1, 1, 0}, b[3] = {0.05, 0.02, 0.0};
  const double poly[][3] = {{0, 0, 0}, {0.05, 0, 0}, {0.05, 0.04, 0.01}, {0.0, 0.06, 0.03}};
  double curvePts[50][3];
  for (int i = 0; i < 50; ++i) {
    curvePts[i][0] = 0.004 * i;
    curvePts[i][1] = 0.02 * std::sin(i * 0.3);
    curvePts[i][2] = 0.01 * std::cos(i * 0.2);
  }
  // Built before any counting, so only their use is measured. The order matters: the jump path
  // below picks the curve as shapes[8].
  std::unique_ptr<Constraint> shapes[] = {
      std::make_unique<ConstraintPoint>(c),
      std::make_unique<ConstraintPlane>(0.01, n),
      std::make_unique<ConstraintSphere>(c, 0.03),
      std::make_unique<ConstraintSphereSurface>(c, 0.03),
      std::make_unique<ConstraintLine>(c, d),
      std::make_unique<ConstraintSegment>(c, b),
      std::make_unique<ConstraintCircle>(0.0, n, c, 0.04),
      std::make_unique<ConstraintPolyline>(poly, 4),
      std::make_unique<ConstraintCurve>(curvePts, 50, 0.5),
  };
  ConstraintPID regulator;
  regulator.Reset(2, 0.0);
  Joystick1 line(d, c);
  Joystick2 plane(c);
  Joystick3 free(c);
  AVPGenerator profile;
  double p[3] = {0.0, 0.01, 0.0}, err[3], frame[3][3], out[3], force[3];
  const double f[3] = {1, 2, 3}, vel[3] = {0.1, 0, 0};
  // Shared by two paths, which use only its low bits: & 7 walks the eight encoders, & 1 alternates
  // the two ends.
  int step = 0;

  struct Path {
    const char *name;
    std::function<void()> call;
  };
  // The order matters: the regulator reads the err and frame that the constraint paths before it
  // were given to fill. It also goes on from the t that computeGoto advanced, so its time never
  // runs backwards.
  const Path paths[] = {
      {"computeGoto", [&] {
         t += 0.00025;
         enc[step++ & 7] += 1;
         pid.computeGoto(t, enc, motor);
       }},
      {"updateGoto with a model", [&] { pid.updateGoto(target, &model); }},
      {"updateGoto without a model", [&] { pid.updateGoto(target, nullptr); }},
      {"constraints on a path", [&] {
         // Steps x by 0.001 and wraps to -0.01 past 0.2, so the 201 calls sweep beyond the curve's
         // last x, 0.004 * 49 = 0.196.
         p[0] += 0.001;
         if (p[0] > 0.2) p[0] = -0.01;
         for (auto &s : shapes) {
           s->GetError(p, err, frame);
           s->ProjectForce(p, f, out);
         }
       }},
      {"curve after jumps", [&] {
         // One point near each end of the curve, so successive calls lie about 0.197 apart in x.
         const double ends[2][3] = {{0.0, 0.012, 0.011}, {0.197, -0.01, -0.002}};
         shapes[8]->GetError(ends[step++ & 1], err, frame);
       }},
      {"constraint regulator", [&] {
         t += 0.00025;
         force[0] = force[1] = force[2] = 0;
         regulator.Compute(t, err, frame, force);
       }},
      {"profile plans of every kind, re-plans and reads", [&] {
         // The previous call left the limit at 0.5.
         profile.Vmax = 1.0;
         profile.Configure(0.0, 0.0, 0.0, 0.0, 5.0);    // cruising
         profile.Configure(0.0, 0.0, 0.0, 0.0, 0.5);    // short
         profile.Configure(0.0, 0.0, 0.8, 0.0, 0.1);    // reversing
         profile.Configure(0.0, 0.9, -0.6, 0.3, -2.0);  // replaced
         profile.Configure(0.0, 0.0, 0.0, 0.0, 10.0);
         profile.Vmax = 0.5;
         profile.Configure(4.0, 3.0);                   // beyond the lowered limit
         double a, v, x;
         // 24 reads, from 0 to 11.5, on both sides of the re-plan at 4.0.
         for (double when = 0.0; when < 12.0; when += 0.5) profile.GetCurrent(when, a, v, x);
       }},
      {"joystick forces", [&] {
         line.ComputeForce(p, vel, out);
         plane.ComputeForce(p, vel, out);
         free.ComputeForce(p, vel, out);
       }},
  };
  for (const Path &path : paths) {
    // One uncounted call first, so the zero is asked of repeated cycles and not of first use.
    path.call();  // warm-up
    EXPECT_EQ(Allocations(path.call), 0) << path.name;
  }
}

// The counter itself sees an allocation, so a zero above means something.
TEST(LawsAllocation, AllocationCounterCounts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime owns the allocator; counted in the plain build";
  // 100 characters do not fit inside the string object, so each call needs heap storage. The bound
  // asks for at least one count per call.
  EXPECT_GE(Allocations([] { delete new std::string(100, 'x'); }, 3), 3);
}

}  // namespace
