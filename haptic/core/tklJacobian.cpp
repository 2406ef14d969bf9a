// Whole-device Jacobians, gravity joint torques, joint-torque extrema and
// inertia matrices, assembled block by block from the base, wrist and
// gripper. They work on the caller's joint angles and need no transport.
#include "haptic/core/tklJacobian.h"

#include <cmath>
#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/mechanisms/tklGripper.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "tkl.h"

void MAT6NULL(double m[6][6]) { std::memset(m, 0, sizeof(double) * 36); }

void MATMULT(double out[3][3], const double a[3][3], const double b[3][3]) {
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  std::memcpy(out, r, sizeof r);
}

namespace {

using M3 = double[3][3];

void Zero3(double m[3][3]) { std::memset(m, 0, sizeof(double) * 9); }

void Identity3(double m[3][3]) {
  Zero3(m);
  m[0][0] = m[1][1] = m[2][2] = 1.0;
}

// M = [[tl, tr], [tr transposed, br]].
void Assemble(double M[6][6], const double tl[3][3], const double tr[3][3], const double br[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      M[i][j] = tl[i][j];
      M[i][j + 3] = tr[i][j];
      M[i + 3][j] = tr[j][i];
      M[i + 3][j + 3] = br[i][j];
    }
}

// Keeps the first failure across the later calls that run regardless. A
// singular matrix is reported as such; any other failure of the base means
// the operation is not available for this device.
class FirstError {
 public:
  void Note(int result) {
    if (result < 0 && !failed_) {
      failed_ = true;
      code_ = tklErrorGetLast() == TKL_GEOMETRY_ERROR ? TKL_GEOMETRY_ERROR : TKL_NOT_AVAILABLE;
    }
  }
  bool Failed() const { return failed_; }
  int Fail() const { return tklFail(code_); }

 private:
  bool failed_ = false;
  int code_ = TKL_NO_ERROR;
};

}  // namespace

int TKL::JointAngToJacobianTrans(const double *q, double J[3][3]) {
  if (!q || !J) return tklFail(TKL_NULL_ARGUMENT);
  if (!Impl->Base) {
    Zero3(J);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  return Impl->Base->JointToJacobian(q, J, nullptr) < 0 ? -1 : 0;
}

int TKL::JointAngToJacobianRot(const double *q, double J[3][3]) {
  if (!q || !J) return tklFail(TKL_NULL_ARGUMENT);
  if (!Impl->Wrist) {
    Identity3(J);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  return Impl->Wrist->JointToJacobian(q + 3, J) < 0 ? -1 : 0;
}

int TKL::JointAngToJointTrqExtrema(const double *q, double *tmin, double *tmax, uint8_t mask) {
  if (mask == 0) return 0;
  if (!q || !tmin || !tmax) return tklFail(TKL_NULL_ARGUMENT);
  double lo[8] = {}, hi[8] = {};
  if (mask & 0x07) {
    if (!Impl->Base) return tklFail(TKL_NOT_AVAILABLE);
    if (Impl->Base->GetJointTrqExtrema(q, lo, hi) < 0) return -1;
  }
  if (mask & 0x38) {
    if (!Impl->Wrist) return tklFail(TKL_NOT_AVAILABLE);
    if (Impl->Wrist->GetJointTrqExtrema(q + 3, lo + 3, hi + 3) < 0) return -1;
  }
  if (mask & 0x40) {
    if (!Impl->Gripper) return tklFail(TKL_NOT_AVAILABLE);
    if (Impl->Gripper->GetJointTrqExtrema(q[6], lo[6], hi[6]) < 0) return -1;
  }
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) {
      tmin[i] = lo[i];
      tmax[i] = hi[i];
    }
  return 0;
}

int TKL::JointAngToGravityJointTrq(const double *q, double *trq, uint8_t mask, double time) {
  if (!trq) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 8; ++i) trq[i] = 0.0;
  if (mask == 0) return 0;
  if (!q) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  // Mechanism parameters (motor limits, masses) change under the device
  // lock, also while a regulation thread compensates gravity with them.
  qxoHold h(d.Lock);
  if ((mask & 0x07) && d.Base) {
    if (d.Base->JointTrqGravity(q, trq, tklGetG(d, time), nullptr) < 0) return -1;
  }
  // The wrist and gripper models would turn an angle that is not a number
  // into torques that are not numbers, reported as success.
  const bool wristAngles = !d.Wrist || (std::isfinite(q[3]) && std::isfinite(q[4]) && std::isfinite(q[5]));
  const bool gripperAngle = !d.Gripper || std::isfinite(q[6]);
  if ((mask & 0x78) && (d.Wrist || d.Gripper) && !(wristAngles && gripperAngle)) return tklFail(TKL_NULL_ARGUMENT);
  if ((mask & 0x38) && d.Wrist) {
    double cg[3] = {0, 0, 0};
    if (d.Gripper && d.Gripper->JointToCG(q[6], cg) < 0) return -1;
    if (d.Wrist->JointTrqGravity(q + 3, trq + 3, cg, tklGetG(d, time)) < 0) return -1;
  }
  if ((mask & 0x40) && d.Gripper) {
    // Every device type with a gripper has a wrist; without one the gripper
    // hangs in the base frame.
    M3 R;
    Identity3(R);
    if (d.Wrist && d.Wrist->JointToMatrix(q + 3, R) < 0) return -1;
    if (d.Gripper->JointTrqGravity(q[6], trq[6], R, tklGetG(d, time)) < 0) return -1;
  }
  return 0;
}

int TKL::JointAngToJointInertia(const double *q, double M[6][6]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  M3 P = {}, Q = {}, S = {}, RR = {}, TT = {}, TR = {};
  if (d.Wrist) {
    if (d.Wrist->JointInertiaPre(q + 3, P, Q, S) < 0 || d.Wrist->JointInertiaRR(q + 3, S, RR) < 0) {
      MAT6NULL(M);
      return -1;
    }
  }
  if (!d.Base) {
    MAT6NULL(M);
    return 0;
  }
  if (d.Base->JointInertiaTT(q, P, TT) < 0 || d.Base->JointInertiaTR(q, Q, TR) < 0) {
    MAT6NULL(M);
    return -1;
  }
  Assemble(M, TT, TR, RR);
  return 0;
}

int TKL::JointAngToJointInertiaTrans(const double *q, double M[3][3]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  M3 P = {};
  if (d.Wrist && d.Wrist->JointInertiaPre(q + 3, P, nullptr, nullptr) < 0) return -1;
  if (!d.Base) {
    Zero3(M);
    return 0;
  }
  return d.Base->JointInertiaTT(q, P, M) < 0 ? -1 : 0;
}

int TKL::JointAngToJointInertiaRot(const double *q, double M[3][3]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  if (!d.Wrist) {
    Zero3(M);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  M3 S = {};
  if (d.Wrist->JointInertiaPre(q + 3, nullptr, nullptr, S) < 0) return -1;
  return d.Wrist->JointInertiaRR(q + 3, S, M) < 0 ? -1 : 0;
}

int TKL::JointAngToInertia(const double *q, double M[6][6]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  M3 P = {}, Q = {}, S = {}, D, RR = {};
  Identity3(D);
  if (d.Wrist && d.Wrist->Active) {
    // The third call runs even after a failure, as each wrist model may
    // expect it; a failing wrist is then left out altogether.
    int a = d.Wrist->JointInertiaPre(q + 3, P, Q, S);
    int b = d.Wrist->JointInertiaRR(q + 3, S, RR);
    int c = d.Wrist->InertiaRR(q + 3, RR, S, D);
    if (a < 0 || b < 0 || c < 0) {
      Zero3(P);
      Zero3(Q);
      Zero3(S);
      Identity3(D);
    }
  }
  if (!d.Base) {
    MAT6NULL(M);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  M3 TT = {}, TR = {};
  FirstError err;
  err.Note(d.Base->JointInertiaTT(q, P, TT));
  err.Note(d.Base->JointInertiaTR(q, Q, TR));
  err.Note(d.Base->InertiaTT(q, TT, P));
  err.Note(d.Base->InertiaTR(q, D, TR, Q));
  if (err.Failed()) {
    MAT6NULL(M);
    return err.Fail();
  }
  Assemble(M, P, Q, S);
  return 0;
}

int TKL::JointAngToInertiaTrans(const double *q, double M[3][3]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  M3 P = {};
  if (d.Wrist && d.Wrist->JointInertiaPre(q + 3, P, nullptr, nullptr) < 0) {
    Zero3(M);
    return -1;
  }
  if (!d.Base) {
    Zero3(M);
    return 0;
  }
  // The base alone: the wrist's share is not part of this matrix.
  const M3 Z = {};
  M3 TT = {};
  if (d.Base->JointInertiaTT(q, Z, TT) < 0 || d.Base->InertiaTT(q, TT, M) < 0) {
    Zero3(M);
    return -1;
  }
  return 0;
}

int TKL::JointAngToInertiaRot(const double *q, double M[3][3]) {
  if (!q || !M) return tklFail(TKL_NULL_ARGUMENT);
  ITKL &d = *Impl;
  if (!d.Wrist) {
    Zero3(M);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  M3 S = {}, RR = {}, D = {};
  if (d.Wrist->JointInertiaPre(q + 3, nullptr, nullptr, S) < 0 || d.Wrist->JointInertiaRR(q + 3, S, RR) < 0 ||
      d.Wrist->InertiaRR(q + 3, RR, M, D) < 0) {
    Zero3(M);
    return -1;
  }
  return 0;
}

int TKL::GetOutputInertia(double *cg, double M[6][6]) {
  if (!cg || !M) return tklFail(TKL_NULL_ARGUMENT);
  if (!Impl->Wrist) {
    MAT6NULL(M);
    return tklFail(TKL_NOT_AVAILABLE);
  }
  return Impl->Wrist->GetOutputInertia(cg, M) < 0 ? -1 : 0;
}
