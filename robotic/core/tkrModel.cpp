// The plain device model: neutral limits and masks, and conversions that
// are not available.
#include "tkrModel.h"

#include "haptic/core/tklError.h"

namespace {
constexpr int kNotAvailable = 6;  // "operation not available"
}

// The pose mask 0x3F sets bits 0 to 5 and leaves 6 and 7 clear; the other masks set all eight.
Model::Model() : name{}, poseMin{}, poseMax{}, poseMask(0x3F), encMask(0xFF), motMask(0xFF), presetMask(0xFF) {
  for (int i = 0; i < 8; ++i) {
    // One above the int32 minimum, so negating either limit cannot overflow.
    encMin[i] = -2147483647;
    encMax[i] = 2147483647;
  }
}

Model::~Model() = default;

// Returns -1 without going through tklFail; a non-null pose is still zeroed, so check the result
// before using it.
int Model::GetParkPose(double pose[8]) {
  if (pose)
    for (int i = 0; i < 8; ++i) pose[i] = 0.0;
  return -1;
}

int Model::GetCenterPose(double pose[8]) {
  if (pose)
    for (int i = 0; i < 8; ++i) pose[i] = 0.0;
  return -1;
}

// Leaves the output arguments unwritten, unlike the pose getters above.
int Model::EncoderToCartesian(int32_t *, double *, double (*)[3]) { return tklFail(kNotAvailable); }

int Model::CartesianToEncoder(double *, int32_t *) { return tklFail(kNotAvailable); }

int Model::ForceToMotor(double *, int32_t *, uint16_t *) { return tklFail(kNotAvailable); }

int Model::GravityMotor(int32_t *, uint16_t *) { return tklFail(kNotAvailable); }
