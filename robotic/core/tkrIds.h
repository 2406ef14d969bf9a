// The numbers the robotic layer shares with the haptic device and with its
// own callers, by name: the haptic device's parameters it reads and writes
// (TKL::GetParam, controller memory), the robotic parameters its procedures
// set (TKR::SetParam), and the device types it treats apart.
#ifndef TKR_ROBOTIC_IDS_H
#define TKR_ROBOTIC_IDS_H

// Parameters of the haptic device. "+ channel" ids are the first of eight
// (one per channel), "+ axis" ids the first of three (one per wrist axis).
namespace tkrDeviceParam {
constexpr int kDACGain = 18;             // + channel
constexpr int kDACOffset = 26;           // + channel: motor output offset
constexpr int kEncPreset = 34;           // + channel: count preset at initialisation
constexpr int kEncMin = 42;              // + channel: calibrated lower end
constexpr int kEncMax = 50;              // + channel: calibrated upper end
constexpr int kMotorZero = 74;           // motor command of zero current
constexpr int kMotorHalfRange = 75;      // motor commands either side of it
constexpr int kLockMask = 93;            // channels that carry a lock
constexpr int kBaseReduction = 124;      // base motor to arm
constexpr int kBaseEncRes = 125;         // base counts per motor revolution
constexpr int kAngleRetracted = 174;     // lowest base joint angle, degrees
constexpr int kAngleExtended = 175;      // highest base joint angle, degrees
constexpr int kRedundantRes = 183;       // redundant encoder counts per revolution
constexpr int kWristEncRes = 300;        // wrist counts per motor revolution
constexpr int kWristReduction = 309;     // + axis
constexpr int kWristEncSign = 324;       // + axis: encoder direction
constexpr int kWristAngleRetracted = 349;  // + axis, degrees
constexpr int kSKVEncRes = 375;          // motorised wrist: counts per motor revolution
constexpr int kSKVReduction = 377;       // motorised wrist: motor to joint
constexpr int kSKVLockOffset = 385;      // counts from 32768 to lock notch 0
constexpr int kSKVLockStep = 386;        // counts between lock notches
constexpr int kSKVAngleRetracted = 387;  // initialisation angle of the joint, degrees
constexpr int kGripperEncRes = 400;      // gripper counts per motor revolution
constexpr int kLockPosition = 508;       // + channel: encoder position of its lock
}  // namespace tkrDeviceParam

// Robotic parameters (TKR::SetParam and GetParam). The motion limits come
// in groups of three: first + kAmax, kVmax, kJerk.
namespace tkrParam {
constexpr int kMotorZero = 0;
constexpr int kMotorRange = 1;
constexpr int kMotorRatioMax = 2;
constexpr int kMotorRatio = 3;
constexpr int kKp = 11;
constexpr int kKi = 12;
constexpr int kKd = 13;
constexpr int kMaxI = 14;
constexpr int kVelocityWindow = 15;
// The encoder controller's values of every axis on its own.
inline constexpr int kAxisController[] = {kMotorZero, kMotorRange, kMotorRatioMax, kMotorRatio,
                                          kKp,        kKi,         kKd,            kMaxI};
constexpr int kEncoderMove = 40;
constexpr int kTranslationMove = 50;
constexpr int kRotationMove = 60;
constexpr int kEncoderFilter = 80;
constexpr int kTranslationFilter = 90;
constexpr int kAmax = 0;
constexpr int kVmax = 1;
constexpr int kJerk = 2;
constexpr int kRegulatorKp = 120;
constexpr int kRegulatorKi = 121;
constexpr int kRegulatorKd = 122;
constexpr int kRegulatorMaxI = 123;
constexpr int kRegulatorWindow = 124;
constexpr int kSlowPeriod = 163;
}  // namespace tkrParam

// Device types, by their model names.
namespace tkrType {
constexpr int kVanta3 = 33;
constexpr int kVanta6 = 34;
constexpr int kVanta7 = 35;
constexpr int kVanta6Left = 36;
constexpr int kVanta7Left = 37;
constexpr int kTorvik = 60;
constexpr int kPyrix3 = 63;
constexpr int kController = 81;
constexpr int kKR5500 = 101;
constexpr int kZRV7 = 102;
constexpr int kZRV7Left = 103;
constexpr int kKresta7 = 104;
constexpr int kKresta7Left = 105;
constexpr int kNuvo7 = 108;
constexpr int kNuvo7Left = 109;
constexpr int kTRB = 110;
constexpr int kZPL = 111;
constexpr int kQMS2R = 112;
constexpr int kQMS2L = 113;
constexpr int kRWT = 114;
constexpr int kSKV5100 = 115;
constexpr int kSKV5200 = 116;
constexpr int kPLN5000 = 117;
constexpr int kPLN5100 = 118;
constexpr int kWKD5001 = 121;
constexpr int kWKD5101 = 122;
constexpr int kPLNProto = 207;
constexpr int kPLNProtoLeft = 208;

// The two motorised-wrist types: a wrist lock on channel 7 and a gripper
// whose force is switched on apart.
inline bool IsSKV(int type) { return type == kSKV5100 || type == kSKV5200; }
// The six-channel types (QMS2 and RWT): no gripper channel regulated.
inline bool IsSixChannel(int type) { return type == kQMS2R || type == kQMS2L || type == kRWT; }
// The types the robotic layer configures with a recipe, gains and a
// workspace of their own.
inline bool HasRecipe(int type) {
  return (type >= kVanta3 && type <= kVanta7Left) || type == kPyrix3 ||
         (type >= kKR5500 && type <= kKresta7Left) || (type >= kNuvo7 && type <= kPLN5100) ||
         type == kWKD5001 || type == kWKD5101 || type == kPLNProto || type == kPLNProtoLeft;
}
}  // namespace tkrType

#endif
