// The robotic settings file: a robotic device's initialisation recipe,
// controller gains, motion limits and constraint regulator, saved to and
// loaded from a "Quorvex" XML document.
//
// Loading never writes the file it reads, checks the file and its version
// before it changes anything, and runs under the command lock while
// regulation is stopped. Saving replaces the file as a whole (through a
// temporary file) and reports a failed write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <pugixml.hpp>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "qxxml.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrIds.h"
#include "robotic/numerics/tkrMotion.h"
#include "tkrConstraint.h"
#include "tkrControllerPID.h"

namespace {

using quorvex::XML::manager;
using ITKR = TKR::ITKR;

const char kVersion[] = "1.7";

std::string AxisName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "AXIS%d", i);
  return name;
}

// ------------------------------------------------------------ reading

// The element's value when it is present and readable; the cursor stays.
template <typename T>
bool Read(manager &xml, const char *name, T *value) {
  if (xml.gotoChild(name, 0, false) < 0) return false;
  const bool ok = xml.getValue(value) == 0;
  xml.gotoParent();
  return ok;
}

// Enters the child when it is present.
bool Enter(manager &xml, const char *name) { return xml.gotoChild(name, 0, false) >= 0; }

// The whole file, when it exists, is a regular file and can be read:
// 0, or the error code (13) to fail with.
int ReadWhole(const char *path, std::string *data) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return TKL_FILE_NOT_FOUND;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TKL_FILE_NOT_FOUND;
  }
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return TKL_FILE_NOT_FOUND;
    }
    if (n == 0) break;
    data->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// A settings document of this version: it parses whole and its header
// names the version.
bool IsSettingsDocument(const std::string &data) {
  pugi::xml_document doc;
  if (doc.load_buffer(data.data(), data.size()).status != pugi::status_ok) return false;
  const char *ver = doc.child("Quorvex").child("header").child("ver").child_value();
  return std::string(ver) == kVersion;
}

// The recipe of the file into r, starting from r as it is.
void LoadRecipe(manager &xml, TKRInitParams &r) {
  r.Valid = 1;
  if (!Enter(xml, "Initialization")) {
    r.Valid = 0;
    return;
  }
  bool ok = true;
  ok &= Read(xml, "Timeout", &r.Timeout);
  ok &= Read(xml, "TimeHold", &r.TimeHold);
  ok &= Read(xml, "EncAcc", &r.EncAcc);
  ok &= Read(xml, "EncVel", &r.EncVel);
  ok &= Read(xml, "EncJerk", &r.EncJerk);
  ok &= Read(xml, "EncDelta", &r.EncDelta);
  const char *poseNames[6] = {"PoseInitX", "PoseInitY", "PoseInitZ",
                              "PoseInitA", "PoseInitB", "PoseInitG"};
  for (int k = 0; k < 6; ++k) ok &= Read(xml, poseNames[k], &r.PoseInit[k]);

  double ratioMax = 0, ratio = 0, delay = 0;
  int encInit = 0, encTarget = 0, encSet = 0;
  if (Enter(xml, "Default")) {
    ok &= Read(xml, "MotorRatioMax", &ratioMax);
    ok &= Read(xml, "MotorRatio", &ratio);
    ok &= Read(xml, "EncInit", &encInit);
    ok &= Read(xml, "EncTarget", &encTarget);
    ok &= Read(xml, "EncSet", &encSet);
    Read(xml, "Delay", &delay);  // optional
    xml.gotoParent();
  } else {
    ok = false;
  }
  for (int i = 0; i < 8; ++i) {
    r.MotorRatioMax[i] = ratioMax;
    r.MotorRatio[i] = ratio;
    r.EncInit[i] = encInit;
    r.EncTarget[i] = encTarget;
    r.EncSet[i] = encSet;
    r.Delay[i] = delay;
    if (!Enter(xml, AxisName(i).c_str())) continue;
    Read(xml, "MotorRatioMax", &r.MotorRatioMax[i]);
    Read(xml, "MotorRatio", &r.MotorRatio[i]);
    Read(xml, "EncInit", &r.EncInit[i]);
    Read(xml, "EncTarget", &r.EncTarget[i]);
    Read(xml, "EncSet", &r.EncSet[i]);
    Read(xml, "Delay", &r.Delay[i]);
    xml.gotoParent();
  }
  xml.gotoParent();
  if (!ok) r.Valid = 0;
}

// Limits of one profile from the element below the cursor, Amax and Vmax
// first so that a negative jerk is derived from the new ones. Limits are
// clamped as the parameters clamp them.
void LoadLimits(manager &xml, const char *name, AVPGenerator &profile) {
  if (!Enter(xml, name)) return;
  double v;
  if (Read(xml, "Amax", &v)) tkrSetProfileLimit(profile, 0, v);
  if (Read(xml, "Vmax", &v)) tkrSetProfileLimit(profile, 1, v);
  if (Read(xml, "Jerk", &v)) tkrSetProfileLimit(profile, 2, v);
  xml.gotoParent();
}

template <typename Filter>
void LoadFilter(manager &xml, const char *name, Filter &filter) {
  if (!Enter(xml, name)) return;
  double v;
  if (Read(xml, "Amax", &v)) filter.SetLimit(0, v);
  if (Read(xml, "Vmax", &v)) filter.SetLimit(1, v);
  if (Read(xml, "Jerk", &v)) filter.SetLimit(2, v);
  xml.gotoParent();
}

// ------------------------------------------------------------ writing

void WriteLimits(manager &xml, const char *name, double amax, double vmax, double jerk,
                 bool filterOrder) {
  xml.gotoChild(name, 0, true);
  if (filterOrder) {
    xml.setValue<double>("Vmax", vmax, 0);
    xml.setValue<double>("Amax", amax, 0);
  } else {
    xml.setValue<double>("Amax", amax, 0);
    xml.setValue<double>("Vmax", vmax, 0);
  }
  xml.setValue<double>("Jerk", jerk, 0);
  xml.gotoParent();
}

void WriteLimits(manager &xml, const char *name, const AVPGenerator &p, bool filterOrder) {
  WriteLimits(xml, name, p.Amax, p.Vmax, p.Jerk, filterOrder);
}

template <typename Filter>
void WriteFilter(manager &xml, const char *name, Filter &filter) {
  const double a = filter.GetLimit(0), v = filter.GetLimit(1), j = filter.GetLimit(2);
  WriteLimits(xml, name, a, v, j, true);
}

void SaveRecipe(manager &xml, const TKRInitParams &r) {
  xml.gotoChild("Initialization", 0, true);
  xml.setValue<double>("Timeout", r.Timeout, 0);
  xml.setValue<double>("TimeHold", r.TimeHold, 0);
  xml.setValue<int>("EncAcc", r.EncAcc, 0);
  xml.setValue<int>("EncVel", r.EncVel, 0);
  xml.setValue<int>("EncJerk", r.EncJerk, 0);
  xml.setValue<int>("EncDelta", r.EncDelta, 0);
  const char *poseNames[6] = {"PoseInitX", "PoseInitY", "PoseInitZ",
                              "PoseInitA", "PoseInitB", "PoseInitG"};
  for (int k = 0; k < 6; ++k) xml.setValue<double>(poseNames[k], r.PoseInit[k], 0);
  xml.gotoChild("Default", 0, true);
  xml.setValue<double>("MotorRatioMax", r.MotorRatioMax[0], 0);
  xml.setValue<double>("MotorRatio", r.MotorRatio[0], 0);
  xml.setValue<int>("EncInit", r.EncInit[0], 0);
  xml.setValue<int>("EncTarget", r.EncTarget[0], 0);
  xml.setValue<int>("EncSet", r.EncSet[0], 0);
  xml.setValue<double>("Delay", r.Delay[0], 0);
  xml.gotoParent();
  for (int i = 0; i < 8; ++i) {
    xml.gotoChild(AxisName(i), 0, true);
    // Plain inequality: a value that is not a number is always written.
    if (r.MotorRatioMax[i] != r.MotorRatioMax[0])
      xml.setValue<double>("MotorRatioMax", r.MotorRatioMax[i], 0);
    if (r.MotorRatio[i] != r.MotorRatio[0]) xml.setValue<double>("MotorRatio", r.MotorRatio[i], 0);
    if (r.EncInit[i] != r.EncInit[0]) xml.setValue<int>("EncInit", r.EncInit[i], 0);
    if (r.EncTarget[i] != r.EncTarget[0]) xml.setValue<int>("EncTarget", r.EncTarget[i], 0);
    if (r.EncSet[i] != r.EncSet[0]) xml.setValue<int>("EncSet", r.EncSet[i], 0);
    if (r.Delay[i] != r.Delay[0]) xml.setValue<double>("Delay", r.Delay[i], 0);
    xml.gotoParent();
  }
  xml.gotoParent();
}

}  // namespace

int TKR::SaveParam(const char *path) {
  ITKR &s = *impl;
  if (!path || !*path) return tklFail(TKL_FILE_NOT_FOUND);

  // The values as they are now, copied under the locks that guard them.
  TKRInitParams recipe;
  AVPGenerator generators[4];
  double constraint[5];
  {
    qxoHold state(s.stateLock);
    recipe = *initParams;
    generators[0] = s.encoderGenerator->profile;
    generators[1] = s.translationGenerator->profile;
    generators[2] = s.rotationGenerator->profile;
    generators[3] = s.gripperGenerator->profile;
    for (int k = 0; k < 5; ++k) constraint[k] = s.constraintPID->GetParam(tkrParam::kRegulatorKp + k);
  }

  manager xml;
  xml.open(path);
  xml.clear();
  xml.gotoChild("Quorvex", 0, true);
  xml.gotoChild("header", 0, true);
  xml.setValue<const char *>("name", "lib-robotics", 0);
  xml.setValue<const char *>("ver", kVersion, 0);
  xml.gotoParent();

  SaveRecipe(xml, recipe);
  s.pid->saveParam(&xml);

  xml.gotoChild("MotionGenerators", 0, true);
  WriteLimits(xml, "Encoders", generators[0], false);
  WriteLimits(xml, "Translation", generators[1], false);
  WriteLimits(xml, "Rotation", generators[2], false);
  WriteLimits(xml, "Gripper", generators[3], false);
  xml.gotoParent();

  xml.gotoChild("MotionFilters", 0, true);
  WriteFilter(xml, "Encoders", *s.encoderFilter);
  WriteFilter(xml, "Translation", *s.translationFilter);
  WriteFilter(xml, "Rotation", *s.rotationFilter);
  WriteFilter(xml, "Gripper", *s.gripperFilter);
  xml.gotoParent();

  xml.gotoChild("Constraint", 0, true);
  const char *names[5] = {"Kp", "Ki", "Kd", "MaxI", "VelDt"};
  for (int k = 0; k < 5; ++k) xml.setValue<double>(names[k], constraint[k], 0);
  xml.gotoParent();

  if (xml.close() < 0) {
    xml.release();  // no second attempt when the manager goes
    return tklFail(TKL_FILE_NOT_FOUND);
  }
  return 0;
}

int TKR::LoadParam(const char *path) {
  ITKR &s = *impl;
  qxoHold command(s.commandLock);
  if (s.flags.running) return tklFail(TKL_DEVICE_NOT_READY);
  if (!path || !*path) return tklFail(TKL_FILE_NOT_FOUND);

  std::string data;
  if (const int error = ReadWhole(path, &data)) return tklFail(error);
  if (!IsSettingsDocument(data)) return tklFail(TKL_INVALID);

  manager xml;
  xml.open(path);
  xml.release();  // read only: the file is never written back
  if (!Enter(xml, "Quorvex")) return tklFail(TKL_INVALID);
  std::string version;
  if (!Enter(xml, "header") || !Read(xml, "ver", &version) || version != kVersion)
    return tklFail(TKL_INVALID);
  xml.gotoParent();

  TKRInitParams recipe = *initParams;
  LoadRecipe(xml, recipe);

  // The section is read into a fresh controller (built-in values for what
  // the file lacks); its values then replace the device controller's. The
  // controller object itself stays: parameter calls from other threads may
  // be using it.
  quorvex::controllerPID loaded;
  loaded.loadParam(&xml);

  double constraint[5] = {2500, 10, 30, 5, 0.015};
  const char *names[5] = {"Kp", "Ki", "Kd", "MaxI", "VelDt"};
  if (Enter(xml, "Constraint")) {
    for (int k = 0; k < 5; ++k) Read(xml, names[k], &constraint[k]);
    xml.gotoParent();
  }

  for (int i = 0; i < 8; ++i)
    for (int id : tkrParam::kAxisController) s.pid->setParam(id, loaded.getParam(id, i), i);
  s.pid->setParam(tkrParam::kVelocityWindow, loaded.getParam(tkrParam::kVelocityWindow, 0), -1);
  s.pid->setMask(s.flags.regMask);
  s.pid->resetIntegrator(0xFF);
  for (int i = 0; i < 8; ++i) s.pid->updateInternalConstants(i);

  {
    qxoHold state(s.stateLock);
    *initParams = recipe;
    if (Enter(xml, "MotionGenerators")) {
      LoadLimits(xml, "Encoders", s.encoderGenerator->profile);
      LoadLimits(xml, "Translation", s.translationGenerator->profile);
      LoadLimits(xml, "Rotation", s.rotationGenerator->profile);
      LoadLimits(xml, "Gripper", s.gripperGenerator->profile);
      xml.gotoParent();
    }
    if (Enter(xml, "MotionFilters")) {
      LoadFilter(xml, "Encoders", *s.encoderFilter);
      LoadFilter(xml, "Translation", *s.translationFilter);
      LoadFilter(xml, "Rotation", *s.rotationFilter);
      LoadFilter(xml, "Gripper", *s.gripperFilter);
      xml.gotoParent();
    }
    for (int k = 0; k < 5; ++k)
      if (s.constraintPID->SetParam(tkrParam::kRegulatorKp + k, constraint[k]) < 0 && k == 4)
        s.constraintPID->SetParam(tkrParam::kRegulatorWindow, 0.015);
  }
  return 0;
}
