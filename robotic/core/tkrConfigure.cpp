// Configuration of a robotic device for its opened haptic device: the model,
// the initialisation recipe, the controller gains, the constraint regulator
// and the encoder move limits, all from the device's type and the
// calibration in its controller memory.
#include <cmath>
#include <initializer_list>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/numerics/tkrNumeric.h"
#include "tkrControllerPID.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool In(int type, std::initializer_list<int> types) {
  for (int t : types)
    if (t == type) return true;
  return false;
}

bool Supported(int type) {
  return (type >= 33 && type <= 37) || type == 63 || (type >= 101 && type <= 105) ||
         (type >= 108 && type <= 118) || type == 121 || type == 122 || type == 207 ||
         type == 208;
}

// Gains of one axis (index -1: all eight) of the encoder controller.
void Gains(quorvex::controllerPID *pid, int index, double kp, double ki, double kd, double maxI) {
  pid->setParam(11, kp, index);
  pid->setParam(12, ki, index);
  pid->setParam(13, kd, index);
  pid->setParam(14, maxI, index);
}

void Gains(quorvex::controllerPID *pid, std::initializer_list<int> axes, double kp, double ki,
           double kd, double maxI) {
  for (int a : axes) Gains(pid, a, kp, ki, kd, maxI);
}

void FillRecipe(TKL *d, int type, bool p125Valid, TKRInitParams &r) {
  auto p = [d](int id) { return d->GetParam(id); };
  const double p125 = p(125);
  r.Valid = p125Valid ? 1 : 0;
  r.Timeout = 120;
  r.TimeHold = 1;
  if (type == 114) {
    r.EncAcc = tkrRound32(3 * p(300));
    r.EncVel = tkrRound32(1.5 * p(300));
    r.EncJerk = tkrTrunc32(6.0 * r.EncAcc);
  } else {
    r.EncAcc = tkrRound32(4 * p125);
    r.EncVel = tkrRound32(2 * p125);
    r.EncJerk = tkrTrunc32(8.0 * r.EncAcc);
  }
  r.EncDelta = 1;

  // Base: the arms start counted as retracted and are driven half a motor
  // revolution beyond the extended end stop.
  const double p124 = p(124);
  auto enc = [&](double a) {
    return tkrRound32(p124 * p125 * (a * kPi / 180 + kPi / 2) / (2 * kPi));
  };
  const int32_t h = tkrRound32(0.5 * p125);
  for (int i = 0; i < 3; ++i) {
    const bool reversed =
        (i == 0 && In(type, {63, 108, 109, 110, 112, 113, 117, 118, 121, 122, 207, 208})) ||
        (i == 2 && type == 114);
    if (reversed) {
      r.EncInit[i] = enc(p(175));
      r.EncSet[i] = enc(p(174));
      r.EncTarget[i] = r.EncSet[i] - h;
    } else {
      r.EncInit[i] = enc(p(174));
      r.EncSet[i] = enc(p(175));
      r.EncTarget[i] = r.EncSet[i] + h;
    }
    r.MotorRatioMax[i] = r.MotorRatio[i] = 1;
  }

  if (d->HasWrist()) {
    for (int k = 0; k < 3; ++k) {
      const int a = 3 + k;
      r.EncInit[a] = 45000;
      r.EncTarget[a] = 0;
      r.EncSet[a] =
          32768 - tkrRound32(p(324 + k) * p(349 + k) * kPi / 180 * p(300) * p(309 + k) / (2 * kPi));
      r.MotorRatioMax[a] = r.MotorRatio[a] = 1;
    }
    if (type == 114) {
      r.EncInit[4] = 32768;
      r.EncTarget[4] = 65535;
      r.EncSet[4] = tkrRound32(p(54));
    }
    if (type == 115 || type == 116) {
      r.EncInit[3] = 32768;
      r.EncSet[3] = 32768 + tkrRound32(p(387) * kPi / 180 * p(375) * p(377) / (2 * kPi));
      r.EncTarget[3] = 32768 + tkrRound32(-kPi * p(375) * p(377) / (2 * kPi));
    }
    if (type == 102 || type == 103) {
      for (int a = 3; a < 6; ++a) {
        r.EncInit[a] = 45000;
        r.EncTarget[a] = 0;
        r.EncSet[a] = tkrRound32(p(42 + a));
      }
    }
  }

  if (d->HasGripper()) {
    const int32_t g = tkrTrunc32(p(400) / 40);
    if (d->IsLeftHanded() && type != 115 && type != 116) {
      r.EncInit[6] = 32768 - g;
      r.EncSet[6] = tkrTrunc32(p(48));
      r.EncTarget[6] = tkrTrunc32(p(48)) - g;
    } else {
      r.EncInit[6] = 32768 + g;
      r.EncSet[6] = tkrTrunc32(p(56));
      r.EncTarget[6] = g + tkrTrunc32(p(56));
    }
    r.MotorRatioMax[6] = 0.5;
    r.MotorRatio[6] = 1;
  }
  if (type == 115 || type == 116) {
    r.EncInit[7] = 24000;
    r.EncTarget[7] = 62000;
    r.EncSet[7] = 60000;
    r.MotorRatioMax[7] = 0.5;
    r.MotorRatio[7] = 0.5;
  }

  if (d->IsRedundant()) {
    auto red = [&](double a) { return tkrRound32(p(183) * (a * kPi / 180 + kPi / 2) / (2 * kPi)); };
    for (int a = 3; a < 6; ++a) {
      const bool reversed = a == 3 && type == 110;
      r.EncInit[a] = r.EncTarget[a] = red(reversed ? p(175) : p(174));
      r.EncSet[a] = red(reversed ? p(174) : p(175));
      r.MotorRatioMax[a] = r.MotorRatio[a] = 1;
    }
  }

  if (In(type, {33, 34, 35, 36, 37, 101, 102, 103, 104, 105})) {
    for (int a : {0, 3, 4, 5, 6}) r.Delay[a] = 5;
  } else if (type == 110) {
    r.Delay[1] = r.Delay[2] = 0.5;
  } else if (type == 114) {
    const double delays[6] = {5, 5, 13, 20, 0, 20};
    for (int a = 0; a < 6; ++a) r.Delay[a] = delays[a];
  } else if (type == 115 || type == 116) {
    for (int a : {0, 1, 2, 3, 6}) r.Delay[a] = 1;
  }
}

// Controller gains by type. The gains that scale with the encoder
// resolution (P) are set only when it is known (p125 > 0).
void SetGains(quorvex::controllerPID *pid, int type, double m, double p125) {
  const bool hasP = p125 > 0 && std::isfinite(p125);
  const double P = hasP ? 4000 / p125 : 0.0;
  pid->setParam(15, 0.015, -1);
  if (In(type, {33, 34, 36, 101})) {
    Gains(pid, -1, 4 * m, 8 * m, 0.05 * m, 500 * m);
  } else if (type == 35 || type == 37) {
    Gains(pid, -1, 4 * m, 8 * m, 0.05 * m, 500 * m);
    Gains(pid, 6, -m, -8 * m, -0.025 * m, 500 * m);
  } else if (type == 63 || type == 111) {
    Gains(pid, -1, 2 * m, 4 * m, 0.025 * m, 500 * m);
  } else if (type == 110) {
    Gains(pid, -1, 8 * m, 16 * m, 0.08 * m, 250 * m);
  } else if (In(type, {102, 103, 104, 105, 108, 109, 112, 113, 117, 118, 121, 122, 207, 208})) {
    if (hasP) Gains(pid, {0, 1, 2}, 4.4 * m * P, 8.8 * m * P, 0.015 * m * P, 500 * m / P);
    Gains(pid, {3, 4, 5}, 4 * m, 8 * m, 0.015 * m, 500 * m);
    if (type == 102 || type == 103)
      Gains(pid, 6, m, 8 * m, 0.025 * m, 500 * m);
    else if (type == 104 || type == 105)
      Gains(pid, 6, -m, -8 * m, -0.025 * m, 500 * m);
    else
      Gains(pid, 6, -0.75 * m, -6 * m, -0.02 * m, 500 * m);
  } else if (type == 114) {
    if (hasP) Gains(pid, {0, 1, 2}, 3.5 * m * P, 8.8 * m * P, 0.025 * m * P, 500 * m / P);
    Gains(pid, {3, 4, 5}, 4 * m, 8 * m, 0.02 * m, 500 * m);
  } else if (type == 115 || type == 116) {
    if (hasP) Gains(pid, {0, 1, 2}, 3 * m * P, 8 * m * P, 0.05 * m * P, 500 * m / P);
    Gains(pid, 3, -4 * m, -8 * m, -0.015 * m, 500 * m);
    Gains(pid, 6, -2 * m, -8 * m, -0.015 * m, 500 * m);
    Gains(pid, 7, -0.1 * m, -m, -0.005 * m, 500 * m);
  }
}

}  // namespace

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
  s.flags.configured = true;
  const int type = d->GetSystemType(false);

  SetModel(new Model);
  SetGravityCompensation(d->GetGravity());

  TKRInitParams &r = *initParams;
  for (int i = 0; i < 8; ++i) {
    r.Delay[i] = 0;
    r.Enable[i] = 1;
    r.EncInit[i] = r.EncTarget[i] = r.EncSet[i] = 32768;
  }

  const double p125 = d->GetParam(125);
  const double m = d->GetMemoryModel() == 3 ? 10 : 1;
  if (type == 60) {
    SetModel(nullptr);
    s.flags.vantaModel = true;
    s.pid->setParam(11, 10, -1);
    s.pid->setParam(12, 5, -1);
    s.pid->setParam(13, 0.25, -1);
    s.pid->setParam(15, 0.005, -1);
    SetParam(120, 1000, -1);
    SetParam(121, 500, -1);
    SetParam(122, 30, -1);
    SetParam(124, 0.005, -1);
    SetParam(163, 0.004, -1);
    r.Valid = 0;
    return 0;
  }

  if (Supported(type)) {
    SetModel(nullptr);
    s.flags.vantaModel = true;
    FillRecipe(d, type, p125 > 0 && std::isfinite(p125), r);
    GetParkPose(r.PoseInit);
    SetGains(s.pid.get(), type, m, p125);
    const bool soft = type == 63 || type == 111;
    SetParam(120, soft ? 1250 : 2500, -1);
    SetParam(121, soft ? 5 : 10, -1);
    SetParam(122, soft ? 15 : 30, -1);
    SetParam(123, 5, -1);
    SetParam(124, 0.015, -1);
    if (type == 114) {
      SetParam(50, 0.1, -1);
      SetParam(51, 0.1, -1);
      SetParam(52, -1, -1);
      SetParam(60, 3, -1);
      SetParam(61, 3, -1);
      SetParam(62, -1, -1);
    }
  } else {
    s.flags.vantaModel = false;
    r.Valid = 0;
  }

  // Encoder move limits. An unknown (or meaningless) resolution gets
  // limits of 100.
  if (!(p125 > 0) || !std::isfinite(p125)) {
    SetParam(40, 100, -1);
    SetParam(41, 100, -1);
    SetParam(42, -1, -1);
  } else {
    SetParam(40, tkrNonNegative(10 * p125), -1);
    SetParam(41, tkrNonNegative(5 * p125), -1);
    const double jerk = 20.0 * r.EncAcc;
    SetParam(42, r.EncAcc != 0 && jerk >= 0 ? jerk : -1, -1);
  }
  return 0;
}
