/*
 * Gives grippers neutral defaults and the shared steps their models build on: torque conversions
 * through the encoder's joint angle, and block parameter copies through the virtual accessors.
 */
#include "haptic/mechanisms/tklGripper.h"

#include "haptic/core/tklError.h"

tklGripper::tklGripper(bool active) : Active(active) {}

tklGripper::~tklGripper() = default;

int tklGripper::Calibrate(tklCom *) { return 0; }

double tklGripper::GetFingerRadius() const { return 0.0; }

int tklGripper::UpdateConfig() { return 0; }

int tklGripper::GravityMotToTrq(uint16_t mot, int32_t enc, double &trq, const double R[3][3],
                                double g) const {
  double q, t;
  if (EncToJoint(enc, q) < 0) return -1;
  if (MotToJointTrq(mot, q, t) < 0) return -1;
  // Zero or negative g skips the gravity model; otherwise t = 0.05 with tg = 0.02 gives 0.03.
  if (g > 0) {
    double tg;
    if (JointTrqGravity(q, tg, R, g) < 0) return -1;
    t -= tg;
  }
  // Stored last, so a failed conversion leaves the caller's value untouched.
  trq = t;
  return 0;
}

int tklGripper::GravityTrqToMot(double trq, int32_t enc, uint16_t &mot, const double R[3][3],
                                double g) const {
  double q;
  if (EncToJoint(enc, q) < 0) return -1;
  if (g > 0) {
    double tg;
    if (JointTrqGravity(q, tg, R, g) < 0) return -1;
    trq += tg;
  }
  return JointTrqToMot(trq, q, mot);
}

int tklGripper::GetAllParamsFrom(int first, double *values, int start) const {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  for (int k = 0; k < n; ++k) values[start + k] = GetParam(first + k);
  return n;
}

int tklGripper::SetAllParamsFrom(int first, const double *values, int start) {
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  const int n = GetParamCount();
  // With first 10, start 4 and n 3, ids 10 to 12 take values[4] to values[6], so the array needs
  // start + n entries.
  for (int k = 0; k < n; ++k) SetParam(first + k, values[start + k]);
  return n;
}
