// Cartesian move generators and the tracking filters.
#include "foundation/qxoHold.h"
#include "robotic/tkrMotion.h"
#include "qxosa.h"

namespace {
// Sets up the profiles behind the Cartesian generators and tracking filters, and guards the
// filters' limits with a lock. Each constructor passes its profiles through this helper, which
// gives Amax, Vmax and Jerk of the first n one shared value: 1 for translation and encoders, 30
// for rotation and the gripper. A filter creates its lock in the constructor and deletes it in the
// destructor; SetLimit and GetLimit hold it while they use the profiles. n must not exceed the
// length of the array passed in.
void Limits(AVPGenerator *profiles, int n, double value) {
  for (int k = 0; k < n; ++k) profiles[k].Amax = profiles[k].Vmax = profiles[k].Jerk = value;
}
}  // namespace

// ---------------------------------------------------------------- generators

TranslationGenerator::TranslationGenerator() { Limits(&profile, 1, 1); }
TranslationGenerator::~TranslationGenerator() = default;
int TranslationGenerator::Plan(double, const double *, const double *) { return -1; }
// done may be null. When given, it becomes true although the result is -1, so a caller that loops
// until done stops after one call; the output array is left as it was.
int TranslationGenerator::Evaluate(double, double *, bool *done) {
  if (done) *done = true;
  return -1;
}

RotationGenerator::RotationGenerator() { Limits(&profile, 1, 30); }
RotationGenerator::~RotationGenerator() = default;
int RotationGenerator::Plan(double, const double *, const double *) { return -1; }
int RotationGenerator::Evaluate(double, double *, bool *done) {
  if (done) *done = true;
  return -1;
}

GripperGenerator::GripperGenerator() { Limits(&profile, 1, 30); }
GripperGenerator::~GripperGenerator() = default;
int GripperGenerator::Plan(double, double, double) { return -1; }
int GripperGenerator::Evaluate(double, double *, bool *done) {
  if (done) *done = true;
  return -1;
}

// ---------------------------------------------------------------- filters

EncoderFilter::EncoderFilter() : filterLock(qxoLockNew()) { Limits(profiles, 8, 1); }
EncoderFilter::~EncoderFilter() { qxoLockDelete(filterLock); }
void EncoderFilter::Reset(const double *) {}
void EncoderFilter::Feed(double, const double *) {}
void EncoderFilter::Evaluate(double, int32_t *) {}
int EncoderFilter::SetLimit(int which, double value) {
  // The range test comes before the lock, so a selector outside 0 to 2 returns -1 with no profile
  // changed.
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  // Bit i of axisMask selects profile i: with a mask of 0x05 only profiles 0 and 2 take the new
  // value and the other six keep theirs.
  for (int i = 0; i < 8; ++i)
    if (axisMask & (1u << i)) tkrSetProfileLimit(profiles[i], which, value);
  return 0;
}
double EncoderFilter::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}
// Takes the same lock as SetLimit, so the mask cannot change halfway through that loop. Limits
// already stored stay as they are; the new mask counts from the next SetLimit on.
void EncoderFilter::SetMask(uint8_t mask) {
  qxoHold hold(filterLock);
  axisMask = mask;
}

TranslationFilter::TranslationFilter() : filterLock(qxoLockNew()) { Limits(profiles, 3, 1); }
TranslationFilter::~TranslationFilter() { qxoLockDelete(filterLock); }
void TranslationFilter::Reset(const double *) {}
void TranslationFilter::Feed(double, const double *) {}
void TranslationFilter::Evaluate(double, double *) {}
int TranslationFilter::SetLimit(int which, double value) {
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  for (auto &p : profiles) tkrSetProfileLimit(p, which, value);
  return 0;
}
// Profile 0 can answer for the others, since the constructor and SetLimit treat them all alike.
double TranslationFilter::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}

RotationFilter::RotationFilter() : filterLock(qxoLockNew()) { Limits(profiles, 3, 30); }
RotationFilter::~RotationFilter() { qxoLockDelete(filterLock); }
void RotationFilter::Reset(const double *) {}
void RotationFilter::Feed(double, const double *) {}
void RotationFilter::Evaluate(double, double *) {}
int RotationFilter::SetLimit(int which, double value) {
  if (which < 0 || which > 2) return -1;
  qxoHold hold(filterLock);
  for (auto &p : profiles) tkrSetProfileLimit(p, which, value);
  return 0;
}
double RotationFilter::GetLimit(int which) {
  qxoHold hold(filterLock);
  return tkrGetProfileLimit(profiles[0], which);
}

GripperFilter::GripperFilter() : filterLock(qxoLockNew()) { Limits(profiles, 1, 30); }
GripperFilter::~GripperFilter() { qxoLockDelete(filterLock); }
void GripperFilter::Reset(double) {}
void GripperFilter::Feed(double, double) {}
void GripperFilter::Evaluate(double, double *) {}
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
