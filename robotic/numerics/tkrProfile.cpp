// Jerk-limited motion profile. Configure plans first as the generator always
// has (cruising plan, or a bisection over the first acceleration peak for
// short and reversing plans) and keeps that plan whenever it holds every
// limit, is continuous and ends at rest on the target. Where it does not
// (moving starts, starts beyond a lowered limit), it plans again with the
// time-optimal three-ramp profile found by a search over one monotone
// parameter. Nothing here allocates once the generator exists: the
// break-point lists keep their reserved room.
#include "tkrProfile.h"

#include <algorithm>
#include <cmath>

#include "robotic/numerics/tkrProfileSolve.h"

namespace {

// Each pass of the bisection halves its step, so a first step of 2 is down to 2 / 2^21, about
// 1e-6, when the passes run out.
constexpr int kMaxHalvings = 21;
// In the position unit of the profile's owner. It is both the miss at which the bisection stops
// and the one passed to the check of the finished plan.
constexpr double kTolerance = 0.00001;

// NaN, infinite, zero and negative limits all fail here, which keeps them out of the divisions by
// jerk, amax and Vmax.
bool Usable(double x) { return std::isfinite(x) && x > 0.0; }

// End times of the ramp to the peak, of the hold at it and of the return to zero; peak is signed
// and already clamped.
struct Ramp {
  double t1, t2, t3, peak;
};

// Ramp from aFrom at tFrom toward the peak A and back to zero acceleration.
// A peak beyond the limit is clamped, and a constant phase at the limit
// makes up the velocity the clamping removed.
Ramp ThreePhase(double tFrom, double aFrom, double A, double amax, double jerk) {
  // Going aFrom, A, 0 at constant jerk changes the velocity by (A^2 - aFrom^2 / 2) / jerk when A
  // lies beyond aFrom. The callers solve this for A and leave the clamping to this function.
  double peak = A;
  double excess = 0.0;
  if (A > amax) {
    peak = amax;
    excess = A - amax;
  } else if (A < -amax) {
    peak = -amax;
    excess = -A - amax;
  }
  Ramp r;
  r.peak = peak;
  r.t1 = tFrom + std::fabs(peak - aFrom) / jerk;
  // The hold replaces the lost (A^2 - amax^2) / jerk at the rate amax. With amax = jerk = 1 and A
  // = 2 from zero, excess is 1 and the hold lasts 2 + 1 = 3: the velocity gained is 0.5 + 3 + 0.5
  // = 4, which is A^2 / jerk.
  r.t2 = r.t1 + 2.0 * excess / jerk + excess * excess / (amax * jerk);
  r.t3 = r.t2 + std::fabs(peak) / jerk;
  return r;
}

// An argument below zero, or NaN, gives a peak of 0 instead of a NaN that would spread through the
// break points.
double Root(double x) { return std::sqrt(x > 0.0 ? x : 0.0); }

void Push(std::vector<double> &times, std::vector<double> &accs, double t, double a) {
  times.push_back(t);
  accs.push_back(a);
}

// What Configure changes, kept on the stack so that a plan that cannot be
// represented (values beyond the range of doubles) leaves the generator as
// it was.
struct Snapshot {
  // The limits are absent because Configure never writes them, and the segment tables because
  // Refresh rebuilds them from the fields kept here. A new field that Configure changes must be
  // added to the constructor and to Restore.
  int32_t state;
  double dirSign, startTime, startAcc, startVel, startPos, targetPos;
  double phaseEnd[7], stopPhaseEnd[3];
  double peakAcc, peakDec, stopAcc, stopPos, endPos;
  int knots;
  double times[AVPGenerator::kKnotCapacity], accs[AVPGenerator::kKnotCapacity];

  explicit Snapshot(const AVPGenerator &g)
      : state(g.state),
        dirSign(g.dirSign),
        startTime(g.startTime),
        startAcc(g.startAcc),
        startVel(g.startVel),
        startPos(g.startPos),
        targetPos(g.targetPos),
        peakAcc(g.peakAcc),
        peakDec(g.peakDec),
        stopAcc(g.stopAcc),
        stopPos(g.stopPos),
        endPos(g.endPos) {
    for (int i = 0; i < 7; ++i) phaseEnd[i] = g.phaseEnd[i];
    for (int i = 0; i < 3; ++i) stopPhaseEnd[i] = g.stopPhaseEnd[i];
    knots = static_cast<int>(std::min(g.knotTimes.size(), g.knotAccs.size()));
    if (knots > AVPGenerator::kKnotCapacity) knots = AVPGenerator::kKnotCapacity;
    for (int i = 0; i < knots; ++i) {
      times[i] = g.knotTimes[i];
      accs[i] = g.knotAccs[i];
    }
  }

  void Restore(AVPGenerator &g) const {
    g.state = state;
    g.dirSign = dirSign;
    g.startTime = startTime;
    g.startAcc = startAcc;
    g.startVel = startVel;
    g.startPos = startPos;
    g.targetPos = targetPos;
    for (int i = 0; i < 7; ++i) g.phaseEnd[i] = phaseEnd[i];
    for (int i = 0; i < 3; ++i) g.stopPhaseEnd[i] = stopPhaseEnd[i];
    g.peakAcc = peakAcc;
    g.peakDec = peakDec;
    g.stopAcc = stopAcc;
    g.stopPos = stopPos;
    g.endPos = endPos;
    // clear keeps the capacity, so putting the old break points back needs no allocation. The
    // caller must call Refresh afterwards.
    g.knotTimes.clear();
    g.knotAccs.clear();
    for (int i = 0; i < knots; ++i) Push(g.knotTimes, g.knotAccs, times[i], accs[i]);
  }
};

}  // namespace

int AVPSegment::GetStop(double &t, double &a, double &v, double &p) const {
  // A segment that ends before it starts has no length: the answer is its start state.
  if (tEnd < tStart) {
    t = tStart;
    a = aStart;
    v = vStart;
    p = pStart;
    return 0;
  }
  double d = tEnd - tStart;
  t = tEnd;
  a = aEnd;
  v = vStart + aStart * d + jerk * d * d / 2.0;
  p = pStart + vStart * d + aStart * d * d / 2.0 + jerk * d * d * d / 6.0;
  return 0;
}

AVPGenerator::AVPGenerator()
    : state(1),
      dirSign(1.0),
      Amax(1.0),
      Vmax(1.0),
      startTime(0.0),
      startAcc(0.0),
      startVel(0.0),
      startPos(0.0),
      targetPos(0.0),
      Jerk(1.0),
      phaseEnd{0, 0, 0, 0, 0, 0, 0},
      stopPhaseEnd{0, 0, 0},
      peakAcc(0.0),
      peakDec(0.0),
      stopAcc(0.0),
      stopPos(0.0),
      endPos(0.0),
      walked_(-1),
      endA_(0.0),
      endV_(0.0),
      endP_(0.0) {
  // Room for every break point is taken here, so that later plans can push into the lists during
  // the regulation cycle without allocating.
  knotTimes.reserve(kKnotCapacity);
  knotAccs.reserve(kKnotCapacity);
}

// Delegating first gives the copy its reserved room and initialised members; copying the vectors
// directly would not promise the same capacity.
AVPGenerator::AVPGenerator(const AVPGenerator &other) : AVPGenerator() { *this = other; }

AVPGenerator &AVPGenerator::operator=(const AVPGenerator &other) {
  // Needed for more than speed: assigning a vector from its own range is undefined.
  if (this == &other) return *this;
  state = other.state;
  dirSign = other.dirSign;
  Amax = other.Amax;
  Vmax = other.Vmax;
  startTime = other.startTime;
  startAcc = other.startAcc;
  startVel = other.startVel;
  startPos = other.startPos;
  targetPos = other.targetPos;
  Jerk = other.Jerk;
  for (int i = 0; i < 7; ++i) phaseEnd[i] = other.phaseEnd[i];
  for (int i = 0; i < 3; ++i) stopPhaseEnd[i] = other.stopPhaseEnd[i];
  peakAcc = other.peakAcc;
  peakDec = other.peakDec;
  stopAcc = other.stopAcc;
  stopPos = other.stopPos;
  endPos = other.endPos;
  // Assigning keeps (or grows to) the reserved room of this generator.
  knotTimes.reserve(kKnotCapacity);
  knotAccs.reserve(kKnotCapacity);
  knotTimes.assign(other.knotTimes.begin(), other.knotTimes.end());
  knotAccs.assign(other.knotAccs.begin(), other.knotAccs.end());
  // The segment tables are rebuilt from the copied break points rather than copied.
  Refresh();
  return *this;
}

// Integrates the plan once and stores the state at the start of each segment, so that GetCurrent
// evaluates a single cubic. Acceleration is linear between break points. Everything is in the
// plan's mirrored frame, before dirSign is applied. walked_ holds the number of segments stored,
// or -1 when the tables cannot be used.
void AVPGenerator::Refresh() {
  const int n = static_cast<int>(knotTimes.size());
  if (n > kKnotCapacity || knotAccs.size() != knotTimes.size()) {
    walked_ = -1;
    return;
  }
  double tp = startTime, a = startAcc, v = startVel, p = startPos;
  for (int k = 0; k < n; ++k) {
    segT_[k] = tp;
    segA_[k] = a;
    segV_[k] = v;
    segP_[k] = p;
    const double tk = knotTimes[k];
    // A break point earlier than the time already reached is passed over; one at the same time
    // only sets the acceleration.
    if (tp <= tk) {
      const double d = tk - tp;
      if (d > 0.0) {
        const double j = (knotAccs[k] - a) / d;
        // The position comes first because it needs the velocity from the start of the segment.
        // From rest, a break point at time 1 with acceleration 1 gives j = 1, p = 1/6 and v = 1/2.
        p += v * d + a * d * d / 2.0 + j * d * d * d / 6.0;
        v += a * d + j * d * d / 2.0;
      }
      a = knotAccs[k];
      tp = tk;
    }
  }
  endA_ = a;
  endV_ = v;
  endP_ = p;
  walked_ = n;
}

AVPGenerator::~AVPGenerator() = default;

// The derived jerk makes sqrt(Vmax * Jerk) equal Amax, so a ramp from rest to Vmax just touches
// Amax with no hold: Amax 2 and Vmax 4 give 1. It is computed once, so a later change of Amax or
// Vmax does not update it.
void AVPGenerator::SetJerk(double j) {
  if (j >= 0.0)
    Jerk = j;
  else
    Jerk = Vmax > 0.0 ? Amax * Amax / Vmax : 0.0;
}

int AVPGenerator::Configure(double time, double acc, double vel, double pos, double target) {
  if (!Usable(Jerk) || !Usable(Amax) || !Usable(Vmax)) return -1;
  if (!std::isfinite(time) || !std::isfinite(acc) || !std::isfinite(vel) || !std::isfinite(pos) ||
      !std::isfinite(target))
    return -1;
  // Taken after the argument checks and before the first write, so that each refusal leaves the
  // running plan intact.
  const Snapshot before(*this);
  // The plan is mirrored so that the target is never behind the start: from 5 to 2 becomes from -5
  // to -2. The fields and break points stay in this frame, and GetCurrent multiplies by dirSign to
  // leave it.
  dirSign = pos > target ? -1.0 : 1.0;
  startTime = time;
  startAcc = acc * dirSign;
  startVel = vel * dirSign;
  startPos = pos * dirSign;
  targetPos = target * dirSign;
  const double a = startAcc, v = startVel, p = startPos;

  // Stop profile: the fastest way to rest.
  if (v >= 0.0) {
    // With v = 1, a = 0 and Jerk = Amax = 1 the peak is -1 and the stop takes 2, ending 1 beyond
    // the start.
    Ramp s = ThreePhase(startTime, a, -Root(a * a / 2.0 + Jerk * v), Amax, Jerk);
    stopAcc = s.peak;
    stopPhaseEnd[0] = s.t1;
    stopPhaseEnd[1] = s.t2;
    stopPhaseEnd[2] = s.t3;
    if (s.t3 > startTime) {
      const double t[3] = {s.t1, s.t2, s.t3};
      const double k[3] = {stopAcc, stopAcc, 0.0};
      double ea, ev;
      tkrprofile::Walk(startTime, a, v, p, t, k, 3, INFINITY, ea, ev, stopPos);
    } else {
      stopPos = p;
    }
  } else {
    // A start moving away from the target cannot overshoot it. Since p is at most targetPos, this
    // value steers the choice below to state 2 or 3.
    stopPos = p;
  }

  // Cruising plan: up to Vmax, then down to rest.
  Ramp up = ThreePhase(startTime, a, Root((Vmax - v) * Jerk + a * a / 2.0), Amax, Jerk);
  peakAcc = up.peak;
  phaseEnd[0] = up.t1;
  phaseEnd[1] = up.t2;
  phaseEnd[2] = up.t3;
  // This ramp takes the velocity from Vmax to 0. endPos is then where the plan would land with no
  // cruise at all.
  Ramp down = ThreePhase(phaseEnd[2], 0.0, -std::sqrt(Jerk * Vmax), Amax, Jerk);
  phaseEnd[3] = phaseEnd[2];
  peakDec = down.peak;
  phaseEnd[4] = down.t1;
  phaseEnd[5] = down.t2;
  phaseEnd[6] = down.t3;
  {
    const double t[6] = {phaseEnd[0], phaseEnd[1], phaseEnd[2], phaseEnd[4], phaseEnd[5], phaseEnd[6]};
    const double k[6] = {peakAcc, peakAcc, 0.0, peakDec, peakDec, 0.0};
    double ea, ev;
    tkrprofile::Walk(startTime, a, v, p, t, k, 6, INFINITY, ea, ev, endPos);
  }

  // With all limits 1: from rest at 0, endPos is 2 and stopPos 0, so a target of 5 cruises (3) and
  // one of 1.5 needs a lower peak (2). Starting at velocity 1, stopPos is 1, so a target of 0.5 is
  // overshot and the move must come back (1).
  if (endPos < targetPos) {
    state = 3;
    // The missing distance is covered at Vmax. For the target 5 above, cruise is 3 and the last
    // four phase ends move from 2, 3, 3, 4 to 5, 6, 6, 7.
    double cruise = (targetPos - endPos) / Vmax;
    for (int i = 3; i < 7; ++i) phaseEnd[i] += cruise;
    double x = 0.0;
    Estimate(3, x, kTolerance);
  } else if (stopPos <= targetPos) {
    state = 2;
    // First guess and first step are the same value X, so the search covers 0 to 2X: with Vmax =
    // Jerk = 1 it tries 2, then 1 or 3.
    double x = 2.0 * std::sqrt(Vmax * Jerk);
    Estimate(2, x, kTolerance);
  } else {
    state = 1;
    double x = 2.0 * std::sqrt(Vmax * Jerk);
    Estimate(1, x, kTolerance);
  }

  tkrprofile::Limits lim{Amax, Vmax, Jerk};
  tkrprofile::Start from{startTime, startAcc, startVel, startPos};
  if (!tkrprofile::Sound(lim, from, targetPos, knotTimes.data(), knotAccs.data(),
                         static_cast<int>(knotTimes.size()), kTolerance)) {
    tkrprofile::Plan plan;
    tkrprofile::SolveOptimal(lim, from, targetPos, plan);
    // Only the break points and state are replaced. phaseEnd and the peaks still describe the
    // first plan, while GetCurrent answers from the break points.
    knotTimes.clear();
    knotAccs.clear();
    for (int i = 0; i < plan.n; ++i) Push(knotTimes, knotAccs, plan.t[i], plan.a[i]);
    state = plan.kind;
  }
  Refresh();
  // walked_ differs from the number of break points when Refresh could not store them.
  bool finite = walked_ == static_cast<int>(knotTimes.size()) && std::isfinite(endA_) && std::isfinite(endV_) &&
                std::isfinite(endP_);
  for (size_t k = 0; finite && k < knotTimes.size(); ++k)
    finite = std::isfinite(knotTimes[k]) && std::isfinite(knotAccs[k]);
  if (!finite) {
    before.Restore(*this);
    // The tables still belong to the refused plan and must follow the restored break points.
    Refresh();
    return -1;
  }
  return 0;
}

// Re-plans from the state the current plan has at time t, which keeps position, velocity and
// acceleration continuous. With an unusable limit the call below returns -1 and the plan stays.
int AVPGenerator::Configure(double t, double target) {
  double a, v, p;
  if (!Usable(Jerk) || !Usable(Amax) || !Usable(Vmax)) {
    a = 0.0;
    v = 0.0;
    p = startPos;
  } else if (knotTimes.empty()) {
    a = startAcc;
    v = startVel;
    p = startPos;
  } else {
    tkrprofile::Walk(startTime, startAcc, startVel, startPos, knotTimes.data(), knotAccs.data(),
                     static_cast<int>(knotTimes.size()), t, a, v, p);
  }
  // The state is brought back to the caller's frame with the old dirSign, before the other
  // Configure chooses a new one.
  return Configure(t, a * dirSign, v * dirSign, p * dirSign, target);
}

// Returns 0 during the move, 1 from the last break point on and -1 without an answer. Limits are
// read here only for being usable: another positive value does not alter a running plan until the
// next Configure.
int AVPGenerator::GetCurrent(double t, double &a, double &v, double &p) const {
  if (!Usable(Jerk) || !Usable(Amax) || !Usable(Vmax)) {
    a = 0.0;
    v = 0.0;
    // This is the start of the plan, not the point reached at time t.
    p = startPos * dirSign;
    return -1;
  }
  if (knotTimes.empty()) {
    // Without a plan the caller's own values are mirrored in place, so they must be initialised
    // before the call.
    a *= dirSign;
    v *= dirSign;
    p *= dirSign;
    return -1;
  }
  const int n = static_cast<int>(knotTimes.size());
  int status;
  // Only the counts are compared: break points rewritten in place need a Refresh before the tables
  // are right again.
  if (walked_ == n && n <= kKnotCapacity) {
    status = 1;
    a = endA_;
    v = endV_;
    p = endP_;
    for (int k = 0; k < n; ++k) {
      const double tk = knotTimes[k];
      // The first break point later than t closes the segment holding t. At the last break point
      // itself no segment matches, and the end state is returned with status 1.
      if (t < tk) {
        const double tp = segT_[k];
        a = segA_[k];
        v = segV_[k];
        p = segP_[k];
        status = 0;
        // A time before the plan's start gets the start state.
        if (tk < tp || t < tp) break;
        const double d = t - tp;
        const double j = tk > tp ? (knotAccs[k] - a) / (tk - tp) : 1.0;
        p += v * d + a * d * d / 2.0 + j * d * d * d / 6.0;
        v += a * d + j * d * d / 2.0;
        a += j * d;
        break;
      }
    }
  } else {
    status = tkrprofile::Walk(startTime, startAcc, startVel, startPos, knotTimes.data(), knotAccs.data(), n, t, a,
                              v, p);
  }
  a *= dirSign;
  v *= dirSign;
  p *= dirSign;
  return status;
}

// Fills the break points for one of the three states and returns the number of passes. Modes 1 and
// 2 bisect on x, the distance of the first peak from its reference, until the end position meets
// the target; the second peak always follows from the need to end at rest.
int AVPGenerator::Estimate(int mode, double &x, double tolerance) {
  if (!Usable(Jerk) || !Usable(Amax) || !Usable(Vmax)) return -1;
  const double a0 = startAcc, v0 = startVel;
  // Velocity times Jerk after a first peak A without hold is A * A + G, the quantity the second
  // peak has to cancel.
  const double G = v0 * Jerk - a0 * a0 / 2.0;
  double step = x;
  double e = targetPos + 2.0 * tolerance;
  int n = 0;
  while (std::fabs(e - targetPos) > tolerance) {
    knotTimes.clear();
    knotAccs.clear();
    // phaseEnd already contains the cruise, so nothing is searched: x comes in as 0, the step is 0
    // and the loop ends after one pass.
    if (mode == 3) {
      Push(knotTimes, knotAccs, phaseEnd[0], peakAcc);
      Push(knotTimes, knotAccs, phaseEnd[1], peakAcc);
      Push(knotTimes, knotAccs, phaseEnd[2], 0.0);
      Push(knotTimes, knotAccs, phaseEnd[3], 0.0);
      Push(knotTimes, knotAccs, phaseEnd[4], peakDec);
      Push(knotTimes, knotAccs, phaseEnd[5], peakDec);
      Push(knotTimes, knotAccs, phaseEnd[6], 0.0);
    } else if (mode == 1 || mode == 2) {
      double A, D, tA, tB, tC;
      bool fromNegative = false;
      if (mode == 2) {
        A = a0 + x;
        if (A >= 0.0) {
          Ramp r = ThreePhase(startTime, a0, A, Amax, Jerk);
          tA = r.t1;
          tB = r.t2;
          tC = r.t3;
          A = r.peak;
          // Velocity times Jerk gained during the hold. From rest with limits of 1 and x = 2, the
          // peak is clamped to 1, the hold is 3, K is 3 and D is -Root(3 + 1) = -2.
          double K = Amax * (tB - tA) * Jerk;
          if (-(K + G) <= A * A) {
            D = -Root(K + A * A + G);
          } else {
            // Even this peak leaves the velocity negative, so braking would be wrong. The peak
            // becomes the one that just brings the velocity to zero.
            D = 0.0;
            A = Root(-(K + G));
          }
        } else {
          fromNegative = true;
          tA = startTime + std::fabs(A - a0) / Jerk;
          tB = tC = tA;
          if (A * A < -G) {
            D = 0.0;
            A = Root(-G);
          } else {
            D = -Root(G + A * A);
          }
        }
      } else {
        // Braking harder than the stop profile carries the velocity through zero, so the move runs
        // back toward the target; D is then positive and ends the return.
        A = -(x + std::fabs(stopAcc));
        Ramp r = ThreePhase(startTime, a0, A, Amax, Jerk);
        tA = r.t1;
        tB = r.t2;
        tC = r.t3;
        A = r.peak;
        // Velocity times Jerk left after the first ramp is Q - A * A. For v0 = 1, limits of 1,
        // stopAcc = -1 and x = 2, A is clamped from -3 to -1 with a hold of 8, so Q = -7 and D =
        // Root(8).
        double Q = a0 * a0 / 2.0 - (tB - tA) * Amax * Jerk + v0 * Jerk;
        if (Q <= A * A) {
          D = Root(A * A - Q);
        } else {
          A = -Root(Q);
          D = 0.0;
        }
      }
      Ramp s = ThreePhase(tC, 0.0, D, Amax, Jerk);
      if (fromNegative) {
        // The second ramp starts from the first peak, not from zero.
        double shift = (std::fabs(s.peak - A) - std::fabs(s.peak)) / Jerk;
        s.t1 += shift;
        s.t2 += shift;
        s.t3 += shift;
      }
      Push(knotTimes, knotAccs, tA, A);
      Push(knotTimes, knotAccs, tB, A);
      Push(knotTimes, knotAccs, tC, 0.0);
      Push(knotTimes, knotAccs, s.t1, s.peak);
      Push(knotTimes, knotAccs, s.t2, s.peak);
      Push(knotTimes, knotAccs, s.t3, 0.0);
    }
    if (!knotTimes.empty()) {
      double ea, ev;
      tkrprofile::Walk(startTime, a0, v0, startPos, knotTimes.data(), knotAccs.data(),
                       static_cast<int>(knotTimes.size()), INFINITY, ea, ev, e);
    }
    // x moves on to the next guess even after the pass that meets the tolerance, so on return it
    // is not the value the break points were built from.
    step /= 2.0;
    // The direction depends on the mode: a larger x ends further back in mode 1 and further ahead
    // in mode 2.
    if (mode == 1)
      x = targetPos > e ? x - step : x + step;
    else
      x = e > targetPos ? x - step : x + step;
    ++n;
    // Running out of passes keeps the last break points even if they miss the target by more than
    // the tolerance; Configure then decides whether to use them.
    if (step == 0.0 || n >= kMaxHalvings) break;
  }
  Refresh();
  return n;
}
