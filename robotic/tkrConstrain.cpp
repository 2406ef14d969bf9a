// Installing a constraint on a robotic device, and the builders of each
// kind of constraint.
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

// Answers each request here to install or build a constraint by passing TKL_NOT_IMPLEMENTED to
// tklFail and returning its result. The parameters are unnamed and so never read: a null pointer,
// an empty vector or a negative radius takes the same path as good input. These bodies touch no
// member of TKR, so the calls can come in any order.
int TKR::EnableConstrain(Constraint *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainPoint(const double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainPlane(double, double, double, double) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainPlane(const double *, const double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainPlane(const double *, const double *, const double *) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainSphere(const double *, double) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainSphere(const double *, const double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainSphereSurface(const double *, double) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainSphereSurface(const double *, const double *) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainLine(const double *, double, double, double) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainLine(const double *, const double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainSegment(const double *, const double *) { return tklFail(TKL_NOT_IMPLEMENTED); }
int TKR::ConstrainCircle(const double *, const double *, double) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainCircle(const double *, const double *, const double *) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainPolyline(const std::vector<std::array<double, 3>> &) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
// The two overloads differ only in the second argument: a vector picks this one, a plain number
// the one below. Both take the points by const reference, so the list is not copied.
int TKR::ConstrainCurve(const std::vector<std::array<double, 3>> &, const std::vector<double> &) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
int TKR::ConstrainCurve(const std::vector<std::array<double, 3>> &, double) {
  return tklFail(TKL_NOT_IMPLEMENTED);
}
