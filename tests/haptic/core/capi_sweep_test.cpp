// Hostile arguments through the whole C interface on simulated devices:
// null pointers, IDs that name no device, NaN, infinities, huge numbers and
// bad sizes. Every call must return (no crash, no sanitizer report), fail
// with an error code when it fails, and leave outputs alone when the ID is
// bad. A second part counts heap allocations on the per-cycle paths.
#include <cmath>
#include <atomic>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "tests/haptic/core/capi_support.h"

// ---------------------------------------------------------------- allocation counting
//
// Replacing operator new and the C allocator counts every allocation of
// this program while `counting` is on. Sanitizer runtimes own the allocator
// (and allocate for their own bookkeeping), so there the allocation test is
// skipped and the hooks are left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TKL_SWEEP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The feature tests sit in a nested #if because a preprocessor without __has_feature would reject
// the expression even behind a defined() check on the same line.
#define TKL_SWEEP_SANITIZED 1
#endif
#endif

namespace {
// Off except inside Allocations(), so start-up, the test framework and the other tests add nothing
// to the total.
std::atomic<bool> counting{false};
// Holds the total for one measurement only, since Allocations() sets it back to zero before each
// run. It counts the whole process: an allocation made by another thread while counting is on adds
// to it too.
std::atomic<long> allocations{0};
// Runs inside malloc itself, so it must not allocate, print or lock, or it would re-enter the
// hook. Two atomics are enough, and relaxed order does because only the sum matters.
inline void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
#ifdef TKL_SWEEP_SANITIZED
// The macro repeated as a constant, so the allocation tests are compiled in either build and skip
// themselves at run time.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
}  // namespace

#ifndef TKL_SWEEP_SANITIZED
extern "C" {
// The entry points glibc exports for its own allocator. The hooks have to go through these names,
// because a call to malloc from inside malloc would recurse without end. They also tie the
// counting build to glibc.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
// Only the allocating functions are replaced. free stays glibc's own and accepts these blocks
// because they come from glibc's allocator.
void *malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
// Counts each call, even one that resizes in place or shrinks the block, so a path that merely
// calls realloc is already above zero.
void *realloc(void *p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
}
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// With the malloc hook compiled in, one new adds two to the counter, once here and once in malloc.
// That does no harm to a test for zero, but the total is not an exact number of allocations. A
// size of 0 is raised to 1 because malloc(0) may return null, which would be taken for a lack of
// memory.
void *operator new(std::size_t n) {
  Count();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Leaves the counting to the scalar form, so an array new adds the same two counts as a plain one.
void *operator new[](std::size_t n) { return operator new(n); }
// Reports a lack of memory by returning null, as callers of the nothrow form expect, where the
// throwing form raises bad_alloc.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  Count();
  return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
// The plain, array and sized forms all end in free, because every replaced new gets its block from
// malloc. A form left to the library might not match that allocator.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Finite, so it passes an isfinite check, yet its square would be 1e600, far above the largest
// double of about 1.8e308. It therefore reaches overflows that the infinities miss when they are
// refused early.
constexpr double kHuge = 1e300;
// Finite and exactly representable, so Untouched() can compare it byte by byte, and a Finite()
// check on an output that was never written still passes.
constexpr double kSentinel = 4242.0;
constexpr int32_t kEncSentinel = 0x5A5A5A5A;
constexpr uint16_t kMotSentinel = 0xA5A5;
// The table uses at most d[0] to d[6] in one call, the seven outputs of the force, torque and
// gripper getter, which leaves one slot spare.
constexpr int kSlots = 8;    // output arguments of the widest function
// With 8 slots of 36 elements each block has 288 elements. Slot i starts at 36 * i, so slot 2
// begins at element 72.
constexpr int kStride = 36;  // room for a 6x6 matrix per argument

// The output arguments of one call. In the null sweep every pointer is
// null; otherwise each points at its own block of sentinels.
struct Outs {
  // The default initialisers make a plain `Outs none` the all-null argument set of the null sweep,
  // so a new pointer member needs a null default as well.
  double *d[kSlots] = {};
  // Besides taking encoder outputs, e[0] is also the input array of tklPreset. In the same way
  // m[0] is the input of the calls that set motor values.
  int32_t *e[kSlots] = {};
  uint16_t *m[kSlots] = {};
  int *status = nullptr;
  char *text = nullptr;
  uint32_t *u32 = nullptr;
  unsigned char *u8 = nullptr;
  uint16_t *serial = nullptr;
  int *ints[4] = {};
  const char *path = nullptr;
  // A pointer to rows of three doubles, which is the type a double[3][3] argument decays to. The
  // next member does the same for 6x6 matrices.
  double (*J)[3] = nullptr;
  double (*I)[6] = nullptr;
};

// Storage behind Outs, filled with sentinels.
struct Store {
  double d[kSlots * kStride];
  int32_t e[kSlots * kStride];
  uint16_t m[kSlots * kStride];
  // Eight ints more than TKL_STATUS_SIZE, so a short overrun of the status array lands in
  // sentinels that Untouched() also compares.
  int status[TKL_STATUS_SIZE + 8];
  char text[64];
  uint32_t u32;
  unsigned char u8;
  uint16_t serial;
  int ints[4];
  Outs outs;
  // Fills each block first and then points outs into this same object. A copied Store would carry
  // pointers into the original, so a Store has to be used where it was built.
  Store() {
    for (double &v : d) v = kSentinel;
    for (int32_t &v : e) v = kEncSentinel;
    for (uint16_t &v : m) v = kMotSentinel;
    for (int &v : status) v = -7777;
    std::memset(text, 'x', sizeof text);
    u32 = 0xDEADBEEF;
    u8 = 0xAB;
    serial = 0xBEEF;
    for (int &v : ints) v = -7777;
    for (int i = 0; i < kSlots; ++i) {
      outs.d[i] = d + i * kStride;
      outs.e[i] = e + i * kStride;
      outs.m[i] = m + i * kStride;
    }
    outs.status = status;
    outs.text = text;
    outs.u32 = &u32;
    outs.u8 = &u8;
    outs.serial = &serial;
    for (int i = 0; i < 4; ++i) outs.ints[i] = &ints[i];
    outs.path = "/nonexistent/tkl-sweep.xml";
    outs.J = reinterpret_cast<double(*)[3]>(d + 7 * kStride);
    outs.I = reinterpret_cast<double(*)[6]>(d + 6 * kStride);
  }
  // True when nothing was written.
  bool Untouched() const {
    // Compares against a newly filled Store, member by member. One memcmp over the whole object
    // would fail on each call, because the pointers in outs differ between two objects and padding
    // bytes are not set. A write that happens to store the sentinel value itself goes unnoticed.
    Store fresh;
    return std::memcmp(d, fresh.d, sizeof d) == 0 && std::memcmp(e, fresh.e, sizeof e) == 0 &&
           std::memcmp(m, fresh.m, sizeof m) == 0 && std::memcmp(status, fresh.status, sizeof status) == 0 &&
           std::memcmp(text, fresh.text, sizeof text) == 0 && u32 == fresh.u32 && u8 == fresh.u8 &&
           serial == fresh.serial && std::memcmp(ints, fresh.ints, sizeof ints) == 0;
  }
};

// Result kinds: how a function reports failure.
enum Kind {
  kInt,     // -1 with an error code
  // The one kind whose failure folds to 0 and not to -1. False is also an ordinary answer, so only
  // the error code tells the two apart.
  kBool,    // false
  kDouble,  // -1.0
  kText,    // null
  kMask,    // 0
};

// One table entry. Because `call` is a plain function pointer, the lambda behind it cannot capture
// and takes the outputs and the ID as parameters.
struct Row {
  const char *name;
  Kind kind;
  // Calls the function; the result folded into an int (-1 failure).
  int (*call)(const Outs &o, signed char id);
};

// The overload is picked by the return type of the C function, so the table needs no cast. A
// function returning another type needs its own overload, or the call may be ambiguous or convert
// silently.
int Fold(int r) { return r; }
int Fold(bool r) { return r ? 1 : 0; }
// The exact comparison is right here because -1.0 is a fixed failure value, not a computed result.
int Fold(double r) { return r == -1.0 ? -1 : 0; }
int Fold(const char *r) { return r ? 0 : -1; }
// A mask of 0 folds to -1 although it also means that no button is pressed. For this kind the -1
// alone is therefore no proof of failure, and the null sweep does not judge it.
int Fold(uint32_t r) { return r == 0 ? -1 : 0; }

// The arguments are pasted into a lambda whose parameters are named o and id, so table rows can
// use those two names directly. #fn gives the function's spelling for messages and for the
// tklClose check. (void)o keeps rows that use only the ID free of an unused-parameter warning.
#define ROW(kind, fn, ...) \
  Row { #fn, kind, [](const Outs &o, signed char id) -> int { (void)o; return Fold(fn(__VA_ARGS__)); } }

// Every C function that acts on a device, with ordinary numbers and the
// outputs of `o`.
const std::vector<Row> &DeviceRows() {
  // Built once, on the first call. The order counts in the null sweep, where one device takes the
  // rows from top to bottom and each call sees the state left by those before it. String rows pass
  // size 64 only with a real buffer and 0 with a null one.
  static const std::vector<Row> rows = {
      ROW(kInt, tklGetSystemType, id),
      ROW(kInt, tklGetSystemRev, id),
      ROW(kText, tklGetSystemName, id),
      ROW(kInt, tklGetSerialNumber, o.serial, id),
      ROW(kInt, tklGetVersion, o.d[0], id),
      ROW(kInt, tklGetVersionStr, o.text, o.text ? 64 : 0, id),
      ROW(kInt, tklGetComponentVersionStr, 0, o.text, o.text ? 64 : 0, id),
      ROW(kBool, tklIsLeftHanded, id),
      ROW(kBool, tklHasBase, id),
      ROW(kBool, tklHasWrist, id),
      ROW(kBool, tklHasActiveWrist, id),
      ROW(kBool, tklHasGripper, id),
      ROW(kBool, tklHasActiveGripper, id),
      ROW(kDouble, tklGetComFreq, id),
      ROW(kInt, tklGetComMode, id),
      ROW(kInt, tklControllerSetDevice, 35, id),
      ROW(kInt, tklCheckControllerMemory, id),
      ROW(kInt, tklGetStatus, o.status, id),
      ROW(kInt, tklGetButton, 0, id),
      ROW(kMask, tklGetButtonMask, id),
      ROW(kInt, tklSetOutput, 0u, id),
      ROW(kInt, tklReset, id),
      ROW(kInt, tklResetWrist, id),
      ROW(kInt, tklWaitForReset, 1, id),
      ROW(kInt, tklEmulateButton, 1, id),
      ROW(kInt, tklEnableForce, 1, id),
      ROW(kInt, tklEnableGripperForce, 1, id),
      ROW(kInt, tklSetBrakes, 0, id),
      ROW(kInt, tklStop, id),
      ROW(kInt, tklSetVibration, 100.0, 0.1, 0, id),
      ROW(kInt, tklGetPosition, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetOrientationRad, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetOrientationDeg, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetPositionAndOrientationRad, o.d[0], o.d[1], o.d[2], o.d[3], o.d[4], o.d[5], id),
      ROW(kInt, tklGetPositionAndOrientationDeg, o.d[0], o.d[1], o.d[2], o.d[3], o.d[4], o.d[5], id),
      ROW(kInt, tklGetPositionAndOrientationFrame, o.d[0], o.d[1], o.d[2], o.J, id),
      ROW(kInt, tklGetOrientationFrame, o.J, id),
      ROW(kInt, tklGetGripperGap, o.d[0], id),
      ROW(kInt, tklGetGripperAngleRad, o.d[0], id),
      ROW(kInt, tklGetGripperAngleDeg, o.d[0], id),
      ROW(kInt, tklGetGripperThumbPos, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetGripperFingerPos, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetDeviceAngleRad, o.d[0], id),
      ROW(kInt, tklGetDeviceAngleDeg, o.d[0], id),
      ROW(kInt, tklSetDeviceAngleRad, 0.1, id),
      ROW(kInt, tklSetDeviceAngleDeg, 5.0, id),
      ROW(kInt, tklGetBaseAngleXRad, o.d[0], id),
      ROW(kInt, tklGetBaseAngleXDeg, o.d[0], id),
      ROW(kInt, tklSetBaseAngleXRad, 0.1, id),
      ROW(kInt, tklSetBaseAngleXDeg, 5.0, id),
      ROW(kInt, tklGetBaseAngleZRad, o.d[0], id),
      ROW(kInt, tklGetBaseAngleZDeg, o.d[0], id),
      ROW(kInt, tklSetBaseAngleZRad, 0.1, id),
      ROW(kInt, tklSetBaseAngleZDeg, 5.0, id),
      ROW(kInt, tklSetStandardGravity, 9.81, id),
      ROW(kInt, tklSetGravityCompensation, 1, id),
      ROW(kInt, tklSetEffectorMass, 0.2, id),
      ROW(kInt, tklGetEffectorMass, o.d[0], id),
      ROW(kInt, tklSetForce, 1.0, -1.0, 0.5, id),
      ROW(kInt, tklSetForceAndTorque, 1.0, -1.0, 0.5, 0.01, 0.0, -0.01, id),
      ROW(kInt, tklSetForceAndTorqueAndGripperForce, 1.0, -1.0, 0.5, 0.01, 0.0, -0.01, 0.5, id),
      ROW(kInt, tklSetForceAndGripperForce, 1.0, -1.0, 0.5, 0.5, id),
      ROW(kInt, tklGetForce, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetForceAndTorque, o.d[0], o.d[1], o.d[2], o.d[3], o.d[4], o.d[5], id),
      ROW(kInt, tklGetForceAndTorqueAndGripperForce, o.d[0], o.d[1], o.d[2], o.d[3], o.d[4], o.d[5], o.d[6],
          id),
      ROW(kInt, tklConfigLinearVelocity, 20, 0, id),
      ROW(kInt, tklConfigAngularVelocity, 20, 0, id),
      ROW(kInt, tklConfigGripperVelocity, 20, 0, id),
      ROW(kInt, tklGetLinearVelocity, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetAngularVelocityRad, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetAngularVelocityDeg, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetGripperLinearVelocity, o.d[0], id),
      ROW(kInt, tklGetGripperAngularVelocityRad, o.d[0], id),
      ROW(kInt, tklGetGripperAngularVelocityDeg, o.d[0], id),
      ROW(kInt, tklSetMaxForce, 10.0, id),
      ROW(kInt, tklSetMaxTorque, 1.0, id),
      ROW(kInt, tklSetMaxGripperForce, 1.0, id),
      ROW(kDouble, tklGetMaxForce, id),
      ROW(kDouble, tklGetMaxTorque, id),
      ROW(kDouble, tklGetMaxGripperForce, id),
      // expert functions
      ROW(kInt, tklGetEnc, o.e[0], 0xFF, id),
      ROW(kInt, tklGetEncoder, 0, id),
      ROW(kInt, tklGetPyrixEncoders, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklGetWristEncoders, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklGetGripperEncoder, o.e[0], id),
      ROW(kInt, tklUpdateEncoders, id),
      ROW(kInt, tklPreset, o.e[0], 0xFF, id),
      ROW(kInt, tklGetEncRange, o.e[0], o.e[1], id),
      ROW(kInt, tklGetEncVelocities, o.d[0], id),
      ROW(kInt, tklSetMot, o.m[0], 0xFF, id),
      ROW(kInt, tklSetMotor, 0, 0x8000, id),
      ROW(kInt, tklSetPyrixMotor, 0x8000, 0x8000, 0x8000, id),
      ROW(kInt, tklSetWristMotor, 0x8000, 0x8000, 0x8000, id),
      ROW(kInt, tklSetGripperMotor, 0x8000, id),
      ROW(kInt, tklPreloadMot, o.m[0], 0xFF, id),
      ROW(kInt, tklSetBrk, 0, id),
      ROW(kInt, tklGetJointAngles, o.d[0], id),
      ROW(kInt, tklGetJointVelocities, o.d[0], id),
      ROW(kInt, tklGetJointAngleRange, o.d[0], o.d[1], id),
      ROW(kInt, tklGetPyrixJointAngles, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetWristJointAngles, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklGetPyrixJacobian, o.J, id),
      ROW(kInt, tklGetWristJacobian, o.J, id),
      ROW(kInt, tklPyrixJointAnglesToJacobian, 0.1, 0.2, 0.3, o.J, id),
      ROW(kInt, tklWristJointAnglesToJacobian, 0.1, 0.2, 0.3, o.J, id),
      ROW(kInt, tklPyrixJointTorquesExtrema, 0.1, 0.2, 0.3, o.d[0], o.d[1], id),
      ROW(kInt, tklWristJointTorquesExtrema, 0.1, 0.2, 0.3, o.d[0], o.d[1], id),
      ROW(kInt, tklPyrixGravityJointTorques, 0.1, 0.2, 0.3, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklWristGravityJointTorques, 0.1, 0.2, 0.3, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklJointAnglesToInertiaMatrix, o.d[0], o.I, id),
      ROW(kInt, tklSetPyrixJointTorques, 0.01, 0.0, -0.01, id),
      ROW(kInt, tklSetWristJointTorques, 0.01, 0.0, -0.01, id),
      ROW(kInt, tklSetForceAndWristJointTorques, 1.0, 0.0, -1.0, 0.01, 0.0, -0.01, id),
      ROW(kInt, tklSetForceAndWristJointTorquesAndGripperForce, 1.0, 0.0, -1.0, 0.01, 0.0, -0.01, 0.5, id),
      ROW(kInt, tklPyrixEncodersToJointAngles, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklPyrixJointAnglesToEncoders, 0.1, 0.2, 0.3, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklPyrixEncoderToPosition, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklPyrixPositionToEncoder, 0.01, 0.0, 0.02, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklPyrixMotorToForce, 0x8100, 0x7F00, 0x8000, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklPyrixForceToMotor, 1.0, -1.0, 0.5, 100, -200, 300, o.m[0], o.m[1], o.m[2], id),
      ROW(kInt, tklWristEncodersToJointAngles, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklWristJointAnglesToEncoders, 0.1, 0.2, 0.3, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklWristEncoderToOrientation, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklWristOrientationToEncoder, 0.1, 0.2, 0.3, o.e[0], o.e[1], o.e[2], id),
      ROW(kInt, tklWristMotorToTorque, 0x8100, 0x7F00, 0x8000, 100, -200, 300, o.d[0], o.d[1], o.d[2], id),
      ROW(kInt, tklWristTorqueToMotor, 0.01, 0.0, -0.01, 100, -200, 300, o.m[0], o.m[1], o.m[2], id),
      ROW(kInt, tklGripperEncoderToGap, 100, o.d[0], id),
      ROW(kInt, tklGripperEncoderToAngleRad, 100, o.d[0], id),
      ROW(kInt, tklGripperGapToEncoder, 0.01, o.e[0], id),
      ROW(kInt, tklGripperAngleRadToEncoder, 0.1, o.e[0], id),
      ROW(kInt, tklGripperMotorToForce, 0x8100, o.d[0], o.e[0], id),
      ROW(kInt, tklGripperForceToMotor, 0.5, o.m[0], o.e[0], id),
      ROW(kInt, tklSetTimeGuard, -1, id),
      ROW(kInt, tklSetVelocityThreshold, 10u, id),
      ROW(kInt, tklGetVelocityThreshold, o.u32, id),
      ROW(kInt, tklSetWatchdog, 0, id),
      ROW(kInt, tklGetWatchdog, o.u8, id),
      ROW(kInt, tklSetComMode, 0, id),
      ROW(kInt, tklSetComModePriority, 0, id),
      ROW(kInt, tklCalibrateWrist, id),
      ROW(kInt, tklReadConfigFromFile, o.path, id),
      ROW(kInt, tklClose, id),
      // the C++-linkage motor limits
      ROW(kInt, tklSetMaxMot, o.m[0], id),
      ROW(kInt, tklGetMaxMot, o.m[0], id),
      ROW(kInt, tklSetMaxMotRatio, 0.5, id),
      ROW(kDouble, tklGetMaxMotRatio, id),
      ROW(kInt, tklSetMaxUsableMot, o.m[0], id),
      ROW(kInt, tklGetMaxUsableMot, o.m[0], id),
      ROW(kInt, tklSetMaxUsableMotRatio, 0.5, id),
      ROW(kDouble, tklGetMaxUsableMotRatio, id),
  };
  return rows;
}

// Every device type the C interface accepts.
std::vector<int> KnownTypes() {
  std::vector<int> types;
  // Asks about each value of one byte, 0 to 255, so a newly added type within that range joins the
  // sweeps without a change here.
  for (int t = 0; t < 256; ++t)
    if (tklDeviceType::IsKnownType(t)) types.push_back(t);
  // Starts the caller with error code 0, whatever the 256 questions left behind.
  tklSetError(0);
  return types;
}

// Stops at the first NaN or infinity. With n equal to 0 it returns true.
bool Finite(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Adds nothing to the base fixture. It only groups these tests under one name and gives them its
// Open().
class SweepTest : public CapiTest {};

// Null for every pointer on every device type, expert mode on: each call
// returns, and a failure carries an error code.
TEST_F(SweepTest, NullPointersNeverCrash) {
  tklEnableExpertMode();
  const Outs none;
  const std::vector<int> types = KnownTypes();
  // Without a lower bound, an empty or badly shortened list would let the loop pass while testing
  // little or nothing.
  ASSERT_GT(types.size(), 20u);
  for (int type : types) {
    // One device per type takes every call in turn (whatever state the
    // earlier ones left it in).
    int id = Open(type);
    ASSERT_GE(id, 0);
    for (const Row &row : DeviceRows()) {
      // Closing here would leave the rows after it without a device. The close is made and checked
      // once, after the whole table has run.
      if (std::string(row.name) == "tklClose") continue;
      // Clears the code before each call, so a nonzero code below can only come from this row and
      // not from an earlier one.
      tklSetError(0);
      int r = row.call(none, static_cast<signed char>(id));
      // Success is accepted as well, since some outputs are optional. Only kInt rows are judged,
      // because in the other kinds the failure value can be a normal answer, such as a button mask
      // of 0.
      if (r == -1 && row.kind == kInt) {
        EXPECT_NE(tklErrorGetLast(), 0) << row.name << " on type " << type;
      }
    }
    EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
  }
}

// Functions whose pointer names the data to act on (not an optional
// output) refuse a null with error 17 instead of acting on nothing.
TEST_F(SweepTest, RequiredArraysRefuseNullWithError17) {
  tklEnableExpertMode();
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char s = static_cast<signed char>(id);
  struct Case {
    const char *name;
    int r;
  };
  // Valid arrays for the remaining pointers, so the null under test is the only bad argument in
  // each call.
  double q[8] = {}, out[8];
  int32_t enc[8] = {};
  uint16_t mot[8] = {};
  // The C function has already run when this body starts, because its result is passed in as an
  // argument. The error code is therefore read straight after that call and then cleared, so one
  // refusal cannot satisfy the check of the next.
  auto run = [&](const char *name, int r) {
    EXPECT_EQ(r, -1) << name;
    EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT) << name;
    tklSetError(0);
  };
  char text[8];
  // The size is given as a generous 64, so a refusal cannot come from the size check, which has a
  // different error code.
  run("tklGetVersionStr", tklGetVersionStr(nullptr, 64, s));
  run("tklGetComponentVersionStr", tklGetComponentVersionStr(0, nullptr, 64, s));
  (void)text;
  run("tklGetStatus", tklGetStatus(nullptr, s));
  run("tklGetEnc", tklGetEnc(nullptr, 0xFF, s));
  run("tklPreset", tklPreset(nullptr, 0xFF, s));
  // A function with two required pointers is called once with each of them null, since a check of
  // the first says nothing about the second.
  run("tklGetEncRange min", tklGetEncRange(nullptr, enc, s));
  run("tklGetEncRange max", tklGetEncRange(enc, nullptr, s));
  run("tklGetEncVelocities", tklGetEncVelocities(nullptr, s));
  run("tklSetMot", tklSetMot(nullptr, 0xFF, s));
  run("tklPreloadMot", tklPreloadMot(nullptr, 0xFF, s));
  run("tklGetJointAngles", tklGetJointAngles(nullptr, s));
  run("tklGetJointVelocities", tklGetJointVelocities(nullptr, s));
  run("tklGetJointAngleRange", tklGetJointAngleRange(nullptr, out, s));
  run("tklGetPyrixJacobian", tklGetPyrixJacobian(nullptr, s));
  run("tklGetWristJacobian", tklGetWristJacobian(nullptr, s));
  run("tklPyrixJointAnglesToJacobian", tklPyrixJointAnglesToJacobian(0, 0, 0, nullptr, s));
  run("tklWristJointAnglesToJacobian", tklWristJointAnglesToJacobian(0, 0, 0, nullptr, s));
  run("tklPyrixJointTorquesExtrema", tklPyrixJointTorquesExtrema(0, 0, 0, nullptr, out, s));
  run("tklPyrixJointTorquesExtrema max", tklPyrixJointTorquesExtrema(0, 0, 0, out, nullptr, s));
  run("tklWristJointTorquesExtrema", tklWristJointTorquesExtrema(0, 0, 0, nullptr, out, s));
  run("tklJointAnglesToInertiaMatrix q", tklJointAnglesToInertiaMatrix(nullptr, reinterpret_cast<double(*)[6]>(out), s));
  run("tklJointAnglesToInertiaMatrix M", tklJointAnglesToInertiaMatrix(q, nullptr, s));
  // The null here is the encoder array, which the function reads. The force output before it is
  // valid.
  run("tklGripperMotorToForce", tklGripperMotorToForce(0x8000, out, nullptr, s));
  run("tklGripperForceToMotor", tklGripperForceToMotor(0.0, mot, nullptr, s));
  run("tklReadConfigFromFile", tklReadConfigFromFile(nullptr, s));
  run("tklSetMaxMot", tklSetMaxMot(nullptr, s));
  run("tklGetMaxMot", tklGetMaxMot(nullptr, s));
  run("tklSetMaxUsableMot", tklSetMaxUsableMot(nullptr, s));
  run("tklGetMaxUsableMot", tklGetMaxUsableMot(nullptr, s));
  run("tklStartThread", tklStartThread(nullptr, nullptr, 0));
}

// IDs that name no device: -1 and -128 while the current slot is empty,
// 127, and the ID of a closed slot. Every function fails with error 5 and
// writes nothing, in and out of expert mode.
TEST_F(SweepTest, BadIdsFailWithError5AndTouchNothing) {
  // A slot that was open and is closed again while current (the current
  // index then moves to 0), beside a device that stays open.
  void *handle = nullptr;
  const int closed = tklTestOpen(35, &handle);
  ASSERT_GE(closed, 0);
  // Opened while the first device still holds its slot, so the two IDs are bound to differ.
  const int other = Open(104);
  ASSERT_GE(other, 0);
  // Selecting the device before closing it makes the close hit the current slot, which is the case
  // where the current index has to move.
  ASSERT_EQ(tklSetDevice(static_cast<signed char>(closed)), 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(closed)), 0);
  std::vector<signed char> bad = {127, static_cast<signed char>(closed)};
  // A negative ID means the current device, which is empty only when the
  // current index does not name the open one.
  if (tklGetDeviceID() < 0) {
    // Both ends of the negative range of a signed char, so a test for -1 alone inside the library
    // would not be enough.
    bad.push_back(-1);
    bad.push_back(-128);
  }
  // False must come first: expert mode is switched on in the second round and not switched off
  // between IDs, so the reverse order would never test the normal mode.
  for (bool expert : {false, true}) {
    if (expert) tklEnableExpertMode();
    for (signed char id : bad) {
      for (const Row &row : DeviceRows()) {
        // A new Store for each call pins an unwanted write on the row that made it.
        Store s;
        tklSetError(0);
        const int r = row.call(s.outs, id);
        const std::string where = std::string(row.name) + " id " + std::to_string(id);
        // All kinds but kBool fold their failure to -1. There is no default branch, so a compiler
        // that warns about unhandled enum values points here when a Kind is added.
        switch (row.kind) {
          case kInt:
          case kDouble:
          case kText:
          case kMask:
            EXPECT_EQ(r, -1) << where;
            break;
          case kBool:
            EXPECT_EQ(r, 0) << where;
            break;
        }
        // This check carries the weight for the kBool rows, whose 0 could just as well mean "no".
        EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << where;
        EXPECT_TRUE(s.Untouched()) << where;
      }
    }
  }
  // The open device is still there and working.
  double x, y, z;
  EXPECT_EQ(tklGetPosition(&x, &y, &z, static_cast<signed char>(other)), 0);
}

// Calls with hostile numbers, then one ordinary haptic cycle: the position
// stays finite and the force the simulated motors apply stays finite and
// within the device's force limit.
struct Hostile {
  const char *name;
  // Returns nothing on purpose: refusing the number and accepting it are both allowed, and only
  // the state of the device afterwards is judged.
  void (*call)(signed char id, double x);
};

// Several rows mix x with -x or with 0. For an infinite x, a sum of x and -x or a product of x and
// 0 gives NaN, so these rows reach NaN inside the arithmetic even when the argument itself is not
// one.
const std::vector<Hostile> &HostileRows() {
  static const std::vector<Hostile> rows = {
      {"tklSetForce", [](signed char id, double x) { tklSetForce(x, x, -x, id); }},
      {"tklSetForceAndTorque", [](signed char id, double x) { tklSetForceAndTorque(x, -x, x, x, -x, x, id); }},
      {"tklSetForceAndTorqueAndGripperForce",
       [](signed char id, double x) { tklSetForceAndTorqueAndGripperForce(x, x, x, x, x, x, x, id); }},
      {"tklSetForceAndGripperForce", [](signed char id, double x) { tklSetForceAndGripperForce(x, 0, 0, x, id); }},
      {"tklSetMaxForce", [](signed char id, double x) { tklSetMaxForce(x, id); }},
      {"tklSetMaxTorque", [](signed char id, double x) { tklSetMaxTorque(x, id); }},
      {"tklSetMaxGripperForce", [](signed char id, double x) { tklSetMaxGripperForce(x, id); }},
      {"tklSetStandardGravity", [](signed char id, double x) { tklSetStandardGravity(x, id); }},
      {"tklSetEffectorMass", [](signed char id, double x) { tklSetEffectorMass(x, id); }},
      {"tklSetDeviceAngleRad", [](signed char id, double x) { tklSetDeviceAngleRad(x, id); }},
      {"tklSetDeviceAngleDeg", [](signed char id, double x) { tklSetDeviceAngleDeg(x, id); }},
      {"tklSetBaseAngleXRad", [](signed char id, double x) { tklSetBaseAngleXRad(x, id); }},
      {"tklSetBaseAngleZDeg", [](signed char id, double x) { tklSetBaseAngleZDeg(x, id); }},
      {"tklSetVibration", [](signed char id, double x) { tklSetVibration(x, x, 0, id); }},
      {"tklSetMaxMotRatio", [](signed char id, double x) { tklSetMaxMotRatio(x, id); }},
      {"tklSetMaxUsableMotRatio", [](signed char id, double x) { tklSetMaxUsableMotRatio(x, id); }},
      {"tklSetPyrixJointTorques", [](signed char id, double x) { tklSetPyrixJointTorques(x, -x, x, id); }},
      {"tklSetWristJointTorques", [](signed char id, double x) { tklSetWristJointTorques(x, -x, x, id); }},
      {"tklSetForceAndWristJointTorquesAndGripperForce",
       [](signed char id, double x) { tklSetForceAndWristJointTorquesAndGripperForce(x, x, x, x, x, x, x, id); }},
  };
  return rows;
}

// Runs 19 calls with 6 values on 5 types, which makes 570 devices opened and closed one after
// another.
TEST_F(SweepTest, HostileNumbersLeaveTheDeviceSane) {
  tklEnableExpertMode();
  for (int type : {33, 35, 104, 115, 117}) {
    for (const Hostile &row : HostileRows()) {
      // denorm_min is the smallest positive double, about 4.9e-324. It passes a test for greater
      // than zero, yet dividing 1 by it overflows to infinity.
      for (double x : {kNaN, kInf, -kInf, kHuge, -kHuge, std::numeric_limits<double>::denorm_min()}) {
        TKL *t = nullptr;
        // Each combination gets its own device, so a limit or mass stored by one hostile call
        // cannot disturb or hide the result of the next.
        int id = Open(type, &t);
        ASSERT_GE(id, 0);
        const signed char s = static_cast<signed char>(id);
        ASSERT_EQ(tklEnableForce(1, s), 0);
        row.call(s, x);
        // std::to_string prints six decimals, so denorm_min shows up as 0.000000 in a failure
        // message and 1e300 as a number of 301 digits.
        const std::string where = std::string(row.name) + "(" + std::to_string(x) + ") type " + std::to_string(type);
        // Preset to a finite value because the return code is not checked: a read that is refused
        // and writes nothing passes, where unset memory could fail at random.
        double p[3] = {kSentinel, kSentinel, kSentinel};
        tklGetPosition(&p[0], &p[1], &p[2], s);
        EXPECT_TRUE(Finite(p, 3)) << where;
        double R[3][3];
        // R has no initial value, so it is only looked at on types that report a wrist.
        if (tklHasWrist(s)) {
          tklGetOrientationFrame(R, s);
          EXPECT_TRUE(Finite(&R[0][0], 9)) << where;
        }
        // The applied force after the hostile call and after one ordinary
        // command: finite either way.
        double f[8] = {};
        ASSERT_EQ(t->SimulateGetFrc(f), 0) << where;
        EXPECT_TRUE(Finite(f, 8)) << where << " applied " << f[0] << " " << f[3] << " " << f[6];
        // An ordinary command after the hostile one brings out damage that was stored and not
        // applied at once, such as a NaN kept as a limit, a mass or a gravity value.
        tklSetForceAndTorqueAndGripperForce(1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, s);
        ASSERT_EQ(t->SimulateGetFrc(f), 0) << where;
        EXPECT_TRUE(Finite(f, 8)) << where << " then ordinary: " << f[0] << " " << f[1] << " " << f[2];
        double v[3] = {};
        tklGetLinearVelocity(&v[0], &v[1], &v[2], s);
        EXPECT_TRUE(Finite(v, 3)) << where;
        // Frees the slot before the next of the many devices is opened.
        tklClose(s);
      }
    }
  }
}

// Integer arguments at their edges: indices, sizes, windows and periods.
TEST_F(SweepTest, EdgeIntegersFailCleanly) {
  tklEnableExpertMode();
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char s = static_cast<signed char>(id);
  const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  // Takes values just below and above the usual ranges as well as the extremes of int, where
  // adding to or scaling the index would overflow.
  for (int index : {-1, 8, 32, 1000, kMin, kMax}) {
    tklSetError(0);
    EXPECT_EQ(tklGetEncoder(index, s), -1) << index;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX) << index;
    tklSetError(0);
    EXPECT_EQ(tklSetMotor(index, 0x8000, s), -1) << index;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX) << index;
    // Any other index than 0-15 asks whether any button bit is set.
    const int b = tklGetButton(index, s);
    EXPECT_TRUE(b == 0 || b == 1) << index;
  }
  // Buffers too small: error 21, untouched.
  for (size_t size : {size_t{0}, size_t{1}}) {
    char text[4] = {'q', 'q', 'q', 'q'};
    tklSetError(0);
    EXPECT_EQ(tklGetVersionStr(text, size, s), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
    EXPECT_EQ(text[0], 'q');
  }
  // Windows, periods and timeouts at their edges return; the device still
  // answers afterwards.
  for (int w : {kMin, -1, 0, kMax}) {
    tklConfigLinearVelocity(w, 0, s);
    tklConfigAngularVelocity(w, 0, s);
    tklConfigGripperVelocity(w, w, s);
    tklSetTimeGuard(w, s);
    tklSetComMode(w, s);
    tklControllerSetDevice(w, s);
    tklSetVibration(100.0, 0.1, w, s);
    tklSetBrakes(w, s);
    tklSetGravityCompensation(w, s);
    double v[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(tklGetLinearVelocity(&v[0], &v[1], &v[2], s), 0) << w;
    EXPECT_TRUE(Finite(v, 3)) << w;
  }
  // The last round above passed the largest int as the time guard. This call must be accepted and
  // replace whatever was kept from it.
  EXPECT_EQ(tklSetTimeGuard(-1, s), 0);
  // Unreadable or empty configuration paths fail with an error code.
  for (const char *path : {"", "/", "/tmp", "/nonexistent/dir/file.xml", "/dev/null", "/dev/zero"}) {
    tklSetError(0);
    EXPECT_EQ(tklReadConfigFromFile(path, s), -1) << path;
    EXPECT_NE(tklErrorGetLast(), 0) << path;
  }
  // Error texts for any code.
  for (int code : {kMin, -1, 23, 1000, kMax}) {
    ASSERT_NE(tklErrorGetStr(code), nullptr);
    EXPECT_STREQ(tklErrorGetStr(code), "invalid error code");
  }
  // Opening types the library does not know.
  for (int type : {kMin, -1, 0, 1, 11, 91, 255, 256, kMax}) {
    tklSetError(0);
    EXPECT_EQ(tklOpenType(type), -1) << type;
    EXPECT_NE(tklErrorGetLast(), 0) << type;
  }
  for (signed char index : {static_cast<signed char>(-128), static_cast<signed char>(-1),
                            static_cast<signed char>(127)}) {
    // Only the return matters here, not the result. A device that does get opened is closed again,
    // so it does not stay behind in a slot.
    int r = tklOpenID(index);
    if (r >= 0) tklClose(static_cast<signed char>(r));
  }
  // Unlike the other calls, selecting a device gives a negative ID no meaning of "current": it has
  // to name a real slot.
  EXPECT_EQ(tklSetDevice(-1), -1);
  EXPECT_EQ(tklSetDevice(-128), -1);
  EXPECT_EQ(tklSetDevice(127), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

// A button word with its top bit set is a pressed button, not a failure.
TEST_F(SweepTest, ButtonWordWithTopBitIsNoFailure) {
  TKL *t = nullptr;
  int id = Open(104, &t);
  ASSERT_GE(id, 0);
  const signed char s = static_cast<signed char>(id);
  // Sets bits 31 and 0. Read as a signed 32-bit number this word is negative, so code that takes
  // any negative value for a failure would go wrong here.
  ASSERT_EQ(t->SimulateSetRawButtons(0x80000001u), 0);
  tklSetError(0);
  EXPECT_EQ(tklGetButton(0, s), 1);
  EXPECT_EQ(tklGetButton(1, s), 0);
  EXPECT_EQ(tklGetButton(31, s), 1);
  // An index outside 0-31 asks for any button, and with two bits set the answer is 1, not the raw
  // word.
  EXPECT_EQ(tklGetButton(-1, s), 1);
  // Read after four successful queries, so none of them may have left an error code behind.
  EXPECT_EQ(tklErrorGetLast(), 0);
  EXPECT_EQ(tklGetButtonMask(s), 0x80000001u);
  ASSERT_EQ(t->SimulateSetRawButtons(0), 0);
  EXPECT_EQ(tklGetButton(31, s), 0);
}

// Hostile numbers through the pure conversions (nothing read from the
// device): they return and give a finite answer or an error.
TEST_F(SweepTest, ConversionsWithHostileNumbers) {
  tklEnableExpertMode();
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char s = static_cast<signed char>(id);
  const int32_t kEmin = std::numeric_limits<int32_t>::min(), kEmax = std::numeric_limits<int32_t>::max();
  // Casting NaN, an infinity or 1e300 to an integer type is undefined in C++, so each conversion
  // to encoder or motor values needs its range check before the cast, not after it.
  for (double x : {kNaN, kInf, -kInf, kHuge, -kHuge}) {
    int32_t e[3];
    uint16_t m[3];
    double d[3], J[3][3], lo[3], hi[3], I[6][6];
    tklPyrixJointAnglesToEncoders(x, x, x, &e[0], &e[1], &e[2], s);
    tklPyrixPositionToEncoder(x, x, x, &e[0], &e[1], &e[2], s);
    tklWristJointAnglesToEncoders(x, x, x, &e[0], &e[1], &e[2], s);
    tklWristOrientationToEncoder(x, x, x, &e[0], &e[1], &e[2], s);
    tklGripperGapToEncoder(x, &e[0], s);
    tklGripperAngleRadToEncoder(x, &e[0], s);
    // The encoder arguments are zero, so the force is the only hostile input of this call.
    tklPyrixForceToMotor(x, x, x, 0, 0, 0, &m[0], &m[1], &m[2], s);
    tklWristTorqueToMotor(x, x, x, 0, 0, 0, &m[0], &m[1], &m[2], s);
    // An input array, although it follows the output pointer in the argument list.
    int32_t genc[4] = {0, 0, 0, 0};
    tklGripperForceToMotor(x, &m[0], genc, s);
    tklPyrixJointAnglesToJacobian(x, x, x, J, s);
    tklWristJointAnglesToJacobian(x, x, x, J, s);
    tklPyrixJointTorquesExtrema(x, x, x, lo, hi, s);
    tklWristJointTorquesExtrema(x, x, x, lo, hi, s);
    tklPyrixGravityJointTorques(x, x, x, &d[0], &d[1], &d[2], s);
    tklWristGravityJointTorques(x, x, x, &d[0], &d[1], &d[2], s);
    double q[8] = {x, x, x, x, x, x, x, x};
    tklJointAnglesToInertiaMatrix(q, I, s);
  }
  // The smallest int32_t has no positive counterpart, so negating it, or subtracting an offset
  // from it, overflows unless the work is done in a wider type.
  for (int32_t e : {kEmin, kEmax, -1, 0}) {
    double d[3];
    uint16_t m[3];
    tklPyrixEncodersToJointAngles(e, e, e, &d[0], &d[1], &d[2], s);
    tklPyrixEncoderToPosition(e, e, e, &d[0], &d[1], &d[2], s);
    tklWristEncodersToJointAngles(e, e, e, &d[0], &d[1], &d[2], s);
    tklWristEncoderToOrientation(e, e, e, &d[0], &d[1], &d[2], s);
    // The motor values are the two ends of the 16-bit range and one from the middle, combined with
    // each extreme encoder value.
    tklPyrixMotorToForce(0xFFFF, 0, 0x8000, e, e, e, &d[0], &d[1], &d[2], s);
    tklWristMotorToTorque(0xFFFF, 0, 0x8000, e, e, e, &d[0], &d[1], &d[2], s);
    tklPyrixForceToMotor(1, 1, 1, e, e, e, &m[0], &m[1], &m[2], s);
    tklWristTorqueToMotor(0.1, 0.1, 0.1, e, e, e, &m[0], &m[1], &m[2], s);
    tklGripperEncoderToGap(e, &d[0], s);
    tklGripperEncoderToAngleRad(e, &d[0], s);
    int32_t genc[4] = {e, e, e, e};
    tklGripperMotorToForce(0xFFFF, &d[0], genc, s);
    tklGripperForceToMotor(1.0, &m[0], genc, s);
    int32_t preset[8] = {e, e, e, e, e, e, e, e};
    // The one call in this loop that changes the device. The last round presets zeros, so the
    // final position read follows the whole series of extreme presets.
    tklPreset(preset, 0xFF, s);
  }
  double p[3];
  EXPECT_EQ(tklGetPosition(&p[0], &p[1], &p[2], s), 0);
  EXPECT_TRUE(Finite(p, 3));
}

// ---------------------------------------------------------------- per-cycle allocations

// Counts the allocations of `n` calls of `f`.
template <class F>
long Allocations(F f, int n = 50) {
  // The total is cleared before counting starts and read after it stops. `f` is taken by value,
  // which is harmless for a std::function: the copy is made before counting is on and destroyed
  // after it is off.
  allocations.store(0);
  counting.store(true);
  for (int i = 0; i < n; ++i) f();
  counting.store(false);
  return allocations.load();
}

TEST_F(SweepTest, PerCyclePathsAllocateNothingOnEveryType) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime owns the allocator; counted in the plain build";
  // Runs over all types and not a sample, so an allocation in code used by a single type is found
  // too.
  for (int type : KnownTypes()) {
    TKL *t = nullptr;
    int id = Open(type, &t);
    ASSERT_GE(id, 0);
    const signed char s = static_cast<signed char>(id);
    tklEnableForce(1, s);
    // Shared by all paths below. The position path fills x, y and z, and the force paths turn them
    // into a pull towards the origin, for instance a force of -0.2 for x = 0.02, so the position
    // path has to stay first.
    double x = 0, y = 0, z = 0, R[3][3], v[3];
    int32_t enc[8] = {100, -200, 300, 10, 20, 30, 40, 0};
    struct Path {
      const char *name;
      std::function<void()> call;
    };
    // The lambdas capture by reference: std::function holds them inline
    // or allocated once, before counting starts.
    const Path paths[] = {
        {"tklGetPosition", [&] { tklGetPosition(&x, &y, &z, s); }},
        {"tklGetOrientationFrame", [&] { tklGetOrientationFrame(R, s); }},
        {"tklGetLinearVelocity", [&] { tklGetLinearVelocity(&v[0], &v[1], &v[2], s); }},
        {"tklSetForce", [&] { tklSetForce(-10 * x, -10 * y, -10 * z, s); }},
        {"tklSetForceAndTorqueAndGripperForce",
         [&] { tklSetForceAndTorqueAndGripperForce(-10 * x, -10 * y, -10 * z, 0.01, -0.01, 0.0, 0.1, s); }},
        {"encoder callback", [&] { t->ComCallback(enc, tklGetTime()); }},
        {"one cycle",
         [&] {
           tklGetPositionAndOrientationFrame(&x, &y, &z, R, s);
           tklSetForceAndTorqueAndGripperForce(-10 * x, -10 * y, -10 * z, 0.0, 0.0, 0.0, 0.0, s);
         }},
    };
    for (const Path &p : paths) {
      // Lets a buffer that is allocated once on first use pass. The 50 calls that follow must then
      // allocate nothing at all.
      p.call();  // warm-up
      EXPECT_EQ(Allocations(p.call), 0) << p.name << " on type " << type;
    }
    // With the time guard off every call exchanges with the controller.
    tklEnableExpertMode();
    ASSERT_EQ(tklSetTimeGuard(0, s), 0);
    for (const Path &p : paths) {
      // Warmed up again, because without the time guard a call may take a branch that has not run
      // on this device before.
      p.call();
      EXPECT_EQ(Allocations(p.call), 0) << p.name << " on type " << type << " without time guard";
    }
    // Puts the mode back, so the first half of the test runs outside expert mode for the next type
    // as it did for the first.
    tklDisableExpertMode();
    tklClose(s);
  }
}

// The counter itself sees an allocation, so a zero above means something.
TEST_F(SweepTest, AllocationCounterCounts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime owns the allocator; counted in the plain build";
  // 100 characters are too many for the string's built-in buffer, so each round allocates the
  // string object and its text. With two counts for each new, 3 rounds can give 12. The test asks
  // for only 3, so it does not depend on how often one allocation is counted.
  EXPECT_GE(Allocations([] { delete new std::string(100, 'x'); }, 3), 3);
}

}  // namespace
