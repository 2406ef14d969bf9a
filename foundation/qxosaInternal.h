// Pure helpers of the operating-system services, split out so that their
// arithmetic and formatting can be checked without waiting on the clock.
#ifndef QXOSA_INTERNAL_H
#define QXOSA_INTERNAL_H

#include <ctime>

// Absolute deadline `seconds` after `now`: whole seconds added, the
// fraction in nanoseconds carried into seconds. A time-out that is not
// positive (or not a number) gives `now`; very long ones are capped.
timespec qxoDeadlineAfter(const timespec &now, double seconds);

// How qxoSleepMonotonic splits a duration: `wholeSeconds` sleeps of one
// second, then one sleep of `restNs` nanoseconds. Durations of 1 s or less
// are one sleep (wholeSeconds 0); negative or non-finite ones sleep 0.
void qxoSleepPlan(double seconds, unsigned long *wholeSeconds, unsigned long *restNs);

// Writes the date stamp of a broken-down time into `out`, which has room
// for qxoDateStampSize characters, and returns `out`.
constexpr int qxoDateStampSize = 80;
char *qxoFormatDateStamp(const std::tm &t, bool utc, bool iso, bool separators, char *out);

#endif
