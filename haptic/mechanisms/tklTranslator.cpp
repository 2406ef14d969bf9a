/*
 * Holds the fallbacks for a base without redundant encoders, plus limit storage and block
 * parameter transfers that rely on the derived class's virtual accessors.
 */
#include "haptic/mechanisms/tklTranslator.h"

#include "haptic/core/tklError.h"

tklTranslator::tklTranslator(TKL *owner) : Device(owner) {}

tklTranslator::~tklTranslator() = default;

int tklTranslator::UpdateConfig() { return 0; }

int tklTranslator::RedundantCheck(const int32_t *, const int32_t *) { return 1; }

int tklTranslator::GetRedundantErr(int32_t *) const { return -1; }

int tklTranslator::GetRedundantRatio(double *) const { return -1; }

int tklTranslator::SetMaxMot(const uint16_t max[3]) {
  if (!max) return tklFail(TKL_NULL_ARGUMENT);
  // Capped by MotorValMax as it stands during this call: at 0x7FFF, a request of 40000 is stored
  // as 32767.
  for (int i = 0; i < 3; ++i) MaxMot[i] = max[i] < MotorValMax ? max[i] : MotorValMax;
  return UpdateConfig();
}

int tklTranslator::GetAllParamsFrom(int first, double *values, int start) const {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  // With first 120, 64 parameters and start 10, ids 120 to 183 fill values[10] to values[73].
  for (int k = 0; k < n; ++k) values[start + k] = GetParam(first + k);
  return n;
}

int tklTranslator::SetAllParamsFrom(int first, const double *values, int start) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  for (int k = 0; k < n; ++k) SetParam(first + k, values[start + k]);
  return n;
}
