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
  // Far enough to pass the velocity limit: a peak u beyond the limit holds
  // it for (u - A) / J, gaining A (u - A) / J of velocity, and the start may
  // be up to 2 Vmax away from it.
  const double uMax = L.A + 4 * std::sqrt(L.V * L.J) + 4 * L.A + 3 * L.V * L.J / L.A;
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

// The plan the generator has always made, built step by step as it is
// described (the cruising plan, else the bisection over the first
// acceleration peak), with nothing mended: where it keeps every limit, the
// generator must answer exactly this plan. Inputs and outputs are in the
// generator's normalised direction (the target at or above the start).
struct FirstPlan {
  int state = 0;
  int n = 0;
  double t[8] = {}, a[8] = {};
};

struct Ramp3 {
  double t1, t2, t3, peak;
};

inline Ramp3 ThreeRamps(const Lim &L, double tFrom, double aFrom, double A) {
  double peak = A, e = 0;
  if (A > L.A) {
    peak = L.A;
    e = A - L.A;
  } else if (A < -L.A) {
    peak = -L.A;
    e = -A - L.A;
  }
  Ramp3 r;
  r.peak = peak;
  r.t1 = tFrom + std::fabs(peak - aFrom) / L.J;
  r.t2 = r.t1 + 2 * e / L.J + e * e / (L.A * L.J);
  r.t3 = r.t2 + std::fabs(peak) / L.J;
  return r;
}

// State at the end of the break points (segments of zero duration only set
// the acceleration, segments that end before they start are skipped).
inline void EndOf(double t0, double a0, double v0, double p0, const double *t, const double *a, int n, double &ae,
                  double &ve, double &pe) {
  double tp = t0;
  ae = a0;
  ve = v0;
  pe = p0;
  for (int k = 0; k < n; ++k) {
    if (t[k] < tp) continue;
    double d = t[k] - tp;
    double j = d > 0 ? (a[k] - ae) / d : 0;
    pe += ve * d + ae * d * d / 2 + j * d * d * d / 6;
    ve += ae * d + j * d * d / 2;
    ae = a[k];
    tp = t[k];
  }
}

inline FirstPlan BuildFirstPlan(const Lim &L, double t0, double a0, double v0, double p0, double target) {
  FirstPlan f;
  const double tol = 0.00001;
  double ae, ve, stopPos = p0, stopAcc = 0;
  if (v0 >= 0) {
    Ramp3 s = ThreeRamps(L, t0, a0, -std::sqrt(a0 * a0 / 2 + L.J * v0));
    stopAcc = s.peak;
    if (s.t3 > t0) {
      const double t[3] = {s.t1, s.t2, s.t3}, a[3] = {s.peak, s.peak, 0};
      EndOf(t0, a0, v0, p0, t, a, 3, ae, ve, stopPos);
    }
  }
  Ramp3 up = ThreeRamps(L, t0, a0, std::sqrt((L.V - v0) * L.J + a0 * a0 / 2));
  Ramp3 down = ThreeRamps(L, up.t3, 0, -std::sqrt(L.J * L.V));
  double pe[7] = {up.t1, up.t2, up.t3, up.t3, down.t1, down.t2, down.t3};
  double endPos;
  {
    const double t[6] = {pe[0], pe[1], pe[2], pe[4], pe[5], pe[6]};
    const double a[6] = {up.peak, up.peak, 0, down.peak, down.peak, 0};
    EndOf(t0, a0, v0, p0, t, a, 6, ae, ve, endPos);
  }
  if (endPos < target) {
    f.state = 3;
    double c = (target - endPos) / L.V;
    for (int i = 3; i < 7; ++i) pe[i] += c;
    const double a[7] = {up.peak, up.peak, 0, 0, down.peak, down.peak, 0};
    f.n = 7;
    for (int i = 0; i < 7; ++i) {
      f.t[i] = pe[i];
      f.a[i] = a[i];
    }
    return f;
  }
  const int mode = stopPos <= target ? 2 : 1;
  f.state = mode;
  const double G = v0 * L.J - a0 * a0 / 2;
  double x = 2 * std::sqrt(L.V * L.J), step = x, e = target + 2 * tol;
  for (int n = 0; std::fabs(e - target) > tol;) {
    double A, D, tA, tB, tC;
    bool negative = false;
    if (mode == 2) {
      A = a0 + x;
      if (A >= 0) {
        Ramp3 r = ThreeRamps(L, t0, a0, A);
        tA = r.t1;
        tB = r.t2;
        tC = r.t3;
        A = r.peak;
        double K = L.A * (tB - tA) * L.J;
        if (-(K + G) <= A * A) {
          D = -std::sqrt(K + A * A + G);
        } else {
          D = 0;
          A = std::sqrt(-(K + G));
        }
      } else {
        negative = true;
        tA = t0 + std::fabs(A - a0) / L.J;
        tB = tC = tA;
        if (A * A < -G) {
          D = 0;
          A = std::sqrt(-G);
        } else {
          D = -std::sqrt(G + A * A);
        }
      }
    } else {
      A = -(x + std::fabs(stopAcc));
      Ramp3 r = ThreeRamps(L, t0, a0, A);
      tA = r.t1;
      tB = r.t2;
      tC = r.t3;
      A = r.peak;
      double Q = a0 * a0 / 2 - (tB - tA) * L.A * L.J + v0 * L.J;
      if (Q <= A * A) {
        D = std::sqrt(A * A - Q);
      } else {
        A = -std::sqrt(Q);
        D = 0;
      }
    }
    Ramp3 s = ThreeRamps(L, tC, 0, D);
    if (negative) {
      // The first phase starts from the first peak instead of from zero.
      double longer = (std::fabs(s.peak - A) - std::fabs(s.peak)) / L.J;
      s.t1 += longer;
      s.t2 += longer;
      s.t3 += longer;
    }
    const double t[6] = {tA, tB, tC, s.t1, s.t2, s.t3}, a[6] = {A, A, 0, s.peak, s.peak, 0};
    f.n = 6;
    for (int i = 0; i < 6; ++i) {
      f.t[i] = t[i];
      f.a[i] = a[i];
    }
    EndOf(t0, a0, v0, p0, t, a, 6, ae, ve, e);
    step /= 2;
    if (mode == 1)
      x = target > e ? x - step : x + step;
    else
      x = e > target ? x - step : x + step;
    ++n;
    if (step == 0 || n >= 21) break;
  }
  return f;
}

// Whether a plan keeps every limit (also between its break points), keeps
// the acceleration continuous and ends at rest within the tolerance of the
// target, judged a little more strictly than the generator judges it, so
// that a plan found sound here is one the generator keeps.
inline bool Keeps(const Lim &L, double t0, double a0, double v0, double p0, double target, const double *t,
                  const double *a, int n) {
  const double eps = 1e-10;
  const double A = L.A * (1 + eps), V = L.V * (1 + eps);
  if (n <= 0 || !(std::fabs(a0) <= A) || !(std::fabs(v0) <= V)) return false;
  double tp = t0, ap = a0, v = v0, p = p0;
  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(t[k]) || !std::isfinite(a[k])) return false;
    double d = t[k] - tp;
    if (d < 0 || !(std::fabs(a[k]) <= A)) return false;
    if (std::fabs(a[k] - ap) > L.J * d * (1 + eps) + 1e-13 * L.A) return false;
    if (d > 0) {
      double j = (a[k] - ap) / d;
      if ((ap < 0 && a[k] > 0) || (ap > 0 && a[k] < 0)) {
        double ts = -ap / j;  // where the acceleration crosses zero
        if (!(std::fabs(v + ap * ts + j * ts * ts / 2) <= V)) return false;
      }
      p += v * d + ap * d * d / 2 + j * d * d * d / 6;
      v += ap * d + j * d * d / 2;
      if (!(std::fabs(v) <= V)) return false;
    }
    ap = a[k];
    tp = t[k];
  }
  return std::fabs(ap) <= 1e-13 * L.A && std::fabs(v) <= 1e-10 * L.V &&
         std::fabs(p - target) <= 0.00001 * (1 - 1e-6);
}

}  // namespace profile_ref

#endif
