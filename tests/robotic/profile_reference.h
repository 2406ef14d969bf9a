// A slow, plain reference for the shortest jerk-limited motion to rest: it
// scans the first acceleration peak of every three-ramp motion (first ramp
// up or down to the peak, a constant phase there when the peak is at the
// limit, then a ramp to the braking peak and back to zero, with a cruise at
// the velocity limit inserted where the acceleration crosses zero) on a fine
// grid, refines each crossing of the target by halving, and keeps the
// shortest. It shares no code with the library.
#ifndef TESTS_ROBOTIC_PROFILE_REFERENCE_H
#define TESTS_ROBOTIC_PROFILE_REFERENCE_H

#include <cmath>
#include <limits>

namespace profile_ref {

struct Lim {
  double A, V, J;
};

// Outcome of one candidate: distance covered, duration, and whether it
// keeps the velocity limit.
struct Cand {
  double dist, time, crossVel;
  bool ok;
};

inline void Phase(double &a, double &v, double &p, double &t, double jerk, double d) {
  p += v * d + a * d * d / 2 + jerk * d * d * d / 6;
  v += a * d + jerk * d * d / 2;
  a += jerk * d;
  t += d;
}

// sigma +1: ramp up to the first peak, then down to the braking peak, then
// up to zero (sigma -1 the mirror). u is the first peak, beyond the limit
// meaning a constant phase at the limit of length (|u| - A) / J. cruise is
// added at the zero crossing between the two peaks.
inline Cand Build(const Lim &L, double a0, double v0, int sigma, double u, double cruise) {
  Cand c{0, 0, 0, false};
  double s = sigma;
  double a = s * a0, v = s * v0, p = 0, t = 0;
  double peak = std::fmin(u, L.A);
  if (peak < a) return c;  // the first ramp goes up
  double hold = u > L.A ? (u - L.A) / L.J : 0;
  Phase(a, v, p, t, L.J, (peak - a) / L.J);
  a = peak;
  Phase(a, v, p, t, 0, hold);
  // Braking peak N <= min(peak, 0) that ends at rest, with a constant
  // phase at -A when it would pass the limit.
  double n2 = (peak * peak + 2 * L.J * v) / 2;
  if (n2 < 0) return c;
  double N = -std::sqrt(n2);
  if (N > peak + 1e-15 * L.A) return c;
  double nHold = 0;
  if (N < -L.A) {
    N = -L.A;
    nHold = (v + (peak * peak - 2 * L.A * L.A) / (2 * L.J)) / L.A;
    if (nHold < 0) return c;
  }
  if (peak > 0) {
    Phase(a, v, p, t, -L.J, peak / L.J);
    a = 0;
    c.crossVel = v;
    Phase(a, v, p, t, 0, cruise);
    Phase(a, v, p, t, -L.J, -N / L.J);
  } else {
    c.crossVel = v;
    Phase(a, v, p, t, -L.J, (peak - N) / L.J);
    if (cruise > 0) return c;
  }
  a = N;
  Phase(a, v, p, t, 0, nHold);
  Phase(a, v, p, t, L.J, -N / L.J);
  c.dist = s * p;
  c.time = t;
  c.ok = c.crossVel <= L.V * (1 + 1e-9) && std::fabs(v) < 1e-6 * L.V;
  return c;
}

// Shortest duration from (a0, v0) to rest at distance D, for a start within
// the limits whose velocity can stay within them. Infinity when nothing was
// found.
inline double MinTime(const Lim &L, double a0, double v0, double D) {
  const int kGrid = 1500;
  double best = std::numeric_limits<double>::infinity();
  const double uMax = L.A + 4 * std::sqrt(L.V * L.J) + 4 * L.A;
  for (int sigma = -1; sigma <= 1; sigma += 2) {
    const double goal = D;
    // Peaks from the start's acceleration up, finer near it.
    const double u0 = std::fmax(sigma * a0, -L.A);
    double prevU = 0, prevF = 0;
    bool havePrev = false;
    double lastBad = u0;
    double capU = std::numeric_limits<double>::infinity();
    // A valid candidate at u: a crossing of the goal since the previous one
    // is refined by halving.
    auto consider = [&](double u, const Cand &c) {
      double fu = c.dist - goal;
      if (havePrev && (prevF <= 0) != (fu <= 0)) {
        double lo = prevU, hi = u, flo = prevF;
        for (int k = 0; k < 200; ++k) {
          double m = 0.5 * (lo + hi);
          Cand cm = Build(L, a0, v0, sigma, m, 0);
          double fm = cm.dist - goal;
          if ((fm <= 0) == (flo <= 0)) {
            lo = m;
            flo = fm;
          } else {
            hi = m;
          }
        }
        Cand cm = Build(L, a0, v0, sigma, 0.5 * (lo + hi), 0);
        if (cm.ok && std::fabs(cm.dist - goal) < 1e-6 * (1 + std::fabs(goal))) best = std::fmin(best, cm.time);
      }
      if (std::fabs(fu) < 1e-12 * (1 + std::fabs(goal))) best = std::fmin(best, c.time);
      prevU = u;
      prevF = fu;
      havePrev = true;
    };
    for (int i = 0; i <= kGrid; ++i) {
      double f = static_cast<double>(i) / kGrid;
      double u = u0 + (uMax - u0) * f * f;
      Cand c = Build(L, a0, v0, sigma, u, 0);
      if (c.ok) {
        if (!havePrev && i > 0) {
          // The first valid peak since invalid ones: refine where the
          // valid candidates begin.
          double lo = lastBad, hi = u;
          for (int k = 0; k < 200; ++k) {
            double m = 0.5 * (lo + hi);
            (Build(L, a0, v0, sigma, m, 0).ok ? hi : lo) = m;
          }
          Cand first = Build(L, a0, v0, sigma, hi, 0);
          if (first.ok) consider(hi, first);
        }
        consider(u, c);
        continue;
      }
      lastBad = u;
      if (havePrev && c.crossVel > L.V && capU == std::numeric_limits<double>::infinity()) {
        // First peak at which the velocity limit is reached: refine it and
        // take it as the last candidate without cruise.
        double lo = prevU, hi = u;
        for (int k = 0; k < 200; ++k) {
          double m = 0.5 * (lo + hi);
          (Build(L, a0, v0, sigma, m, 0).ok ? lo : hi) = m;
        }
        capU = lo;
        Cand cap = Build(L, a0, v0, sigma, capU, 0);
        if (cap.ok) consider(capU, cap);
      }
      havePrev = false;
    }
    if (capU != std::numeric_limits<double>::infinity()) {
      Cand c = Build(L, a0, v0, sigma, capU, 0);
      if (c.ok && sigma * c.dist < sigma * goal) {
        Cand cc = Build(L, a0, v0, sigma, capU, sigma * (goal - c.dist) / L.V);
        best = std::fmin(best, cc.time);
      }
    }
  }
  return best;
}

}  // namespace profile_ref

#endif
