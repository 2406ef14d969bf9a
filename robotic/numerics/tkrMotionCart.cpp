// Cartesian move generators (position, wrist angles, gripper) and the four
// tracking filters.
//
// Evaluation runs in the regulation cycle: nothing here allocates or logs.
// Generators are planned and evaluated under the device's state lock; each
// filter plans and answers under its own lock. A plan that cannot be made
// (a zero limit, a target that is not a finite number) changes nothing.
#include <cmath>

#include "foundation/qxoHold.h"
#include "qxosa.h"
#include "robotic/numerics/tkrMotion.h"
#include "robotic/numerics/tkrNumeric.h"

namespace {

void Limits(AVPGenerator *profiles, int n, double value) {
  for (int k = 0; k < n; ++k) profiles[k].Amax = profiles[k].Vmax = profiles[k].Jerk = value;
}

bool Finite3(const double v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Straight move of n coordinates (n = 3) from origin to goal: the shared
// planning of the translation and rotation generators. The profile runs
// along the path length; the generator's fields change only when the plan
// is made. A move of length 0 needs no plan: it ends at once.
int PlanLine(AVPGenerator &profile, double t, const double from[3], const double to[3],
             double &moveStart, double span[3], double origin[3], double &pathLength) {
  if (!Finite3(from) || !Finite3(to) || !std::isfinite(t)) return -1;
  double d[3], sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    d[k] = to[k] - from[k];
    sum += d[k] * d[k];
  }
  const double length = std::sqrt(sum);
  if (!std::isfinite(length)) return -1;
  if (profile.Configure(t, 0, 0, 0, length) < 0 && length != 0.0) return -1;
  moveStart = t;
  pathLength = length;
  for (int k = 0; k < 3; ++k) {
    origin[k] = from[k];
    span[k] = d[k];
  }
  return 0;
}

int EvaluateLine(const AVPGenerator &profile, double t, const double span[3],
                 const double origin[3], double pathLength, double out[3], bool *done) {
  if (pathLength == 0.0) {
    // Nothing to walk: the coordinates stay where they are, until the
    // profile's last break point when it has a plan.
    double a = 0.0, v = 0.0, s = 0.0;
    if (done) *done = profile.GetCurrent(t, a, v, s) != 0;
    return 0;
  }
  double a = 0.0, v = 0.0, s = 0.0;
  const int r = profile.GetCurrent(t, a, v, s);
  // A profile that can no longer answer (a limit set to 0 during the move)
  // ends the move where it is: nothing would ever finish it.
  if (done) *done = r != 0;
  if (r < 0) return -1;
  // A finished move is on its goal, whatever the profile's last rounding.
  if (r == 1) {
    for (int k = 0; k < 3; ++k) out[k] = origin[k] + span[k];
    return 0;
  }
  double f = s / pathLength;
  if (f > 1.0) f = 1.0;
  for (int k = 0; k < 3; ++k) out[k] = origin[k] + f * span[k];
  return 0;
}

// Filter step shared by every filter: n coordinates, those not selected by
// mask (bit k) are skipped. State 0 stores the target, state 1 plans from
// rest at the stored target, state 2 re-plans the coordinates whose target
// changed from where their profile is now. A coordinate whose target is not
// a finite number keeps its previous target and plan. A plan that cannot be
// made (a zero limit) is tried again with the next target: in state 1 the
// filter stays at its stored target, in state 2 the coordinate keeps its
// plan.
void FeedProfiles(AVPGenerator *profiles, int n, uint8_t mask, int32_t &state, double *last,
                  double t, const double *target) {
  switch (state) {
    case 0:
      for (int k = 0; k < n; ++k)
        if (tkrBit(mask, k) && std::isfinite(target[k])) last[k] = target[k];
      state = 1;
      break;
    case 1: {
      bool planned = true;
      for (int k = 0; k < n; ++k) {
        if (!tkrBit(mask, k)) continue;
        const double to = std::isfinite(target[k]) ? target[k] : last[k];
        if (profiles[k].Configure(t, 0, 0, last[k], to) < 0) planned = false;
      }
      // Nothing answers from the profiles before state 2.
      if (!planned) break;
      for (int k = 0; k < n; ++k)
        if (tkrBit(mask, k) && std::isfinite(target[k])) last[k] = target[k];
      state = 2;
      break;
    }
    default:
      for (int k = 0; k < n; ++k) {
        if (!tkrBit(mask, k) || !std::isfinite(target[k])) continue;
        if (target[k] == last[k]) continue;
        if (profiles[k].Configure(t, target[k]) == 0) last[k] = target[k];
      }
      break;
  }
}

// The filtered value of each selected coordinate: the stored target before
// state 2, then the profile's position (continuous through re-plans, so
// the limits hold at every cycle); a profile that cannot answer leaves
// out[k] as the caller gave it.
void AnswerProfiles(const AVPGenerator *profiles, int n, uint8_t mask, int32_t state,
                    const double *last, double t, double *out) {
  for (int k = 0; k < n; ++k) {
    if (!tkrBit(mask, k)) continue;
    if (state != 2) {
      out[k] = last[k];
      continue;
    }
    double a = 0.0, v = 0.0, p = 0.0;
    if (profiles[k].GetCurrent(t, a, v, p) >= 0) out[k] = p;
  }
}

}  // namespace

// ---------------------------------------------------------------- generators

LineGenerator::LineGenerator(double limit) { Limits(&profile, 1, limit); }
LineGenerator::~LineGenerator() = default;

int LineGenerator::Plan(double t, const double from[3], const double goal[3]) {
  return PlanLine(profile, t, from, goal, moveStart, span, origin, pathLength);
}

int LineGenerator::Evaluate(double t, double out[3], bool *done) {
  return EvaluateLine(profile, t, span, origin, pathLength, out, done);
}

GripperGenerator::GripperGenerator() { Limits(&profile, 1, 30); }
GripperGenerator::~GripperGenerator() = default;

int GripperGenerator::Plan(double t, double from, double goal) {
  if (!std::isfinite(t) || !std::isfinite(from) || !std::isfinite(goal)) return -1;
  const double d = goal - from;
  if (!std::isfinite(d)) return -1;
  if (profile.Configure(t, 0, 0, 0, d) < 0 && d != 0.0) return -1;
  moveStart = t;
  origin = from;
  span = d;
  pathLength = d;
  return 0;
}

int GripperGenerator::Evaluate(double t, double *out, bool *done) {
  if (pathLength == 0.0) {
    double a = 0.0, v = 0.0, s = 0.0;
    if (done) *done = profile.GetCurrent(t, a, v, s) != 0;
    return 0;
  }
  double a = 0.0, v = 0.0, s = 0.0;
  const int r = profile.GetCurrent(t, a, v, s);
  if (done) *done = r != 0;
  if (r < 0) return -1;
  double f = r == 1 ? 1.0 : s / pathLength;
  if (f > 1.0) f = 1.0;
  if (out) *out = origin + f * span;
  return 0;
}

// ---------------------------------------------------------------- filters

EncoderFilter::EncoderFilter() : filterLock(qxoLockNew()) { Limits(profiles, 8, 1); }
EncoderFilter::~EncoderFilter() { qxoLockDelete(filterLock); }

void EncoderFilter::Reset(const double start[8]) {
  qxoHold hold(filterLock);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(axisMask, i) && std::isfinite(start[i])) lastTarget[i] = start[i];
  filterState = 1;
}

void EncoderFilter::Feed(double t, const double target[8]) {
  qxoHold hold(filterLock);
  FeedProfiles(profiles, 8, axisMask, filterState, lastTarget, t, target);
}

void EncoderFilter::Evaluate(double t, int32_t enc[8]) {
  double out[8];
  for (int i = 0; i < 8; ++i) out[i] = enc[i];
  {
    qxoHold hold(filterLock);
    AnswerProfiles(profiles, 8, axisMask, filterState, lastTarget, t, out);
  }
  for (int i = 0; i < 8; ++i)
    if (tkrBit(axisMask, i)) enc[i] = tkrTrunc32(out[i]);
}

void EncoderFilter::Shift(double t, const int64_t offset[8]) {
  qxoHold hold(filterLock);
  for (int i = 0; i < 8; ++i) {
    if (!tkrBit(axisMask, i) || offset[i] == 0) continue;
    const double d = static_cast<double>(offset[i]);
    if (filterState == 2) {
      // The same motion toward the same target, in the new counts. A
      // profile that cannot answer (a zero limit) has nothing to move.
      double a = 0.0, v = 0.0, p = 0.0;
      if (profiles[i].GetCurrent(t, a, v, p) >= 0)
        profiles[i].Configure(t, a, v, p + d, lastTarget[i] + d);
    }
    lastTarget[i] += d;
  }
}

int EncoderFilter::SetLimit(int which, double value) {
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  for (int i = 0; i < 8; ++i)
    if (tkrBit(axisMask, i)) tkrSetProfileLimit(profiles[i], which, value);
  return 0;
}

double EncoderFilter::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}

void EncoderFilter::SetMask(uint8_t mask) {
  qxoHold hold(filterLock);
  axisMask = mask;
}

CoordinateFilter3::CoordinateFilter3(double limitScale) : filterLock(qxoLockNew()) {
  Limits(profiles, 3, limitScale);
}
CoordinateFilter3::~CoordinateFilter3() { qxoLockDelete(filterLock); }

void CoordinateFilter3::Reset(const double start[3]) {
  qxoHold hold(filterLock);
  for (int k = 0; k < 3; ++k)
    if (std::isfinite(start[k])) lastTarget[k] = start[k];
  filterState = 1;
}

void CoordinateFilter3::Feed(double t, const double target[3]) {
  qxoHold hold(filterLock);
  FeedProfiles(profiles, 3, 0x7, filterState, lastTarget, t, target);
}

void CoordinateFilter3::Evaluate(double t, double out[3]) {
  qxoHold hold(filterLock);
  AnswerProfiles(profiles, 3, 0x7, filterState, lastTarget, t, out);
}

int CoordinateFilter3::SetLimit(int which, double value) {
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  for (auto &p : profiles) tkrSetProfileLimit(p, which, value);
  return 0;
}

double CoordinateFilter3::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}

TranslationFilter::TranslationFilter() : CoordinateFilter3(1) {}
RotationFilter::RotationFilter() : CoordinateFilter3(30) {}

GripperFilter::GripperFilter() : filterLock(qxoLockNew()) { Limits(profiles, 1, 30); }
GripperFilter::~GripperFilter() { qxoLockDelete(filterLock); }

void GripperFilter::Reset(double start) {
  qxoHold hold(filterLock);
  if (std::isfinite(start)) lastTarget = start;
  filterState = 1;
}

void GripperFilter::Feed(double t, double target) {
  qxoHold hold(filterLock);
  FeedProfiles(profiles, 1, 0x1, filterState, &lastTarget, t, &target);
}

void GripperFilter::Evaluate(double t, double *out) {
  if (!out) return;
  qxoHold hold(filterLock);
  AnswerProfiles(profiles, 1, 0x1, filterState, &lastTarget, t, out);
}

int GripperFilter::SetLimit(int which, double value) {
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  tkrSetProfileLimit(profiles[0], which, value);
  return 0;
}

double GripperFilter::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}
