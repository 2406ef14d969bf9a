// The encoder PID controller's section of the robotic settings file.
#include <cstdio>
#include <string>

#include "qxxml.h"
#include "tkrControllerPID.h"

namespace quorvex {

namespace {

// Field ids of the per-axis values, in the order they are written.
struct Field {
  const char *name;
  int id;
  bool integer;
};
// kDefaults is read with the same index k, so a field added or moved here needs the same change
// there. The ids must match the cases in setParam and getParam.
constexpr Field kFields[] = {
    {"MotorZeroVal", 0, true}, {"MotorValMax", 1, true}, {"MotorRatioMax", 2, false},
    {"MotorRatio", 3, false},  {"Kp", 11, false},        {"Ki", 12, false},
    {"Kd", 13, false},         {"MaxI", 14, false},
};
constexpr int kVelDt = 15;
// Built-in values of the fields above and of the velocity window.
constexpr double kDefaults[] = {2048, 2047, 1, 1, 4, 2, 0.05, 500};
// Equals the window the constructor sets, so loading without a settings section gives the same
// value as a new controller.
constexpr double kDefaultWindow = 0.015;

std::string AxisName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "AXIS%d", i);
  return name;
}

void Write(XML::manager *xml, const Field &f, double value) {
  if (f.integer)
    xml->setValue<int>(f.name, static_cast<int>(value), 0);
  else
    xml->setValue<double>(f.name, value, 0);
}

// The element's number when it is present and readable.
bool Read(XML::manager *xml, const char *name, double *value) {
  // A missing child returns before the cursor has moved; only a successful gotoChild is paired
  // with gotoParent.
  if (xml->gotoChild(name, 0, false) < 0) return false;
  const bool ok = xml->getValue(value) == 0;
  xml->gotoParent();
  return ok;
}

}  // namespace

// Writes axis 0's values as the defaults, then for each axis only what differs from them. With Kp
// 4 on axis 0 and 6 on axis 3, Default holds 4 and AXIS3 holds 6.
int controllerPID::saveParam(XML::manager *xml) {
  if (!xml) return 0;
  // The values are collected before the XML is touched, through getParam, which locks for each
  // single read.
  double values[8][sizeof kFields / sizeof kFields[0]];
  double window = getParam(kVelDt, 0);
  for (int i = 0; i < 8; ++i)
    for (size_t k = 0; k < sizeof kFields / sizeof kFields[0]; ++k)
      values[i][k] = getParam(kFields[k].id, i);

  if (xml->gotoChild("Control", 0, true) < 0) return 0;
  if (xml->gotoChild("Default", 0, true) >= 0) {
    for (size_t k = 0; k < sizeof kFields / sizeof kFields[0]; ++k)
      Write(xml, kFields[k], values[0][k]);
    xml->setValue<double>("VelDt", window, 0);
    xml->gotoParent();
  }
  for (int i = 0; i < 8; ++i) {
    const std::string axis = AxisName(i);
    if (xml->gotoChild(axis, 0, true) < 0) continue;
    // What an earlier file held for this axis is replaced as a whole.
    for (size_t k = 0; k < sizeof kFields / sizeof kFields[0]; ++k)
      while (xml->removeChild(kFields[k].name, 0) == 0) {
      }
    // Old entries had to go first: a leftover value equal to no current one would override the
    // default on the next load.
    for (size_t k = 0; k < sizeof kFields / sizeof kFields[0]; ++k)
      if (values[i][k] != values[0][k]) Write(xml, kFields[k], values[i][k]);
    xml->gotoParent();
  }
  xml->gotoParent();
  return 0;
}

// Starts from the built-in values, overlays the Default element, then the AXIS elements. Without a
// Control section the built-in values are applied to all axes.
int controllerPID::loadParam(XML::manager *xml) {
  if (!xml) return 0;
  constexpr size_t n = sizeof kFields / sizeof kFields[0];
  double defaults[n];
  for (size_t k = 0; k < n; ++k) defaults[k] = kDefaults[k];
  double window = kDefaultWindow;
  const bool section = xml->gotoChild("Control", 0, false) >= 0;
  if (section && xml->gotoChild("Default", 0, false) >= 0) {
    for (size_t k = 0; k < n; ++k) Read(xml, kFields[k].name, &defaults[k]);
    Read(xml, "VelDt", &window);
    xml->gotoParent();
  }
  // This pass writes every axis and so must precede the per-axis one, or it would wipe out the
  // overrides. A default that setParam refuses, such as an infinite MotorZeroVal, falls back to
  // the built-in value.
  for (size_t k = 0; k < n; ++k)
    if (setParam(kFields[k].id, defaults[k], -1) < 0)
      setParam(kFields[k].id, kDefaults[k], -1);
  for (int i = 0; section && i < 8; ++i) {
    if (xml->gotoChild(AxisName(i), 0, false) < 0) continue;
    for (size_t k = 0; k < n; ++k) {
      double v;
      // An override that is absent, unreadable or refused leaves the axis at the default set
      // above.
      if (Read(xml, kFields[k].name, &v)) setParam(kFields[k].id, v, i);
    }
    xml->gotoParent();
  }
  // A negative or non-finite window is refused by setParam and replaced by the built-in one.
  if (setParam(kVelDt, window, -1) < 0) setParam(kVelDt, kDefaultWindow, -1);
  updateInternalConstants();
  if (section) xml->gotoParent();
  return 0;
}

}  // namespace quorvex
