// Configuration of a robotic device for its opened haptic device: the model,
// the initialisation recipe, the controller gains, the constraint regulator
// and the encoder move limits, all from the device's type and the
// calibration in its controller memory.
#include <cmath>
#include <initializer_list>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrNumeric.h"
#include "tkrControllerPID.h"

namespace {

using namespace tkrType;
namespace dp = tkrDeviceParam;
namespace rp = tkrParam;

constexpr double kPi = 3.14159265358979323846;

bool In(int type, std::initializer_list<int> types) {
  for (int t : types)
    if (t == type) return true;
  return false;
}

// Gains of one axis (index -1: all eight) of the encoder controller.
void Gains(quorvex::controllerPID *pid, int index, double kp, double ki, double kd, double maxI) {
  // An index of -1 reaches all eight axes, so a later call for a single axis overrides what a
  // broad call set before it.
  pid->setParam(rp::kKp, kp, index);
  pid->setParam(rp::kKi, ki, index);
  pid->setParam(rp::kKd, kd, index);
  pid->setParam(rp::kMaxI, maxI, index);
}

void Gains(quorvex::controllerPID *pid, std::initializer_list<int> axes, double kp, double ki,
           double kd, double maxI) {
  for (int a : axes) Gains(pid, a, kp, ki, kd, maxI);
}

// Expects the defaults Configure has just written: axes the device lacks are not touched here and
// keep their encoder values of 32768 and a delay of 0. Later blocks overwrite axes set by earlier
// ones, so their order matters.
void FillRecipe(TKL *d, int type, bool p125Valid, TKRInitParams &r) {
  auto p = [d](int id) { return d->GetParam(id); };
  const double p125 = p(dp::kBaseEncRes);
  r.Valid = p125Valid ? 1 : 0;
  r.Timeout = 120;
  r.TimeHold = 1;
  if (type == kRWT) {
    r.EncAcc = tkrRound32(3 * p(dp::kWristEncRes));
    r.EncVel = tkrRound32(1.5 * p(dp::kWristEncRes));
    r.EncJerk = tkrTrunc32(6.0 * r.EncAcc);
  } else {
    // With 4000 counts per revolution this gives EncAcc 16000, EncVel 8000 and EncJerk 128000.
    // EncJerk is derived from the rounded EncAcc, which must therefore be set first.
    r.EncAcc = tkrRound32(4 * p125);
    r.EncVel = tkrRound32(2 * p125);
    r.EncJerk = tkrTrunc32(8.0 * r.EncAcc);
  }
  r.EncDelta = 1;

  // Base: the arms start counted as retracted and are driven half a motor
  // revolution beyond the extended end stop.
  const double p124 = p(dp::kBaseReduction);
  // Turns an arm angle in degrees into motor encoder counts, with zero at -90 degrees. With a
  // reduction of 10 and 4000 counts, 0 degrees gives 10000 and 90 degrees gives 20000.
  auto enc = [&](double a) {
    return tkrRound32(p124 * p125 * (a * kPi / 180 + kPi / 2) / (2 * kPi));
  };
  const int32_t h = tkrRound32(0.5 * p125);
  for (int i = 0; i < 3; ++i) {
    // On these arms the two end angles swap roles and the target lies below EncSet instead of
    // above it: with h = 2000, an EncSet of 10000 gives a target of 8000.
    const bool reversed =
        (i == 0 && In(type, {kPyrix3, kNuvo7, kNuvo7Left, kTRB, kQMS2R, kQMS2L, kPLN5000, kPLN5100,
                             kWKD5001, kWKD5101, kPLNProto, kPLNProtoLeft})) ||
        (i == 2 && type == kRWT);
    if (reversed) {
      r.EncInit[i] = enc(p(dp::kAngleExtended));
      r.EncSet[i] = enc(p(dp::kAngleRetracted));
      r.EncTarget[i] = r.EncSet[i] - h;
    } else {
      r.EncInit[i] = enc(p(dp::kAngleRetracted));
      r.EncSet[i] = enc(p(dp::kAngleExtended));
      r.EncTarget[i] = r.EncSet[i] + h;
    }
    r.MotorRatioMax[i] = r.MotorRatio[i] = 1;
  }

  if (d->HasWrist()) {
    for (int k = 0; k < 3; ++k) {
      const int a = 3 + k;
      r.EncInit[a] = 45000;
      r.EncTarget[a] = 0;
      // Counts are taken from the middle value 32768. With sign 1, 90 degrees, a resolution of
      // 1000 and a reduction of 10, the offset is 2500 and EncSet becomes 30268.
      r.EncSet[a] = 32768 - tkrRound32(p(dp::kWristEncSign + k) * p(dp::kWristAngleRetracted + k) *
                                       kPi / 180 * p(dp::kWristEncRes) *
                                       p(dp::kWristReduction + k) / (2 * kPi));
      r.MotorRatioMax[a] = r.MotorRatio[a] = 1;
    }
    // Axis 4 of this type is driven up to 65535 rather than down to 0, so the general wrist values
    // are replaced.
    if (type == kRWT) {
      r.EncInit[4] = 32768;
      r.EncTarget[4] = 65535;
      r.EncSet[4] = tkrRound32(p(dp::kEncMax + 4));
    }
    if (IsSKV(type)) {
      const double res = p(dp::kSKVEncRes), reduction = p(dp::kSKVReduction);
      r.EncInit[3] = 32768;
      r.EncSet[3] =
          32768 + tkrRound32(p(dp::kSKVAngleRetracted) * kPi / 180 * res * reduction / (2 * kPi));
      // The angle is -180 degrees, so the target lies half a joint revolution below the middle:
      // 27768 for a resolution of 1000 and a reduction of 10.
      r.EncTarget[3] = 32768 + tkrRound32(-kPi * res * reduction / (2 * kPi));
    }
    if (type == kZRV7 || type == kZRV7Left) {
      for (int a = 3; a < 6; ++a) {
        r.EncInit[a] = 45000;
        r.EncTarget[a] = 0;
        // Only EncSet differs from the general wrist loop: it comes from the stored minimum
        // instead of the retracted angle.
        r.EncSet[a] = tkrRound32(p(dp::kEncMin + a));
      }
    }
  }

  if (d->HasGripper()) {
    // The margin by which the start leaves the middle and the target passes the stored limit. A
    // resolution of 4000 gives 100, so a limit of 40000 gives a start of 32868 and a target of
    // 40100; the left-handed branch mirrors this towards the minimum.
    const int32_t g = tkrTrunc32(p(dp::kGripperEncRes) / 40);
    if (d->IsLeftHanded() && !IsSKV(type)) {
      r.EncInit[6] = 32768 - g;
      r.EncSet[6] = tkrTrunc32(p(dp::kEncMin + 6));
      r.EncTarget[6] = tkrTrunc32(p(dp::kEncMin + 6)) - g;
    } else {
      r.EncInit[6] = 32768 + g;
      r.EncSet[6] = tkrTrunc32(p(dp::kEncMax + 6));
      r.EncTarget[6] = g + tkrTrunc32(p(dp::kEncMax + 6));
    }
    r.MotorRatioMax[6] = 0.5;
    r.MotorRatio[6] = 1;
  }
  if (IsSKV(type)) {
    r.EncInit[7] = 24000;
    r.EncTarget[7] = 62000;
    r.EncSet[7] = 60000;
    r.MotorRatioMax[7] = 0.5;
    r.MotorRatio[7] = 0.5;
  }

  // Must follow the wrist block, because it replaces axes 3 to 5. Start and target are the same
  // count here, and EncSet is the opposite end of the travel.
  if (d->IsRedundant()) {
    auto red = [&](double a) {
      return tkrRound32(p(dp::kRedundantRes) * (a * kPi / 180 + kPi / 2) / (2 * kPi));
    };
    const double ret = p(dp::kAngleRetracted), ext = p(dp::kAngleExtended);
    for (int a = 3; a < 6; ++a) {
      const bool reversed = a == 3 && type == kTRB;
      r.EncInit[a] = r.EncTarget[a] = red(reversed ? ext : ret);
      r.EncSet[a] = red(reversed ? ret : ext);
      r.MotorRatioMax[a] = r.MotorRatio[a] = 1;
    }
  }

  // Axes not named below keep the delay of 0 from Configure.
  if (In(type, {kVanta3, kVanta6, kVanta7, kVanta6Left, kVanta7Left, kKR5500, kZRV7, kZRV7Left,
               kKresta7, kKresta7Left})) {
    for (int a : {0, 3, 4, 5, 6}) r.Delay[a] = 5;
  } else if (type == kTRB) {
    r.Delay[1] = r.Delay[2] = 0.5;
  } else if (type == kRWT) {
    const double delays[6] = {5, 5, 13, 20, 0, 20};
    for (int a = 0; a < 6; ++a) r.Delay[a] = delays[a];
  } else if (IsSKV(type)) {
    for (int a : {0, 1, 2, 3, 6}) r.Delay[a] = 1;
  }
}

// Controller gains by type. The gains that scale with the encoder
// resolution (P) are set only when it is known (p125 > 0).
void SetGains(quorvex::controllerPID *pid, int type, double m, double p125) {
  const bool hasP = p125 > 0 && std::isfinite(p125);
  // Equals 1 at 4000 counts and 0.5 at 8000. The gains are multiplied by it and maxI is divided by
  // it, so ki times maxI stays the same: 8.8 * 500 and 4.4 * 1000 are both 4400.
  const double P = hasP ? 4000 / p125 : 0.0;
  pid->setParam(rp::kVelocityWindow, 0.015, -1);
  if (In(type, {kVanta3, kVanta6, kVanta6Left, kKR5500})) {
    Gains(pid, -1, 4 * m, 8 * m, 0.05 * m, 500 * m);
  } else if (type == kVanta7 || type == kVanta7Left) {
    Gains(pid, -1, 4 * m, 8 * m, 0.05 * m, 500 * m);
    // Replaces the gains the line above gave axis 6. The three gains turn negative, while maxI
    // stays positive.
    Gains(pid, 6, -m, -8 * m, -0.025 * m, 500 * m);
  } else if (type == kPyrix3 || type == kZPL) {
    Gains(pid, -1, 2 * m, 4 * m, 0.025 * m, 500 * m);
  } else if (type == kTRB) {
    Gains(pid, -1, 8 * m, 16 * m, 0.08 * m, 250 * m);
  } else if (In(type, {kZRV7, kZRV7Left, kKresta7, kKresta7Left, kNuvo7, kNuvo7Left, kQMS2R, kQMS2L,
                       kPLN5000, kPLN5100, kWKD5001, kWKD5101, kPLNProto, kPLNProtoLeft})) {
    // Without a known resolution, axes 0 to 2 keep the gains the controller already has.
    if (hasP) Gains(pid, {0, 1, 2}, 4.4 * m * P, 8.8 * m * P, 0.015 * m * P, 500 * m / P);
    Gains(pid, {3, 4, 5}, 4 * m, 8 * m, 0.015 * m, 500 * m);
    if (type == kZRV7 || type == kZRV7Left)
      Gains(pid, 6, m, 8 * m, 0.025 * m, 500 * m);
    else if (type == kKresta7 || type == kKresta7Left)
      Gains(pid, 6, -m, -8 * m, -0.025 * m, 500 * m);
    else
      Gains(pid, 6, -0.75 * m, -6 * m, -0.02 * m, 500 * m);
  } else if (type == kRWT) {
    if (hasP) Gains(pid, {0, 1, 2}, 3.5 * m * P, 8.8 * m * P, 0.025 * m * P, 500 * m / P);
    Gains(pid, {3, 4, 5}, 4 * m, 8 * m, 0.02 * m, 500 * m);
  } else if (IsSKV(type)) {
    if (hasP) Gains(pid, {0, 1, 2}, 3 * m * P, 8 * m * P, 0.05 * m * P, 500 * m / P);
    Gains(pid, 3, -4 * m, -8 * m, -0.015 * m, 500 * m);
    Gains(pid, 6, -2 * m, -8 * m, -0.015 * m, 500 * m);
    Gains(pid, 7, -0.1 * m, -m, -0.005 * m, 500 * m);
  }
}

}  // namespace

// Works under the command lock and returns 0 when there is nothing to do: already configured, or
// no device open.
int TKR::Configure() {
  ITKR &s = *impl;
  qxoHold command(s.commandLock);
  if (s.flags.configured) return 0;
  TKL *d = s.device;
  if (!d) return 0;
  // A device that lost its configuration while its regulation still runs
  // (a failed open) is configured again only once regulation has ended:
  // the thread uses the model, the gains and the limits every cycle.
  if (s.flags.running) return tklFail(TKL_DEVICE_NOT_READY);
  // Set only after the early returns, so a call made without a device or during regulation leaves
  // the flag clear and can be repeated.
  s.flags.configured = true;
  const int type = d->GetSystemType(false);

  // A starting model; the branches for kTorvik and for types with a recipe replace it with null
  // below.
  SetModel(new Model);
  SetGravityCompensation(d->GetGravity());

  // Every axis gets neutral values before FillRecipe, which writes only the axes the type has.
  TKRInitParams &r = *initParams;
  for (int i = 0; i < 8; ++i) {
    r.Delay[i] = 0;
    r.Enable[i] = 1;
    r.EncInit[i] = r.EncTarget[i] = r.EncSet[i] = 32768;
  }

  const double p125 = d->GetParam(dp::kBaseEncRes);
  // Scales every gain and maxI in SetGains: a kp of 4 becomes 40 for memory model 3.
  const double m = d->GetMemoryModel() == 3 ? 10 : 1;
  // This type returns early, so it gets neither a recipe nor the encoder move limits at the end.
  if (type == kTorvik) {
    SetModel(nullptr);
    s.flags.vantaModel = true;
    s.pid->setParam(rp::kKp, 10, -1);
    s.pid->setParam(rp::kKi, 5, -1);
    s.pid->setParam(rp::kKd, 0.25, -1);
    s.pid->setParam(rp::kVelocityWindow, 0.005, -1);
    SetParam(rp::kRegulatorKp, 1000, -1);
    SetParam(rp::kRegulatorKi, 500, -1);
    SetParam(rp::kRegulatorKd, 30, -1);
    SetParam(rp::kRegulatorWindow, 0.005, -1);
    SetParam(rp::kSlowPeriod, 0.004, -1);
    r.Valid = 0;
    return 0;
  }

  if (HasRecipe(type)) {
    SetModel(nullptr);
    s.flags.vantaModel = true;
    // An unusable resolution clears Valid, but the rest of the recipe is still filled in. This
    // call must come before the move limits, whose jerk is taken from EncAcc.
    FillRecipe(d, type, p125 > 0 && std::isfinite(p125), r);
    GetParkPose(r.PoseInit);
    SetGains(s.pid.get(), type, m, p125);
    const bool soft = type == kPyrix3 || type == kZPL;
    SetParam(rp::kRegulatorKp, soft ? 1250 : 2500, -1);
    SetParam(rp::kRegulatorKi, soft ? 5 : 10, -1);
    SetParam(rp::kRegulatorKd, soft ? 15 : 30, -1);
    SetParam(rp::kRegulatorMaxI, 5, -1);
    SetParam(rp::kRegulatorWindow, 0.015, -1);
    if (type == kRWT) {
      SetParam(rp::kTranslationMove + rp::kAmax, 0.1, -1);
      SetParam(rp::kTranslationMove + rp::kVmax, 0.1, -1);
      SetParam(rp::kTranslationMove + rp::kJerk, -1, -1);
      SetParam(rp::kRotationMove + rp::kAmax, 3, -1);
      SetParam(rp::kRotationMove + rp::kVmax, 3, -1);
      SetParam(rp::kRotationMove + rp::kJerk, -1, -1);
    }
  } else {
    s.flags.vantaModel = false;
    r.Valid = 0;
  }

  // Encoder move limits. An unknown (or meaningless) resolution gets
  // limits of 100.
  const int limits = rp::kEncoderMove;
  // Written as a negation so that NaN, which fails every comparison, also takes this branch.
  if (!(p125 > 0) || !std::isfinite(p125)) {
    SetParam(limits + rp::kAmax, 100, -1);
    SetParam(limits + rp::kVmax, 100, -1);
    SetParam(limits + rp::kJerk, -1, -1);
  } else {
    SetParam(limits + rp::kAmax, tkrNonNegative(10 * p125), -1);
    SetParam(limits + rp::kVmax, tkrNonNegative(5 * p125), -1);
    // The factor is a double, so a large EncAcc cannot overflow 32 bits here. For 4000 counts and
    // an EncAcc of 16000, the limits are 40000, 20000 and 320000; a zero or negative EncAcc gives
    // a jerk of -1.
    const double jerk = 20.0 * r.EncAcc;
    SetParam(limits + rp::kJerk, r.EncAcc != 0 && jerk >= 0 ? jerk : -1, -1);
  }
  return 0;
}
