/*
 * Gives wrists their inherited defaults: hooks that succeed without doing anything, a zero output
 * load, and block parameter transfers that run through the derived class's own GetParamCount,
 * GetParam and SetParam.
 */
#include "haptic/mechanisms/tklRotator.h"

#include "haptic/core/tklError.h"

tklRotator::tklRotator(bool active) : Active(active) {}

tklRotator::~tklRotator() = default;

int tklRotator::Calibrate(tklCom *) { return 0; }

int tklRotator::GetOutputInertia(double cg[3], double I[6][6]) const {
  if (!cg || !I) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) cg[i] = 0.0;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) I[r][c] = 0.0;
  return 0;
}

int tklRotator::UpdateConfig() { return 0; }

int tklRotator::SetMaxMot(const uint16_t max[3]) {
  if (!max) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) MaxMot[i] = max[i];
  // Virtual call, so a derived wrist's override runs after all three limits are stored, and its
  // result is returned.
  return UpdateConfig();
}

int tklRotator::GetAllParamsFrom(int first, double *values, int start) const {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  // start shifts only the array index, never the id, so values needs start + n elements.
  for (int k = 0; k < n; ++k) values[start + k] = GetParam(first + k);
  return n;
}

int tklRotator::SetAllParamsFrom(int first, const double *values, int start) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  for (int k = 0; k < n; ++k) SetParam(first + k, values[start + k]);
  return n;
}
