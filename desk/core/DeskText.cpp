// Texts of the desk and the initialisation tool.
#include "DeskText.h"

#include <cstdio>

std::string DeviceEntryText(const std::string &name, double revision, int serial, bool low16) {
  std::string text = name;
  // The revision is a value read from controller memory: test it as a
  // double, so that a value outside the integers is simply not shown.
  if (revision >= 1.0 && revision < 255.0) text += FormatInt(" rev %d", static_cast<int>(revision));
  const int sn = low16 ? (serial & 0xFFFF) : serial;
  if (sn != 0) text += FormatInt(" (SN %05d)", sn);
  return text;
}

std::string FormatValue(const char *format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string FormatInt(const char *format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}
