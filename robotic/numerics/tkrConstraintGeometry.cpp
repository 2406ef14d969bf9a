// Constraints, the constraint regulator and the spline of the curve
// constraint. Runs in the regulation cycle: nothing here allocates or logs
// after construction.
#include "tkrConstraint.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/qxoHold.h"
#include "haptic/core/tklEstimatorWindow.h"
#include "robotic/numerics/tkrVec3.h"

namespace {

using namespace tkrVec3;

constexpr double kSmallestRadius = 0.0001;  // m, replaces a radius of 0
constexpr double kMarchStep = 0.00001;      // m of chord per step of the curve's parameter
constexpr double kWindow = 0.015;           // s, the regulator's estimator windows

const double kX[3] = {1, 0, 0};
const double kY[3] = {0, 1, 0};
const double kZ[3] = {0, 0, 1};

// Perpendiculars of a unit (or zero) direction t: u = t x X, or t x Y when
// t is along X; w = u x t, or t x u for polyline segments. A zero t gets the
// perpendiculars of X.
void Perpendiculars(const double t[3], double u[3], double w[3], bool polyline) {
  const double tx[3] = {0.0, t[2], -t[1]};
  const double ty[3] = {-t[2], 0.0, t[0]};
  if (!Normalise(tx, u) && !Normalise(ty, u)) Copy(kZ, u);
  double c[3];
  if (polyline)
    Cross(t, u, c);
  else
    Cross(u, t, c);
  if (!Normalise(c, w)) Copy(kY, w);
}

// Frame whose first row is the unit (or zero) row0, completed with its
// perpendiculars.
void FrameFrom(const double row0[3], double frame[3][3]) {
  Copy(row0, frame[0]);
  Perpendiculars(row0, frame[1], frame[2], false);
}

void Rows(const double a[3], const double b[3], const double c[3], double frame[3][3]) {
  Copy(a, frame[0]);
  Copy(b, frame[1]);
  Copy(c, frame[2]);
}

// f - (f.n) n
void Reject(const double f[3], const double n[3], double out[3]) { Axpy(f, -Dot(f, n), n, out); }

// n.p + d, kept within the range of doubles: a plane as far away as a tiny
// normal puts it must not turn 0 x infinity into a NaN.
double Level(const double n[3], double d, const double p[3]) {
  const double k = Dot(n, p) + d;
  if (k > DBL_MAX) return DBL_MAX;
  if (k < -DBL_MAX) return -DBL_MAX;
  return k;
}

// The plane n.p + d = 0 of a normal and offset, scaled to a unit normal;
// a zero or non-finite normal gives n = 0 (d as given).
void UnitPlane(double offset, const double normal[3], double n[3], double *d) {
  const double len = Norm(normal);
  if (len > 0.0 && std::isfinite(len)) {
    for (int i = 0; i < 3; ++i) n[i] = normal[i] / len;
    *d = offset / len;
  } else {
    n[0] = n[1] = n[2] = 0.0;
  }
}

bool Same(const double a[3], const double b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

double Radius(double R) { return R == 0.0 ? kSmallestRadius : R; }

// Parameter of p along a -> a + v: dot product over the squared length
// (0 for a zero vector).
double Along(const double a[3], const double v[3], const double p[3]) {
  const double len = Norm(v);
  if (!(len > 0.0) || !std::isfinite(len)) return 0.0;
  double d[3];
  Sub(p, a, d);
  const double vu[3] = {v[0] / len, v[1] / len, v[2] / len};
  return Dot(d, vu) / len;
}

// Radial unit vector from c towards p into `radial`, kept as it was when p
// is c. Returns |p - c|.
double UpdateRadial(const double c[3], const double p[3], double radial[3]) {
  double d[3];
  Sub(p, c, d);
  const double r = Norm(d);
  Normalise(d, radial);
  return r;
}

// ---------------------------------------------------------------- lines
// The line, the segment and each segment of the polyline share these: a
// unit direction t through a point a, held across its perpendiculars u, w.

// t, u, w of a direction (t zero for a zero or non-finite direction).
void Direction(const double v[3], double t[3], double u[3], double w[3], bool polyline) {
  if (!Normalise(v, t)) t[0] = t[1] = t[2] = 0.0;
  Perpendiculars(t, u, w, polyline);
}

// The foot of p on the line: a + (t.(p - a)) t.
void OntoLine(const double a[3], const double t[3], const double p[3], double out[3]) {
  double d[3];
  Sub(p, a, d);
  Axpy(a, Dot(t, d), t, out);
}

// err[0], err[1]: the error foot - p across the line (on u and w); the
// frame's rows u, w and t (X for a zero t). err[2] is the caller's.
void AcrossLine(const double foot[3], const double p[3], const double t[3], const double u[3],
                const double w[3], double err[3], double frame[3][3]) {
  double e[3];
  Sub(foot, p, e);
  err[0] = Dot(u, e);
  err[1] = Dot(w, e);
  const bool zero = t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0;
  Rows(u, w, zero ? kX : t, frame);
}

// The same for p itself, its foot on the line through a into foot.
void LineError(const double a[3], const double t[3], const double u[3], const double w[3],
               const double p[3], double foot[3], double err[3], double frame[3][3]) {
  OntoLine(a, t, p, foot);
  AcrossLine(foot, p, t, u, w, err, frame);
}

// The force let through along the line: (f.t) t.
void AlongLine(const double t[3], const double f[3], double out[3]) {
  const double k = Dot(f, t);
  out[0] = k * t[0];
  out[1] = k * t[1];
  out[2] = k * t[2];
}

}  // namespace

// ------------------------------------------------------------------ base

Constraint::Constraint(int n) : count(n) {}
Constraint::~Constraint() = default;
int Constraint::SetParam(int, double, int) { return -1; }
double Constraint::GetParam(int, int) { return 0.0; }

// ----------------------------------------------------------------- point

ConstraintPoint::ConstraintPoint(const double point[3]) : Constraint(3) { Copy(point, q); }

void ConstraintPoint::GetProjection(const double[3], double out[3]) { Copy(q, out); }

void ConstraintPoint::GetError(const double p[3], double err[3], double frame[3][3]) {
  Sub(q, p, err);
  Rows(kX, kY, kZ, frame);
}

void ConstraintPoint::ProjectForce(const double[3], const double[3], double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
}

// ----------------------------------------------------------------- plane

ConstraintPlane::ConstraintPlane(double offset, const double normal[3]) : Constraint(1), d(offset) {
  UnitPlane(offset, normal, n, &d);
}

void ConstraintPlane::GetProjection(const double p[3], double out[3]) { Axpy(p, -Level(n, d, p), n, out); }

void ConstraintPlane::GetError(const double p[3], double err[3], double frame[3][3]) {
  const bool free = n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0;
  err[0] = free ? 0.0 : -Level(n, d, p);
  err[1] = err[2] = 0.0;
  FrameFrom(n, frame);
}

void ConstraintPlane::ProjectForce(const double[3], const double f[3], double out[3]) { Reject(f, n, out); }

// ------------------------------------------------------------------ ball

ConstraintSphere::ConstraintSphere(const double centre[3], double radius)
    : Constraint(0), R(Radius(radius)), radial{1, 0, 0} {
  Copy(centre, c);
}

void ConstraintSphere::GetProjection(const double p[3], double out[3]) {
  if (UpdateRadial(c, p, radial) > 0.0)
    Axpy(c, R, radial, out);
  else
    Copy(c, out);
}

void ConstraintSphere::GetError(const double p[3], double err[3], double frame[3][3]) {
  const double r = UpdateRadial(c, p, radial);
  err[0] = r > R ? R - r : 0.0;
  err[1] = err[2] = 0.0;
  FrameFrom(radial, frame);
}

void ConstraintSphere::ProjectForce(const double p[3], const double f[3], double out[3]) {
  if (UpdateRadial(c, p, radial) > R)
    Reject(f, radial, out);
  else
    Copy(f, out);
}

// -------------------------------------------------------- sphere surface

ConstraintSphereSurface::ConstraintSphereSurface(const double centre[3], double radius)
    : Constraint(1), R(Radius(radius)), radial{1, 0, 0} {
  Copy(centre, c);
}

void ConstraintSphereSurface::GetProjection(const double p[3], double out[3]) {
  UpdateRadial(c, p, radial);
  Axpy(c, R, radial, out);
}

void ConstraintSphereSurface::GetError(const double p[3], double err[3], double frame[3][3]) {
  err[0] = R - UpdateRadial(c, p, radial);
  err[1] = err[2] = 0.0;
  FrameFrom(radial, frame);
}

void ConstraintSphereSurface::ProjectForce(const double p[3], const double f[3], double out[3]) {
  UpdateRadial(c, p, radial);
  Reject(f, radial, out);
}

// ------------------------------------------------------------------ line

ConstraintLine::ConstraintLine(const double point[3], const double direction[3]) : Constraint(2) {
  Copy(point, a);
  Direction(direction, t, u, w, false);
}

void ConstraintLine::GetProjection(const double p[3], double out[3]) { OntoLine(a, t, p, out); }

void ConstraintLine::GetError(const double p[3], double err[3], double frame[3][3]) {
  double foot[3];
  LineError(a, t, u, w, p, foot, err, frame);
  err[2] = 0.0;  // a line has no ends
}

void ConstraintLine::ProjectForce(const double[3], const double f[3], double out[3]) { AlongLine(t, f, out); }

// --------------------------------------------------------------- segment

ConstraintSegment::ConstraintSegment(const double first[3], const double second[3]) : Constraint(2) {
  Copy(first, a);
  Copy(second, b);
  Sub(b, a, v);
  Direction(v, t, u, w, false);
}

void ConstraintSegment::GetProjection(const double p[3], double out[3]) { OntoLine(a, t, p, out); }

void ConstraintSegment::GetError(const double p[3], double err[3], double frame[3][3]) {
  double foot[3];
  LineError(a, t, u, w, p, foot, err, frame);
  // Along the segment: from the foot back to the end it passed, signed
  // towards b.
  const double lambda = Along(a, v, p);
  double beyond[3];
  if (lambda < 0.0) {
    Sub(a, foot, beyond);
    err[2] = Norm(beyond);
  } else if (lambda > 1.0) {
    Sub(b, foot, beyond);
    err[2] = -Norm(beyond);
  } else {
    err[2] = 0.0;
  }
}

void ConstraintSegment::ProjectForce(const double[3], const double f[3], double out[3]) { AlongLine(t, f, out); }

// ---------------------------------------------------------------- circle

ConstraintCircle::ConstraintCircle(double offset, const double normal[3], const double centre[3], double radius)
    : Constraint(2), d(offset), R(Radius(radius)) {
  Copy(centre, c);
  UnitPlane(offset, normal, n, &d);
  // Before any position: X in the circle's plane, or Y when X is the normal.
  double x[3];
  Reject(kX, n, x);
  if (!Normalise(x, radial)) Copy(kY, radial);
}

// In-plane radial direction from the centre towards p, kept at the centre.
void ConstraintCircle::Radial(const double p[3]) {
  double dp[3], rho[3];
  Sub(p, c, dp);
  Reject(dp, n, rho);
  Normalise(rho, radial);
}

void ConstraintCircle::GetProjection(const double p[3], double out[3]) {
  Radial(p);
  Axpy(c, R, radial, out);
}

void ConstraintCircle::GetError(const double p[3], double err[3], double frame[3][3]) {
  Radial(p);
  const bool free = n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0;
  double dp[3];
  Sub(p, c, dp);
  err[0] = free ? 0.0 : -Level(n, d, p);
  err[1] = R - Dot(radial, dp);
  err[2] = 0.0;
  Copy(n, frame[0]);
  Copy(radial, frame[1]);
  double along[3];
  Cross(n, radial, along);
  if (!Normalise(along, frame[2])) {
    double unused[3];
    Perpendiculars(radial, frame[2], unused, false);
  }
}

void ConstraintCircle::ProjectForce(const double p[3], const double f[3], double out[3]) {
  Radial(p);
  double f1[3];
  Reject(f, n, f1);
  Reject(f1, radial, out);
}

// -------------------------------------------------------------- polyline

ConstraintPolyline::ConstraintPolyline(const double (*pts)[3], int n) : Constraint(2) {
  points.reserve(3 * static_cast<size_t>(std::max(n, 2)));
  for (int i = 0; i < n; ++i) {
    const size_t k = points.size();
    if (k >= 3 && Same(&points[k - 3], pts[i])) continue;
    points.insert(points.end(), pts[i], pts[i] + 3);
  }
  // Fewer than two distinct points: one segment of zero length.
  if (points.empty()) points.assign(3, 0.0);
  if (points.size() == 3) {
    const double only[3] = {points[0], points[1], points[2]};
    points.insert(points.end(), only, only + 3);
  }
  const int kept = GetPointCount();
  segments.resize(kept - 1);
  for (int i = 0; i + 1 < kept; ++i) {
    Segment &s = segments[i];
    Sub(&points[3 * (i + 1)], &points[3 * i], s.v);
    Direction(s.v, s.t, s.u, s.w, true);
  }
}

double ConstraintPolyline::Lambda(int i, const double p[3]) const { return Along(&points[3 * i], segments[i].v, p); }

double ConstraintPolyline::Distance(int i, const double p[3]) const {
  const double lam = std::min(1.0, std::max(0.0, Lambda(i, p)));
  double foot[3], d[3];
  Axpy(&points[3 * i], lam, segments[i].v, foot);
  Sub(p, foot, d);
  return Norm(d);
}

void ConstraintPolyline::Update(const double p[3]) {
  if (cached && Same(p, last)) return;
  const int last_segment = static_cast<int>(segments.size()) - 1;
  if (segment < 0) {
    // Start on the nearest segment (first on ties).
    double best = 0.0;
    for (int i = 0; i <= last_segment; ++i) {
      const double dist = Distance(i, p);
      if (i == 0 || dist < best) {
        best = dist;
        segment = i;
      }
    }
  } else {
    // Follow from the current segment to a neighbour while one is strictly
    // nearer: along the polyline this moves at each corner whatever its
    // angle, and a point equally near two segments keeps the one it has.
    double here = Distance(segment, p);
    for (int guard = 0; guard <= last_segment; ++guard) {
      const double before = segment > 0 ? Distance(segment - 1, p) : here;
      const double after = segment < last_segment ? Distance(segment + 1, p) : here;
      if (before < here && before <= after) {
        --segment;
        here = before;
      } else if (after < here) {
        ++segment;
        here = after;
      } else {
        break;
      }
    }
  }
  // The nearest point of the segment; beyond the polyline's ends the
  // distance along the end segment is kept for the end error.
  lambda = Lambda(segment, p);
  const double clamped = std::min(1.0, std::max(0.0, lambda));
  Axpy(&points[3 * segment], clamped, segments[segment].v, projection);
  Copy(p, last);
  cached = true;
}

void ConstraintPolyline::GetProjection(const double p[3], double out[3]) {
  Update(p);
  Copy(projection, out);
}

void ConstraintPolyline::GetError(const double p[3], double err[3], double frame[3][3]) {
  Update(p);
  const Segment &s = segments[segment];
  AcrossLine(projection, p, s.t, s.u, s.w, err, frame);
  const int last_segment = static_cast<int>(segments.size()) - 1;
  const double len = Norm(s.v);
  if (segment == 0 && lambda < 0.0)
    err[2] = -lambda * len;
  else if (segment == last_segment && lambda > 1.0)
    err[2] = -(lambda - 1.0) * len;
  else
    err[2] = 0.0;
}

void ConstraintPolyline::ProjectForce(const double p[3], const double f[3], double out[3]) {
  Update(p);
  AlongLine(segments[segment].t, f, out);
}

// ---------------------------------------------------------------- spline

namespace {

double Horner(const double c[6], double s) { return ((((c[5] * s + c[4]) * s + c[3]) * s + c[2]) * s + c[1]) * s + c[0]; }

// Coefficients of g(a + k u) in powers of u from those of g(s).
void Shift(const double c[6], double a, double k, double out[6]) {
  double b[6];
  for (int i = 0; i < 6; ++i) b[i] = c[i];
  // Taylor shift by a (repeated synthetic division).
  for (int i = 0; i < 5; ++i)
    for (int j = 4; j >= i; --j) b[j] += a * b[j + 1];
  double kk = 1.0;
  for (int i = 0; i < 6; ++i) {
    out[i] = b[i] * kk;
    kk *= k;
  }
}

// Power coefficients on [0, 1] to Bernstein coefficients of degree 5.
void ToBernstein(const double a[6], double b[6]) {
  static const double binom[6][6] = {{1, 0, 0, 0, 0, 0},  {1, 1, 0, 0, 0, 0},   {1, 2, 1, 0, 0, 0},
                                     {1, 3, 3, 1, 0, 0},  {1, 4, 6, 4, 1, 0},   {1, 5, 10, 10, 5, 1}};
  for (int j = 0; j < 6; ++j) {
    double sum = 0.0;
    for (int i = 0; i <= j; ++i) sum += binom[j][i] / binom[5][i] * a[i];
    b[j] = sum;
  }
}

// Halves of a Bernstein polygon at its middle.
void Split(const double b[6], double left[6], double right[6]) {
  double w[6];
  for (int i = 0; i < 6; ++i) w[i] = b[i];
  left[0] = w[0];
  right[5] = w[5];
  for (int r = 1; r < 6; ++r) {
    for (int i = 0; i < 6 - r; ++i) w[i] = 0.5 * (w[i] + w[i + 1]);
    left[r] = w[0];
    right[5 - r] = w[5 - r];
  }
}

// g and its derivative at s.
void HornerWithSlope(const double c[6], double s, double &value, double &slope) {
  value = c[5];
  slope = 0.0;
  for (int i = 4; i >= 0; --i) {
    slope = slope * s + value;
    value = value * s + c[i];
  }
}

// The point between `from` (where dir * g > 0) and `to` (where it is not)
// at which the sign changes, to 1e-11 in s: Newton steps from `from`
// inside the shrinking bracket, halving it instead whenever a step would
// leave the bracket or shrink less than half as fast as the one before.
double Crossing(const double g[6], double from, double to, int dir, double v, double d);
double Crossing(const double g[6], double from, double to, int dir) {
  double v, d;
  HornerWithSlope(g, from, v, d);
  return Crossing(g, from, to, dir, v, d);
}

// The same with g and its slope at `from` known.
double Crossing(const double g[6], double from, double to, int dir, double v, double d) {
  constexpr double kTolerance = 1e-11;
  double lo = from, hi = to;  // dir * g(lo) > 0 >= dir * g(hi)
  double s = lo;
  double dx = std::fabs(hi - lo), dxold = 2.0 * dx;
  for (int i = 0; i < 200; ++i) {
    if (i > 0) {
      HornerWithSlope(g, s, v, d);
      if (dir * v > 0.0)
        lo = s;
      else
        hi = s;
    }
    if (std::fabs(hi - lo) <= kTolerance) return hi;
    double next = d != 0.0 ? s - v / d : lo;
    if (!((next - lo) * (next - hi) < 0.0)) {
      // Newton points at (or past) the end of the bracket: the crossing is
      // there when the end is within the tolerance.
      if (std::fabs(next - hi) <= kTolerance && std::fabs(s - hi) <= 4 * kTolerance) return hi;
      next = 0.5 * (lo + hi);
    } else if (std::fabs(next - s) > 0.5 * dxold) {
      next = 0.5 * (lo + hi);
    }
    dxold = dx;
    dx = std::fabs(next - s);
    if (dx <= kTolerance) return next;
    s = next;
  }
  return hi;
}

// g is a polynomial of degree 5 in s with dir * g(a) > 0. The first s from
// a towards a + k (k of the sign dir) where dir * g(s) stops being
// positive; false when it stays positive up to a + k. Subdivides the
// Bernstein form over u in [0, 1] (s = a + k u) depth first from u = 0,
// discarding pieces whose polygon is all positive, and bisects a piece
// with a single crossing. Where the distance hardly changes along the
// segment (p near its centre of curvature) rounding leaves polygons that
// neither clear nor settle: after a bounded number of pieces the rest are
// settled by the sign at their far end alone.
bool SearchCrossing(const double g[6], double a, double k, int dir, double &root) {
  double h[6], b[6];
  Shift(g, a, k, h);
  ToBernstein(h, b);
  for (double &x : b) x *= dir;
  struct Node {
    double b[6];
    double u0, u1;
  };
  Node stack[64];
  int top = 0;
  Node &first = stack[top++];
  for (int i = 0; i < 6; ++i) first.b[i] = b[i];
  first.u0 = 0.0;
  first.u1 = 1.0;
  auto value = [&](double u) { return dir * Horner(g, a + k * u); };
  int budget = 256;
  while (top > 0) {
    const Node node = stack[--top];
    --budget;
    int changes = 0;
    bool positive = true;
    for (int i = 0; i < 6; ++i) {
      if (!(node.b[i] > 0.0)) positive = false;
      if (i > 0 && ((node.b[i] > 0.0) != (node.b[i - 1] > 0.0))) ++changes;
    }
    if (positive) continue;
    const bool tiny = node.u1 - node.u0 < 1e-13 || top >= 62 || budget <= 0;
    if (!(node.b[0] > 0.0)) {
      root = a + k * node.u0;
      return true;
    }
    if ((changes == 1 && !(node.b[5] > 0.0)) || tiny) {
      if (value(node.u1) > 0.0) continue;  // touches zero without crossing
      root = Crossing(g, a + k * node.u0, a + k * node.u1, dir);
      return true;
    }
    Node left, right;
    Split(node.b, left.b, right.b);
    const double mid = 0.5 * (node.u0 + node.u1);
    left.u0 = node.u0;
    left.u1 = mid;
    right.u0 = mid;
    right.u1 = node.u1;
    stack[top++] = right;
    stack[top++] = left;
  }
  return false;
}

// The same, trying first a window just long enough for the Newton step
// from a: from cycle to cycle the crossing moves little, and a window with
// a single crossing settles it without subdividing the whole segment.
bool FirstCrossing(const double g[6], double a, double k, int dir, double &root) {
  double v, d;
  HornerWithSlope(g, a, v, d);
  const double step = d != 0.0 ? -v / d : 0.0;
  if (step * k > 0.0) {
    const double h = (2.0 * std::fabs(step) + 1e-9) / std::fabs(k);
    if (h < 0.5) {
      double c[6], b[6];
      Shift(g, a, k * h, c);
      ToBernstein(c, b);
      int changes = 0;
      bool positive = true;
      for (int i = 0; i < 6; ++i) {
        b[i] *= dir;
        if (!(b[i] > 0.0)) positive = false;
        if (i > 0 && ((b[i] > 0.0) != (b[i - 1] > 0.0))) ++changes;
      }
      if (positive) return SearchCrossing(g, a + k * h, k * (1.0 - h), dir, root);
      if (changes == 1 && !(b[5] > 0.0) && b[0] > 0.0) {
        root = Crossing(g, a, a + k * h, dir, v, d);
        return true;
      }
    }
  }
  return SearchCrossing(g, a, k, dir, root);
}

}  // namespace

Interpolator3D::Interpolator3D(const double (*pts)[3], const double *tensions, int n)
    : evalLock(qxoLockNew()), projectLock(qxoLockNew()) {
  Build(pts, tensions, 0.0, n);
}

Interpolator3D::Interpolator3D(const double (*pts)[3], int n, double common)
    : evalLock(qxoLockNew()), projectLock(qxoLockNew()) {
  Build(pts, nullptr, common, n);
}

Interpolator3D::~Interpolator3D() {
  qxoLockDelete(evalLock);
  qxoLockDelete(projectLock);
}

void Interpolator3D::Build(const double (*pts)[3], const double *tensions, double common, int n) {
  for (int i = 0; i < n; ++i) {
    const size_t k = P.size();
    if (k >= 3 && Same(&P[k - 3], pts[i])) continue;
    P.insert(P.end(), pts[i], pts[i] + 3);
    tension.push_back(tensions ? tensions[i] : common);
  }
  if (P.empty()) {
    P.assign(3, 0.0);
    tension.push_back(common);
  }
  if (P.size() == 3) {
    const double only[3] = {P[0], P[1], P[2]};
    P.insert(P.end(), only, only + 3);
    tension.push_back(tension[0]);
  }
  T.assign(P.size(), 0.0);
  pieces.resize(tension.size() - 1);
  Recompute();
}

void Interpolator3D::Recompute() {
  const int n = GetPointCount();
  const double *p = P.data();
  Sub(p + 3, p, &T[0]);
  Sub(p + 3 * (n - 1), p + 3 * (n - 2), &T[3 * (n - 1)]);
  for (int j = 1; j < n - 1; ++j) {
    double d[3];
    Sub(p + 3 * (j + 1), p + 3 * (j - 1), d);
    for (int k = 0; k < 3; ++k) T[3 * j + k] = tension[j] * d[k];
  }
  for (int i = 0; i + 1 < n; ++i) {
    Piece &q = pieces[i];
    const double *P0 = p + 3 * i, *P1 = p + 3 * (i + 1);
    Sub(P1, P0, q.chord);
    const double len = Norm(q.chord);
    if (!Normalise(q.chord, q.dir)) Copy(kX, q.dir);
    q.step = len > 0.0 ? std::min(1.0, kMarchStep / len) : 1.0;
    double e = 1.0, f = 1.0;
    if (i >= 1) {
      double back[3];
      Sub(P0, p + 3 * (i - 1), back);
      const double B = Norm(back), G = len;
      if (B + G > 0.0) {
        e = 2.0 * B / (B + G);
        f = 2.0 * G / (B + G);
      }
    }
    double M0[3], M1[3];
    for (int k = 0; k < 3; ++k) {
      M0[k] = e * T[3 * i + k];
      M1[k] = f * T[3 * (i + 1) + k];
      q.A[k] = 2.0 * P0[k] + M0[k] - 2.0 * P1[k] + M1[k];
      q.B[k] = -3.0 * P0[k] - 2.0 * M0[k] + 3.0 * P1[k] - M1[k];
      q.C[k] = M0[k];
      q.D[k] = P0[k];
    }
    q.AA = Dot(q.A, q.A);
    q.AB = Dot(q.A, q.B);
    q.AC = Dot(q.A, q.C);
    q.BB = Dot(q.B, q.B);
    q.BC = Dot(q.B, q.C);
    q.CC = Dot(q.C, q.C);
  }
}

void Interpolator3D::GetPoint(int i, double out[3]) const {
  i = std::min(std::max(i, 0), GetPointCount() - 1);
  Copy(&P[3 * i], out);
}

double Interpolator3D::GetTension(int i) const {
  if (i < 0 || i >= GetPointCount()) return 0.0;
  qxoHold hold(evalLock);
  return tension[i];
}

int Interpolator3D::SetTension(int index, double value) {
  if (index >= GetPointCount() || !std::isfinite(value)) return -1;
  qxoHold eval(evalLock);
  qxoHold project(projectLock);
  for (int i = 0; i < GetPointCount(); ++i)
    if (index < 0 || i == index) tension[i] = value;
  Recompute();
  evalSegment = -1;
  projSegment = -1;
  return 0;
}

double Interpolator3D::GetStep(int segment) const {
  segment = std::min(std::max(segment, 0), GetSegmentCount() - 1);
  return pieces[segment].step;
}

void Interpolator3D::GetChord(int segment, double dir[3], double vec[3]) const {
  segment = std::min(std::max(segment, 0), GetSegmentCount() - 1);
  if (dir) Copy(pieces[segment].dir, dir);
  if (vec) Copy(pieces[segment].chord, vec);
}

int Interpolator3D::Compute(int segment, double s, double pos[3], double tangent[3]) {
  segment = std::min(std::max(segment, 0), GetSegmentCount() - 1);
  qxoHold hold(evalLock);
  if (segment != evalSegment || s != evalS) {
    Evaluate(segment, s, evalPos, evalTangent);
    evalSegment = segment;
    evalS = s;
  }
  if (pos) Copy(evalPos, pos);
  if (tangent) Copy(evalTangent, tangent);
  return 0;
}

void Interpolator3D::Distance(int segment, const double p[3], double c[6]) const {
  const Piece &q = pieces[segment];
  double r[3];
  Sub(p, q.D, r);
  c[0] = Dot(r, q.C);
  c[1] = 2.0 * Dot(r, q.B) - q.CC;
  c[2] = 3.0 * Dot(r, q.A) - 3.0 * q.BC;
  c[3] = -(4.0 * q.AC + 2.0 * q.BB);
  c[4] = -5.0 * q.AB;
  c[5] = -3.0 * q.AA;
}

double Interpolator3D::FastProject(int segment, double s0, const double p[3]) {
  segment = std::min(std::max(segment, 0), GetSegmentCount() - 1);
  qxoHold hold(projectLock);
  if (segment == projSegment && s0 == projS0 && Same(p, projP)) return projResult;
  const double result = Project(segment, s0, p);
  projSegment = segment;
  projS0 = s0;
  Copy(p, projP);
  projResult = result;
  return result;
}

double Interpolator3D::Project(int segment, double s0, const double p[3]) const {
  const double step = pieces[segment].step;
  double s = 0.5;
  if (step < 0.5) s = s0 >= step ? (s0 <= 1.0 - step ? s0 : 1.0 - step) : step;  // a NaN s0 gives step
  double g[6];
  Distance(segment, p, g);
  const double g0 = Horner(g, s);
  if (g0 == 0.0 || !std::isfinite(g0)) return s;
  const int dir = g0 > 0.0 ? 1 : -1;
  const double k = dir > 0 ? 1.0 - s : -s;
  double root;
  if (FirstCrossing(g, s, k, dir, root)) return std::min(1.0, std::max(0.0, root));
  return dir > 0 ? 1.0 : 0.0;
}

void Interpolator3D::Evaluate(int segment, double s, double pos[3], double tangent[3]) const {
  const Piece &q = pieces[segment];
  for (int k = 0; k < 3; ++k) {
    pos[k] = ((q.A[k] * s + q.B[k]) * s + q.C[k]) * s + q.D[k];
    tangent[k] = (3.0 * q.A[k] * s + 2.0 * q.B[k]) * s + q.C[k];
  }
}

// ----------------------------------------------------------------- curve

ConstraintCurve::ConstraintCurve(const double (*pts)[3], const double *tensions, int n)
    : Constraint(2), spline(new Interpolator3D(pts, tensions, n)), lock(qxoLockNew()) {}

ConstraintCurve::ConstraintCurve(const double (*pts)[3], int n, double common)
    : Constraint(2), spline(new Interpolator3D(pts, n, common)), lock(qxoLockNew()) {}

ConstraintCurve::~ConstraintCurve() {
  delete spline;
  qxoLockDelete(lock);
}

void ConstraintCurve::Update(const double p[3]) {
  if (cached && Same(p, last)) return;
  const int segments = spline->GetSegmentCount();
  int seg = segment;
  double s = parameter;
  if (seg < 0) {
    // Cold start: the nearest chord on which p projects, else the start.
    double start[3];
    spline->GetPoint(0, start);
    double d[3];
    Sub(p, start, d);
    double best = Norm(d);
    seg = 0;
    s = 0.0;
    for (int i = 0; i < segments; ++i) {
      double a[3], v[3], foot[3];
      spline->GetPoint(i, a);
      spline->GetChord(i, nullptr, v);
      const double lam = Norm(v) > 0.0 ? Along(a, v, p) : 0.5;
      if (!(lam >= 0.0 && lam <= 1.0)) continue;
      Axpy(a, lam, v, foot);
      Sub(p, foot, d);
      const double dist = Norm(d);
      if (dist < best) {
        best = dist;
        seg = i;
        s = lam;
      }
    }
    double dir[3], cross[3];
    spline->GetChord(seg, dir, nullptr);
    Cross(dir, kX, cross);
    Copy(Norm(cross) > 1e-12 ? kX : kY, reference);
  }
  // The curve's lock serialises every use of its spline: project and
  // evaluate without the spline's caches.
  s = spline->Project(seg, s, p);
  // Across segment ends in the direction of travel; a reversal means the
  // nearest point is the shared point itself.
  int moved = 0;
  for (int guard = 0; guard < 2 * segments + 2; ++guard) {
    if (s == 0.0 && seg > 0 && moved <= 0) {
      --seg;
      moved = -1;
      s = spline->Project(seg, 1.0, p);
    } else if (s == 1.0 && seg < segments - 1 && moved >= 0) {
      ++seg;
      moved = 1;
      s = spline->Project(seg, 0.0, p);
    } else {
      break;
    }
  }
  segment = seg;
  parameter = s;
  double raw[3];
  spline->Evaluate(seg, s, position, raw);
  if (!Normalise(raw, tangent)) spline->GetChord(seg, tangent, nullptr);
  Copy(p, last);
  cached = true;
}

void ConstraintCurve::GetProjection(const double p[3], double out[3]) {
  qxoHold hold(lock);
  Update(p);
  Copy(position, out);
}

void ConstraintCurve::GetError(const double p[3], double err[3], double frame[3][3]) {
  qxoHold hold(lock);
  Update(p);
  double r[3];
  Reject(reference, tangent, r);
  if (!Normalise(r, reference)) {
    double unused[3];
    Perpendiculars(tangent, reference, unused, false);
  }
  double side[3];
  Cross(tangent, reference, side);
  if (!Normalise(side, side)) Perpendiculars(tangent, side, r, false);
  Rows(reference, side, tangent, frame);
  double e[3];
  Sub(position, p, e);
  err[0] = Dot(reference, e);
  err[1] = Dot(side, e);
  err[2] = 0.0;
  const int last_segment = spline->GetSegmentCount() - 1;
  if ((segment == 0 && parameter == 0.0) || (segment == last_segment && parameter == 1.0)) {
    double a[3], v[3];
    spline->GetPoint(segment, a);
    spline->GetChord(segment, nullptr, v);
    const double lam = Along(a, v, p);
    const double len = Norm(v);
    if (segment == 0 && parameter == 0.0 && lam < 0.0) err[2] = -lam * len;
    if (segment == last_segment && parameter == 1.0 && lam > 1.0) err[2] = -(lam - 1.0) * len;
  }
}

void ConstraintCurve::ProjectForce(const double p[3], const double f[3], double out[3]) {
  qxoHold hold(lock);
  Update(p);
  const double k = Dot(f, tangent);
  out[0] = k * tangent[0];
  out[1] = k * tangent[1];
  out[2] = k * tangent[2];
}

int ConstraintCurve::SetParam(int id, double value, int index) {
  if (id != 130) return Constraint::SetParam(id, value, index);
  qxoHold hold(lock);
  const int result = spline->SetTension(index, value);
  if (result == 0) cached = false;
  return result;
}

double ConstraintCurve::GetParam(int id, int index) {
  if (id != 130) return Constraint::GetParam(id, index);
  qxoHold hold(lock);
  return spline->GetTension(index < 0 ? 0 : index);
}

// ------------------------------------------------------------ regulator

ConstraintPID::ConstraintPID()
    : count(0),
      Kp(2500.0),
      Ki(10.0),
      Kd(30.0),
      MaxI(5.0),
      integratorLimit(0.0),
      I{},
      ePrev{},
      lastTime(0.0),
      estimator(new EstimatorWindow) {
  estimator->SetVelWindow(kWindow);
  UpdateLimit();
}

ConstraintPID::~ConstraintPID() { delete estimator; }

void ConstraintPID::UpdateLimit() { integratorLimit = Ki == 0.0 ? 0.0 : std::fabs(MaxI / Ki); }

void ConstraintPID::Reset(int rows, double t) {
  count = rows;
  for (int k = 0; k < 3; ++k) I[k] = ePrev[k] = 0.0;
  lastTime = t;
  estimator->Init(3, kWindow, kWindow);
  UpdateLimit();
}

void ConstraintPID::Compute(double t, const double err[3], const double frame[3][3], double force[3]) {
  const double dt = t - lastTime;
  double rate[3] = {};
  estimator->Update(t, err);
  estimator->GetValDot(rate);
  for (int k = 0; k < 3; ++k) {
    if (k < count || err[k] != 0.0) {
      const double sum = I[k] + (err[k] + ePrev[k]) / 2.0 * dt;
      I[k] = std::max(-integratorLimit, std::min(integratorLimit, sum));
      ePrev[k] = err[k];
      const double u = Kp * err[k] + Ki * I[k] + Kd * rate[k];
      for (int j = 0; j < 3; ++j) force[j] += u * frame[k][j];
    } else {
      I[k] = 0.0;
    }
  }
  lastTime = t;
}

int ConstraintPID::SetParam(int id, double value) {
  switch (id) {
    case 120: Kp = value; break;
    case 121: Ki = value; break;
    case 122: Kd = value; break;
    case 123: MaxI = value; break;
    case 124:
      if (!std::isfinite(value) || value < 0.0) return -1;
      estimator->SetVelWindow(value);
      break;
    default: return -1;
  }
  UpdateLimit();
  return 0;
}

double ConstraintPID::GetParam(int id) {
  switch (id) {
    case 120: return Kp;
    case 121: return Ki;
    case 122: return Kd;
    case 123: return MaxI;
    case 124: return estimator->GetVelWindow();
    default: return 0.0;
  }
}
