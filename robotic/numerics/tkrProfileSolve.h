// Pieces of the jerk-limited profile that work on plain break-point arrays:
// walking a plan, checking that a plan keeps its limits, and planning the
// time-optimal motion to rest from any state. Private to the library.
#ifndef TKR_ROBOTIC_PROFILESOLVE_H
#define TKR_ROBOTIC_PROFILESOLVE_H

namespace tkrprofile {

struct Limits {
  double amax, vmax, jerk;
};

struct Start {
  double t, a, v, p;
};

// A plan as break points (time, acceleration reached then) and its kind:
// 1 when it must turn back (stopping at once passes the target), 2 short,
// 3 when it cruises at the velocity limit.
struct Plan {
  static constexpr int kCapacity = 16;
  int n = 0;
  int kind = 2;
  double t[kCapacity];
  double a[kCapacity];
};

// The state of a plan at time t, walking its segments from the start state:
// 0 while it runs (the start state before it starts), 1 at or after its last
// break point. A segment of zero duration only sets the acceleration; one
// that ends before it starts is skipped.
int Walk(double t0, double a0, double v0, double p0, const double *times, const double *accs, int n, double t,
         double &a, double &v, double &p);

// Whether the plan starts within the limits, never leaves them (acceleration,
// jerk, velocity, also between break points), keeps the acceleration
// continuous, and ends at rest within tolerance of the target.
bool Sound(const Limits &lim, const Start &s, double target, const double *times, const double *accs, int n,
           double tolerance);

// The fastest motion from the start to rest at the target: three ramps of the
// acceleration (with constant phases at the acceleration limit and a cruise
// at the velocity limit where needed). A start at which the velocity is, or
// cannot help becoming, beyond the limit first decelerates as hard as the
// limits allow until it is back within.
void SolveOptimal(const Limits &lim, const Start &s, double target, Plan &plan);

}  // namespace tkrprofile

#endif
