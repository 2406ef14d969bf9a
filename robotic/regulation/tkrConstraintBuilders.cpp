// Installing a constraint on a robotic device, and the builders of each
// kind of constraint.
//
// The builders refuse geometry that defines no object (a zero direction or
// normal, collinear points, fewer than two distinct points, a negative
// radius, a coordinate that is not a finite number) with error 21 and
// change nothing: such an object would give the regulator no direction to
// pull along, NaN, or (a negative radius) an error that is never zero, so
// that the device would be pushed through the centre for ever.
#include <cmath>
#include <memory>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrVec3.h"
#include "robotic/regulation/tkrLaws.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

namespace {

using namespace tkrVec3;
using Points = std::vector<std::array<double, 3>>;

bool Finite(const double *v, int n) {
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// The normal of the plane through three points, unit; false when they are
// (numerically) collinear.
bool PlaneNormal(const double p1[3], const double p2[3], const double p3[3], double n[3]) {
  double a[3], b[3], c[3];
  Sub(p2, p1, a);
  Sub(p3, p1, b);
  Cross(a, b, c);
  const double scale = Norm(a) * Norm(b);
  if (!(Norm(c) > 1e-12 * scale)) return false;
  return Normalise(c, n);
}

int Refuse() { return tklFail(TKL_INVALID); }

// A radius a sphere or circle can have: finite and not negative (0 stands
// for the smallest radius).
bool Radius(double r) { return std::isfinite(r) && r >= 0.0; }

// At least two distinct points, every coordinate finite.
bool UsablePoints(const Points &points) {
  bool distinct = false;
  for (const auto &p : points) {
    if (!Finite(p.data(), 3)) return false;
    if (p != points[0]) distinct = true;
  }
  return distinct;
}

const double (*Raw(const Points &points))[3] {
  return reinterpret_cast<const double(*)[3]>(points.data());
}

}  // namespace

// ---------------------------------------------------------------- install

int TKR::EnableConstrain(Constraint *c) {
  // The object passes to the device whatever the outcome.
  std::unique_ptr<Constraint> owned(c);
  tkrLawInstall install(*this, *impl);
  if (install.Check(c != nullptr) < 0) return -1;
  // Onto the object first: from the present pose, only the position moves.
  double pose[8];
  if (GetPose(pose, nullptr) < 0) return -1;
  double projection[3];
  c->GetProjection(pose, projection);
  if (!Finite(projection, 3)) return Refuse();
  return install.Onto(pose, projection, std::move(owned), nullptr, TKR_MODE_CONSTRAINT);
}

// ---------------------------------------------------------------- builders

int TKR::ConstrainPoint(const double p[3]) {
  if (!p) return tklFail(TKL_NULL_ARGUMENT);
  if (!Finite(p, 3)) return Refuse();
  return EnableConstrain(new ConstraintPoint(p));
}

int TKR::ConstrainPlane(double a, double b, double c, double d) {
  const double v[3] = {a, b, c};
  double n[3];
  if (!std::isfinite(d) || !Normalise(v, n)) return Refuse();
  return EnableConstrain(new ConstraintPlane(d / Norm(v), n));
}

int TKR::ConstrainPlane(const double point[3], const double normal[3]) {
  if (!point || !normal) return tklFail(TKL_NULL_ARGUMENT);
  double n[3];
  if (!Finite(point, 3) || !Normalise(normal, n)) return Refuse();
  return EnableConstrain(new ConstraintPlane(-Dot(point, n), n));
}

int TKR::ConstrainPlane(const double p1[3], const double p2[3], const double p3[3]) {
  if (!p1 || !p2 || !p3) return tklFail(TKL_NULL_ARGUMENT);
  double n[3];
  if (!Finite(p1, 3) || !Finite(p2, 3) || !Finite(p3, 3) || !PlaneNormal(p1, p2, p3, n))
    return Refuse();
  return EnableConstrain(new ConstraintPlane(-Dot(p1, n), n));
}

int TKR::ConstrainSphere(const double centre[3], double radius) {
  if (!centre) return tklFail(TKL_NULL_ARGUMENT);
  if (!Finite(centre, 3) || !Radius(radius)) return Refuse();
  return EnableConstrain(new ConstraintSphere(centre, radius));
}

int TKR::ConstrainSphere(const double centre[3], const double pointOnSurface[3]) {
  if (!centre || !pointOnSurface) return tklFail(TKL_NULL_ARGUMENT);
  double r[3];
  Sub(pointOnSurface, centre, r);
  return ConstrainSphere(centre, Norm(r));
}

int TKR::ConstrainSphereSurface(const double centre[3], double radius) {
  if (!centre) return tklFail(TKL_NULL_ARGUMENT);
  if (!Finite(centre, 3) || !Radius(radius)) return Refuse();
  return EnableConstrain(new ConstraintSphereSurface(centre, radius));
}

int TKR::ConstrainSphereSurface(const double centre[3], const double pointOnSurface[3]) {
  if (!centre || !pointOnSurface) return tklFail(TKL_NULL_ARGUMENT);
  double r[3];
  Sub(pointOnSurface, centre, r);
  return ConstrainSphereSurface(centre, Norm(r));
}

int TKR::ConstrainLine(const double point[3], double dx, double dy, double dz) {
  if (!point) return tklFail(TKL_NULL_ARGUMENT);
  const double v[3] = {dx, dy, dz};
  double t[3];
  if (!Finite(point, 3) || !Normalise(v, t)) return Refuse();
  return EnableConstrain(new ConstraintLine(point, t));
}

int TKR::ConstrainLine(const double p1[3], const double p2[3]) {
  if (!p1 || !p2) return tklFail(TKL_NULL_ARGUMENT);
  double v[3];
  Sub(p2, p1, v);
  return ConstrainLine(p1, v[0], v[1], v[2]);
}

int TKR::ConstrainSegment(const double p1[3], const double p2[3]) {
  if (!p1 || !p2) return tklFail(TKL_NULL_ARGUMENT);
  double v[3], t[3];
  Sub(p2, p1, v);
  if (!Finite(p1, 3) || !Finite(p2, 3) || !Normalise(v, t)) return Refuse();
  return EnableConstrain(new ConstraintSegment(p1, p2));
}

int TKR::ConstrainCircle(const double centre[3], const double normal[3], double radius) {
  if (!centre || !normal) return tklFail(TKL_NULL_ARGUMENT);
  double n[3];
  if (!Finite(centre, 3) || !Radius(radius) || !Normalise(normal, n)) return Refuse();
  return EnableConstrain(new ConstraintCircle(-Dot(centre, n), n, centre, radius));
}

int TKR::ConstrainCircle(const double p1[3], const double p2[3], const double p3[3]) {
  if (!p1 || !p2 || !p3) return tklFail(TKL_NULL_ARGUMENT);
  if (!Finite(p1, 3) || !Finite(p2, 3) || !Finite(p3, 3)) return Refuse();
  // Normal (p2 - p1) x (p3 - p2); the centre where the perpendicular
  // bisectors meet: with a = p1 - p3, b = p2 - p3,
  // centre = p3 + ((|a|^2 b - |b|^2 a) x (a x b)) / (2 |a x b|^2).
  double u[3], v[3], n[3];
  Sub(p2, p1, u);
  Sub(p3, p2, v);
  double raw[3];
  Cross(u, v, raw);
  if (!(Norm(raw) > 1e-12 * Norm(u) * Norm(v)) || !Normalise(raw, n)) return Refuse();
  double a[3], b[3], axb[3], w[3], centre[3];
  Sub(p1, p3, a);
  Sub(p2, p3, b);
  Cross(a, b, axb);
  const double aa = Dot(a, a), bb = Dot(b, b), cc = Dot(axb, axb);
  for (int k = 0; k < 3; ++k) w[k] = aa * b[k] - bb * a[k];
  double m[3];
  Cross(w, axb, m);
  for (int k = 0; k < 3; ++k) centre[k] = p3[k] + m[k] / (2.0 * cc);
  double r[3];
  Sub(centre, p1, r);
  if (!Finite(centre, 3)) return Refuse();
  return EnableConstrain(new ConstraintCircle(-Dot(centre, n), n, centre, Norm(r)));
}

int TKR::ConstrainPolyline(const Points &points) {
  if (!UsablePoints(points)) return Refuse();
  return EnableConstrain(new ConstraintPolyline(Raw(points), static_cast<int>(points.size())));
}

int TKR::ConstrainCurve(const Points &points, const std::vector<double> &tensions) {
  if (!UsablePoints(points) || tensions.size() != points.size() ||
      !Finite(tensions.data(), static_cast<int>(tensions.size())))
    return Refuse();
  return EnableConstrain(
      new ConstraintCurve(Raw(points), tensions.data(), static_cast<int>(points.size())));
}

int TKR::ConstrainCurve(const Points &points, double tension) {
  if (!UsablePoints(points) || !std::isfinite(tension)) return Refuse();
  return EnableConstrain(new ConstraintCurve(Raw(points), static_cast<int>(points.size()), tension));
}
