// The family device model.
#include "robotic/core/tkrVantaModel.h"

#include <cstring>
#include <utility>

#include "haptic/core/tklDeviceType.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrNumeric.h"

namespace {

using namespace tkrType;

// Sets up the limits and axis masks of one haptic device and converts between its encoder, pose
// and motor values. The constructor does the deriving once: masks from what the device reports it
// has, pose ranges from its encoder limits, then x, y and z replaced from a table when the type
// has a row. The methods keep no state between calls; gravity compensation chains three device
// conversions, from counts to joint angles to torques to motor values.
struct Box {
  double x0, x1, y0, y1, z0, z1;
};

// Workspace box of the position per type; false for a type of no table row.
bool TypeBox(int type, Box *b) {
  switch (type) {
    case kVanta3: case kVanta6: case kVanta7: case kVanta6Left: case kVanta7Left: case kKR5500:
      *b = {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13};
      return true;
    case kTorvik:
      *b = {-0.035, 0.035, -0.04, 0.04, -0.04, 0.04};
      return true;
    case kPyrix3:
      *b = {-0.07, 0.12, -0.2, 0.2, -0.16, 0.2};
      return true;
    case kZRV7: case kZRV7Left: case kKresta7: case kKresta7Left: case kSKV5100: case kSKV5200:
      *b = {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12};
      return true;
    case kNuvo7: case kNuvo7Left: case kZPL: case kQMS2R: case kQMS2L: case kRWT:
    case kPLN5000: case kPLN5100: case kWKD5001: case kWKD5101: case kPLNProto: case kPLNProtoLeft:
      *b = {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15};
      return true;
    case kTRB:
      *b = {-0.04, 0.07, -0.1, 0.1, -0.085, 0.11};
      return true;
    default:
      return false;
  }
}

}  // namespace

VantaModel::VantaModel(TKL *dev) : device(dev), type(dev ? dev->GetSystemType(false) : -1) {
  const std::string &n = tklDeviceType::GetSystemName(type);
  std::size_t len = n.size() < sizeof name - 1 ? n.size() : sizeof name - 1;
  // The copy brings no terminator, so len stops one short of the array and a longer name is cut.
  std::memcpy(name, n.data(), len);
  name[len] = '\0';
  for (int k = 0; k < 8; ++k) {
    poseMin[k] = poseMax[k] = 0.0;
    encMin[k] = -2147483647;
    encMax[k] = 2147483647;
  }
  poseMask = encMask = motMask = presetMask = 0x07;
  // Without a device the type is -1, the pose ranges stay zero and the masks cover the first three
  // axes only.
  if (!device) return;
  // A wrist that is not active is measured but not driven: with a gripper as well, encMask ends at
  // 0x7F while poseMask and motMask are 0x47.
  if (device->HasWrist()) encMask |= 0x38;
  if (device->HasActiveWrist()) {
    poseMask |= 0x38;
    encMask |= 0x38;
    motMask |= 0x38;
  }
  if (device->HasGripper()) {
    poseMask |= 0x40;
    encMask |= 0x40;
    motMask |= 0x40;
  }
  // Must follow the gripper and wrist cases, since it copies their bits; redundancy then widens
  // presetMask but not motMask.
  presetMask = motMask;
  if (device->IsRedundant()) {
    encMask |= 0x38;
    presetMask |= 0x38;
  }
  for (int i = 0; i < 8; ++i) {
    encMin[i] = tkrTrunc32(device->GetParam(tkrDeviceParam::kEncMin + i));
    encMax[i] = tkrTrunc32(device->GetParam(tkrDeviceParam::kEncMax + i));
  }
  device->EncToOpPos(encMin, poseMin);
  device->EncToOpPos(encMax, poseMax);
  Box b;
  if (TypeBox(type, &b)) {
    poseMin[0] = b.x0;
    poseMax[0] = b.x1;
    poseMin[1] = b.y0;
    poseMax[1] = b.y1;
    poseMin[2] = b.z0;
    poseMax[2] = b.z1;
  } else if (poseMin[0] > poseMax[0]) {
    std::swap(poseMin[0], poseMax[0]);
  }
  // The lowest count can convert to the highest coordinate, so each pair is put in order; table
  // rows already are.
  for (int k = 1; k < 8; ++k)
    if (poseMin[k] > poseMax[k]) std::swap(poseMin[k], poseMax[k]);
}

VantaModel::~VantaModel() = default;

int VantaModel::GetParkPose(double pose[8]) {
  for (int k = 0; k < 8; ++k) pose[k] = 0.0;
  if (type == kTRB) {
    pose[0] = 0.008;
    pose[2] = -0.085;
  } else if (type == kRWT) {
    pose[2] = 0.085;
    pose[3] = 1.9198621771937625;
    pose[5] = -1.5707963267948966;
  }
  return 0;
}

int VantaModel::GetCenterPose(double pose[8]) {
  for (int k = 0; k < 8; ++k) pose[k] = 0.0;
  return 0;
}

int VantaModel::EncoderToCartesian(int32_t enc[8], double pose[8], double frame[3][3]) {
  return device->EncToOpPos(enc, pose, frame);
}

int VantaModel::CartesianToEncoder(double pose[8], int32_t enc[8]) {
  return device->OpPosToEnc(pose, enc, false, false);
}

int VantaModel::ForceToMotor(double force[8], int32_t enc[8], uint16_t motor[8]) {
  return device->OpFrcToMot(force, enc, motor);
}

int VantaModel::GravityMotor(int32_t enc[8], uint16_t motor[8]) {
  const uint16_t zero = tkrToMotor(device->GetParam(tkrDeviceParam::kMotorZero));
  // Filled before the conversions, so an early failure still leaves the zero value on all eight
  // motors.
  for (int i = 0; i < 8; ++i) motor[i] = zero;
  double joints[8] = {}, torques[8] = {};
  if (device->EncToJointAng(enc, joints, 0xFF) < 0) return -1;
  if (device->JointAngToGravityJointTrq(joints, torques, motMask, 0.0) < 0) return -1;
  return device->JointTrqToMot(torques, joints, motor, motMask) < 0 ? -1 : 0;
}
