// C interface of the haptic layer: the expert functions (raw encoders and
// motor commands, joint space, Jacobians and inertia, conversions, motor
// limits and controller settings). Each checks the device ID (error 5),
// then expert mode (error 9), then the mechanism it needs (error 6).
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklTable.h"
#include "haptic/core/tklcRules.h"
#include "tkl.h"

namespace {

// Predicates for the second Expert overload. Functions that drive or convert wrist motor commands
// ask for ActiveWrist, while those that only read or convert wrist angles accept any Wrist.
bool Base(TKL *d) { return d->HasBase(); }
bool Wrist(TKL *d) { return d->HasWrist(); }
bool ActiveWrist(TKL *d) { return d->HasActiveWrist(); }
bool Gripper(TKL *d) { return d->HasGripper(); }

// Null means a check failed, and callers then return -1. This overload asks for no mechanism; the
// one below adds that test.
TKL *Expert(signed char ID) { return tklResolve(ID, tklExpertOnly); }
template <class Has>
TKL *Expert(signed char ID, Has has) {
  return tklResolve(ID, tklExpertOnly, has);
}

// Three values of one mechanism into/out of an eight-entry vector.
template <class T>
void Put3(T *const out[3], const T *v, int first) {
  // The mechanisms share one vector layout: base in entries 0-2, wrist in 3-5, gripper in 6. So
  // first is 0 for the base and 3 for the wrist.
  for (int i = 0; i < 3; ++i) tklPut(out[i], v[first + i]);
}

// Motor commands after the motor lock rule.
int SendMot(TKL *d, uint16_t *mot, uint8_t mask) {
  // A failed button read does not cancel the command: the rule drops the channels it cannot
  // confirm, the others are still driven, and the read error is combined into the result.
  int readError = 0;
  uint8_t m = tklMotorLockRule(d, mask, &readError);
  return tklAfterLockRule(d->SetMot(mot, m), readError);
}

int SendJointTrq(TKL *d, double *trq, uint8_t mask) {
  // SetJointTrq needs the present joint angles, so they are read first with the same mask. If that
  // read fails, nothing is sent and the buttons are not read.
  double q[8] = {};
  if (d->GetJointAng(q, mask, nullptr) < 0) return -1;
  int readError = 0;
  uint8_t m = tklMotorLockRule(d, mask, &readError);
  return tklAfterLockRule(d->SetJointTrq(trq, q, m), readError);
}

int SendFrcAndWristTrq(TKL *d, double *v, uint8_t mask) {
  int readError = 0;
  // Entry 3 here is the first wrist joint torque, the one held by the motorised lock; SendForce
  // passes 5 because its vector holds operational torques instead.
  if (tklForceLockRule(d, v, 3) < 0) readError = tklErrorGetLast();
  return tklAfterLockRule(d->SetFrcAndWristJointTrq(v, mask), readError);
}

int GripperEncToGap(TKL *d, int32_t count, double *gap) {
  // The single count goes into entry 6 and the others stay 0, since only entry 6 of the result is
  // used. gap must not be null, as it is written directly; callers pass a local variable.
  int32_t enc[8] = {};
  enc[6] = count;
  double v[8] = {};
  int r = d->EncToOpPos(enc, v, nullptr);
  *gap = v[6];
  return tklOk(r);
}

int GripperGapToEnc(TKL *d, double gap, int32_t *count) {
  // The reverse path, again through entry 6 alone. The count is stored even when the conversion
  // fails, and is then 0 unless OpPosToEnc wrote it.
  double v[8] = {};
  v[6] = gap;
  int32_t enc[8] = {};
  int r = d->OpPosToEnc(v, enc, false, true);
  tklPut(count, enc[6]);
  return tklOk(r);
}

}  // namespace

// ---------------------------------------------------------------- motor limits (C++ linkage)

int tklSetMaxMot(uint16_t limits[8], signed char ID) {
  // Null covers both an unresolved ID and expert mode being off, here and in the limit functions
  // that follow.
  TKL *d = Expert(ID);
  return d ? d->SetMaxMot(limits) : -1;
}

int tklGetMaxMot(uint16_t limits[8], signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->GetMaxMot(limits) : -1;
}

int tklSetMaxMotRatio(double ratio, signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetMaxMotRatio(ratio) : -1;
}

double tklGetMaxMotRatio(signed char ID) {
  TKL *d = Expert(ID);
  // The ratio is the return value, so failure is reported as -1.0.
  return d ? d->GetMaxMotRatio() : -1.0;
}

int tklSetMaxUsableMot(uint16_t limits[8], signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetMaxUsableMot(limits) : -1;
}

int tklGetMaxUsableMot(uint16_t limits[8], signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->GetMaxUsableMot(limits) : -1;
}

int tklSetMaxUsableMotRatio(double ratio, signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetMaxUsableMotRatio(ratio) : -1;
}

double tklGetMaxUsableMotRatio(signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->GetMaxUsableMotRatio() : -1.0;
}

extern "C" {

// ---------------------------------------------------------------- encoders

int tklGetEnc(int32_t enc[8], unsigned char mask, signed char ID) {
  TKL *d = Expert(ID);
  return d ? tklOk(d->GetEnc(enc, mask, nullptr, false)) : -1;
}

int tklGetEncoder(int index, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // The index is checked only after the ID and expert mode, so their errors take precedence over
  // an invalid index.
  if (index < 0 || index > 7) return tklFail(TKL_INVALID_INDEX);
  int32_t enc[8] = {};
  if (d->GetEnc(enc, nullptr, false) < 0) return -1;
  // The count itself is the result, so a count of -1 looks like a failure; tklGetEnc keeps the
  // value and the status apart.
  return enc[index];
}

int tklGetPyrixEncoders(int32_t *e0, int32_t *e1, int32_t *e2, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  int32_t enc[8] = {};
  // Mask 0x07 selects bits 0-2, the base axes. The outputs are written even after a failed read,
  // which is why enc starts at zero.
  int r = tklOk(d->GetEnc(enc, 0x07, nullptr, false));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 0);
  return r;
}

int tklGetWristEncoders(int32_t *e0, int32_t *e1, int32_t *e2, signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  int32_t enc[8] = {};
  // Mask 0x38 is bits 3-5, the wrist axes, and the copy below starts at entry 3 to match.
  int r = tklOk(d->GetEnc(enc, 0x38, nullptr, false));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 3);
  return r;
}

int tklGetGripperEncoder(int32_t *enc, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  if (!d) return -1;
  int32_t e[8] = {};
  // Reads without a mask and picks entry 6, the gripper.
  int r = tklOk(d->GetEnc(e, nullptr, false));
  tklPut(enc, e[6]);
  return r;
}

int tklUpdateEncoders(signed char ID) {
  TKL *d = Expert(ID);
  return d ? tklOk(d->UpdateAllEnc()) : -1;
}

int tklPreset(int32_t enc[8], unsigned char mask, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  // A redundant base rewrites entries 3-5: the caller's array stays as given.
  int32_t copy[8];
  // Copies all eight entries whatever the mask selects, so the caller's array must have full
  // length.
  std::memcpy(copy, enc, sizeof copy);
  return d->Preset(copy, mask);
}

int tklGetEncRange(int32_t encMin[8], int32_t encMax[8], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // Both arrays are required; there is no way to ask for one end of the range alone.
  if (!encMin || !encMax) return tklFail(TKL_NULL_ARGUMENT);
  return d->GetEncRange(encMin, encMax);
}

int tklGetEncVelocities(double v[8], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  return tklOk(d->GetEncVel(v));
}

// ---------------------------------------------------------------- motor commands

int tklSetMot(uint16_t mot[8], unsigned char mask, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  return SendMot(d, mot, mask);
}

int tklSetMotor(int index, uint16_t mot, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (index < 0 || index > 7) return tklFail(TKL_INVALID_INDEX);
  int readError = 0;
  // Index 1 gives mask 0x02, which becomes 0 when that lock holds. The rule removes bits 0-3 at
  // most, so channels 4-7 pass regardless of the locks.
  uint8_t m = tklMotorLockRule(d, static_cast<uint8_t>(1u << index), &readError);
  // A channel held by its lock is not driven.
  return tklAfterLockRule(m ? d->SetMot(index, mot) : 0, readError);
}

int tklSetPyrixMotor(uint16_t m0, uint16_t m1, uint16_t m2, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  uint16_t mot[8] = {m0, m1, m2, 0, 0, 0, 0, 0};
  return SendMot(d, mot, 0x07);
}

int tklSetWristMotor(uint16_t m0, uint16_t m1, uint16_t m2, signed char ID) {
  TKL *d = Expert(ID, ActiveWrist);
  if (!d) return -1;
  // The arguments move to channels 3-5 to match mask 0x38. With the motorised lock engaged,
  // SendMot reduces the mask to 0x30, so m0 is not driven while m1 and m2 are.
  uint16_t mot[8] = {0, 0, 0, m0, m1, m2, 0, 0};
  return SendMot(d, mot, 0x38);
}

int tklSetGripperMotor(uint16_t mot, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  // Channel 6 lies outside the channels the lock rule can remove, so no button read is needed
  // before sending.
  return d ? d->SetMot(6, mot) : -1;
}

int tklPreloadMot(uint16_t mot[8], unsigned char mask, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!mot) return tklFail(TKL_NULL_ARGUMENT);
  return d->PreloadMot(mot, mask);
}

int tklSetBrk(unsigned char mask, signed char ID) {
  TKL *d = Expert(ID);
  // Takes a mask, whereas tklSetBrakes passes on a plain on value.
  return d ? d->SetBrakes(static_cast<uint8_t>(mask)) : -1;
}

// ---------------------------------------------------------------- joint space

int tklGetJointAngles(double q[8], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!q) return tklFail(TKL_NULL_ARGUMENT);
  // Mask 0xFF asks for every joint; the base and wrist versions below narrow it to 0x07 and 0x38.
  return tklOk(d->GetJointAng(q, 0xFF, nullptr));
}

int tklGetJointVelocities(double v[8], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!v) return tklFail(TKL_NULL_ARGUMENT);
  return tklOk(d->GetJointVel(v));
}

int tklGetJointAngleRange(double qmin[8], double qmax[8], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!qmin || !qmax) return tklFail(TKL_NULL_ARGUMENT);
  return tklOk(d->GetJointAngleRange(qmin, qmax));
}

int tklGetPyrixJointAngles(double *q0, double *q1, double *q2, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  double q[8] = {};
  // Asks for the base joints alone, and copies them out even when the read fails; q then holds
  // zeros unless GetJointAng changed it.
  int r = tklOk(d->GetJointAng(q, 0x07, nullptr));
  double *const out[3] = {q0, q1, q2};
  Put3(out, q, 0);
  return r;
}

int tklGetWristJointAngles(double *q0, double *q1, double *q2, signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  double q[8] = {};
  int r = tklOk(d->GetJointAng(q, 0x38, nullptr));
  double *const out[3] = {q0, q1, q2};
  Put3(out, q, 3);
  return r;
}

int tklGetPyrixJacobian(double J[3][3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  double q[8] = {};
  // The Jacobian depends on the pose, so the present base angles are read first; if that fails, J
  // is not touched.
  if (d->GetJointAng(q, 0x07, nullptr) < 0) return -1;
  return d->JointAngToJacobianTrans(q, J);
}

int tklGetWristJacobian(double J[3][3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  double q[8] = {};
  // Same sequence for the wrist, whose angles the read places in entries 3-5, where
  // JointAngToJacobianRot is given them.
  if (d->GetJointAng(q, 0x38, nullptr) < 0) return -1;
  return d->JointAngToJacobianRot(q, J);
}

int tklPyrixJointAnglesToJacobian(double q0, double q1, double q2, double J[3][3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // Uses the angles passed in, with no joint read here, so a caller can evaluate a pose the device
  // is not in.
  const double q[8] = {q0, q1, q2, 0, 0, 0, 0, 0};
  return d->JointAngToJacobianTrans(q, J);
}

int tklWristJointAnglesToJacobian(double q0, double q1, double q2, double J[3][3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // The wrist angles belong in entries 3-5 of the joint vector; placed at 0-2 they would be taken
  // for base angles.
  const double q[8] = {0, 0, 0, q0, q1, q2, 0, 0};
  return d->JointAngToJacobianRot(q, J);
}

int tklPyrixJointTorquesExtrema(double q0, double q1, double q2, double tmin[3], double tmax[3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  const double q[8] = {q0, q1, q2, 0, 0, 0, 0, 0};
  return d->JointAngToJointTrqExtrema(q, tmin, tmax, 0x07);
}

int tklWristJointTorquesExtrema(double q0, double q1, double q2, double tmin[3], double tmax[3], signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  if (!tmin || !tmax) return tklFail(TKL_NULL_ARGUMENT);
  const double q[8] = {0, 0, 0, q0, q1, q2, 0, 0};
  // The caller's arrays hold three entries, but wrist results sit at 3-5 of an eight-entry vector.
  // Local arrays take the full vector, and the loop below shifts them down: lo[3] becomes tmin[0].
  double lo[8] = {}, hi[8] = {};
  int r = d->JointAngToJointTrqExtrema(q, lo, hi, 0x38);
  // On failure the caller's arrays keep their old content.
  if (r < 0) return -1;
  for (int i = 0; i < 3; ++i) {
    tmin[i] = lo[3 + i];
    tmax[i] = hi[3 + i];
  }
  return r;
}

int tklPyrixGravityJointTorques(double q0, double q1, double q2, double *t0, double *t1, double *t2,
                                signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  const double q[8] = {q0, q1, q2, 0, 0, 0, 0, 0};
  // Starts at zero because the three torques are handed out whatever the result is.
  double trq[8] = {};
  int r = d->JointAngToGravityJointTrq(q, trq, 0x07, 0);
  double *const out[3] = {t0, t1, t2};
  Put3(out, trq, 0);
  return r;
}

int tklWristGravityJointTorques(double q0, double q1, double q2, double *t0, double *t1, double *t2,
                                signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  const double q[8] = {0, 0, 0, q0, q1, q2, 0, 0};
  double trq[8] = {};
  int r = d->JointAngToGravityJointTrq(q, trq, 0x38, 0);
  double *const out[3] = {t0, t1, t2};
  // The wrist torques come back in entries 3-5, in the same layout as the angles in q.
  Put3(out, trq, 3);
  return r;
}

int tklJointAnglesToInertiaMatrix(double q[8], double inertia[6][6], signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->JointAngToInertia(q, inertia) : -1;
}

int tklSetPyrixJointTorques(double t0, double t1, double t2, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  double trq[8] = {t0, t1, t2, 0, 0, 0, 0, 0};
  // Goes through SendJointTrq, so one call reads the joint angles, applies the lock rule per motor
  // channel and then sends.
  return SendJointTrq(d, trq, 0x07);
}

int tklSetWristJointTorques(double t0, double t1, double t2, signed char ID) {
  TKL *d = Expert(ID, ActiveWrist);
  if (!d) return -1;
  double trq[8] = {0, 0, 0, t0, t1, t2, 0, 0};
  return SendJointTrq(d, trq, 0x38);
}

int tklSetForceAndWristJointTorques(double fx, double fy, double fz, double t0, double t1, double t2,
                                    signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  double v[8] = {fx, fy, fz, t0, t1, t2, 0, 0};
  // 63 is 0x3F, entries 0-5. An engaged motorised lock clears t0, and a base lock that is not
  // released clears fx, fy and fz together.
  return SendFrcAndWristTrq(d, v, 63);
}

int tklSetForceAndWristJointTorquesAndGripperForce(double fx, double fy, double fz, double t0, double t1,
                                                   double t2, double fg, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  double v[8] = {fx, fy, fz, t0, t1, t2, fg, 0};
  // 127 is 0x7F, which adds the gripper force in entry 6; the lock rule does not change that
  // entry.
  return SendFrcAndWristTrq(d, v, 127);
}

// ---------------------------------------------------------------- conversions

int tklPyrixEncodersToJointAngles(int32_t e0, int32_t e1, int32_t e2, double *q0, double *q1, double *q2,
                                  signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  // The conversions below share this form: arguments are padded to a full eight-entry vector,
  // converted for one mechanism, and three entries copied out. The motion and force values come
  // from the arguments, not from a new encoder read here.
  int32_t enc[8] = {e0, e1, e2, 0, 0, 0, 0, 0};
  double q[8] = {};
  int r = tklOk(d->EncToJointAng(enc, q, 0x07));
  double *const out[3] = {q0, q1, q2};
  Put3(out, q, 0);
  return r;
}

int tklPyrixJointAnglesToEncoders(double q0, double q1, double q2, int32_t *e0, int32_t *e1, int32_t *e2,
                                  signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  double q[8] = {q0, q1, q2, 0, 0, 0, 0, 0};
  int32_t enc[8] = {};
  // The mask matches the three filled joints, so the zero padding is not converted as if it were
  // wrist or gripper angles.
  int r = tklOk(d->JointAngToEnc(q, enc, 0x07));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 0);
  return r;
}

int tklPyrixEncoderToPosition(int32_t e0, int32_t e1, int32_t e2, double *px, double *py, double *pz,
                              signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  int32_t enc[8] = {e0, e1, e2, 0, 0, 0, 0, 0};
  double v[8] = {};
  // EncToOpPos takes no mask and sees zero counts for wrist and gripper; only the position entries
  // are passed on.
  int r = tklOk(d->EncToOpPos(enc, v, nullptr));
  double *const out[3] = {px, py, pz};
  Put3(out, v, 0);
  return r;
}

int tklPyrixPositionToEncoder(double px, double py, double pz, int32_t *e0, int32_t *e1, int32_t *e2,
                              signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  double v[8] = {px, py, pz, 0, 0, 0, 0, 0};
  int32_t enc[8] = {};
  // The first flag is true here and false in the wrist and gripper conversions, so it has to
  // follow the part of v that is filled.
  int r = tklOk(d->OpPosToEnc(v, enc, true, true));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 0);
  return r;
}

int tklPyrixMotorToForce(uint16_t m0, uint16_t m1, uint16_t m2, int32_t e0, int32_t e1, int32_t e2, double *fx,
                         double *fy, double *fz, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  uint16_t mot[8] = {m0, m1, m2, 0, 0, 0, 0, 0};
  // The same motor command gives a different force in another pose, so the counts of that pose are
  // needed along with the commands.
  int32_t enc[8] = {e0, e1, e2, 0, 0, 0, 0, 0};
  double f[8] = {};
  int r = tklOk(d->MotToOpFrc(mot, enc, f));
  double *const out[3] = {fx, fy, fz};
  Put3(out, f, 0);
  return r;
}

int tklPyrixForceToMotor(double fx, double fy, double fz, int32_t e0, int32_t e1, int32_t e2, uint16_t *m0,
                         uint16_t *m1, uint16_t *m2, signed char ID) {
  TKL *d = Expert(ID, Base);
  if (!d) return -1;
  double f[8] = {fx, fy, fz, 0, 0, 0, 0, 0};
  int32_t enc[8] = {e0, e1, e2, 0, 0, 0, 0, 0};
  uint16_t mot[8] = {};
  // The result of OpFrcToMot is returned unchanged, unlike the reverse conversion, which passes
  // its result through tklOk. The motor values are copied out in either case.
  int r = d->OpFrcToMot(f, enc, mot);
  uint16_t *const out[3] = {m0, m1, m2};
  Put3(out, mot, 0);
  return r;
}

int tklWristEncodersToJointAngles(int32_t e0, int32_t e1, int32_t e2, double *q0, double *q1, double *q2,
                                  signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  int32_t enc[8] = {0, 0, 0, e0, e1, e2, 0, 0};
  double q[8] = {};
  // Encoder counts in entries 3-5 match mask 0x38, and the angles come back at the same positions.
  int r = tklOk(d->EncToJointAng(enc, q, 0x38));
  double *const out[3] = {q0, q1, q2};
  Put3(out, q, 3);
  return r;
}

int tklWristJointAnglesToEncoders(double q0, double q1, double q2, int32_t *e0, int32_t *e1, int32_t *e2,
                                  signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  double q[8] = {0, 0, 0, q0, q1, q2, 0, 0};
  int32_t enc[8] = {};
  int r = tklOk(d->JointAngToEnc(q, enc, 0x38));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 3);
  return r;
}

int tklWristEncoderToOrientation(int32_t e0, int32_t e1, int32_t e2, double *oa, double *ob, double *og,
                                 signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  int32_t enc[8] = {0, 0, 0, e0, e1, e2, 0, 0};
  double v[8] = {};
  // The full conversion runs with zero base counts; only the angles in entries 3-5 are returned.
  int r = tklOk(d->EncToOpPos(enc, v, nullptr));
  double *const out[3] = {oa, ob, og};
  Put3(out, v, 3);
  return r;
}

int tklWristOrientationToEncoder(double oa, double ob, double og, int32_t *e0, int32_t *e1, int32_t *e2,
                                 signed char ID) {
  TKL *d = Expert(ID, Wrist);
  if (!d) return -1;
  double v[8] = {0, 0, 0, oa, ob, og, 0, 0};
  int32_t enc[8] = {};
  // The false flag goes with an orientation in v and zeros for the position.
  int r = tklOk(d->OpPosToEnc(v, enc, false, true));
  int32_t *const out[3] = {e0, e1, e2};
  Put3(out, enc, 3);
  return r;
}

int tklWristMotorToTorque(uint16_t m0, uint16_t m1, uint16_t m2, int32_t e0, int32_t e1, int32_t e2, double *t0,
                          double *t1, double *t2, signed char ID) {
  TKL *d = Expert(ID, ActiveWrist);
  if (!d) return -1;
  uint16_t mot[8] = {0, 0, 0, m0, m1, m2, 0, 0};
  int32_t enc[8] = {0, 0, 0, e0, e1, e2, 0, 0};
  double f[8] = {};
  // Entries 3-5 carry the wrist in all three vectors: commands, counts and the resulting torques.
  int r = tklOk(d->MotToOpFrc(mot, enc, f));
  double *const out[3] = {t0, t1, t2};
  Put3(out, f, 3);
  return r;
}

int tklWristTorqueToMotor(double t0, double t1, double t2, int32_t e0, int32_t e1, int32_t e2, uint16_t *m0,
                          uint16_t *m1, uint16_t *m2, signed char ID) {
  TKL *d = Expert(ID, ActiveWrist);
  if (!d) return -1;
  double f[8] = {0, 0, 0, t0, t1, t2, 0, 0};
  int32_t enc[8] = {0, 0, 0, e0, e1, e2, 0, 0};
  uint16_t mot[8] = {};
  // As in the base version, the result is returned as it is and the three commands are copied out
  // even on failure.
  int r = d->OpFrcToMot(f, enc, mot);
  uint16_t *const out[3] = {m0, m1, m2};
  Put3(out, mot, 3);
  return r;
}

int tklGripperEncoderToGap(int32_t enc, double *gap, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  if (!d) return -1;
  // GripperEncToGap writes through its pointer directly, so it gets a local one and the caller's
  // pointer is left to tklPut.
  double g = 0.0;
  int r = GripperEncToGap(d, enc, &g);
  tklPut(gap, g);
  return r;
}

int tklGripperEncoderToAngleRad(int32_t enc, double *angle, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  if (!d) return -1;
  double g = 0.0;
  int r = GripperEncToGap(d, enc, &g);
  const double radius = d->GetGripperRadius();
  // Angle is gap over radius: a gap of 0.03 with a radius of 0.06 gives 0.5 rad. A zero radius
  // gives angle 0 and avoids the division.
  tklPut(angle, radius != 0.0 ? g / radius : 0.0);
  return r;
}

int tklGripperGapToEncoder(double gap, int32_t *enc, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  return d ? GripperGapToEnc(d, gap, enc) : -1;
}

int tklGripperAngleRadToEncoder(double angle, int32_t *enc, signed char ID) {
  TKL *d = Expert(ID, Gripper);
  // The inverse of the conversion above: 0.5 rad times 0.06 is a gap of 0.03. With a zero radius
  // every finite angle maps to gap 0.
  return d ? GripperGapToEnc(d, d->GetGripperRadius() * angle, enc) : -1;
}

int tklGripperMotorToForce(uint16_t mot, double *force, int32_t enc[4], signed char ID) {
  TKL *d = Expert(ID, Gripper);
  if (!d) return -1;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t m[8] = {};
  m[6] = mot;
  // The four counts are the three wrist axes followed by the gripper, so enc[3] lands in entry 6.
  // The base entries stay 0.
  int32_t e[8] = {0, 0, 0, enc[0], enc[1], enc[2], enc[3], 0};
  double f[8] = {};
  int r = tklOk(d->MotToOpFrc(m, e, f));
  tklPut(force, f[6]);
  return r;
}

int tklGripperForceToMotor(double force, uint16_t *mot, int32_t enc[4], signed char ID) {
  TKL *d = Expert(ID, Gripper);
  if (!d) return -1;
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  double f[8] = {};
  f[6] = force;
  int32_t e[8] = {0, 0, 0, enc[0], enc[1], enc[2], enc[3], 0};
  uint16_t m[8] = {};
  // A failed conversion leaves the caller's command untouched, and success returns 0 whatever
  // nonnegative value came back; the base and wrist versions do neither.
  if (d->OpFrcToMot(f, e, m) < 0) return -1;
  tklPut(mot, m[6]);
  return 0;
}

// ---------------------------------------------------------------- controller settings and modes

int tklSetTimeGuard(int periodUs, signed char ID) {
  TKL *d = Expert(ID);
  // Microseconds to seconds: 2000 becomes 0.002, the default period of tklTimeGuard. The
  // floating-point divisor matters, as integer division would turn every period under a second
  // into 0.
  return d ? d->SetTimeGuard(periodUs / 1000000.0) : -1;
}

int tklSetVelocityThreshold(uint32_t threshold, signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetVelThresh(threshold) : -1;
}

int tklGetVelocityThreshold(uint32_t *threshold, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // Written to the caller even when the read fails, so the result has to be checked before a 0 is
  // believed.
  uint32_t v = 0;
  int r = d->GetVelThresh(&v);
  tklPut(threshold, v);
  return tklOk(r);
}

int tklSetWatchdog(unsigned char value, signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetWatchdog(value) : -1;
}

int tklGetWatchdog(unsigned char *value, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // Same rule as for the velocity threshold: the value is stored first and the status tells
  // whether it counts.
  uint8_t v = 0;
  int r = d->GetWatchdog(&v);
  tklPut(value, v);
  return tklOk(r);
}

int tklSetComMode(int mode, signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->SetComMode(mode) : -1;
}

int tklSetComModePriority(int, signed char ID) {
  TKL *d = Expert(ID);
  // The mode argument is ignored and the call cannot succeed. The ID and expert checks still come
  // first, so their errors are reported ahead of TKL_NOT_AVAILABLE.
  return d ? tklFail(TKL_NOT_AVAILABLE) : -1;
}

int tklCalibrateWrist(signed char ID) {
  TKL *d = Expert(ID);
  return d ? d->Calibrate() : -1;
}

int tklReadConfigFromFile(const char *filename, signed char ID) {
  TKL *d = Expert(ID);
  if (!d) return -1;
  // The name is checked last, after ID and expert mode, and a null one is stopped here before it
  // reaches the device.
  if (!filename) return tklFail(TKL_NULL_ARGUMENT);
  return d->ReadConfigFromFile(filename);
}

}  // extern "C"
