/*
 * Foundation services: operating-system abstraction (qxo), sockets (qxn,
 * QXNET) and the XML settings manager (quorvex::XML::manager).
 *
 * Every object of the operating-system layer is an opaque handle made by a
 * ...New function and freed by the matching ...Delete function. The layer
 * reports failure only through its results and never touches the haptic
 * layer's last error.
 */
#ifndef QXOSA_H
#define QXOSA_H

#include "tklexport.h"

#include "qxnet.h"
#include "qxxml.h"

#include <string>

/* ------------------------------------------------------------ version */

// Writes 1, 3, 1 and the build revision (null pointers are skipped).
TKL_API void qxoGetVersion(int *major, int *minor, int *release, int *revision);
// The version text of the operating-system services (static text).
TKL_API const char *qxoGetVersionStr(bool full = false);
// The current time: YYYYMMDDhhmmss with optional "-"/":" separators, a "T"
// between day and hour when iso, and "Z" (iso) or "GMT" in universal time.
TKL_API std::string qxoGetDateStamp(bool utc = false, bool iso = false, bool separators = false);
// "<system> <release> (<machine>)", cut to the buffer and terminated; 0, or
// -1 (buffer untouched) when the system cannot be identified or the buffer
// is null or has no room.
TKL_API int qxoGetOSDesc(char *buffer, int size);
// Runs the system's beep program with that frequency (Hz) and duration (ms)
// and waits for it; 0 when it could be started, -1 otherwise.
TKL_API int qxoBeep(unsigned int frequency, unsigned int duration);

/* ------------------------------------------------------------ console */
/* The console functions work on the process's standard input and output and
 * are meant for the one thread that runs a console program's main loop. */

// True when a key press is waiting; never blocks; the key stays readable.
TKL_API bool qxoKbHit();
// Waits for one key press (no echo, no Enter needed); its code, or -1 at
// the end of input.
TKL_API int qxoKbGet();
// One key among the accepted ones ("U", "D", "L", "R" stand for the arrow
// keys, "E" also accepts Enter); null accepts any key unchanged, "" any key.
// Without wait, 0 when no key is waiting or the key is not accepted; -1 at
// the end of input.
TKL_API int qxoKbInput(const char *keys, bool wait);
// Blanks the current console line so that the next text overwrites it.
TKL_API void qxoClearLine();

/* ------------------------------------------------------------ locks */

// A recursive lock with priority inheritance; null when it cannot be made.
TKL_API void *qxoLockNew();
TKL_API void qxoLockDelete(void *lock);
// Blocks until the calling thread holds the lock (re-entrant).
TKL_API bool qxoLockAcquire(void *lock);
// Releases one level; 0, or the system's error number.
TKL_API int qxoLockRelease(void *lock);

/* ------------------------------------------------------------ semaphores */

TKL_API void *qxoSemNew(int count, int unused = 0);
TKL_API void qxoSemDelete(void *sem);
// Waits until the count is positive and takes one; false when the wait
// failed or was interrupted.
TKL_API bool qxoSemWait(void *sem);
// Waits at most timeoutMs milliseconds (monotonic clock) to take one; 0
// when taken, -1 when the deadline passed or the wait failed.
TKL_API int qxoSemTimedWait(void *sem, int timeoutMs);
TKL_API int qxoSemPost(void *sem);

/* ------------------------------------------------------------ conditions */

// A process-private condition variable whose timed waits use the monotonic
// clock.
TKL_API void *qxoCondVarNew();
TKL_API void qxoCondVarDelete(void *cond);
// Releases the lock (held once by the caller), waits, re-acquires it.
TKL_API int qxoCondVarWait(void *cond, void *lock);
// As qxoCondVarWait, giving up after that many seconds.
TKL_API void qxoCondVarTimedWait(void *cond, void *lock, double seconds);
TKL_API int qxoCondVarSignal(void *cond);
TKL_API int qxoCondVarBroadcast(void *cond);

/* ------------------------------------------------------------ threads */

TKL_API extern const int QXO_THREAD_PRIORITY_MAX;
TKL_API extern const int QXO_THREAD_PRIORITY_HIGH;
TKL_API extern const int QXO_THREAD_PRIORITY_DEFAULT;
TKL_API extern const int QXO_THREAD_PRIORITY_LOW;
TKL_API extern const int QXO_THREAD_PRIORITY_MIN;

// An empty thread handle; qxoThreadCreate fills it.
TKL_API void *qxoThreadNew();
// Frees the handle; a thread started through it goes on.
TKL_API void qxoThreadDelete(void *thread);
// Starts routine(arg) on a new detached thread recorded in the handle; 0, or
// -1 when the thread could not be started.
TKL_API int qxoThreadCreate(void *(*routine)(void *), void *arg, void *thread);
// Ends the calling thread.
TKL_API void qxoThreadExit(int unused = 0);
// Asks the system to cancel the thread; -1 when it has already ended or the
// request failed.
TKL_API int qxoThreadKill(void *thread);
// First-in-first-out real-time scheduling at that priority (null: the
// calling thread), then locks the process's memory; 0, or -1 when the
// scheduling could not be read or set (nothing is locked then).
TKL_API int qxoThreadSetPriority(void *thread, int priority);
// The thread's scheduling priority (null: the calling thread), or -1.
TKL_API int qxoThreadGetPriority(void *thread);
TKL_API int qxoThreadYield();

/* ------------------------------------------------------------ time */

// Seconds of the monotonic clock.
TKL_API double qxoGetTimeMonotonic();
TKL_API double qxoGetTimeRaw();
TKL_API double qxoGetTimeResolution();
// Always -1: the resolution cannot be changed.
TKL_API int qxoSetTimeResolution(unsigned long resolution);
TKL_API void qxoSleepNs(unsigned long ns);
TKL_API void qxoSleepUs(unsigned long us);
TKL_API void qxoSleepMs(unsigned long ms);
// Sleeps that many seconds (whole seconds one at a time, then the rest);
// negative or non-finite durations return at once.
TKL_API void qxoSleepMonotonic(double seconds);

/* ------------------------------------------------------------ periodic timers */
/* A timer owns a monotonic kernel timer and one real-time thread that wakes
 * every waiter at each expiry. Every function ignores a null handle. */

TKL_API void *qxoTimerNew();
// (Re)starts the timer with that period in seconds and returns after the
// first expiry; a period that is not positive leaves the timer stopped.
TKL_API void qxoTimerStart(void *timer, double period);
// Waits for the next expiry; returns at once when the timer is not running.
TKL_API void qxoTimerWait(void *timer);
// Stops the timer; returns once its thread has finished.
TKL_API void qxoTimerStop(void *timer);
// Stops the timer, wakes its waiters and frees it.
TKL_API void qxoTimerDelete(void *timer);
// The timer thread's routine.
TKL_API void *_qxoTimerRun(void *record);

#endif
