// Costs of the calls that run at every device exchange: the monotonic
// clock, an uncontended foundation lock, and the resolution of a device ID.
#include <benchmark/benchmark.h>

#include "haptic/core/tklTable.h"
#include "qxosa.h"

static void BM_GetTimeMonotonic(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(qxoGetTimeMonotonic());
}
BENCHMARK(BM_GetTimeMonotonic);

static void BM_LockAcquireRelease(benchmark::State &state) {
  void *lock = qxoLockNew();
  for (auto _ : state) {
    qxoLockAcquire(lock);
    qxoLockRelease(lock);
  }
  qxoLockDelete(lock);
}
BENCHMARK(BM_LockAcquireRelease);

static void BM_LockNested(benchmark::State &state) {
  void *lock = qxoLockNew();
  // The outer acquire makes this thread the holder, so each timed acquire is a re-entry. This
  // needs a recursive lock; with a plain one the first iteration would block forever.
  qxoLockAcquire(lock);
  for (auto _ : state) {
    qxoLockAcquire(lock);
    qxoLockRelease(lock);
  }
  qxoLockRelease(lock);
  qxoLockDelete(lock);
}
BENCHMARK(BM_LockNested);

static void BM_ResolveCurrentDevice(benchmark::State &state) {
  // Only the address matters: it gives the table a distinct non-null pointer. No TKL object lies
  // behind it, so nothing may dereference the entry before take removes it.
  static char stand_in;
  qxoLockAcquire(tklLock);
  int id = tkl.insert(reinterpret_cast<TKL *>(&stand_in));
  qxoLockRelease(tklLock);
  // The new entry becomes the current device, which gives the -1 below something to resolve to.
  tklSetDevice(static_cast<signed char>(id));
  tklEnableExpertMode();
  for (auto _ : state) benchmark::DoNotOptimize(tklResolve(-1, tklExpertOnly));
  qxoLockAcquire(tklLock);
  tkl.take(static_cast<unsigned>(id));
  qxoLockRelease(tklLock);
}
BENCHMARK(BM_ResolveCurrentDevice);

static void BM_TimerWait1kHz(benchmark::State &state) {
  void *timer = qxoTimerNew();
  qxoTimerStart(timer, 0.001);
  for (auto _ : state) qxoTimerWait(timer);
  qxoTimerDelete(timer);
}
// The wait mostly sleeps, so CPU time would hide the 1 ms period; wall time shows it.
BENCHMARK(BM_TimerWait1kHz)->UseRealTime();

BENCHMARK_MAIN();
