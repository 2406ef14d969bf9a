#include "haptic/mechanisms/tklGripper.h"

#include "haptic/core/tklError.h"

tklGripper::tklGripper(bool active) : Active(active) {}

tklGripper::~tklGripper() = default;

int tklGripper::Calibrate(tklCom *) { return 0; }

double tklGripper::GetFingerRadius() const { return 0.0; }

int tklGripper::UpdateConfig() { return 0; }

int tklGripper::GetAllParamsFrom(int first, double *values, int start) const {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  for (int k = 0; k < n; ++k) values[start + k] = GetParam(first + k);
  return n;
}

int tklGripper::SetAllParamsFrom(int first, const double *values, int start) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  for (int k = 0; k < n; ++k) SetParam(first + k, values[start + k]);
  return n;
}
